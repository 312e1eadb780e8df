// The entry points called directly, with the JNIEnv of a real JVM embedded in
// this process (with -Xcheck:jni): on objects of host classes that lack one
// callback, and a second start of a test while the first is held in one of
// its log lines. What Java cannot see is checked here: the run flag that a refused
// start leaves set, the NoSuchMethodError pending when the call returns, and
// the globals that a second start must leave alone.
#include <gtest/gtest.h>
#include <jni.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "jni/callback_channel.h"
#include "base/log.h"
#include "base/run_state.h"
#include "sync_test/sync_driver.h"
#include "tests/support/log_capture.h"

extern "C" {
jint Java_com_kelm_kalvoro_test_filesys_FileSysApi_apiTest(JNIEnv* env, jobject object,
                                                          jstring string, jint test_mins);
jint Java_com_kelm_kalvoro_test_filesys_FileSysSync_syncTest(JNIEnv* env, jobject object,
                                                            jstring string, jint test_case,
                                                            jint test_threads, jint test_times,
                                                            jint test_size_MB);
jint Java_com_kelm_kalvoro_test_filesys_FileSysApi_apiTestStop(JNIEnv* env, jobject object);
jint Java_com_kelm_kalvoro_test_filesys_FileSysSync_syncTestStop(JNIEnv* env, jobject object);
}

