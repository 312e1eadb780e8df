// The entry points called directly, with the JNIEnv of a real JVM embedded in
// this process (with -Xcheck:jni), on objects of host classes that lack one
// callback. What Java cannot see is checked here: the run flag that a refused
// start leaves set, and the NoSuchMethodError pending when the call returns.
#include <gtest/gtest.h>
#include <jni.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "jni/callback_channel.h"
#include "jni/log.h"
#include "jni/run_state.h"
#include "tests/support/log_capture.h"

extern "C" {
jint Java_com_kelm_kalvoro_test_filesys_FileSysApi_apiTest(JNIEnv* env, jobject object,
                                                          jstring string, jint test_mins);
jint Java_com_kelm_kalvoro_test_filesys_FileSysSync_syncTest(JNIEnv* env, jobject object,
                                                            jstring string, jint test_case,
                                                            jint test_threads, jint test_times,
                                                            jint test_size_MB);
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
  std::vector<jbyte> bytes = read_bytes(std::string(FILESYS_E2E_VARIANTS_DIR) + "/" + variant + "/" +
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

}  // namespace
