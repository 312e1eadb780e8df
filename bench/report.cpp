// Computes the benchmark's figures from the records of a run (storage_run's
// output, one file per storage) and judges them against their targets:
//
//   bench_report [--smoke] NAME=RECORDS...
//
// prints one line per figure, "NAME.figure: value (target)", and a last line
// PASS or FAIL; the exit status is 0 for PASS and 1 for FAIL. In the smoke
// mode (a small scale: two pairs, a few passes and rounds) the timing ratios
// are printed with their targets but not judged, since two pairs on a busy
// machine do not decide a 5% difference; whether every run finished without
// a failure, the pass overhead, the memory and the descriptors are judged.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

const char* const kItems[14] = {"create", "access", "stat",   "chmod",  "rename", "flush", "utime",
                                "sync",   "write",  "read",   "remove", "unlink", "mkdir", "rmdir"};
constexpr int kLargeFiles = 7;
constexpr double kFilesPerItem = 100.0;

struct Records {
  std::map<std::string, std::vector<double>> lib;  // item -> times (us)
  std::map<std::string, std::vector<double>> ref;
  std::map<std::string, std::vector<double>> threaded;  // the pass in a process with a waiting thread
  std::map<std::string, std::vector<double>> jvm;       // the pass hosted by the JVM
  // The JVM-hosted pass with and without the latency wrapper.
  std::map<std::string, std::vector<double>> laton;
  std::map<std::string, std::vector<double>> latoff;
  // The JVM-hosted close-time round with and without it: cycle and close times (us).
  std::map<std::string, std::vector<double>> round_on;
  std::map<std::string, std::vector<double>> round_off;
  // What the wrapper recorded: the sync item's fsyncs per pass; the workers'
  // fsyncs and the cycles logged per round.
  std::vector<double> recorded_pass_fsyncs;
  std::vector<std::pair<double, double>> recorded_round_fsyncs;
  std::map<std::string, double> lib_instructions;  // item -> count
  std::map<std::string, double> ref_instructions;
  bool instructions_skipped = false;
  std::vector<double> sizes;                        // bytes of the seven files
  std::vector<double> fio_write_ms;                 // per set, the seven files
  std::vector<double> fio_read_ms;
  std::map<std::string, std::vector<double>> fio_meta_us;  // create/stat/delete
  int fio_write_files = 0;
  int fio_read_files = 0;
  struct Pass {
    double pass_us, items_us, rss_kib, peak_kib, fds;
  };
  std::vector<Pass> repeat;
  struct Round {
    double rss_kib, peak_kib, fds;
  };
  std::vector<Round> rounds;
  std::vector<double> worker_cpu_per_cycle_ns;
  std::vector<double> reference_cpu_per_cycle_ns;
  std::vector<double> closetime_tmpfs_ms;      // forgetful_run: wall time of each run
  std::vector<double> closetime_forgetful_ms;
  std::vector<double> daemon_peak_kib;
  std::vector<std::string> failures;  // runs that counted failures
  std::map<std::string, int> finished;  // "lib", "ref", "repeat", ... -> runs
};

