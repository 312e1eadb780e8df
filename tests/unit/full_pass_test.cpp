// One real timing pass over all fourteen items on the sandbox's storage:
// the items work on what the items before them left, and a pass without
// failures ends with only the seven large files.
#include <sys/stat.h>

#include <string>
#include <vector>

#include "api_test/item_table.h"
#include "api_test/items.h"
#include "base/run_state.h"
#include "tests/unit/api_test_support.h"

namespace {

using FullPassTest = SdcardTest;

off_t size_of(const std::string& path) {
  struct stat status;
  return stat(path.c_str(), &status) == 0 ? status.st_size : -1;
}

TEST_F(FullPassTest, PassLeavesOnlyTheLargeFiles) {
  make_work_folders();
  once_test();
  EXPECT_EQ(api_res[1].load(), 0u);
  std::vector<std::string> lines = api_lines();
  ASSERT_EQ(lines.size(), 28u);
  for (int row = 0; row < kTestItemCount; row++) {
    EXPECT_EQ(lines[2 * row], std::string("test item:") + test_items[row].name + "\n");
    EXPECT_EQ(lines[2 * row + 1], "test time:" + std::to_string(test_items[row].time_us) + "\n");
    EXPECT_GT(test_items[row].time_us, 0) << test_items[row].name;
  }

  std::vector<std::string> expected;
  for (unsigned k = 0; k < 7; k++) expected.push_back("file_rw_" + std::to_string(k));
  EXPECT_EQ(list_dir(kFiles), expected);
  EXPECT_TRUE(list_dir(kDirs).empty());
  for (unsigned k = 0; k < 7; k++) {
    EXPECT_EQ(size_of(large_file(k)), static_cast<off_t>(write_sizes[k])) << k;
  }
  EXPECT_EQ(read_file(large_file(0)), "abaa");
  // Every large file is copies of the write block: 'a' but byte 1 of each block 'b'.
  std::string block(4096, 'a');
  block[1] = 'b';
  std::string content = read_file(large_file(2));
  ASSERT_EQ(content.size(), 1048576u);
  for (size_t at = 0; at < content.size(); at += 4096) {
    ASSERT_EQ(content.compare(at, 4096, block), 0) << "block at " << at;
  }
}

}  // namespace
