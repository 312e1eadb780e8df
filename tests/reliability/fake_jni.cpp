/*
 * Builds a JNIEnv and a JavaVM from zeroed function tables with a handful of entries filled in, so
 * native code can make its JNI calls without a JVM. The fake functions share one heap-allocated
 * State that the constructor creates and the destructor frees, so only one FakeJni may live at a
 * time and threads using it must finish first. Method lookup hands out the address of a kMethods
 * row as the identifier, and the call function reads that row back to decode the arguments, record
 * the call and run the test's action. Attachment and pending exceptions are kept per thread.
 */
#include "tests/reliability/fake_jni.h"

#include <pthread.h>

#include <atomic>
#include <cstdarg>
#include <cstring>
#include <mutex>

#include "jni/callback_channel.h"

const char* const kStateApi = "stateCallback api";
const char* const kApiCall = "apiCallback";
const char* const kStateSync = "stateCallback sync";
const char* const kSyncCall = "syncCallback";
const char* const kReboot = "rebootCallback";

namespace {

// The objects, classes and method identifiers are addresses of these markers.
char api_object_marker;
char sync_object_marker;
char api_class_marker;
char sync_class_marker;

// The recorded name differs from the Java name because both classes have a "stateCallback" with
// signature "(I)V"; api_class tells the two rows apart.
struct Method {
  const char* recorded;
  bool api_class;
  const char* name;
  const char* signature;
  int arg_count;
};
// Row addresses serve as jmethodID values, so the table needs static storage. The argument count
// must agree with the signature: "(II)V" goes with 2.
const Method kMethods[] = {
    {kStateApi, true, "stateCallback", "(I)V", 1},
    {kApiCall, true, "apiCallback", "(II)V", 2},
    {kStateSync, false, "stateCallback", "(I)V", 1},
    {kSyncCall, false, "syncCallback", "(II)V", 2},
    {kReboot, false, "rebootCallback", "()V", 0},
};

// The mutex guards the recorded calls, the two name sets and the action. The counters are atomic
// because worker threads raise them without the lock, and the entering thread is set once, in the
// constructor.
struct State {
  std::mutex mutex;
  std::vector<CallbackCall> calls;
  std::set<std::string> throwing;
  std::set<std::string> failing;
  std::function<void(const CallbackCall&)> action;
  pthread_t entering;
  std::atomic<int> cleared{0};
  std::atomic<int> attaches{0};
  std::atomic<int> detaches{0};
};
State* state = nullptr;
// JNI keeps a pending exception per thread, so one left by a worker's callback is invisible to the
// thread that entered the start call.
thread_local bool pending_exception = false;
thread_local bool attached_here = false;

JNINativeInterface_ env_table;
JNIEnv_ fake_env;
JNIInvokeInterface_ vm_table;
JavaVM_ fake_vm;

bool on_entering_thread() { return pthread_equal(pthread_self(), state->entering) != 0; }

bool fails(const char* call) {
  std::lock_guard<std::mutex> lock(state->mutex);
  return state->failing.count(call) != 0;
}

jobject JNICALL new_global_ref(JNIEnv*, jobject object) {
  return fails("NewGlobalRef") ? nullptr : object;
}
void JNICALL delete_global_ref(JNIEnv*, jobject) {}

jclass JNICALL get_object_class(JNIEnv*, jobject object) {
  // An object other than the API marker gets the sync class.
  void* marker = object == reinterpret_cast<jobject>(&api_object_marker) ? &api_class_marker
                                                                        : &sync_class_marker;
  return reinterpret_cast<jclass>(marker);
}

jmethodID JNICALL get_method_id(JNIEnv*, jclass cls, const char* name, const char* signature) {
  bool api_class = cls == reinterpret_cast<jclass>(&api_class_marker);
  for (const Method& method : kMethods) {
    // All three parts must match: "stateCallback" with "(I)V" gives the first row for the API
    // class and the third for the sync class. No match gives null.
    if (method.api_class == api_class && strcmp(method.name, name) == 0 &&
        strcmp(method.signature, signature) == 0) {
      return reinterpret_cast<jmethodID>(const_cast<Method*>(&method));
    }
  }
  return nullptr;
}

// The variadic CallVoidMethod of the C++ JNIEnv forwards to this va_list form, so filling this one
// entry is enough.
void JNICALL call_void_method_v(JNIEnv*, jobject, jmethodID id, va_list args) {
  const Method* method = reinterpret_cast<const Method*>(id);
  CallbackCall call{method->recorded, {}, on_entering_thread(), attached_here};
  // Reads exactly as many jint values as the row declares; reading more than the caller passed
  // would be undefined.
  for (int i = 0; i < method->arg_count; i++) call.args.push_back(va_arg(args, jint));
  std::function<void(const CallbackCall&)> action;
  {
    std::lock_guard<std::mutex> lock(state->mutex);
    state->calls.push_back(call);
    // The action is copied under the lock but run after its release, so it may itself call
    // calls(), fail() or on_call(), which take the same non-recursive mutex.
    action = state->action;
    if (state->throwing.count(call.name) != 0) pending_exception = true;
  }
  if (action) action(call);
}

jboolean JNICALL exception_check(JNIEnv*) { return pending_exception ? JNI_TRUE : JNI_FALSE; }
void JNICALL exception_describe(JNIEnv*) {}
void JNICALL exception_clear(JNIEnv*) {
  // Clearing with nothing pending is not counted, so the total equals the exceptions really
  // removed.
  if (pending_exception) state->cleared.fetch_add(1);
  pending_exception = false;
}

jint JNICALL get_java_vm(JNIEnv*, JavaVM** vm) {
  if (fails("GetJavaVM")) {
    *vm = nullptr;
    return JNI_ERR;
  }
  *vm = &fake_vm;
  return JNI_OK;
}

const char* JNICALL get_string_utf_chars(JNIEnv*, jstring string, jboolean* copy) {
  if (copy != nullptr) *copy = JNI_FALSE;
  // The handle is the text pointer itself, as string() made it. Nothing is copied, so the release
  // has nothing to free and the text must outlive its use.
  return reinterpret_cast<const char*>(string);
}
void JNICALL release_string_utf_chars(JNIEnv*, jstring, const char*) {}

jint JNICALL get_env(JavaVM*, void** env, jint) {
  // The entering thread counts as attached from the start, as a thread calling in from Java does;
  // another thread must attach first or gets JNI_EDETACHED.
  if (!on_entering_thread() && !attached_here) {
    *env = nullptr;
    return JNI_EDETACHED;
  }
  *env = &fake_env;
  return JNI_OK;
}

jint JNICALL attach_current_thread(JavaVM*, void** env, void*) {
  if (fails("AttachCurrentThread")) {
    *env = nullptr;
    return JNI_ERR;
  }
  attached_here = true;
  state->attaches.fetch_add(1);
  *env = &fake_env;
  return JNI_OK;
}

jint JNICALL detach_current_thread(JavaVM*) {
  attached_here = false;
  state->detaches.fetch_add(1);
  return JNI_OK;
}

}  // namespace