namespace {

// One JVM per process, made on first use. Its class path holds the host jar;
// the variant classes are defined from their class files (below).
JNIEnv* jvm_env() {
  static JNIEnv* env = [] {
    std::string class_path = std::string("-Djava.class.path=") + FILESYS_HOST_JAR;
    std::string library = std::string("-Dfilesys.library=") + FILESYS_LIBRARY_FILE;
    JavaVMOption options[] = {
        {const_cast<char*>("-Xcheck:jni"), nullptr},
        {const_cast<char*>("-XX:+DisplayVMOutputToStderr"), nullptr},
        {const_cast<char*>(class_path.c_str()), nullptr},
        {const_cast<char*>(library.c_str()), nullptr},
    };
    JavaVMInitArgs args;
    args.version = JNI_VERSION_10;
    args.nOptions = static_cast<jint>(sizeof(options) / sizeof(options[0]));
    args.options = options;
    args.ignoreUnrecognized = JNI_FALSE;
    JavaVM* vm = nullptr;
    JNIEnv* created = nullptr;
    if (JNI_CreateJavaVM(&vm, reinterpret_cast<void**>(&created), &args) != JNI_OK) return static_cast<JNIEnv*>(nullptr);
    return created;
  }();
  return env;
}

std::vector<jbyte> read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<jbyte>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Defines the variant class from its class folder in a class loader of its
// own (whose parent, the system class loader, supplies the rest of the host
// classes), and makes an instance with a null listener.
jobject new_variant_object(JNIEnv* env, const std::string& variant, const char* class_name) {
  std::vector<jbyte> bytes = read_bytes(std::string(FILESYS_VARIANTS_DIR) + "/" + variant + "/" +
                                        class_name + ".class");
  if (bytes.empty()) return nullptr;
  jclass loader_class = env->FindClass("java/lang/ClassLoader");
  jmethodID system_loader =
      env->GetStaticMethodID(loader_class, "getSystemClassLoader", "()Ljava/lang/ClassLoader;");
  jobject parent = env->CallStaticObjectMethod(loader_class, system_loader);
  if (env->ExceptionCheck()) return nullptr;
  jclass url_loader_class = env->FindClass("java/net/URLClassLoader");
  jmethodID url_loader_init =
      env->GetMethodID(url_loader_class, "<init>", "([Ljava/net/URL;Ljava/lang/ClassLoader;)V");
  jobjectArray no_urls = env->NewObjectArray(0, env->FindClass("java/net/URL"), nullptr);
  jobject loader = env->NewObject(url_loader_class, url_loader_init, no_urls, parent);
  if (env->ExceptionCheck()) return nullptr;
  jclass variant_class =
      env->DefineClass(class_name, loader, bytes.data(), static_cast<jsize>(bytes.size()));
  if (variant_class == nullptr) return nullptr;
  jmethodID init = env->GetMethodID(variant_class, "<init>",
                                    "(Lcom/kelm/kalvoro/test/filesys/FileSysListener;)V");
  if (init == nullptr) return nullptr;
  return env->NewObject(variant_class, init, nullptr);
}

std::string exception_message(JNIEnv* env, jthrowable thrown) {
  jclass throwable = env->FindClass("java/lang/Throwable");
  jmethodID get_message = env->GetMethodID(throwable, "getMessage", "()Ljava/lang/String;");
  auto message = static_cast<jstring>(env->CallObjectMethod(thrown, get_message));
  if (env->ExceptionCheck()) {
    env->ExceptionClear();
    return "<getMessage threw>";
  }
  if (message == nullptr) return "";
  const char* chars = env->GetStringUTFChars(message, nullptr);
  std::string text = chars != nullptr ? chars : "";
  if (chars != nullptr) env->ReleaseStringUTFChars(message, chars);
  return text;
}

bool path_exists(const char* path) {
  struct stat status;
  return lstat(path, &status) == 0;
}

struct MissingCallback {
  const char* name;
  const char* variant;     // class folder of the variant
  const char* class_name;  // internal name of the variant class
  bool api;                // apiTest, else syncTest with test case 1
  const char* missing;     // the method the class lacks
  const char* tag;
  const char* line;        // the refusal's log line
};

void PrintTo(const MissingCallback& c, std::ostream* out) { *out << c.name; }

const MissingCallback kCases[] = {
    {"api_without_apiCallback", "no_api_callback", "com/kelm/kalvoro/test/filesys/FileSysApi", true,
     "apiCallback", FILESYS_API_TAG, "ERROR : apiCallback is NULL\n"},
    {"api_without_stateCallback", "no_state_callback", "com/kelm/kalvoro/test/filesys/FileSysApi",
     true, "stateCallback", FILESYS_API_TAG, "ERROR : stateCallbackApi is NULL\n"},
    {"sync_without_rebootCallback", "no_reboot_callback",
     "com/kelm/kalvoro/test/filesys/FileSysSync", false, "rebootCallback", FILESYS_SYNC_TAG,
     "ERROR : rebootCallback is NULL\n"},
};

class RefusedStart : public ::testing::TestWithParam<MissingCallback> {};

TEST_P(RefusedStart, ReturnsMinusOneLeavesFlagSetAndTheErrorPending) {
  const MissingCallback& c = GetParam();
  ASSERT_FALSE(path_exists("/sdcard/Kalvoro"));
  JNIEnv* env = jvm_env();
  ASSERT_NE(env, nullptr) << "the JVM could not be created";
  ASSERT_EQ(env->PushLocalFrame(64), JNI_OK);
  jobject object = new_variant_object(env, c.variant, c.class_name);
  if (env->ExceptionCheck()) env->ExceptionDescribe();
  ASSERT_NE(object, nullptr) << "the variant class " << c.variant << " could not be made";
  jstring name = env->NewStringUTF("embedded");
  start_log_capture();
  sync_running.store(0);

  jint result = c.api ? Java_com_kelm_kalvoro_test_filesys_FileSysApi_apiTest(env, object, name, 0)
                      : Java_com_kelm_kalvoro_test_filesys_FileSysSync_syncTest(env, object, name,
                                                                               1, 1, 1, 0);

  EXPECT_EQ(result, -1);
  EXPECT_EQ(sync_running.load(), 1) << "the start sets the run flag before its lookups";
  ASSERT_TRUE(env->ExceptionCheck()) << "the lookup's error stays pending for the Java caller";
  jthrowable thrown = env->ExceptionOccurred();
  env->ExceptionClear();
  EXPECT_TRUE(env->IsInstanceOf(thrown, env->FindClass("java/lang/NoSuchMethodError")));
  EXPECT_NE(exception_message(env, thrown).find(c.missing), std::string::npos)
      << exception_message(env, thrown);
  EXPECT_EQ(log_messages(c.tag), std::vector<std::string>{c.line});
  EXPECT_TRUE(log_messages(c.api ? FILESYS_SYNC_TAG : FILESYS_API_TAG).empty());
  EXPECT_EQ(c.api ? mThizApi : mThizSync, nullptr) << "the global reference is released";
  EXPECT_FALSE(path_exists("/sdcard/Kalvoro"));
  env->PopLocalFrame(nullptr);
}

INSTANTIATE_TEST_SUITE_P(MissingCallbacks, RefusedStart, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<MissingCallback>& param_info) {
                           return std::string(param_info.param.name);
                         });