bool read_records(const char* path, Records* records) {
  std::ifstream in(path);
  if (!in) return false;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string kind;
    words >> kind;
    if (kind == "pass") {
      std::string side, item;
      double us = 0;
      words >> side >> item >> us;
      auto& sides = side == "lib" ? records->lib
                    : side == "threaded" ? records->threaded
                    : side == "jvm" ? records->jvm
                    : side == "laton" ? records->laton
                    : side == "latoff" ? records->latoff
                                       : records->ref;
      sides[item].push_back(us);
    } else if (kind == "latsync") {
      std::string side, what;
      double us = 0;
      words >> side >> what >> us;
      (side == "laton" ? records->round_on : records->round_off)[what].push_back(us);
    } else if (kind == "latency") {
      std::string recorded, run;
      double calls = 0, cycles = 0;
      words >> recorded >> run >> calls >> cycles;
      if (run == "pass") records->recorded_pass_fsyncs.push_back(calls);
      if (run == "round") records->recorded_round_fsyncs.push_back({calls, cycles});
    } else if (kind == "instr") {
      std::string side, item;
      double count = 0;
      words >> side >> item >> count;
      if (side == "skipped") {
        records->instructions_skipped = true;
      } else {
        (side == "lib" ? records->lib_instructions : records->ref_instructions)[item] = count;
      }
    } else if (kind == "size") {
      int k = 0;
      double bytes = 0;
      words >> k >> bytes;
      records->sizes.push_back(bytes);
    } else if (kind == "fio") {
      std::string what;
      words >> what;
      if (what == "write" || what == "read") {
        int k = -1;
        double ms = 0;
        words >> k >> ms;
        std::vector<double>& sets = what == "write" ? records->fio_write_ms : records->fio_read_ms;
        int& files = what == "write" ? records->fio_write_files : records->fio_read_files;
        if (k == 0) sets.push_back(0);
        if (!sets.empty()) sets.back() += ms;
        files++;
      } else {
        double us = 0;
        words >> us;
        records->fio_meta_us[what].push_back(us);
      }
    } else if (kind == "repeat") {
      Records::Pass pass = {0, 0, 0, 0, 0};
      double index = 0;
      words >> index >> pass.pass_us >> pass.items_us >> pass.rss_kib >> pass.peak_kib >> pass.fds;
      records->repeat.push_back(pass);
    } else if (kind == "round") {
      Records::Round round = {0, 0, 0};
      double index = 0;
      words >> index >> round.rss_kib >> round.peak_kib >> round.fds;
      records->rounds.push_back(round);
    } else if (kind == "cost") {
      std::string side;
      double ns = 0, cycles = 0;
      words >> side >> ns >> cycles;
      if (cycles > 0) {
        (side == "worker" ? records->worker_cpu_per_cycle_ns : records->reference_cpu_per_cycle_ns)
            .push_back(ns / cycles);
      }
    } else if (kind == "closetime") {
      std::string side;
      double ms = 0;
      words >> side >> ms;
      (side == "forgetful" ? records->closetime_forgetful_ms : records->closetime_tmpfs_ms).push_back(ms);
    } else if (kind == "daemon") {
      std::string what;
      double kib = 0;
      words >> what >> kib;
      records->daemon_peak_kib.push_back(kib);
    } else if (kind == "failures") {
      std::string run;
      unsigned long long count = 0;
      words >> run >> count;
      records->finished[run]++;
      if (count != 0) records->failures.push_back(run + " counted " + std::to_string(count));
    }
  }
  return true;
}

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  size_t middle = values.size() / 2;
  return values.size() % 2 != 0 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

struct Judge {
  bool smoke = false;
  bool pass = true;

  // A figure with a target; `timing` marks the ratios that smoke runs only show.
  void figure(const std::string& name, const char* value, bool met, const std::string& target,
              bool timing) {
    bool judged = !(smoke && timing);
    std::string note = target;
    if (!judged) {
      note += ", not judged at smoke scale";
    } else if (!met) {
      note += ", MISSED";
      pass = false;
    }
    printf("%s: %s (%s)\n", name.c_str(), value, note.c_str());
  }

  void info(const std::string& name, const char* value, const char* what) {
    printf("%s: %s (%s)\n", name.c_str(), value, what);
  }

  void missing(const std::string& name, const char* what) {
    printf("%s: none (%s, MISSING)\n", name.c_str(), what);
    pass = false;
  }
};

__attribute__((format(printf, 1, 2))) std::string text(const char* format, ...) {
  char buffer[128];
  va_list args;
  va_start(args, format);
  vsnprintf(buffer, sizeof(buffer), format, args);
  va_end(args);
  return buffer;
}

void fidelity(const std::string& storage, const Records& records, Judge* judge) {
  for (const char* item : kItems) {
    std::string name = storage + ".fidelity." + item;
    auto lib = records.lib.find(item);
    auto ref = records.ref.find(item);
    if (lib == records.lib.end() || ref == records.ref.end()) {
      judge->missing(name, "library and reference passes");
      continue;
    }
    double ratio = median(lib->second) / median(ref->second);
    double limit = strcmp(item, "chmod") == 0 ? 1.10 : 1.05;
    judge->figure(name, text("%.3f", ratio).c_str(), ratio <= limit,
                  text("<= %.2f", limit) + text(", library median %.0f us", median(lib->second)) +
                      text(", reference %.0f us", median(ref->second)) +
                      text(", %.0f pairs", static_cast<double>(
                                               std::min(lib->second.size(), ref->second.size()))),
                  true);
  }
}

