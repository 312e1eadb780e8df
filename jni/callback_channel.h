// The saved callback channel of each test: the JNI environment of the thread
// that entered the start call, the calling object (a global reference while
// the start call runs), its class and the method identifiers of its callbacks.
// Written by every start call; read by the test that the call runs, through
// the callbacks of base/host_callbacks.h.
#pragma once

#include <jni.h>

#include <cstdint>

#include "base/host_callbacks.h"

extern JNIEnv* mEnvApi;
extern jobject mThizApi;
extern jclass mClassApi;
extern jmethodID stateCallbackApi;
extern jmethodID apiCallback;

extern JNIEnv* mEnvSync;
extern jobject mThizSync;
extern jclass mClassSync;
extern jmethodID stateCallbackSync;
extern jmethodID syncCallback;
extern jmethodID rebootCallback;
extern JavaVM* mJavaVMSync;

// Both channels as just loaded: nothing saved.
void reset_callback_channels();
