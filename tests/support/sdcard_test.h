// Fixture of the unit tests: a fresh world per case. /sdcard is the sandbox's
// own tmpfs; each case starts with it empty, the library's process state as
// just loaded except for the run flag, which is set, no fault hook and no log
// lines.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/fault_injection.h"
#include "tests/support/log_capture.h"

class SdcardTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
};

// Small helpers on files.
bool path_exists(const std::string& path);
std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& content);
void make_dirs(const std::string& path);
// Entries of a folder, sorted; "." and ".." left out.
std::vector<std::string> list_dir(const std::string& path);