FakeJni::FakeJni() {
  state = new State;
  state->entering = pthread_self();
  // Entries not assigned below stay null, so a JNI function outside this set has no implementation
  // here.
  memset(&env_table, 0, sizeof(env_table));
  env_table.NewGlobalRef = new_global_ref;
  env_table.DeleteGlobalRef = delete_global_ref;
  env_table.GetObjectClass = get_object_class;
  env_table.GetMethodID = get_method_id;
  env_table.CallVoidMethodV = call_void_method_v;
  env_table.ExceptionCheck = exception_check;
  env_table.ExceptionDescribe = exception_describe;
  env_table.ExceptionClear = exception_clear;
  env_table.GetJavaVM = get_java_vm;
  env_table.GetStringUTFChars = get_string_utf_chars;
  env_table.ReleaseStringUTFChars = release_string_utf_chars;
  fake_env.functions = &env_table;
  memset(&vm_table, 0, sizeof(vm_table));
  vm_table.GetEnv = get_env;
  vm_table.AttachCurrentThread = attach_current_thread;
  vm_table.DetachCurrentThread = detach_current_thread;
  fake_vm.functions = &vm_table;
}

FakeJni::~FakeJni() {
  // The saved channel globals are reset before the state goes, because the fake functions they
  // lead to dereference it.
  mEnvApi = nullptr;
  mThizApi = nullptr;
  mEnvSync = nullptr;
  mThizSync = nullptr;
  mJavaVMSync = nullptr;
  delete state;
  state = nullptr;
}

JNIEnv* FakeJni::env() { return &fake_env; }
jobject FakeJni::api_object() { return reinterpret_cast<jobject>(&api_object_marker); }
jobject FakeJni::sync_object() { return reinterpret_cast<jobject>(&sync_object_marker); }
jstring FakeJni::string(const char* text) {
  return reinterpret_cast<jstring>(const_cast<char*>(text));
}

// Looks the identifiers up through the fake functions directly, so names given to fail() do not
// affect it.
void FakeJni::install_api_channel() {
  mEnvApi = &fake_env;
  mThizApi = api_object();
  mClassApi = get_object_class(&fake_env, mThizApi);
  stateCallbackApi = get_method_id(&fake_env, mClassApi, "stateCallback", "(I)V");
  apiCallback = get_method_id(&fake_env, mClassApi, "apiCallback", "(II)V");
}

void FakeJni::install_sync_channel() {
  mEnvSync = &fake_env;
  mThizSync = sync_object();
  mClassSync = get_object_class(&fake_env, mThizSync);
  stateCallbackSync = get_method_id(&fake_env, mClassSync, "stateCallback", "(I)V");
  syncCallback = get_method_id(&fake_env, mClassSync, "syncCallback", "(II)V");
  rebootCallback = get_method_id(&fake_env, mClassSync, "rebootCallback", "()V");
  mJavaVMSync = &fake_vm;
}

void FakeJni::throw_from(std::set<std::string> names) {
  std::lock_guard<std::mutex> lock(state->mutex);
  state->throwing = std::move(names);
}

void FakeJni::fail(std::set<std::string> calls) {
  std::lock_guard<std::mutex> lock(state->mutex);
  state->failing = std::move(calls);
}

void FakeJni::on_call(std::function<void(const CallbackCall&)> action) {
  std::lock_guard<std::mutex> lock(state->mutex);
  state->action = std::move(action);
}

std::vector<CallbackCall> FakeJni::calls() const {
  std::lock_guard<std::mutex> lock(state->mutex);
  return state->calls;
}

size_t FakeJni::count(const std::string& name) const {
  size_t n = 0;
  // Counts over a snapshot: calls() returns a copy made under the lock, so workers may go on
  // recording meanwhile.
  for (const CallbackCall& call : calls()) n += call.name == name ? 1 : 0;
  return n;
}

void FakeJni::clear_calls() {
  std::lock_guard<std::mutex> lock(state->mutex);
  state->calls.clear();
}

int FakeJni::cleared_exceptions() const { return state->cleared.load(); }
int FakeJni::attaches() const { return state->attaches.load(); }
int FakeJni::detaches() const { return state->detaches.load(); }