// The sum of the fourteen item times of each pass.
std::vector<double> pass_totals(const std::map<std::string, std::vector<double>>& side) {
  std::vector<double> totals;
  for (const char* item : kItems) {
    auto times = side.find(item);
    if (times == side.end()) return {};
    if (totals.empty()) totals.assign(times->second.size(), 0);
    if (times->second.size() != totals.size()) return {};
    for (size_t i = 0; i < totals.size(); i++) totals[i] += times->second[i];
  }
  return totals;
}

// One side's item medians (and the pass total's) over another's, as
// "NAME.ITEM" lines; with `limit` > 0 the items are judged against it (chmod
// against `chmod_limit`) and the pass total against `pass_limit`.
void side_ratios(const std::string& name, const std::map<std::string, std::vector<double>>& top,
                 const char* top_label, const std::map<std::string, std::vector<double>>& bottom,
                 const char* bottom_label, double limit, double chmod_limit, double pass_limit,
                 Judge* judge) {
  std::vector<std::pair<std::string, std::pair<std::vector<double>, std::vector<double>>>> rows;
  for (const char* item : kItems) {
    auto a = top.find(item);
    auto b = bottom.find(item);
    if (a == top.end() || b == bottom.end()) {
      judge->missing(name + "." + item, (std::string(top_label) + " and " + bottom_label + " passes").c_str());
      continue;
    }
    rows.push_back({item, {a->second, b->second}});
  }
  std::vector<double> top_totals = pass_totals(top), bottom_totals = pass_totals(bottom);
  if (!top_totals.empty() && !bottom_totals.empty()) rows.push_back({"pass", {top_totals, bottom_totals}});
  for (const auto& row : rows) {
    const std::vector<double>& a = row.second.first;
    const std::vector<double>& b = row.second.second;
    double ratio = median(a) / median(b);
    double item_limit = row.first == "pass" ? pass_limit : row.first == "chmod" ? chmod_limit : limit;
    std::string details = text(", %s median %.0f us", top_label, median(a)) +
                          text(", %s %.0f us", bottom_label, median(b)) +
                          text(", %.0f pairs", static_cast<double>(std::min(a.size(), b.size()))) +
                          (row.first == "pass" ? ", the sum of the fourteen items" : "");
    if (limit > 0) {
      judge->figure(name + "." + row.first, text("%.3f", ratio).c_str(), ratio <= item_limit,
                    text("<= %.2f", item_limit) + details, true);
    } else {
      judge->info(name + "." + row.first, text("%.3f", ratio).c_str(), ("reported" + details).c_str());
    }
  }
}

// The pass hosted by the JVM against the pass linked into a C++ program; the
// pass in a C++ program with a second, waiting thread against the same; and
// the JVM-hosted pass against that one: what the JVM and its host add beyond
// running in a multi-threaded process, which every JVM is.
void hosted(const std::string& storage, const Records& records, Judge* judge) {
  side_ratios(storage + ".jvm", records.jvm, "JVM-hosted", records.lib, "C++-hosted", 0, 0, 0, judge);
  side_ratios(storage + ".threads", records.threaded, "two-thread", records.lib, "C++-hosted", 0, 0, 0,
              judge);
  side_ratios(storage + ".host", records.jvm, "JVM-hosted", records.threaded, "two-thread", 1.05, 1.10,
              1.03, judge);
}

