// A folder where a file of the library should be: the close-time test's
// result file, the sync test's log file, the file API test's result table.
// Nothing can be written through a folder: each is an ordinary open failure
// of that file, handled as any other (the fallback file, the run without its
// log file, the table lost), never counted, and the run ends as without it.
// Each case through the entry points.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "base/log.h"
#include "base/run_state.h"
#include "tests/reliability/entry_calls.h"
#include "tests/reliability/fake_jni.h"
#include "tests/reliability/folder_fault_support.h"
#include "tests/unit/api_test_support.h"
#include "tests/unit/fake_items.h"
#include "tests/unit/sync_test_support.h"

namespace {

const std::string kFallbackFile = "/sdcard/filesys_debug.log";
const std::string kApiResultFile = "/sdcard/Kalvoro/filesys_api/api_test_result.txt";

class FolderInPlaceOfFile : public SdcardTest {
 protected:
  void SetUp() override {
    SdcardTest::SetUp();
    make_dirs(kSyncDir + "/sync_log");
  }
  jint close_time_test(jint threads) {
    return Java_com_kelm_kalvoro_test_filesys_FileSysSync_syncTest(
        jni_.env(), jni_.sync_object(), FakeJni::string("folder"), 1, threads, 1, -1);
  }
  size_t lines_naming(const std::string& name) {
    size_t count = 0;
    for (const LogLine& line : log_lines()) count += line.message.find(name) != std::string::npos;
    return count;
  }
  FakeJni jni_;
};

TEST_F(FolderInPlaceOfFile, CloseTimeResultFileGoesToTheFallback) {
  ASSERT_EQ(mkdir(kResultFile.c_str(), 0777), 0);
  EXPECT_EQ(close_time_test(2), 0);
  EXPECT_EQ(count_sync("--------------------------------filename " + kResultFile +
                       " open fail Is a directory--------------------------------\n"),
            1u);
  EXPECT_EQ(count_sync("--------------------------------again!!! open success------------------"
                       "--------------\n"),
            1u);
  EXPECT_EQ(read_file(kFallbackFile).rfind(":###################################### INFO: Do close "
                                           "function  [avg time(us)] : [",
                                           0),
            0u)
      << "the block is in the fallback file";
  EXPECT_EQ(count_sync("total times:1, fail times:0\n"), 1u) << "neither open failure is counted";
  EXPECT_EQ(callback_texts(jni_),
            (std::vector<std::string>{"syncCallback 1 0", "stateCallback sync 1"}));
  EXPECT_FALSE(path_exists(kSyncDir)) << "the run without failures removes the sync folder";
}

TEST_F(FolderInPlaceOfFile, LogFileOnlyFailsTheRedirection) {
  ASSERT_EQ(mkdir(kLogFile.c_str(), 0777), 0);
  EXPECT_EQ(close_time_test(1), 0);
  EXPECT_EQ(count_sync("[syncTest]ERROR: Redirct log Failed!\n"), 1u);
  EXPECT_EQ(lines_naming("syncTest_log.txt"), 0u) << "the redirection's line only";
  EXPECT_EQ(count_sync("total times:1, fail times:0\n"), 1u);
  EXPECT_EQ(callback_texts(jni_),
            (std::vector<std::string>{"syncCallback 1 0", "stateCallback sync 1"}));
  EXPECT_FALSE(path_exists(kSyncDir));
}

TEST_F(FolderInPlaceOfFile, ResultTableIsLostWithoutALineOrACount) {
  make_dirs("/sdcard/Kalvoro");
  // Put in place once the work folder has been made fresh.
  FakeItems fakes([](int row, int) {
    if (row == 0) mkdir(kApiResultFile.c_str(), 0777);
  });
  EXPECT_EQ(Java_com_kelm_kalvoro_test_filesys_FileSysApi_apiTest(
                jni_.env(), jni_.api_object(), FakeJni::string("folder"), 0),
            0);
  EXPECT_EQ(lines_naming("api_test_result.txt"), 0u);
  EXPECT_EQ(count_prefix(log_messages(FILESYS_API_TAG), "### ERROR"), 0u);
  EXPECT_EQ(api_res[1].load(), 0u);
  EXPECT_TRUE(jni_.calls().empty()) << "no callback in the one-pass mode";
  EXPECT_FALSE(path_exists(kWork)) << "the run without failures removes the work folder";
}

}  // namespace