// An object of the real host class `class_name` with a null listener, made
// through `env`'s class loader.
jobject new_host_object(JNIEnv* env, const char* class_name) {
  jclass host_class = env->FindClass(class_name);
  if (host_class == nullptr) return nullptr;
  jmethodID init =
      env->GetMethodID(host_class, "<init>", "(Lcom/kelm/kalvoro/test/filesys/FileSysListener;)V");
  if (init == nullptr) return nullptr;
  return env->NewObject(host_class, init, nullptr);
}

const char* const kApiClass = "com/kelm/kalvoro/test/filesys/FileSysApi";
const char* const kSyncClass = "com/kelm/kalvoro/test/filesys/FileSysSync";

// The file API test repeats until stopped; the close-time test runs `rounds`
// rounds of `threads` threads with a small write volume (none with 0
// threads, the driver refuses them).
jint start_test(JNIEnv* env, bool api, jobject object, const char* name, jint threads,
                jint rounds = 1) {
  jstring text = env->NewStringUTF(name);
  jint result = api ? Java_com_kelm_kalvoro_test_filesys_FileSysApi_apiTest(env, object, text, 30)
                    : Java_com_kelm_kalvoro_test_filesys_FileSysSync_syncTest(env, object, text, 1,
                                                                             threads, rounds, 1);
  env->DeleteLocalRef(text);
  return result;
}


// The first run of a test on a thread of its own, attached to the JVM, held
// in the log call of one of its lines (the test's log capture holds it): the
// file API test at its start banner, right before it empties its work
// folder, a sync start with 0 threads at its start line. The test's start
// call lasts until finish().
class HeldRun {
 public:
  explicit HeldRun(bool api) : api_(api) {
    hold_next_line_containing(api ? "    Start Test once_flag:" : "native first start!");
    // The VM made by jvm_env(), found without a JNIEnv: this may be a
    // thread that is not attached.
    JavaVM* vm = nullptr;
    jsize vms = 0;
    JNI_GetCreatedJavaVMs(&vm, 1, &vms);
    thread_ = std::thread([this, vm] {
      JNIEnv* env = nullptr;
      if (vm == nullptr ||
          vm->AttachCurrentThread(reinterpret_cast<void**>(&env), nullptr) != JNI_OK) {
        return;
      }
      jobject object = new_host_object(env, api_ ? kApiClass : kSyncClass);
      if (object != nullptr) {
        result_.store(start_test(env, api_, object, "first", 0));
        env->DeleteLocalRef(object);
      }
      if (env->ExceptionCheck()) env->ExceptionClear();
      vm->DetachCurrentThread();
    });
  }
  ~HeldRun() {
    if (thread_.joinable()) finish();
  }
  HeldRun(const HeldRun&) = delete;
  HeldRun& operator=(const HeldRun&) = delete;

  // True once the run waits in its held line.
  bool await_held() { return await_held_line(); }
  // Lets the held run go on and returns the start's result once it has
  // returned.
  jint finish() {
    release_held_line();
    thread_.join();
    return result_.load();
  }

 private:
  bool api_;
  std::atomic<jint> result_{-2};
  std::thread thread_;
};

// Everything a start call writes, to compare before and after a refused one.
struct StartGlobals {
  int32_t flag;
  uint32_t epoch;
  JNIEnv* env_api;
  jobject thiz_api;
  jclass class_api;
  jmethodID state_api;
  jmethodID api_callback;
  JNIEnv* env_sync;
  jobject thiz_sync;
  jclass class_sync;
  jmethodID state_sync;
  jmethodID sync_callback;
  jmethodID reboot;
  JavaVM* vm;
  int32_t size_MB;
  uint32_t threads;
  int32_t times;
  uint64_t api_failures;
  uint64_t sync_total;

