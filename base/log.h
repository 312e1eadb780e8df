// Log conventions: every line goes to the system log at information priority
// under one tag per test. The macros keep the format a literal, so the
// compiler checks it against its arguments.
#pragma once

#include <android/log.h>

#define FILESYS_API_TAG "Kalvoro_filesys_api"
#define FILESYS_SYNC_TAG "Kalvoro_filesys_sync"

#define LOG_API(...) __android_log_print(ANDROID_LOG_INFO, FILESYS_API_TAG, __VA_ARGS__)
#define LOG_SYNC(...) __android_log_print(ANDROID_LOG_INFO, FILESYS_SYNC_TAG, __VA_ARGS__)
