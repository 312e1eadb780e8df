/*
 * Swaps the operation of each test_items row for one static function while an object lives; that
 * function finds its object through a file-level pointer, so only one object may exist at a time.
 */
#include "tests/unit/fake_items.h"

namespace {
FakeItems* current = nullptr;
}

FakeItems::FakeItems(std::function<void(int, int)> on_item) : on_item_(std::move(on_item)) {
  for (int row = 0; row < kTestItemCount; row++) {
    saved_[row] = test_items[row].operation;
    test_items[row].operation = operation;
  }
  current = this;
}

FakeItems::~FakeItems() {
  for (int row = 0; row < kTestItemCount; row++) test_items[row].operation = saved_[row];
  current = nullptr;
}

void FakeItems::operation(TestItem* item) {
  int row = static_cast<int>(item - test_items);
  if (row == 0) current->pass_++;
  current->calls_.push_back(row);
  if (current->on_item_) current->on_item_(row, current->pass_);
}
