// Callbacks that cannot be made: a start whose global reference of the
// calling object could not be made, a sync start without the Java VM, and a
// worker that cannot attach itself. Each skipped callback is logged once,
// naming it, and the test runs to its end without it.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "base/log.h"
#include "base/run_state.h"
#include "tests/reliability/entry_calls.h"
#include "tests/reliability/fake_jni.h"
#include "tests/unit/sync_test_support.h"

namespace {

struct UnmadeCase {
  const char* name;
  std::set<std::string> failing;  // JNI calls of the fake that fail
  // apiTest, else syncTest with test case 2 (two rounds in this process).
  bool api;
  const char* tag;
  std::vector<std::string> lines;  // the skip lines, in the order logged
  std::vector<std::string> made;   // the callbacks that still reach Java
};
SYNC_CASE_PRINTS_NAME(UnmadeCase)

class UnmadeCallback : public SdcardTest, public ::testing::WithParamInterface<UnmadeCase> {};

std::vector<std::string> with_prefix(const std::vector<std::string>& lines,
                                     const std::vector<std::string>& prefixes) {
  std::vector<std::string> kept;
  for (const std::string& line : lines) {
    for (const std::string& prefix : prefixes) {
      if (line.compare(0, prefix.size(), prefix) == 0) kept.push_back(line);
    }
  }
  return kept;
}

TEST_P(UnmadeCallback, IsLoggedByName) {
  const UnmadeCase& c = GetParam();
  FakeJni jni;
  jni.fail(c.failing);
  jint result;
  if (c.api) {
    // Without /sdcard/Kalvoro the run degrades at once: four failed folder
    // checks, each with its stateCallback, and one pass with its apiCallback.
    result = Java_com_kelm_kalvoro_test_filesys_FileSysApi_apiTest(jni.env(), jni.api_object(),
                                                                   FakeJni::string("unmade"), 1);
  } else {
    make_dirs("/sdcard/Kalvoro");
    result = Java_com_kelm_kalvoro_test_filesys_FileSysSync_syncTest(
        jni.env(), jni.sync_object(), FakeJni::string("unmade"), 2, 1, 1, -1);
  }
  EXPECT_EQ(result, 0);
  std::vector<std::string> lines = log_messages(c.tag);
  EXPECT_EQ(with_prefix(lines, {"ERROR : ", "[syncTest]ERROR: "}), c.lines);
  std::vector<std::string> made;
  for (const CallbackCall& call : jni.calls()) made.push_back(call.name);
  EXPECT_EQ(made, c.made);
  EXPECT_EQ(jni.attaches(), jni.detaches());
}

const std::string kApiNoObject = "ERROR : stateCallback not called, no object\n";

std::string sync_no_object(const char* callback) {
  return std::string("[syncTest]ERROR: ") + callback + " not called, no object\n";
}

const UnmadeCase kUnmadeCases[] = {
    {"ApiWithoutGlobalReference",
     {"NewGlobalRef"},
     true,
     FILESYS_API_TAG,
     {kApiNoObject, kApiNoObject, kApiNoObject, kApiNoObject,
      "ERROR : apiCallback not called, no object\n"},
     {}},
    {"SyncWithoutGlobalReference",
     {"NewGlobalRef"},
     false,
     FILESYS_SYNC_TAG,
     {sync_no_object("rebootCallback"), sync_no_object("syncCallback"),
      sync_no_object("syncCallback"), sync_no_object("stateCallback")},
     {}},
    {"SyncWithoutJavaVm",
     {"GetJavaVM"},
     false,
     FILESYS_SYNC_TAG,
     {"[syncTest]ERROR: rebootCallback not called, no Java VM\n"},
     {kSyncCall, kSyncCall, kStateSync}},
    {"WorkerCannotAttach",
     {"AttachCurrentThread"},
     false,
     FILESYS_SYNC_TAG,
     {"[syncTest]ERROR: AttachCurrentThread failed, rebootCallback not called\n"},
     {kSyncCall, kSyncCall, kStateSync}},
};

INSTANTIATE_TEST_SUITE_P(Cases, UnmadeCallback, ::testing::ValuesIn(kUnmadeCases), CaseName());

}  // namespace
