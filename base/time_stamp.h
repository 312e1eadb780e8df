// The clock text that stamps log lines and result tables:
// "Www Mmm dd hh:mm:ss yyyy " (25 characters and a NUL), with the local hour
// shifted by eight and the date left as it is.
#pragma once

constexpr int kTimeStampSize = 26;
typedef char TimeStamp[kTimeStampSize];

// Forms the current clock text in `ts`. When the local time cannot be had,
// `ts` keeps the text it held. Each thread must pass a buffer of its own.
void get_time_stamp(TimeStamp ts);
