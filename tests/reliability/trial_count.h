// Counts of the long trials: a reduced count by default (what CI runs), the
// full count when the environment names it (README.md here).
#pragma once

#include <cstdlib>
#include <string>

// The value of the environment variable `name` when it holds a positive
// number, else `fallback`.
inline long trial_count(const char* name, long fallback) {
  const char* text = std::getenv(name);
  if (text == nullptr) return fallback;
  char* end = nullptr;
  long value = std::strtol(text, &end, 10);
  return end != text && *end == '\0' && value > 0 ? value : fallback;
}
