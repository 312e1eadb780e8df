// The library's face to the Java side: the four JNI functions of FileSysApi
// and FileSysSync. A start call runs its whole test on the calling thread and
// returns when it has ended; a stop call only clears the shared run flag. One
// run of each test at a time: a file API run and a sync run may overlap, but a
// start of a test that is running already returns -1 at once.
#include <jni.h>

#include <atomic>
#include <cstdint>

#include "api_test/api_driver.h"
#include "jni/callback_channel.h"
#include "base/log.h"
#include "base/run_state.h"
#include "base/storage_root.h"
#include "sync_test/sync_driver.h"

namespace {

// The start line's name: the string's modified UTF-8 characters, or "(null)"
// for a null string. Releases what it obtained when it goes out of scope.
class StartName {
 public:
  StartName(JNIEnv* env, jstring string) : env_(env), string_(string) {
    if (string_ != nullptr) chars_ = env_->GetStringUTFChars(string_, nullptr);
    // Without characters (out of memory) the pending error is cleared: the
    // name only feeds a log line and the test must not run with it pending.
    if (string_ != nullptr && chars_ == nullptr && env_->ExceptionCheck()) env_->ExceptionClear();
  }
  ~StartName() {
    if (chars_ != nullptr) env_->ReleaseStringUTFChars(string_, chars_);
  }
  StartName(const StartName&) = delete;
  StartName& operator=(const StartName&) = delete;
  const char* text() const { return chars_ != nullptr ? chars_ : "(null)"; }

 private:
  JNIEnv* env_;
  jstring string_;
  const char* chars_ = nullptr;
};

// Holds the mark of a running test for one start call. A start that finds
// the mark already taken belongs to a second run of the same test.
class ActiveTest {
 public:
  explicit ActiveTest(std::atomic<bool>* mark) : mark_(mark), held_(!mark->exchange(true)) {}
  ~ActiveTest() {
    if (held_) mark_->store(false);
  }
  ActiveTest(const ActiveTest&) = delete;
  ActiveTest& operator=(const ActiveTest&) = delete;
  bool held() const { return held_; }

 private:
  std::atomic<bool>* mark_;
  bool held_;
};

// Ends a start call: releases the global reference of the calling object.
void release_object(JNIEnv* env, jobject* saved) {
  if (*saved != nullptr) env->DeleteGlobalRef(*saved);
  *saved = nullptr;
}

}  // namespace

extern "C" {

JNIEXPORT jint JNICALL Java_com_kelm_kalvoro_test_filesys_FileSysApi_apiTest(JNIEnv* env,
                                                                            jobject object,
                                                                            jstring string,
                                                                            jint test_mins) {
  // A second start while the test runs would share the running test's
  // channel, folders and path buffer: it is refused before it touches any.
  ActiveTest active(&api_test_active);
  if (!active.held()) {
    LOG_API("ERROR : apiTest is already running\n");
    return -1;
  }
  // The storage is held from here to the end of the run: every file and
  // folder of the test is reached beneath it.
  StorageHold storage;
  RunScope run(begin_run(storage.fd()));
  mEnvApi = env;
  mThizApi = env->NewGlobalRef(object);
  mClassApi = env->GetObjectClass(object);

  stateCallbackApi = env->GetMethodID(mClassApi, "stateCallback", "(I)V");
  if (stateCallbackApi == nullptr) {
    LOG_API("ERROR : stateCallbackApi is NULL\n");
    release_object(env, &mThizApi);
    return -1;
  }
  apiCallback = env->GetMethodID(mClassApi, "apiCallback", "(II)V");
  if (apiCallback == nullptr) {
    LOG_API("ERROR : apiCallback is NULL\n");
    release_object(env, &mThizApi);
    return -1;
  }
  {
    StartName name(env, string);
    LOG_API("native %s start! test_mins=%d", name.text(), static_cast<int>(test_mins));
  }

  uint64_t result[2] = {0, 0};
  DoFileApiTest(test_mins, result);
  release_object(env, &mThizApi);
  return 0;
}

JNIEXPORT jint JNICALL Java_com_kelm_kalvoro_test_filesys_FileSysApi_apiTestStop(JNIEnv*, jobject) {
  LOG_API("Java_com_kelm_kalvoro_test_filesys_FileSysApi_apiTestStop start!");
  stop_running();
  return 0;
}

JNIEXPORT jint JNICALL Java_com_kelm_kalvoro_test_filesys_FileSysSync_syncTest(
    JNIEnv* env, jobject object, jstring string, jint test_case, jint thread_count,
    jint round_limit, jint test_size_MB) {
  ActiveTest active(&sync_test_active);
  if (!active.held()) {
    LOG_SYNC("ERROR : syncTest is already running\n");
    return -1;
  }
  mEnvSync = env;
  mThizSync = env->NewGlobalRef(object);
  StorageHold storage;
  RunScope run(begin_run(storage.fd()));
  mClassSync = env->GetObjectClass(object);
  if (env->GetJavaVM(&mJavaVMSync) != JNI_OK) mJavaVMSync = nullptr;

  stateCallbackSync = env->GetMethodID(mClassSync, "stateCallback", "(I)V");
  if (stateCallbackSync == nullptr) {
    LOG_SYNC("ERROR : stateCallbackSync is NULL\n");
    release_object(env, &mThizSync);
    return -1;
  }
  syncCallback = env->GetMethodID(mClassSync, "syncCallback", "(II)V");
  if (syncCallback == nullptr) {
    LOG_SYNC("ERROR : syncCallback is NULL\n");
    release_object(env, &mThizSync);
    return -1;
  }
  rebootCallback = env->GetMethodID(mClassSync, "rebootCallback", "()V");
  if (rebootCallback == nullptr) {
    LOG_SYNC("ERROR : rebootCallback is NULL\n");
    release_object(env, &mThizSync);
    return -1;
  }
  {
    StartName name(env, string);
    LOG_SYNC("native %s start! test_case=%d test_threads=%d test_times=%d test_size_MB=%d",
             name.text(), static_cast<int>(test_case), static_cast<int>(thread_count),
             static_cast<int>(round_limit), static_cast<int>(test_size_MB));
  }

  uint64_t result[2] = {0, 0};
  sync_size_MB = test_size_MB;
  if (test_case == 2) {
    syncTest2(static_cast<uint32_t>(thread_count), round_limit, result);
  } else if (test_case == 1) {
    syncTest1(static_cast<uint32_t>(thread_count), round_limit, result);
  } else {
    release_object(env, &mThizSync);
    return -1;
  }

  if (is_running()) {
    bool failed = sync_res[1].load() != 0 || api_res[1].load() != 0;
    call_state_callback_sync(failed ? state_error : state_finished);
  }
  finish();
  release_object(env, &mThizSync);
  return 0;
}

JNIEXPORT jint JNICALL Java_com_kelm_kalvoro_test_filesys_FileSysSync_syncTestStop(JNIEnv*,
                                                                                  jobject) {
  LOG_SYNC("Java_com_kelm_kalvoro_test_filesys_FileSysSync_syncTestStop start!");
  stop_running();
  return 0;
}

}  // extern "C"