// The latency wrapper's own cost: the JVM-hosted pass and close-time round
// with the wrapper against the same without it, in alternation; and that the
// wrapper recorded every call it was there for (100 fsyncs of the sync item
// per pass, a worker's fsync per cycle logged). The pass's cost is judged
// loosely at smoke scale too.
void latency_cost(const std::string& storage, const Records& records, Judge* judge) {
  if (records.laton.empty() && records.latoff.empty()) {
    judge->missing(storage + ".latency", "passes with and without the latency wrapper");
    return;
  }
  side_ratios(storage + ".latency", records.laton, "with the wrapper", records.latoff, "without", 0, 0, 0, judge);
  std::vector<double> on = pass_totals(records.laton), off = pass_totals(records.latoff);
  if (!on.empty() && !off.empty()) {
    double ratio = median(on) / median(off);
    double limit = judge->smoke ? 1.5 : 1.10;
    judge->figure(storage + ".latency.pass_cost", text("%.3f", ratio).c_str(), ratio <= limit,
                  text("<= %.2f", limit) + text(", the pass with the wrapper over the pass without, %.0f pairs",
                                                static_cast<double>(std::min(on.size(), off.size()))),
                  false);
  }
  for (const char* what : {"cycle", "close"}) {
    std::string name = storage + ".latency." + what;
    auto a = records.round_on.find(what);
    auto b = records.round_off.find(what);
    if (a == records.round_on.end() || b == records.round_off.end()) {
      judge->missing(name, "close-time rounds with and without the latency wrapper");
      continue;
    }
    judge->info(name, text("%.3f", median(a->second) / median(b->second)).c_str(),
                (text("reported, a worker's %s time with the wrapper", what) +
                 text(" median %.0f us", median(a->second)) + text(", without %.0f us", median(b->second)) +
                 text(", %.0f and %.0f of them", static_cast<double>(a->second.size()),
                      static_cast<double>(b->second.size())))
                    .c_str());
  }
  bool all = !records.recorded_pass_fsyncs.empty() && !records.recorded_round_fsyncs.empty();
  std::string seen;
  for (double fsyncs : records.recorded_pass_fsyncs) {
    all = all && fsyncs == kFilesPerItem;
    seen += text("%s%.0f", seen.empty() ? "" : " ", fsyncs);
  }
  for (const auto& round : records.recorded_round_fsyncs) {
    all = all && round.first == round.second && round.second > 0;
    seen += text(" %.0f/%.0f", round.first, round.second);
  }
  judge->figure(storage + ".latency.recorded", all ? "all" : "MISSING CALLS", all,
                "the sync item's 100 fsyncs in every pass, a worker's fsync per cycle logged in every round: " + seen,
                false);
}

// User-space instructions per item, counted once under callgrind: not moved
// by the machine's load. The library's count also holds the forming of its
// "test time" log line; the chmod item's shells are not counted on either side.
void instructions(const std::string& storage, const Records& records, Judge* judge) {
  if (records.instructions_skipped) {
    judge->info(storage + ".instructions", "not counted", "valgrind is not installed");
    return;
  }
  if (records.lib_instructions.empty() && records.ref_instructions.empty()) return;
  for (const char* item : kItems) {
    std::string name = storage + ".instructions." + item;
    auto lib = records.lib_instructions.find(item);
    auto ref = records.ref_instructions.find(item);
    if (lib == records.lib_instructions.end() || ref == records.ref_instructions.end()) {
      judge->missing(name, "instruction counts of both passes");
      continue;
    }
    judge->info(name, text("%.4f", lib->second / ref->second).c_str(),
                (text("reported, library %.0f", lib->second) +
                 text(", reference %.0f user-space instructions", ref->second))
                    .c_str());
  }
}

