// Shared expectations of the folder fault cases: the file API log with its
// banners reduced to their kind, the work folders in the order the driver
// checks them, and callbacks as short texts.
#pragma once

#include <string>
#include <vector>

#include "tests/reliability/fake_jni.h"

// Stand-ins for the banner lines, whose clock text varies.
extern const char* const kStartBanner;
extern const char* const kOnceBanner;
extern const char* const kPassBanner;  // "Do Test:index:" of any pass
extern const char* const kPassTime;    // "#####date time:"
extern const char* const kFinishBanner;
extern const char* const kNotExists;   // " not exists, mkdir failed!"

// The file API log with each banner replaced by its stand-in.
std::vector<std::string> api_shapes();

// The work folder and its three sub-folders as the driver names them.
std::vector<std::string> api_work_folders();

// "stateCallback api 0", "apiCallback 1 0", ... in the order they were made.
std::vector<std::string> callback_texts(const FakeJni& jni);
std::vector<std::string> callback_texts(const std::vector<CallbackCall>& calls);

// Checks the degraded run of a repeating file API start named `name` with
// test_mins 10 whose four creation checks all failed: each check's line and
// stateCallback(state_error), then one empty pass with apiCallback(1, 0).
void expect_degraded_api_run(const FakeJni& jni, const std::string& name);

// How many of `lines` begin with `head`.
size_t count_prefix(const std::vector<std::string>& lines, const std::string& head);
