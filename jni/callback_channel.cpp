/*
 * Calls the Java callbacks of the two tests through JNI values that a start call saved in the
 * globals below. Each call checks its channel, invokes the method and clears what it threw, so
 * that the test can go on making JNI calls. Most callbacks use the saved environment and must
 * therefore run on the thread that entered the start call; the reboot callback finds an
 * environment for its own thread.
 */
#include "jni/callback_channel.h"

#include "base/log.h"

// Doubles as the sign that a channel was saved: while it is null, callbacks are skipped without a
// log line.
JNIEnv* mEnvApi = nullptr;
// The start call sets this back to null when it ends but leaves the environment set, so a later
// callback is logged as lacking its object.
jobject mThizApi = nullptr;
// A local reference, valid only until the start call returns; it serves to look up the methods.
jclass mClassApi = nullptr;
jmethodID stateCallbackApi = nullptr;
jmethodID apiCallback = nullptr;

JNIEnv* mEnvSync = nullptr;
jobject mThizSync = nullptr;
jclass mClassSync = nullptr;
jmethodID stateCallbackSync = nullptr;
jmethodID syncCallback = nullptr;
jmethodID rebootCallback = nullptr;
// Unlike a JNIEnv, the VM pointer may be used from any thread, which is how a worker gets its own
// environment.
JavaVM* mJavaVMSync = nullptr;

namespace {

// Describes (to standard error) and clears an exception that a callback left
// pending; returns true when there was one.
bool clear_callback_exception(JNIEnv* env) {
  // Few JNI functions may be called while an exception is pending. Describing has to come before
  // clearing, which discards it.
  if (!env->ExceptionCheck()) return false;
  env->ExceptionDescribe();
  env->ExceptionClear();
  return true;
}

enum class Channel { kApi, kSync };

// True when the callback can be made. A channel that no start call saved
// (the test's parts run on their own) has no Java side to tell; a saved one
// that lacks the object (its global reference could not be made) or the
// method is logged under the test's tag, naming the callback.
bool channel_ready(Channel channel, const char* callback, jmethodID method) {
  bool api = channel == Channel::kApi;
  if ((api ? mEnvApi : mEnvSync) == nullptr) return false;
  const char* missing = nullptr;
  // The object is tested first, so when both are absent the log names the object.
  if ((api ? mThizApi : mThizSync) == nullptr) {
    missing = "object";
  } else if (method == nullptr) {
    missing = "method";
  } else {
    return true;
  }
  if (api) {
    LOG_API("ERROR : %s not called, no %s\n", callback, missing);
  } else {
    LOG_SYNC("[syncTest]ERROR: %s not called, no %s\n", callback, missing);
  }
  return false;
}

}  // namespace

void call_state_callback_api(int32_t state) {
  if (!channel_ready(Channel::kApi, "stateCallback", stateCallbackApi)) return;
  mEnvApi->CallVoidMethod(mThizApi, stateCallbackApi, static_cast<jint>(state));
  if (clear_callback_exception(mEnvApi)) {
    LOG_API("ERROR : stateCallback threw an exception, cleared\n");
  }
}

void call_api_callback(uint32_t pass_index, uint64_t failures) {
  if (!channel_ready(Channel::kApi, "apiCallback", apiCallback)) return;
  // The arguments are variadic and must have the exact width that the signature (II)V expects.
  // Only the low 32 bits of the failure count are passed: 4294967298 arrives as 2.
  mEnvApi->CallVoidMethod(mThizApi, apiCallback, static_cast<jint>(pass_index),
                          static_cast<jint>(static_cast<uint32_t>(failures)));
  if (clear_callback_exception(mEnvApi)) {
    LOG_API("ERROR : apiCallback threw an exception, cleared\n");
  }
}

void call_state_callback_sync(int32_t state) {
  if (!channel_ready(Channel::kSync, "stateCallback", stateCallbackSync)) return;
  mEnvSync->CallVoidMethod(mThizSync, stateCallbackSync, static_cast<jint>(state));
  if (clear_callback_exception(mEnvSync)) {
    LOG_SYNC("[syncTest]ERROR: stateCallback threw an exception, cleared\n");
  }
}

void call_sync_callback(uint64_t total, uint64_t failures) {
  if (!channel_ready(Channel::kSync, "syncCallback", syncCallback)) return;
  mEnvSync->CallVoidMethod(mThizSync, syncCallback,
                           static_cast<jint>(static_cast<uint32_t>(total)),
                           static_cast<jint>(static_cast<uint32_t>(failures)));
  if (clear_callback_exception(mEnvSync)) {
    LOG_SYNC("[syncTest]ERROR: syncCallback threw an exception, cleared\n");
  }
}

void call_reboot_callback_from_worker() {
  // The saved environment is only compared with null here, never used for the call.
  if (!channel_ready(Channel::kSync, "rebootCallback", rebootCallback)) return;
  if (mJavaVMSync == nullptr) {
    LOG_SYNC("[syncTest]ERROR: rebootCallback not called, no Java VM\n");
    return;
  }
  JNIEnv* env = nullptr;
  bool attached_here = false;
  jint got = mJavaVMSync->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_6);
  // A thread the VM does not know yet is attached for this one call; one it knows keeps its
  // existing environment.
  if (got == JNI_EDETACHED) {
    if (mJavaVMSync->AttachCurrentThread(reinterpret_cast<void**>(&env), nullptr) != JNI_OK) {
      LOG_SYNC("[syncTest]ERROR: AttachCurrentThread failed, rebootCallback not called\n");
      return;
    }
    attached_here = true;
  } else if (got != JNI_OK) {
    LOG_SYNC("[syncTest]ERROR: GetEnv failed, rebootCallback not called\n");
    return;
  }
  env->CallVoidMethod(mThizSync, rebootCallback);
  if (clear_callback_exception(env)) {
    LOG_SYNC("[syncTest]ERROR: rebootCallback threw an exception, cleared\n");
  }
  // Detaching ends the use of env, so the exception is cleared before it. A thread that was
  // already attached stays so, since its other code may still need its environment.
  if (attached_here) mJavaVMSync->DetachCurrentThread();
}

// Only forgets the values: a global reference still held is not deleted here, but by the start
// call that made it.
void reset_callback_channels() {
  mEnvApi = nullptr;
  mThizApi = nullptr;
  mClassApi = nullptr;
  stateCallbackApi = nullptr;
  apiCallback = nullptr;
  mEnvSync = nullptr;
  mThizSync = nullptr;
  mClassSync = nullptr;
  stateCallbackSync = nullptr;
  syncCallback = nullptr;
  rebootCallback = nullptr;
  mJavaVMSync = nullptr;
}
