// The fourteen items one by one: main path, every counted or logged
// failure, and the run flag's effect, each on a planted state of the folder.
#include <sys/stat.h>
#include <utime.h>

#include <cerrno>
#include <cstdio>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "api_test/items.h"
#include "base/run_state.h"
#include "tests/unit/api_test_support.h"

namespace {

// Lines are compared whole, so these must match the C library's message for the errno letter for
// letter.
const char* const kNoEntry = "No such file or directory";
const char* const kIsDir = "Is a directory";

// `head` brings its own trailing spaces, which differ between items: "### ERROR: stat  " ends in
// two, "### ERROR: utime " in one.
std::string fail_line(const std::string& head, const std::string& path, const char* error) {
  return head + path + " failed, INFO:" + error + ".\n";
}

// Fails `call` on exactly `path` with `error`.
CallRecorder::Inject fail_on(const std::string& call, const std::string& path, int error) {
  // Captures by value, because the table keeps the function long after fail_on has returned. Full
  // equality matters: a fault on file_3 must not hit file_30. Returning 0 lets the call go ahead.
  return [=](const std::string& seen_call, const std::string& seen_path) {
    return seen_call == call && seen_path == path ? error : 0;
  };
}

// One row of the table: CountsAndLogsExactly plants the state, runs the item under the faults,
// then compares the count, the lines and whatever `verify` adds.
struct ItemCase {
  const char* name;
  void (*item)(TestItem*);
  std::function<void()> arrange;  // plants the folder's state before the item
  CallRecorder::Inject inject;    // faults to inject, or null
  // Expected api_res[1]. A failure that is only logged leaves it at 0 while `lines` still names
  // it, as in FlushOpenFailureIsLoggedAndSkipped.
  uint64_t failures;
  std::vector<std::string> lines;
  std::function<void(const CallRecorder&)> verify;  // further checks, or null
};

// GoogleTest finds this by argument-dependent lookup and prints the name in place of a byte dump
// of the row.
void PrintTo(const ItemCase& c, std::ostream* out) { *out << c.name; }

// The state that the creation item leaves: the work folders and 100 empty files.
void created() {
  make_work_folders();
  make_test_files(100);
}

// Half-open range: (6, 100) checks file_6 to file_99. Every file is checked, and a mismatch prints
// its path.
void expect_only_files(unsigned from, unsigned to_exclusive, bool present) {
  for (unsigned i = from; i < to_exclusive; i++) {
    EXPECT_EQ(path_exists(test_file(i)), present) << test_file(i);
  }
}

// Rows build paths from kFiles, a global of another source file, so this must not run during
// static initialization. As a GoogleTest parameter generator it is called later, when the tests
// are registered.
std::vector<ItemCase> item_cases() {
  return {
      // creation
      {"CreateMakesAllFiles", create_open_close_item, make_work_folders, nullptr, 0, {},
       [](const CallRecorder&) {
         expect_only_files(0, 100, true);
         EXPECT_EQ(read_file(test_file(42)), "");
       }},
      {"CreateKeepsExistingContent", create_open_close_item,
       [] { created(); write_file(test_file(3), "xyz"); }, nullptr, 0, {},
       [](const CallRecorder&) { EXPECT_EQ(read_file(test_file(3)), "xyz"); }},
      {"CreateOpenFailureEndsItem", create_open_close_item,
       [] { make_work_folders(); make_dirs(test_file(5)); }, nullptr, 1,
       {fail_line("######## ERROR: create ", test_file(5), kIsDir)},
       [](const CallRecorder&) {
         // The folder planted at file_5 makes its open fail. Files before it stand and those after
         // it are absent, so the item ended there; file_5 itself is in neither range.
         expect_only_files(0, 5, true);
         expect_only_files(6, 100, false);
       }},
      {"CreateCloseFailureCounted", create_open_close_item, make_work_folders,
       fail_on("close", test_file(3), EIO), 1,
       {fail_line("######## ERROR: create ", test_file(3), "Input/output error")},
       [](const CallRecorder&) { EXPECT_FALSE(path_exists(test_file(4))); }},
      // access
      {"AccessAllPresent", access_item, created, nullptr, 0, {},
       [](const CallRecorder& calls) {
         // 100 files with four access calls each. The calls under Invalid_dirs, which the planted
         // state lacks, come to the same number, yet no failure is counted for them.
         EXPECT_EQ(calls.count("access", kFiles), 400u);
         EXPECT_EQ(calls.count("access", kWork + "/Invalid_dirs"), 400u);
       }},
      {"AccessMissingFileLeavesPositivePass", access_item,
       [] { created(); remove(test_file(5).c_str()); }, nullptr, 1,
       {fail_line("### ERROR: access ", test_file(5), kNoEntry)},
       [](const CallRecorder& calls) {
         // count() matches by prefix, so this also covers file_60 to file_69.
         EXPECT_EQ(calls.count("access", test_file(6)), 0u);
         // Files 0 to 4 take four calls each and file_5 fails on its first: 5 * 4 + 1 = 21. The
         // pass over invalid paths still runs in full.
         EXPECT_EQ(calls.count("access", kFiles), 5u * 4 + 1);
         EXPECT_EQ(calls.count("access", kWork + "/Invalid_dirs"), 400u);
       }},
      // stat
      {"StatAllPresent", stat_item, created, nullptr, 0, {},
       [](const CallRecorder& calls) {
         EXPECT_EQ(calls.count("stat", kWork + "/Invalid_dirs"), 100u);
       }},
      {"StatMissingFile", stat_item, [] { created(); remove(test_file(0).c_str()); }, nullptr, 1,
       {fail_line("### ERROR: stat  ", test_file(0), kNoEntry)},
       [](const CallRecorder& calls) {
         // The first file is the missing one, so a single call ends the pass over real files,
         // while the invalid paths still get their 100.
         EXPECT_EQ(calls.count("stat", kFiles), 1u);
         EXPECT_EQ(calls.count("stat", kWork + "/Invalid_dirs"), 100u);
       }},
      // chmod: through the shell, never counted
      {"ChmodLeavesMode0777", chmod_item, created, nullptr, 0, {},
       [](const CallRecorder&) {
         struct stat status;
         // ASSERT leaves the lambda when stat fails, so `status` is not read uninitialized.
         ASSERT_EQ(stat(test_file(99).c_str(), &status), 0);
         // The mask drops the file type but keeps the set-id and sticky bits, so those must be
         // clear too. file_99 is the last file, which shows that the item got to the end.
         EXPECT_EQ(status.st_mode & 07777, 0777u);
       }},
      {"ChmodCountsNothingWhenEveryCommandFails", chmod_item, make_work_folders, nullptr, 0, {},
       nullptr},
      // rename
      {"RenameMovesAndMovesBack", rename_item, created, nullptr, 0, {},
       [](const CallRecorder& calls) {
         expect_only_files(0, 100, true);
         // The size check catches a leftover _new name, which the check of the old names would
         // miss.
         EXPECT_EQ(list_dir(kFiles).size(), 100u);
         // The recorder sees the source name of a rename. file_7 and file_7_new both start with
         // kFiles, so 100 files moved there and back give 200.
         EXPECT_EQ(calls.count("rename", kFiles), 200u);
       }},
      {"RenameMissingFileEndsItem", rename_item, [] { created(); remove(test_file(5).c_str()); },
       nullptr, 1,
       {"### ERROR: rename from " + test_file(5) + " to " + test_file(5) +
        "_new failed, INFO:No such file or directory.\n"},
       [](const CallRecorder& calls) { EXPECT_EQ(calls.count("rename", kFiles), 11u); }},
      {"RenameNewNameNotVisibleIsLoggedOnly", rename_item, created,
       fail_on("access", test_file(7) + "_new", ENOENT), 0,
       {"### ERROR: " + test_file(7) + "_new not exists"},
       [](const CallRecorder&) {
         // The fault hits only the check of the new name. The file had really been renamed and is
         // still moved back, so the folder ends as it began.
         expect_only_files(0, 100, true);
         EXPECT_FALSE(path_exists(test_file(7) + "_new"));
       }},
      {"RenameBackFailureCounted", rename_item, created,
       fail_on("rename", test_file(3) + "_new", EIO), 1,
       {"### ERROR: rename from " + test_file(3) + "_new to " + test_file(3) +
        " failed, INFO:Input/output error.\n"},
       [](const CallRecorder&) {
         // The fault stops the second rename of file_3, so the file stays under its new name.
         EXPECT_TRUE(path_exists(test_file(3) + "_new"));
         EXPECT_FALSE(path_exists(test_file(3)));
       }},
      // flush
      {"FlushWritesEachFilesLetter", flush_item, created, nullptr, 0, {},
       [](const CallRecorder&) {
         // The letter is the file number modulo 26: 25 gives z, 26 starts again at a, and 99 - 78
         // = 21 gives v.
         EXPECT_EQ(read_file(test_file(0)), "a");
         EXPECT_EQ(read_file(test_file(25)), "z");
         EXPECT_EQ(read_file(test_file(26)), "a");
         EXPECT_EQ(read_file(test_file(99)), "v");
       }},
      {"FlushOpenFailureIsLoggedAndSkipped", flush_item,
       [] { created(); remove(test_file(5).c_str()); make_dirs(test_file(5)); }, nullptr, 0,
       {fail_line("### ERROR: open ", test_file(5), kIsDir)},
       [](const CallRecorder&) { EXPECT_EQ(read_file(test_file(6)), "g"); }},
      {"FlushWriteFailureEndsItem", flush_item, created,
       fail_on("fwrite", test_file(8), ENOSPC), 1,
       {fail_line("### ERROR: write ", test_file(8), "No space left on device")},
       [](const CallRecorder&) {
         // file_7 has its letter and file_9 keeps its planted content, so the failed write on
         // file_8 ended the item.
         EXPECT_EQ(read_file(test_file(7)), "h");
         EXPECT_EQ(read_file(test_file(9)), "");
       }},
      // utime
      {"UtimeSetsTimesToNow", utime_item,
       [] {
         created();
         // Files just created already carry the current time, so without these old stamps the
         // checks below would pass even if the item did nothing.
         struct utimbuf old = {1000, 1000};
         utime(test_file(50).c_str(), &old);
       },
       nullptr, 0, {},
       [](const CallRecorder&) {
         struct stat status;
         ASSERT_EQ(stat(test_file(50).c_str(), &status), 0);
         EXPECT_GT(status.st_mtime, 1000);
         EXPECT_GT(status.st_atime, 1000);
       }},
      {"UtimeMissingFileEndsItem", utime_item, [] { created(); remove(test_file(5).c_str()); },
       nullptr, 1, {fail_line("### ERROR: utime ", test_file(5), kNoEntry)},
       [](const CallRecorder& calls) { EXPECT_EQ(calls.count("utime", kFiles), 5u); }},
      {"UtimeCallFailureCounted", utime_item, created, fail_on("utime", test_file(2), EPERM), 1,
       {fail_line("### ERROR: utime ", test_file(2), "Operation not permitted")}, nullptr},
      // sync
      {"SyncRewritesLetterInPlace", sync_item, [] { created(); write_file(test_file(1), "zz"); },
       nullptr, 0, {},
       [](const CallRecorder& calls) {
         EXPECT_EQ(read_file(test_file(0)), "a");
         // "zz" becomes "bz": one byte is written at the start and the rest stays, so the open
         // must not truncate.
         EXPECT_EQ(read_file(test_file(1)), "bz");
         EXPECT_EQ(calls.count("fsync", kFiles), 100u);
       }},
      {"SyncOpenFailureEndsItem", sync_item,
       [] { created(); remove(test_file(5).c_str()); make_dirs(test_file(5)); }, nullptr, 1,
       {fail_line("### ERROR: open ", test_file(5), kIsDir)},
       [](const CallRecorder&) { EXPECT_EQ(read_file(test_file(6)), ""); }},
      {"SyncFsyncFailureEndsItem", sync_item, created, fail_on("fsync", test_file(2), EIO),
       1, {fail_line("### ERROR: fsync  ", test_file(2), "Input/output error")},
       [](const CallRecorder&) {
         // The write came before the failed fsync, so the letter is in the file even though the
         // item counts a failure.
         EXPECT_EQ(read_file(test_file(2)), "c");
         EXPECT_EQ(read_file(test_file(3)), "") << "the item ended";
       }},
      // write
      {"WriteOpenFailureEndsItem", write_item,
       [] { make_work_folders(); make_dirs(large_file(3)); }, nullptr, 1,
       {fail_line("### ERROR: open ", large_file(3), kIsDir)},
       [](const CallRecorder&) {
         // The first three sizes are 4 bytes, one chunk of 4096 and 256 chunks (1048576). The
         // folder planted at number 3 then ends the item, so number 4 is never created.
         EXPECT_EQ(read_file(large_file(0)), "abaa");
         EXPECT_EQ(read_file(large_file(1)).size(), 4096u);
         EXPECT_EQ(read_file(large_file(2)).size(), 1048576u);
         EXPECT_FALSE(path_exists(large_file(4)));
       }},
      {"WriteShortWriteClosesAndEndsItem", write_item, make_work_folders,
       fail_on("fwrite", large_file(2), ENOSPC), 1,
       {fail_line("### ERROR: fwrite  ", large_file(2), "No space left on device")},
       [](const CallRecorder& calls) {
         // The failed write must not leak the stream: the file is closed once before the item
         // ends.
         EXPECT_EQ(calls.count("fclose", large_file(2)), 1u);
         EXPECT_FALSE(path_exists(large_file(3)));
       }},
      // read
      {"ReadAllSevenFiles", read_item,
       [] {
         make_work_folders();
         // Sizes run from 0 to 18000 in steps of 3000, giving an empty file, one shorter than the
         // 4096-byte buffer, and longer ones with a partial last read (18000 = 4 * 4096 + 1616).
         for (unsigned k = 0; k < 7; k++) write_file(large_file(k), std::string(k * 3000, 'r'));
       },
       nullptr, 0, {},
       [](const CallRecorder& calls) {
         EXPECT_EQ(calls.count("fopen", large_file(6)), 1u);
         // One close per file, the empty one included.
         EXPECT_EQ(calls.count("fclose", kFiles), 7u);
       }},
      {"ReadBufferNotObtained", read_item, make_work_folders,
       [](const std::string& call, const std::string& size) {
         // For malloc the second argument is the requested size in decimal, not a path, so just
         // the 4096-byte buffer is refused.
         return call == "malloc" && size == "4096" ? ENOMEM : 0;
       },
       1, {"malloc failed...\n"},
       [](const CallRecorder& calls) { EXPECT_EQ(calls.count("fopen"), 0u); }},
      {"ReadOpenFailureEndsItem", read_item,
       [] {
         make_work_folders();
         // Numbers 0 to 2 exist, which makes number 3 the first open to fail.
         for (unsigned k = 0; k < 3; k++) write_file(large_file(k), "x");
       },
       nullptr, 1, {fail_line("### ERROR: open ", large_file(3), kNoEntry)},
       [](const CallRecorder& calls) { EXPECT_EQ(calls.count("fopen", large_file(4)), 0u); }},
      {"ReadErrorGoesOnWithNextFile", read_item,
       [] {
         make_work_folders();
         for (unsigned k = 0; k < 7; k++) {
           // Opening a folder for reading succeeds and the first read then fails, so this row
           // reaches the read error and not the open error.
           if (k == 3) make_dirs(large_file(k)); else write_file(large_file(k), "x");
         }
       },
       nullptr, 1, {fail_line("### ERROR: read ", large_file(3), kIsDir)},
       [](const CallRecorder& calls) { EXPECT_EQ(calls.count("fopen", large_file(6)), 1u); }},
      // remove
      {"RemoveAllFiles", create_open_close_remove_item, created, nullptr, 0, {},
       [](const CallRecorder& calls) {
         EXPECT_TRUE(list_dir(kFiles).empty());
         EXPECT_EQ(calls.count("remove", kWork + "/Invalid_dirs"), 100u);
       }},
      {"RemoveMissingFirstFile", create_open_close_remove_item,
       [] { created(); remove(test_file(0).c_str()); }, nullptr, 1,
       {fail_line("### ERROR: remove  ", test_file(0), kNoEntry)},
       [](const CallRecorder& calls) {
         // The failure on file_0 ends the pass over real files, so the other 99 remain, but the
         // invalid paths are still tried.
         expect_only_files(1, 100, true);
         EXPECT_EQ(calls.count("remove", kWork + "/Invalid_dirs"), 100u);
       }},
      // unlink: re-creation, then unlink
      {"UnlinkRecreatesAndRemoves", create_open_close_unlink_item, make_work_folders, nullptr, 0,
       {},
       [](const CallRecorder& calls) {
         EXPECT_TRUE(list_dir(kFiles).empty());
         // One open per file comes from the creation step, which has to make the files first
         // because only the folders are planted.
         EXPECT_EQ(calls.count("open", kFiles), 100u);
         EXPECT_EQ(calls.count("unlink", kWork + "/Invalid_dirs"), 100u);
       }},
      {"UnlinkCountsCreationAndUnlinkFailures", create_open_close_unlink_item,
       [] { make_work_folders(); make_dirs(test_file(5)); }, nullptr, 2,
       {fail_line("######## ERROR: create ", test_file(5), kIsDir),
        fail_line("### ERROR: unlink  ", test_file(5), kIsDir)},
       [](const CallRecorder&) { expect_only_files(0, 5, false); }},
      // mkdir and rmdir
      {"MkdirMakesFoldersWithoutPermissions", mkdir_item, make_work_folders, nullptr, 0, {},
       [](const CallRecorder&) {
         struct stat status;
         ASSERT_EQ(stat(test_dir(99).c_str(), &status), 0);
         EXPECT_TRUE(S_ISDIR(status.st_mode));
         // stat needs search permission on the parent only, so a folder of mode 0 can still be
         // examined.
         EXPECT_EQ(status.st_mode & 07777, 0u);
         EXPECT_EQ(list_dir(kDirs).size(), 100u);
       }},
      {"MkdirExistingFolder", mkdir_item, [] { make_work_folders(); make_dirs(test_dir(0)); },
       nullptr, 1, {fail_line("### ERROR: mkdir  ", test_dir(0), "File exists")},
       [](const CallRecorder& calls) {
         // The one entry is the planted dir_0: the item stopped at it and made no other folder,
         // then went on to the invalid paths.
         EXPECT_EQ(list_dir(kDirs).size(), 1u);
         EXPECT_EQ(calls.count("mkdir", kWork + "/Invalid_dirs"), 100u);
       }},
      {"RmdirRemovesFolders", remove_dir_item,
       [] {
         make_work_folders();
         // Mode 0 is what the mkdir item leaves. Removing an empty folder needs permission on its
         // parent, not on the folder itself.
         for (unsigned i = 0; i < 100; i++) mkdir(test_dir(i).c_str(), 0);
       },
       nullptr, 0, {}, [](const CallRecorder&) { EXPECT_TRUE(list_dir(kDirs).empty()); }},
      {"RmdirMissingFolderLeavesTheRest", remove_dir_item,
       [] {
         make_work_folders();
         for (unsigned i = 0; i < 100; i++) {
           // 99 folders are planted. The item removes 0 to 4 and ends at the missing dir_5, which
           // leaves 99 - 5 = 94.
           if (i != 5) mkdir(test_dir(i).c_str(), 0);
         }
       },
       nullptr, 1, {fail_line("### ERROR: rmdir ", test_dir(5), kNoEntry)},
       [](const CallRecorder&) { EXPECT_EQ(list_dir(kDirs).size(), 94u); }},
  };
}

class ItemCaseTest : public SdcardTest, public ::testing::WithParamInterface<ItemCase> {};

// The order counts: the log is cleared after `arrange`, so only the item's lines are compared, and
// the recorder starts last, so planting is neither recorded nor hit by a fault.
TEST_P(ItemCaseTest, CountsAndLogsExactly) {
  const ItemCase& c = GetParam();
  c.arrange();
  clear_log_lines();
  CallRecorder calls(c.inject);
  c.item(nullptr);
  EXPECT_EQ(api_res[1].load(), c.failures);
  EXPECT_EQ(api_lines(), c.lines);
  EXPECT_EQ(sync_running.load(), 1) << "items never write the run flag";
  // Runs while `calls` is still alive, since many checks read its counts.
  if (c.verify) c.verify(calls);
}

INSTANTIATE_TEST_SUITE_P(Items, ItemCaseTest, ::testing::ValuesIn(item_cases()),
                         [](const ::testing::TestParamInfo<ItemCase>& param_info) {
                           // GoogleTest accepts only letters, digits and underscores here, and
                           // names must be unique within the suite.
                           return std::string(param_info.param.name);
                         });

// An item added to the library must be added here too, or the test of the cleared run flag will
// not cover it.
void (*const kAllItems[])(TestItem*) = {
    create_open_close_item, access_item, stat_item, chmod_item, rename_item,
    flush_item, utime_item, sync_item, write_item, read_item,
    create_open_close_remove_item, create_open_close_unlink_item, mkdir_item, remove_dir_item,
};

using ItemsTest = SdcardTest;

TEST_F(ItemsTest, RunFlagClearOnEntryTouchesNoFile) {
  created();
  sync_running.store(0);
  CallRecorder calls;
  for (auto item : kAllItems) item(nullptr);
  for (const SeenCall& seen : calls.calls()) {
    // malloc is the one call allowed, so any file-system call that the recorder sees fails the
    // test and is printed with its path.
    EXPECT_EQ(seen.call, "malloc") << seen.call << " " << seen.path;
  }
  // The prefix is given explicitly because a malloc entry holds a size, which the default /sdcard
  // prefix would not match.
  EXPECT_EQ(calls.count("malloc", ""), 1u) << "the read item still takes its buffer";
  EXPECT_EQ(api_res[1].load(), 0u);
  EXPECT_TRUE(api_lines().empty());
}

// The read item takes its buffer before the run flag matters, so a refused buffer is counted and
// logged even when the run has already stopped.
TEST_F(ItemsTest, RunFlagClearReadItemStillCountsMissingBuffer) {
  make_work_folders();
  sync_running.store(0);
  CallRecorder calls([](const std::string& call, const std::string&) {
    return call == "malloc" ? ENOMEM : 0;
  });
  read_item(nullptr);
  EXPECT_EQ(api_res[1].load(), 1u);
  EXPECT_EQ(api_lines(), std::vector<std::string>{"malloc failed...\n"});
}

// A stop during the positive pass ends the item after the current file, and
// the negative pass does not run.
struct StopCase {
  const char* name;
  void (*item)(TestItem*);
  const char* call;  // the call on which the stop arrives (on file or dir 3)
  // "dir" selects the test_dir paths; any other value selects test_file.
  const char* prefix;
  std::function<void()> arrange;
  const char* absent_call;  // a call that must not be made after the stop
};

void PrintTo(const StopCase& c, std::ostream* out) { *out << c.name; }

class StopCaseTest : public SdcardTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(StopCaseTest, EndsAfterCurrentFile) {
  const StopCase& c = GetParam();
  c.arrange();
  // Converted to std::string because == on two C strings would compare addresses.
  std::string stop_path = std::string(c.prefix) == "dir" ? test_dir(3) : test_file(3);
  std::string call = c.call;
  CallRecorder calls([call, stop_path](const std::string& seen_call, const std::string& path) {
    // The flag is cleared from inside the hook, in the middle of the item. Returning 0 lets the
    // call itself succeed, so the stop is the only disturbance.
    if (seen_call == call && path == stop_path) sync_running.store(0);
    return 0;
  });
  c.item(nullptr);
  std::string next = std::string(c.prefix) == "dir" ? test_dir(4) : test_file(4);
  // Number 4 would come next. The prefix match also takes in 40 to 49.
  EXPECT_EQ(calls.count(c.absent_call, next), 0u);
  EXPECT_EQ(calls.count(c.absent_call, kWork + "/Invalid_dirs"), 0u);
  // Being stopped is not a failure.
  EXPECT_EQ(api_res[1].load(), 0u);
}

// Rows hold literals and functions but no built paths, so this global does not depend on kFiles
// being initialized first. The test body builds the paths.
const StopCase kStopCases[] = {
    {"Access", access_item, "access", "file", created, "access"},
    {"Stat", stat_item, "stat", "file", created, "stat"},
    {"Remove", create_open_close_remove_item, "remove", "file", created, "remove"},
    {"Mkdir", mkdir_item, "mkdir", "dir", make_work_folders, "mkdir"},
    {"Flush", flush_item, "fopen", "file", created, "fopen"},
    // A stop in the unlink item's creation step: the unlink loop does not start.
    {"UnlinkCreationStep", create_open_close_unlink_item, "open", "file", make_work_folders,
     "unlink"},
};

INSTANTIATE_TEST_SUITE_P(Items, StopCaseTest, ::testing::ValuesIn(kStopCases),
                         [](const ::testing::TestParamInfo<StopCase>& param_info) {
                           return std::string(param_info.param.name);
                         });

// The calls that the timing pass measures, in order, for the items whose
// results are examined after the calls: examining them adds no call.
TEST_F(ItemsTest, TimedCallsOfFlushSyncAndWriteItems) {
  created();
  // One recorder spans both items, so the sequence below also fixes their order.
  CallRecorder calls;
  flush_item(nullptr);
  sync_item(nullptr);
  std::vector<std::string> seen;
  for (const SeenCall& call : calls.calls()) {
    // Compared in full, since a prefix match would mix in file_70 to file_79.
    if (call.path == test_file(7)) seen.push_back(call.call);
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"fopen", "fwrite", "fflush", "fclose", "open", "write",
                                            "fsync", "close"}));
  EXPECT_EQ(calls.count("fflush", kFiles), 100u);
  EXPECT_EQ(calls.count("write", kFiles), 100u);
}

