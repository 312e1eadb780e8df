// What the tests tell the Java side: the callbacks of the saved channels
// (jni/callback_channel.cpp keeps the channels and makes the calls). The
// tests know only these functions, never the JNI types behind them.
#pragma once

#include <cstdint>

// Callbacks on the thread that entered the start call. Each one checks for an
// exception thrown by the Java side, logs it and clears it, so that the test
// goes on and no later JNI call runs with an exception pending. A callback
// whose object or method is missing from a saved channel is logged and not
// made; without a saved channel (no start call) nothing is called.
void call_state_callback_api(int32_t state);
void call_api_callback(uint32_t pass_index, uint64_t failures);
void call_state_callback_sync(int32_t state);
void call_sync_callback(uint64_t total, uint64_t failures);

// rebootCallback from a worker thread: takes an environment for the calling
// thread from the saved Java VM, attaching the thread when it is not attached
// and detaching only a thread that it attached itself. Without the Java VM,
// or when the attach fails, it logs that rebootCallback is not called.
void call_reboot_callback_from_worker();
