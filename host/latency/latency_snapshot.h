// The latency records of a process on file: a CSV file in the folder named
// by FILESYS_LATENCY_DIR, one line per histogram in use, cumulative since
// the process started:
//
//   # filesys-latency 1: process 4242, snapshot end (...)
//   part,call,outcome,calls,total_ns,min_ns,max_ns,buckets
//   sync,fsync,ok,100,123456789,812345,2345678,3012:4 3013:9 ...
//
// "buckets" lists the histogram's non-empty buckets as INDEX:COUNT
// (latency_buckets.h). A line with outcome "unrecorded" counts calls of a
// kind that found no free histogram (its part is "-"). A process writes
// "latency-PID-N.csv" at the start of its period N + 1 (a file API pass, a
// close-time round) and "latency-PID-end.csv" at the end of its test, at its
// restart request and when it exits, each written whole under a temporary
// name and renamed; the runner takes the periods as the differences of
// consecutive snapshots.
#pragma once

// Remembers the folder; called once when the wrapper is loaded.
void init_latency_snapshots(const char* folder);

// Writes the snapshot of period `period` (1, 2, ...), or with 0 the
// process's last one so far ("end"). Snapshots are written one at a time;
// errno is left as it was.
void write_latency_snapshot(unsigned period, const char* why);