void peer(const std::string& storage, const Records& records, Judge* judge) {
  double bytes = 0;
  for (double size : records.sizes) bytes += size;
  const double kMiB = 1048576.0;
  struct Data {
    const char* row;
    const std::vector<double>* fio_ms;
    int files;
  } data[2] = {{"write", &records.fio_write_ms, records.fio_write_files},
               {"read", &records.fio_read_ms, records.fio_read_files}};
  for (const Data& d : data) {
    std::string name = storage + ".peer." + d.row;
    auto lib = records.lib.find(d.row);
    if (lib == records.lib.end() || d.fio_ms->empty() || records.sizes.size() != kLargeFiles ||
        d.files != kLargeFiles * static_cast<int>(d.fio_ms->size())) {
      judge->missing(name, "library rows and fio runs of the seven sizes");
      continue;
    }
    double lib_rate = bytes / (median(lib->second) / 1e6) / kMiB;
    double fio_rate = bytes / (median(*d.fio_ms) / 1e3) / kMiB;
    double ratio = lib_rate / fio_rate;
    judge->figure(name, text("%.3f", ratio).c_str(), ratio >= 0.95,
                  text(">= 0.95, library %.0f MiB/s", lib_rate) + text(", fio %.0f MiB/s", fio_rate),
                  true);
  }
  // The library's rows time 100 files; the stat and remove rows also their
  // negative pass of 100 failing calls. fio's latency is per call.
  struct Meta {
    const char* row;
    const char* engine;
  } meta[3] = {{"create", "create"}, {"stat", "stat"}, {"remove", "delete"}};
  for (const Meta& m : meta) {
    std::string name = storage + ".peer." + m.row;
    auto lib = records.lib.find(m.row);
    auto fio = records.fio_meta_us.find(m.engine);
    if (lib == records.lib.end() || fio == records.fio_meta_us.end()) {
      judge->missing(name, "library rows and fio metadata runs");
      continue;
    }
    double lib_rate = kFilesPerItem / (median(lib->second) / 1e6);
    double fio_rate = 1e6 / median(fio->second);
    bool negative = strcmp(m.row, "create") != 0;
    judge->info(name, text("%.3f", lib_rate / fio_rate).c_str(),
                (text("reported, library %.0f files/s", lib_rate) + ", fio file" + m.engine + " " +
                 text("%.0f files/s", fio_rate) +
                 (negative ? "; the library row includes its 100 failing negative calls" : ""))
                    .c_str());
  }
}

void overhead(const std::string& storage, const Records& records, Judge* judge) {
  std::string name = storage + ".overhead.pass";
  if (records.repeat.empty()) {
    judge->missing(name, "repeating run");
    return;
  }
  double worst = 0;
  double worst_us = 0;
  for (const Records::Pass& pass : records.repeat) {
    double share = (pass.pass_us - pass.items_us) / pass.pass_us * 100.0;
    if (share > worst) {
      worst = share;
      worst_us = pass.pass_us - pass.items_us;
    }
  }
  judge->figure(name, text("%.4f%%", worst).c_str(), worst <= 1.0,
                text("<= 1%% of the pass, the largest of %.0f passes", static_cast<double>(records.repeat.size())) +
                    text(", %.0f us", worst_us),
                false);
}

template <typename Sample>
void growth(const std::string& name, const std::vector<Sample>& samples, const char* unit,
            Judge* judge) {
  if (samples.size() < 2) {
    judge->missing(name + ".peak_growth", "two or more samples");
    return;
  }
  double peak = 0, fds = 0, rss = 0;
  for (size_t i = 1; i < samples.size(); i++) {
    peak = std::max(peak, samples[i].peak_kib);
    fds = std::max(fds, samples[i].fds);
    rss = std::max(rss, samples[i].rss_kib);
  }
  double peak_growth = peak - samples[0].peak_kib;
  double fd_growth = fds - samples[0].fds;
  judge->figure(name + ".peak_growth", text("%.0f KiB", peak_growth).c_str(),
                peak_growth <= 1024,
                std::string("<= 1024 KiB after the first ") + unit + text(", peak %.0f KiB after it", samples[0].peak_kib) +
                    text(", %.0f KiB at most later", peak) +
                    text(", %.0f samples", static_cast<double>(samples.size())),
                false);
  judge->info(name + ".rss_growth", text("%.0f KiB", rss - samples[0].rss_kib).c_str(),
              "reported, resident set after each one");
  judge->figure(name + ".fd_growth", text("%.0f", fd_growth).c_str(), fd_growth <= 0,
                text("0, %.0f open after the first", samples[0].fds), false);
}

