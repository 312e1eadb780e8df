// Stand-in operations for the item table, so that the timing pass and the
// driver can be tested without writing the large files. Restores the real
// operations when it goes out of scope.
#pragma once

#include <functional>
#include <vector>

#include "api_test/item_table.h"

class FakeItems {
 public:
  // `on_item(row, pass)` runs as row `row`'s operation; `pass` counts the
  // calls of row 0 from 1.
  explicit FakeItems(std::function<void(int row, int pass)> on_item);
  ~FakeItems();
  FakeItems(const FakeItems&) = delete;
  FakeItems& operator=(const FakeItems&) = delete;
  // Rows in the order their operations ran.
  std::vector<int> calls() const { return calls_; }

 private:
  static void operation(TestItem* item);
  void (*saved_[kTestItemCount])(TestItem*);
  std::function<void(int, int)> on_item_;
  std::vector<int> calls_;
  int pass_ = 0;
};
