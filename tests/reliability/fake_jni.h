// A stand-in for the Java side of the channel, for tests that call the entry
// points or the callbacks without a JVM: a JNIEnv and a JavaVM whose few
// functions the library uses record every callback (name, arguments, and
// whether it came on the thread that entered the start call), and can leave an
// exception pending after chosen callbacks, as a throwing Java method does.
#pragma once

#include <jni.h>

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

struct CallbackCall {
  std::string name;  // "stateCallback api", "apiCallback", "stateCallback sync", ...
  std::vector<int32_t> args;
  bool entering_thread;  // made on the thread that created the FakeJni
  bool attached;         // on another thread: it had attached itself first
};

class FakeJni {
 public:
  // The thread that constructs it is the entering thread.
  FakeJni();
  ~FakeJni();
  FakeJni(const FakeJni&) = delete;
  FakeJni& operator=(const FakeJni&) = delete;

  JNIEnv* env();
  jobject api_object();
  jobject sync_object();
  // A string argument for a start call: the text is its characters.
  static jstring string(const char* text);

  // Fills the saved channel of a test as its start call would, so that the
  // test's parts can be called directly.
  void install_api_channel();
  void install_sync_channel();

  // Each callback named here leaves an exception pending on its thread.
  void throw_from(std::set<std::string> names);
  // Each JNI call named here fails: "NewGlobalRef" gives null, "GetJavaVM"
  // and "AttachCurrentThread" return JNI_ERR.
  void fail(std::set<std::string> calls);
  // Runs inside every callback, after it was recorded.
  void on_call(std::function<void(const CallbackCall&)> action);

  std::vector<CallbackCall> calls() const;
  size_t count(const std::string& name) const;
  void clear_calls();
  // Exceptions the library cleared; attaches and detaches of other threads.
  int cleared_exceptions() const;
  int attaches() const;
  int detaches() const;
};

// Names of the callbacks as FakeJni records them.
extern const char* const kStateApi;   // "stateCallback api"
extern const char* const kApiCall;    // "apiCallback"
extern const char* const kStateSync;  // "stateCallback sync"
extern const char* const kSyncCall;   // "syncCallback"
extern const char* const kReboot;     // "rebootCallback"