TEST_F(ItemsTest, StopDuringLargeFileLeavesItShortSyncedAndClosed) {
  make_work_folders();
  int chunks = 0;
  // `chunks` is captured by reference and must be declared before the recorder, so that it
  // outlives the hook.
  CallRecorder calls([&chunks](const std::string& call, const std::string& path) {
    // The counter moves only for writes to number 2, because && stops at the first false term. The
    // tenth write clears the flag but still goes through: 10 * 4096 = 40960 bytes of the full
    // 1048576.
    if (call == "fwrite" && path == large_file(2) && ++chunks == 10) sync_running.store(0);
    return 0;
  });
  write_item(nullptr);
  EXPECT_EQ(read_file(large_file(2)).size(), 10u * 4096);
  EXPECT_EQ(calls.count("fclose", large_file(2)), 1u);
  EXPECT_FALSE(path_exists(large_file(3)));
  EXPECT_EQ(api_res[1].load(), 0u);
}

TEST_F(ItemsTest, ReadStopsWithinAFile) {
  make_work_folders();
  // Five full buffers per file, so a stop at the open of number 1 comes with most of the data
  // still unread.
  for (unsigned k = 0; k < 7; k++) write_file(large_file(k), std::string(5 * 4096, 'r'));
  CallRecorder calls([](const std::string& call, const std::string& path) {
    if (call == "fopen" && path == large_file(1)) sync_running.store(0);
    return 0;
  });
  read_item(nullptr);
  EXPECT_EQ(calls.count("fopen", large_file(2)), 0u);
  // The file that was open when the stop came is still closed.
  EXPECT_EQ(calls.count("fclose", large_file(1)), 1u);
}

}  // namespace
