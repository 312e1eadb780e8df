/*
 * Pairs a process-wide flag with a count of stops, so that a stopped run stays stopped after a
 * newer one starts. begin_run returns a view, RunScope installs it on a thread, and is_running
 * compares it with the count.
 */
#include "base/run_state.h"

std::atomic<int32_t> sync_running{0};
std::atomic<uint32_t> stop_epoch{0};
std::atomic<bool> api_test_active{false};
std::atomic<bool> sync_test_active{false};
std::atomic<uint64_t> api_res[2] = {{0}, {0}};
std::atomic<uint64_t> sync_res[2] = {{0}, {0}};
int32_t sync_size_MB = 1024;

namespace {
thread_local RunView thread_run;
}

RunView begin_run(int storage) {
  RunView view;
  view.in_run = true;
  view.epoch = stop_epoch.load();
  view.storage = storage;
  sync_running.store(1);
  return view;
}

void stop_running() {
  stop_epoch.fetch_add(1);
  sync_running.store(0);
}

RunView current_run_view() { return thread_run; }

RunScope::RunScope(RunView view) : outer_(thread_run) { thread_run = view; }

RunScope::~RunScope() { thread_run = outer_; }

bool is_running() {
  if (sync_running.load() == 0) return false;
  // A run begun at epoch 0 and stopped once finds 1 here, so it stays ended even if a later start
  // has set the flag again.
  return !thread_run.in_run || stop_epoch.load() == thread_run.epoch;
}

void reset_run_state() {
  sync_running.store(0);
  stop_epoch.store(0);
  api_test_active.store(false);
  sync_test_active.store(false);
  for (auto& slot : api_res) slot.store(0);
  for (auto& slot : sync_res) slot.store(0);
  sync_size_MB = 1024;
}
