/*
 * Looks modes up by linear search in kForgetfulModes, so a mode added to that table is parsed and
 * named with no change here, while mode_keeps_sync_promise names its exceptions by hand.
 */
#include "host/forgetful/forgetful_modes.h"

bool parse_forgetful_mode(const std::string& text, ForgetfulMode* mode) {
  for (const ForgetfulModeInfo& info : kForgetfulModes) {
    if (text == info.name) {
      *mode = info.mode;
      return true;
    }
  }
  return false;
}

const char* forgetful_mode_name(ForgetfulMode mode) {
  for (const ForgetfulModeInfo& info : kForgetfulModes) {
    if (info.mode == mode) return info.name;
  }
  return "?";
}

bool mode_keeps_sync_promise(ForgetfulMode mode) {
  return mode != ForgetfulMode::lying_data && mode != ForgetfulMode::lying_all &&
         mode != ForgetfulMode::lying_delay;
}