  static StartGlobals now() {
    return {sync_running.load(), stop_epoch.load(), mEnvApi,       mThizApi,      mClassApi,
            stateCallbackApi,    apiCallback,       mEnvSync,      mThizSync,     mClassSync,
            stateCallbackSync,   syncCallback,      rebootCallback, mJavaVMSync,  sync_size_MB,
            test_threads,        test_times,        api_res[1].load(), sync_res[0].load()};
  }
  bool operator==(const StartGlobals& o) const {
    return flag == o.flag && epoch == o.epoch && env_api == o.env_api && thiz_api == o.thiz_api &&
           class_api == o.class_api && state_api == o.state_api &&
           api_callback == o.api_callback && env_sync == o.env_sync &&
           thiz_sync == o.thiz_sync && class_sync == o.class_sync &&
           state_sync == o.state_sync && sync_callback == o.sync_callback && reboot == o.reboot &&
           vm == o.vm && size_MB == o.size_MB && threads == o.threads && times == o.times &&
           api_failures == o.api_failures && sync_total == o.sync_total;
  }
};

std::vector<std::string> folders_of_app() {
  std::vector<std::string> found;
  for (const char* path : {"/sdcard/Kalvoro/filesys_api", "/sdcard/Kalvoro/filesys_sync/sync_log",
                           "/sdcard/Kalvoro/filesys_sync/sync_files"}) {
    if (path_exists(path)) found.push_back(path);
  }
  return found;
}

struct SecondStart {
  const char* name;
  bool api;
  const char* tag;
  const char* line;  // the refusal's log line
};

void PrintTo(const SecondStart& c, std::ostream* out) { *out << c.name; }

const SecondStart kSecondStarts[] = {
    {"apiTest", true, FILESYS_API_TAG,
     "ERROR : apiTest is already running\n"},
    {"syncTest", false, FILESYS_SYNC_TAG,
     "ERROR : syncTest is already running\n"},
};

class SecondStartOfRunningTest : public ::testing::TestWithParam<SecondStart> {};

TEST_P(SecondStartOfRunningTest, IsRefusedAndTouchesNothing) {
  const SecondStart& c = GetParam();
  JNIEnv* env = jvm_env();
  ASSERT_NE(env, nullptr) << "the JVM could not be created";
  ASSERT_EQ(mkdir("/sdcard/Kalvoro", 0777), 0);
  start_log_capture();
  HeldRun first(c.api);
  ASSERT_TRUE(first.await_held());
  // The first run is stopped, so that a second start that set the flag
  // would show.
  jint stopped = c.api ? Java_com_kelm_kalvoro_test_filesys_FileSysApi_apiTestStop(env, nullptr)
                       : Java_com_kelm_kalvoro_test_filesys_FileSysSync_syncTestStop(env, nullptr);
  ASSERT_EQ(stopped, 0);
  StartGlobals before = StartGlobals::now();
  std::vector<std::string> folders = folders_of_app();
  clear_log_lines();

  ASSERT_EQ(env->PushLocalFrame(16), JNI_OK);
  jobject second = new_host_object(env, c.api ? kApiClass : kSyncClass);
  ASSERT_NE(second, nullptr);
  jint result = start_test(env, c.api, second, "second", 1);
  EXPECT_FALSE(env->ExceptionCheck());
  env->PopLocalFrame(nullptr);

  EXPECT_EQ(result, -1);
  EXPECT_EQ(log_messages(c.tag), std::vector<std::string>{c.line});
  EXPECT_TRUE(log_messages(c.api ? FILESYS_SYNC_TAG : FILESYS_API_TAG).empty());
  EXPECT_TRUE(StartGlobals::now() == before) << "the refused start changed a global";
  EXPECT_EQ(folders_of_app(), folders) << "the refused start touched a folder";

  EXPECT_EQ(first.finish(), 0) << "the first run goes on to its end";
  std::vector<std::string> lines = log_messages(c.tag);
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& line) { return line.rfind("native ", 0) == 0; }),
            0)
      << "no start line after the refusal";
  EXPECT_FALSE(path_exists("/sdcard/Kalvoro/filesys_api")) << "the stopped run removed its folder";
  EXPECT_FALSE(path_exists("/sdcard/Kalvoro/filesys_sync"));
}