void cost(const std::string& storage, const Records& records, Judge* judge) {
  std::string name = storage + ".cost.worker";
  size_t pairs = std::min(records.worker_cpu_per_cycle_ns.size(),
                          records.reference_cpu_per_cycle_ns.size());
  if (pairs == 0) {
    judge->missing(name, "worker and reference runs");
    return;
  }
  // Each pair writes the same chunks: the ratio is taken per pair.
  std::vector<double> ratios;
  for (size_t i = 0; i < pairs; i++) {
    ratios.push_back(records.worker_cpu_per_cycle_ns[i] / records.reference_cpu_per_cycle_ns[i]);
  }
  double ratio = median(ratios);
  judge->figure(name, text("%.3f", ratio).c_str(), ratio <= 1.10,
                text("<= 1.10, worker %.1f us CPU per cycle", median(records.worker_cpu_per_cycle_ns) / 1e3) +
                    text(", reference %.1f us", median(records.reference_cpu_per_cycle_ns) / 1e3) +
                    text(", median of %.0f pairs", static_cast<double>(pairs)),
                true);
}

// The forgetful storage against tmpfs: the median wall time of the
// close-time runs on each, in alternation; the daemon's peak memory.
void forgetful(const std::string& storage, const Records& records, Judge* judge) {
  std::string name = storage + ".closetime";
  if (records.closetime_tmpfs_ms.empty() || records.closetime_forgetful_ms.empty()) {
    judge->missing(name, "close-time runs on tmpfs and on the forgetful storage");
    return;
  }
  double tmpfs = median(records.closetime_tmpfs_ms);
  double ratio = median(records.closetime_forgetful_ms) / tmpfs;
  judge->figure(name, text("%.3f", ratio).c_str(), ratio <= 2.0,
                text("<= 2.0, forgetful %.0f ms", median(records.closetime_forgetful_ms)) +
                    text(", tmpfs %.0f ms per run", tmpfs) +
                    text(", median of %.0f runs each", static_cast<double>(records.closetime_tmpfs_ms.size())),
                true);
  double peak = 0;
  for (double kib : records.daemon_peak_kib) peak = std::max(peak, kib);
  judge->info(storage + ".daemon_peak", text("%.0f KiB", peak).c_str(),
              "reported, the daemon's peak resident set after a run");
  std::string failed;
  for (const std::string& failure : records.failures) failed += (failed.empty() ? "" : "; ") + failure;
  judge->figure(storage + ".failures", failed.empty() ? "0" : failed.c_str(), failed.empty(), "0 in every run",
                false);
}

}  // namespace

int main(int argc, char** argv) {
  Judge judge;
  int first = 1;
  if (argc > 1 && strcmp(argv[1], "--smoke") == 0) {
    judge.smoke = true;
    first = 2;
  }
  if (first >= argc) {
    fprintf(stderr, "usage: bench_report [--smoke] NAME=RECORDS...\n");
    return 2;
  }
  for (int i = first; i < argc; i++) {
    const char* equals = strchr(argv[i], '=');
    if (equals == nullptr) {
      fprintf(stderr, "bench_report: %s is not NAME=RECORDS\n", argv[i]);
      return 2;
    }
    std::string storage(argv[i], static_cast<size_t>(equals - argv[i]));
    Records records;
    if (!read_records(equals + 1, &records)) {
      judge.missing(storage, "records file");
      continue;
    }
    if (storage == "forgetful") {
      forgetful(storage, records, &judge);
      continue;
    }
    fidelity(storage, records, &judge);
    hosted(storage, records, &judge);
    instructions(storage, records, &judge);
    peer(storage, records, &judge);
    overhead(storage, records, &judge);
    growth(storage + ".memory.api", records.repeat, "pass", &judge);
    growth(storage + ".memory.close", records.rounds, "round", &judge);
    cost(storage, records, &judge);
    latency_cost(storage, records, &judge);
    const char* const runs[] = {"lib",    "ref",   "threaded", "jvm",          "repeat",
                                "rounds", "cost",  "laton",    "latoff",       "laton-round",
                                "latoff-round"};
    for (const char* run : runs) {
      if (records.finished[run] == 0) judge.missing(storage + ".runs." + run, "finished run");
    }
    std::string failed;
    for (const std::string& failure : records.failures) failed += (failed.empty() ? "" : "; ") + failure;
    judge.figure(storage + ".failures", failed.empty() ? "0" : failed.c_str(), failed.empty(),
                 "0 in every run", false);
  }
  printf("%s\n", judge.pass ? "PASS" : "FAIL");
  return judge.pass ? 0 : 1;
}
