#include "host/latency/latency_store.h"

#include <pthread.h>
#include <sys/mman.h>

#include <cerrno>
#include <cstring>

namespace {

constexpr int kKeyCount = kCallerPartCount * kCallKindCount * 2;
// Histograms whose pages a thread takes in when it claims its block, so that
// no later call of the thread waits for a page fault of the wrapper's: a
// worker meets about fifteen kinds of call, the test's own thread about fifty.
constexpr int kPrefaultedWorkerSlots = 24;
constexpr int kPrefaultedSlots = 64;
static_assert(kPrefaultedSlots <= kSlotsPerBlock, "the prefaulted slots are the block's");
constexpr uint8_t kNoSlot = 0xff;
static_assert(kSlotsPerBlock < kNoSlot, "slot numbers fit a byte");

struct Block {
  std::atomic<bool> in_use;
  // Written by the owner only: the slot of each key, and the slots taken.
  uint8_t slot_of[kKeyCount];
  int slots_used;
  LatencySlot slots[kSlotsPerBlock];
};

std::atomic<Block*> blocks[kMaxBlocks];
std::atomic<uint64_t> unrecorded[kCallKindCount];
pthread_key_t release_key;
bool release_key_made = false;

struct ThreadState {
  Block* block;
  CallerPart part;
  // Set once the thread's block has gone back: calls from the thread's own
  // exit handlers are then only counted.
  bool ended;
};
thread_local ThreadState state __attribute__((tls_model("initial-exec")));

// Adds to a value that only this thread writes: no locked instruction.
inline void add(std::atomic<uint64_t>& value, uint64_t amount) {
  value.store(value.load(std::memory_order_relaxed) + amount, std::memory_order_relaxed);
}

void release_block(void* block) {
  state.block = nullptr;
  state.ended = true;
  static_cast<Block*>(block)->in_use.store(false, std::memory_order_release);
}

// A fresh block, its pages taken only where it is written.
Block* map_block() {
  void* memory = mmap(nullptr, sizeof(Block), PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (memory == MAP_FAILED) return nullptr;
  Block* block = static_cast<Block*>(memory);
  memset(block->slot_of, kNoSlot, sizeof(block->slot_of));
  return block;
}

// Takes in the pages of the block's first `slots` histograms: each page is
// written once, with its value kept (a block taken over from an ended thread
// holds its counts).
void prefault(Block* block, int slots) {
  constexpr int kPerPage = 4096 / sizeof(std::atomic<uint64_t>);
  for (int s = 0; s < slots; s++) {
    LatencySlot& slot = block->slots[s];
    slot.calls.fetch_or(0, std::memory_order_relaxed);
    for (int i = 0; i < kBucketCount; i += kPerPage) slot.buckets[i].fetch_or(0, std::memory_order_relaxed);
    slot.buckets[kBucketCount - 1].fetch_or(0, std::memory_order_relaxed);
  }
}

Block* claim_block() {
  for (int i = 0; i < kMaxBlocks; i++) {
    Block* block = blocks[i].load(std::memory_order_acquire);
    if (block == nullptr) {
      Block* fresh = map_block();
      if (fresh == nullptr) return nullptr;
      fresh->in_use.store(true, std::memory_order_relaxed);
      if (blocks[i].compare_exchange_strong(block, fresh, std::memory_order_acq_rel)) return fresh;
      munmap(fresh, sizeof(Block));  // another thread put one there first
    }
    bool free_block = false;
    if (block->in_use.compare_exchange_strong(free_block, true, std::memory_order_acquire)) return block;
  }
  return nullptr;
}

}  // namespace

void init_latency_store() { release_key_made = pthread_key_create(&release_key, release_block) == 0; }

bool latency_thread_ready() {
  if (state.block != nullptr) return true;
  if (state.ended || !release_key_made) return false;
  int error = errno;
  state.block = claim_block();
  if (state.block != nullptr && pthread_setspecific(release_key, state.block) != 0) {
    state.block->in_use.store(false, std::memory_order_release);
    state.block = nullptr;
  }
  // A thread's first call of the library's comes before its timed spans (a
  // worker opens its file, the test's thread prepares its folders).
  if (state.block != nullptr) prefault(state.block, state.part == kWorker ? kPrefaultedWorkerSlots : kPrefaultedSlots);
  errno = error;
  return state.block != nullptr;
}

void record_latency(CallKind call, bool failed, uint64_t ns) {
  Block* block = state.block;
  if (block == nullptr) {
    count_unrecorded(call);
    return;
  }
  int key = (state.part * kCallKindCount + call) * 2 + (failed ? 1 : 0);
  uint8_t number = block->slot_of[key];
  if (number == kNoSlot) {
    if (block->slots_used == kSlotsPerBlock) {
      count_unrecorded(call);
      return;
    }
    number = static_cast<uint8_t>(block->slots_used++);
    LatencySlot& fresh = block->slots[number];
    fresh.min_ns.store(UINT64_MAX, std::memory_order_relaxed);
    fresh.key.store(static_cast<uint32_t>(key + 1), std::memory_order_release);
    block->slot_of[key] = number;
  }
  LatencySlot& slot = block->slots[number];
  add(slot.buckets[bucket_of(ns)], 1);
  add(slot.total_ns, ns);
  if (ns < slot.min_ns.load(std::memory_order_relaxed)) slot.min_ns.store(ns, std::memory_order_relaxed);
  if (ns > slot.max_ns.load(std::memory_order_relaxed)) slot.max_ns.store(ns, std::memory_order_relaxed);
  add(slot.calls, 1);
}

void count_unrecorded(CallKind call) { unrecorded[call].fetch_add(1, std::memory_order_relaxed); }

CallerPart current_part() { return state.part; }

void set_current_part(CallerPart part) { state.part = part; }

void for_each_latency_slot(void (*visit)(const LatencySlot& slot, void* context), void* context) {
  for (int i = 0; i < kMaxBlocks; i++) {
    const Block* block = blocks[i].load(std::memory_order_acquire);
    if (block == nullptr) break;  // blocks are taken in order
    for (const LatencySlot& slot : block->slots) {
      if (slot.key.load(std::memory_order_acquire) != 0) visit(slot, context);
    }
  }
}

uint64_t unrecorded_calls(CallKind call) { return unrecorded[call].load(std::memory_order_relaxed); }