INSTANTIATE_TEST_SUITE_P(OneRunPerTest, SecondStartOfRunningTest, ::testing::ValuesIn(kSecondStarts),
                         [](const ::testing::TestParamInfo<SecondStart>& param_info) {
                           return std::string(param_info.param.name);
                         });

TEST(BothTestsAtOnce, SyncStartWhileTheFileApiTestRunsIsAllowed) {
  JNIEnv* env = jvm_env();
  ASSERT_NE(env, nullptr) << "the JVM could not be created";
  ASSERT_EQ(mkdir("/sdcard/Kalvoro", 0777), 0);
  start_log_capture();
  HeldRun api_run(true);
  ASSERT_TRUE(api_run.await_held());

  ASSERT_EQ(env->PushLocalFrame(16), JNI_OK);
  jobject sync = new_host_object(env, kSyncClass);
  ASSERT_NE(sync, nullptr);
  jint result = start_test(env, false, sync, "beside", 1);
  EXPECT_FALSE(env->ExceptionCheck());
  env->PopLocalFrame(nullptr);
  EXPECT_EQ(result, 0);
  std::vector<std::string> lines = log_messages(FILESYS_SYNC_TAG);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(),
            "native beside start! test_case=1 test_threads=1 test_times=1 test_size_MB=1");
  EXPECT_EQ(lines.back(), "total times:1, fail times:0\n");

  EXPECT_EQ(Java_com_kelm_kalvoro_test_filesys_FileSysApi_apiTestStop(env, nullptr), 0);
  EXPECT_EQ(api_run.finish(), 0);
}

size_t count_prefix(const std::vector<std::string>& lines, const std::string& prefix) {
  return static_cast<size_t>(std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
    return line.compare(0, prefix.size(), prefix) == 0;
  }));
}

TEST(StopThenStart, StoppedSyncRunStaysStoppedWhenTheFileApiTestStarts) {
  JNIEnv* env = jvm_env();
  ASSERT_NE(env, nullptr) << "the JVM could not be created";
  ASSERT_EQ(mkdir("/sdcard/Kalvoro", 0777), 0);
  start_log_capture();
  // When the close-time test's round waits for its workers, the sync test
  // is stopped and the file API test starts at once (it sets the shared
  // flag, then waits in the emptying of its work folder).
  std::unique_ptr<HeldRun> api_run;
  std::thread stopper([&api_run] {
    for (int tries = 0; tries < 12000; tries++) {
      if (count_prefix(log_messages(FILESYS_SYNC_TAG),
                       "[syncTest]: INFO -- Main create thread :1.") != 0) {
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    Java_com_kelm_kalvoro_test_filesys_FileSysSync_syncTestStop(nullptr, nullptr);
    api_run = std::make_unique<HeldRun>(true);
    api_run->await_held();
  });

  ASSERT_EQ(env->PushLocalFrame(16), JNI_OK);
  jobject sync = new_host_object(env, kSyncClass);
  ASSERT_NE(sync, nullptr);
  jint result = start_test(env, false, sync, "stopped", 2, 3);
  EXPECT_FALSE(env->ExceptionCheck());
  env->PopLocalFrame(nullptr);
  stopper.join();

  EXPECT_EQ(result, 0);
  std::vector<std::string> lines = log_messages(FILESYS_SYNC_TAG);
  EXPECT_EQ(count_prefix(lines, "[syncTest]: ####################: Loop: "), 1u) << "one round";
  EXPECT_EQ(count_prefix(lines, "[syncTest]: INFO -- all threads exit."), 0u);
  EXPECT_EQ(count_prefix(lines, "[syncTest]: INFO -- pthread_exit... index:0."), 1u);
  EXPECT_EQ(count_prefix(lines, "[syncTest]: INFO -- pthread_exit... index:1."), 1u)
      << "both workers ended before the start returned";
  EXPECT_EQ(sync_running.load(), 1) << "the file API test's flag";
  EXPECT_EQ(Java_com_kelm_kalvoro_test_filesys_FileSysApi_apiTestStop(nullptr, nullptr), 0);
  ASSERT_NE(api_run, nullptr);
  EXPECT_EQ(api_run->finish(), 0);
}

}  // namespace
