/*
 * Turns the file API log and the recorded callbacks into plain string lists that tests can compare
 * whole. Log lines whose text varies between runs are reduced to fixed markers, while other lines
 * pass through unchanged, so an unexpected line still breaks a comparison. The degraded-run check
 * combines both lists with the work folder names to state one complete expected run.
 */
#include "tests/reliability/folder_fault_support.h"

#include <gtest/gtest.h>

#include "tests/unit/api_test_support.h"

const char* const kStartBanner = "<start banner>";
const char* const kOnceBanner = "<once banner>";
const char* const kPassBanner = "<pass banner>";
const char* const kPassTime = "<pass time>";
const char* const kFinishBanner = "<finish banner>";
const char* const kNotExists = " not exists, mkdir failed!";

namespace {

bool starts_with(const std::string& text, const std::string& head) {
  // A text shorter than the head compares unequal, and an empty text is handled without a special
  // case.
  return text.compare(0, head.size(), head) == 0;
}

}  // namespace

std::vector<std::string> api_shapes() {
  const std::string hashes40(40, '#');
  const std::string hashes46(46, '#');
  std::vector<std::string> shapes;
  for (const std::string& line : api_lines()) {
    // The banner heads exclude one another, so the order of the branches is free: after 40 hashes
    // this one needs a space, where a 46-hash line has another hash.
    if (starts_with(line, hashes40 + "    Start Test once_flag:")) {
      shapes.push_back(kStartBanner);
    } else if (starts_with(line, hashes46 + " Do once Test ")) {
      shapes.push_back(kOnceBanner);
    } else if (starts_with(line, hashes46 + " Do Test:index:")) {
      shapes.push_back(kPassBanner);
    } else if (starts_with(line, "#####date time:")) {
      shapes.push_back(kPassTime);
    } else if (starts_with(line, "\n\n" + hashes40 + "    Finish Test ")) {
      shapes.push_back(kFinishBanner);
    } else {
      shapes.push_back(line);
    }
  }
  return shapes;
}

std::vector<std::string> api_work_folders() {
  // The order is part of the expectation, since callers append one failure line per entry in this
  // sequence.
  return {kWork, kWork + "/api_Files/", kWork + "/api_Dirs/", kWork + "/api_DeepthTest/"};
}

std::vector<std::string> callback_texts(const std::vector<CallbackCall>& calls) {
  std::vector<std::string> texts;
  for (const CallbackCall& call : calls) {
    std::string text = call.name;
    // Arguments follow the name, each after a space: apiCallback with 1 and 0 becomes "apiCallback
    // 1 0".
    for (int32_t arg : call.args) text += " " + std::to_string(arg);
    texts.push_back(text);
  }
  return texts;
}

std::vector<std::string> callback_texts(const FakeJni& jni) { return callback_texts(jni.calls()); }

size_t count_prefix(const std::vector<std::string>& lines, const std::string& head) {
  size_t n = 0;
  for (const std::string& line : lines) n += starts_with(line, head) ? 1 : 0;
  return n;
}

void expect_degraded_api_run(const FakeJni& jni, const std::string& name) {
  // Nine shapes in all: two opening lines, four failed checks and three closing lines. The minutes
  // are fixed at 10, so callers must start the run with that value.
  std::vector<std::string> expected = {"native " + name + " start! test_mins=10", kStartBanner};
  for (const std::string& folder : api_work_folders()) expected.push_back(folder + kNotExists);
  expected.insert(expected.end(), {kPassBanner, kPassTime, kFinishBanner});
  EXPECT_EQ(api_shapes(), expected);
  EXPECT_EQ(callback_texts(jni), (std::vector<std::string>{"stateCallback api 0", "stateCallback api 0",
                                                           "stateCallback api 0", "stateCallback api 0",
                                                           "apiCallback 1 0"}));
}
