// The file API driver: modes, banners, passes, tables, the run's minutes,
// the folder checks and the removal of the work folder.
#include <sys/mount.h>

#include <cerrno>
#include <string>
#include <vector>

#include "api_test/api_driver.h"
#include "base/run_state.h"
#include "tests/unit/api_test_support.h"
#include "tests/unit/fake_items.h"

namespace {

const std::string kHashes40(40, '#');
const char* const kResultFile = "/sdcard/Kalvoro/filesys_api/api_test_result.txt";

class ApiDriverTest : public SdcardTest {
 protected:
  void SetUp() override {
    SdcardTest::SetUp();
    // Has to follow the base SetUp, which empties /sdcard.
    make_dirs("/sdcard/Kalvoro");
  }
  uint64_t result_[2] = {0, 0};
};

bool starts_with(const std::string& text, const std::string& head) {
  // A text shorter than the head compares unequal, so it needs no length check.
  return text.compare(0, head.size(), head) == 0;
}

size_t count_starting(const std::vector<std::string>& lines, const std::string& head) {
  size_t n = 0;
  for (const std::string& line : lines) n += starts_with(line, head) ? 1 : 0;
  return n;
}

// Counts the tables in the result file by a mark taken to stand once in each.
size_t count_blocks(const std::string& content) {
  size_t n = 0;
  for (size_t at = content.find("(uint:us)"); at != std::string::npos;
       at = content.find("(uint:us)", at + 1)) {
    n++;
  }
  return n;
}

// The refusal comes before any effect: nothing is logged, no folder is made and the run flag keeps
// the 1 that SetUp stored.
TEST_F(ApiDriverTest, NullResultAreaIsRefused) {
  EXPECT_EQ(DoFileApiTest(0, nullptr), -1);
  EXPECT_TRUE(api_lines().empty());
  EXPECT_FALSE(path_exists(kWork));
  EXPECT_EQ(sync_running.load(), 1);
}

TEST_F(ApiDriverTest, OnePassOnFreshLoad) {
  FakeItems fakes(nullptr);
  CallRecorder calls;
  EXPECT_EQ(DoFileApiTest(0, result_), 0);
  std::vector<std::string> lines = api_lines();
  // Two banners, two lines for each of the 14 items, and the finish banner.
  ASSERT_EQ(lines.size(), 2u + 28u + 1u);
  EXPECT_TRUE(starts_with(lines[0], kHashes40 + "    Start Test once_flag:1, test_minutes:0,"));
  EXPECT_TRUE(starts_with(lines[1], std::string(46, '#') + " Do once Test "));
  // The tail is 42 characters: a space, 38 hashes and three newlines.
  EXPECT_EQ(lines[1].substr(lines[1].size() - 42), " " + std::string(38, '#') + "\n\n\n");
  EXPECT_EQ(lines[2], "test item:create\n");
  EXPECT_TRUE(starts_with(lines.back(), "\n\n" + kHashes40 + "    Finish Test "));
  // The numbered banner and the pass time line belong to the repeating mode, so a single pass must
  // log neither.
  EXPECT_EQ(count_starting(lines, std::string(46, '#') + " Do Test"), 0u);
  EXPECT_EQ(count_starting(lines, "#####date time:"), 0u);
  EXPECT_EQ(calls.count("open", kResultFile), 1u) << "one table, the final one";
  EXPECT_EQ(fakes.calls().size(), 14u);
  EXPECT_EQ(sync_running.load(), 0);
  EXPECT_FALSE(path_exists(kWork)) << "a run without failures removes its folder";
  EXPECT_TRUE(path_exists("/sdcard/Kalvoro"));
}

TEST_F(ApiDriverTest, BannersHaveExactFrames) {
  // Clearing the run flag from the first item ends the repeating run within its first pass.
  FakeItems fakes([](int, int) { sync_running.store(0); });
  DoFileApiTest(3, result_);
  std::vector<std::string> lines = api_lines();
  ASSERT_GE(lines.size(), 4u);
  // "<40 #>    Start Test once_flag:0, test_minutes:3,<clock>   <40 #>\n\n\n"
  EXPECT_EQ(lines[0].size(), 40 + 43 + 25 + 3 + 40 + 3u) << lines[0];
  // 46 characters: three spaces, 40 hashes and three newlines.
  EXPECT_EQ(lines[0].substr(lines[0].size() - 46), "   " + kHashes40 + "\n\n\n");
  // 63 is the 46 hashes plus the 17 characters of " Do Test:index:1 ". The full line adds 25 for
  // the clock, one more character, 38 hashes and a newline, 128 in all.
  EXPECT_EQ(lines[1].substr(0, 63), std::string(46, '#') + " Do Test:index:1 ");
  EXPECT_EQ(lines[1].size(), 46 + 17 + 25 + 1 + 38 + 1u) << lines[1];
  EXPECT_EQ(lines.back().size(), 2 + 40 + 16 + 25 + 3 + 40 + 3u) << lines.back();
}

TEST_F(ApiDriverTest, StoredMinutesShowInLaterOnePassRun) {
  FakeItems fakes([](int, int) { sync_running.store(0); });
  DoFileApiTest(5, result_);
  sync_running.store(1);
  clear_log_lines();
  DoFileApiTest(0, result_);
  EXPECT_TRUE(starts_with(api_lines()[0], kHashes40 + "    Start Test once_flag:1, test_minutes:5,"));
}

TEST_F(ApiDriverTest, RepeatingModeStoppedAfterThreePasses) {
  // A failure in pass 1 keeps the folder, so that the tables can be read.
  FakeItems fakes([](int row, int pass) {
    // Counts one failure by hand in api_res[1], the counter checked at the end of this test.
    if (row == 0 && pass == 1) api_res[1].fetch_add(1);
    // 2.5 minutes pass before pass 3 starts, ten more during it.
    if (row == 13 && pass == 2) advance_wall_clock(150000000);
    if (row == 13 && pass == 3) {
      advance_wall_clock(600000000);
      sync_running.store(0);
    }
  });
  EXPECT_EQ(DoFileApiTest(30, result_), 0);
  std::vector<std::string> lines = api_lines();
  for (unsigned pass = 1; pass <= 3; pass++) {
    EXPECT_EQ(count_starting(lines, std::string(46, '#') + " Do Test:index:" +
                                        std::to_string(pass) + " "),
              1u);
  }
  EXPECT_EQ(count_starting(lines, std::string(46, '#') + " Do Test:index:4 "), 0u);
  EXPECT_EQ(count_starting(lines, "#####date time:"), 3u);
  EXPECT_EQ(count_starting(lines, "test item:"), 42u);
  std::string tables = read_file(kResultFile);
  // One table for each of the three passes and the final one.
  EXPECT_EQ(count_blocks(tables), 4u);
  // The final table repeats the last pass's times.
  size_t last = tables.rfind(std::string(80, '#'));
  size_t before = tables.rfind(std::string(80, '#'), last - 1);
  // Both cuts start at the end of the line that holds "rmdir", so the headings above it play no
  // part. The earlier table has more text after it and is therefore cut to the length of the last
  // one.
  std::string last_times = tables.substr(tables.find('\n', tables.find("rmdir", last)));
  std::string before_times =
      tables.substr(tables.find('\n', tables.find("rmdir", before)), last_times.size());
  EXPECT_EQ(last_times, before_times);
  // The clock moved 150 s before pass 3, which is 2 whole minutes. Counting to the end of that
  // pass would take in the other 600 s and give 12.
  EXPECT_EQ(api_res[0].load(), 2u) << "minutes from the run's start to the last pass's start";
  EXPECT_EQ(api_res[1].load(), 1u);
  EXPECT_EQ(sync_running.load(), 0);
  EXPECT_TRUE(path_exists(kWork)) << "a run with a failure keeps its folder";
}

TEST_F(ApiDriverTest, RepeatingModeStaysStoppedWhenAStartSetsTheFlagAgain) {
  // A stop in pass 2, and at once a start (of the sync test) that sets the
  // shared flag again: the run that saw the stop ends with pass 2. Should it
  // run on, pass 4 ends it.
  FakeItems fakes([](int row, int pass) {
    // The flag is 1 again before the driver can look at it, so reading the flag alone would miss
    // this stop.
    if (row == 5 && pass == 2) {
      stop_running();
      sync_running.store(1);
    }
    if (row == 13 && pass == 4) sync_running.store(0);
  });
  {
    RunScope scope(begin_run());
    EXPECT_EQ(DoFileApiTest(30, result_), 0);
  }
  std::vector<std::string> lines = api_lines();
  EXPECT_EQ(count_starting(lines, std::string(46, '#') + " Do Test:index:2 "), 1u);
  EXPECT_EQ(count_starting(lines, std::string(46, '#') + " Do Test:index:3 "), 0u);
  // Rows count from 0, so a stop in row 5 leaves six items in pass 2 after the full 14 of pass 1.
  EXPECT_EQ(count_starting(lines, "test item:"), 14u + 6u) << "pass 2 ends after its row 5";
  EXPECT_FALSE(path_exists(kWork)) << "no failure: the folder is removed";
  EXPECT_EQ(sync_running.load(), 0) << "the end of the run clears the flag";
}

TEST_F(ApiDriverTest, PassTimeCoversBannerPassAndTable) {
  FakeItems fakes([](int row, int) {
    if (row == 13) {
      // The last row moves the clock by 4 s, so the time must be taken after the items to include
      // it.
      advance_wall_clock(4000000);
      sync_running.store(0);
    }
  });
  DoFileApiTest(1, result_);
  for (const std::string& line : api_lines()) {
    if (!starts_with(line, "#####date time:")) continue;
    // Skips the 15 characters of "#####date time:". The upper bound leaves less than one second
    // for the real time the pass takes.
    unsigned long long us = std::stoull(line.substr(15));
    EXPECT_GE(us, 4000000u);
    EXPECT_LT(us, 5000000u);
    EXPECT_EQ(line.back(), '\n');
  }
}

TEST_F(ApiDriverTest, StopDuringPreparationStillRunsOnePass) {
  FakeItems fakes(nullptr);
  CallRecorder calls([](const std::string& call, const std::string& path) {
    // The hook serves as a trigger here: it clears the flag when the driver creates this folder,
    // before the first pass, and returns 0 so that each call goes through.
    if (call == "mkdir" && path == kWork + "/api_Dirs") sync_running.store(0);
    return 0;
  });
  DoFileApiTest(10, result_);
  std::vector<std::string> lines = api_lines();
  EXPECT_EQ(count_starting(lines, std::string(46, '#') + " Do Test:index:1 "), 1u);
  // The shorter head matches a banner of any index, so together with the check above it proves
  // that pass 1 was the only one.
  EXPECT_EQ(count_starting(lines, std::string(46, '#') + " Do Test"), 1u);
  EXPECT_EQ(count_starting(lines, "test item:"), 0u) << "the pass runs with the flag clear";
  EXPECT_EQ(count_starting(lines, "#####date time:"), 1u);
  EXPECT_EQ(calls.count("open", kResultFile), 2u) << "the pass's table and the final one";
  EXPECT_FALSE(path_exists(kWork));
}

TEST_F(ApiDriverTest, FailedCreationChecksGiveDegradedRun) {
  FakeItems fakes(nullptr);
  CallRecorder calls([](const std::string& call, const std::string& path) {
    // Matching on the head of the path refuses the work folder and the folders below it alike;
    // /sdcard/Kalvoro was made in SetUp and is there already.
    return call == "mkdir" && starts_with(path, kWork) ? EACCES : 0;
  });
  DoFileApiTest(10, result_);
  std::vector<std::string> lines = api_lines();
  const std::vector<std::string> checks = {
      kWork + " not exists, mkdir failed!",
      kWork + "/api_Files/ not exists, mkdir failed!",
      kWork + "/api_Dirs/ not exists, mkdir failed!",
      kWork + "/api_DeepthTest/ not exists, mkdir failed!",
  };
  ASSERT_GE(lines.size(), 5u);
  // The four messages must follow the start banner directly and in this order, the work folder
  // first.
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.begin() + 5), checks);
  // Ten minutes were asked for, yet the run ends after one pass banner without starting an item.
  EXPECT_EQ(count_starting(lines, std::string(46, '#') + " Do Test"), 1u);
  EXPECT_EQ(count_starting(lines, "test item:"), 0u);
  EXPECT_TRUE(fakes.calls().empty());
  EXPECT_EQ(api_res[1].load(), 0u) << "folder failures are not counted";
  EXPECT_EQ(sync_running.load(), 0);
}

TEST_F(ApiDriverTest, WorkFolderThatSurvivesRemovalIsReported) {
  // A mount point cannot be removed by "rm -rf".
  make_dirs(kWork);
  // Mounting needs root, which the sandbox gives the tests, and the folder has to exist first.
  ASSERT_EQ(mount("filesys_busy", kWork.c_str(), "tmpfs", 0, "size=1m"), 0) << errno;
  FakeItems fakes(nullptr);
  DoFileApiTest(0, result_);
  std::vector<std::string> lines = api_lines();
  ASSERT_GE(lines.size(), 2u);
  // Comes right after the start banner: the old folder is checked before any pass begins.
  EXPECT_EQ(lines[1], kWork + " exists, rmdir failed!");
  EXPECT_EQ(count_starting(lines, "test item:"), 0u);
  EXPECT_EQ(count_starting(lines, " not exists"), 0u);
  // Left mounted, the folder would also resist the rm in the next case's SetUp, which asserts that
  // the command succeeds.
  umount(kWork.c_str());
}

}  // namespace
