// The four entry points, called directly with a FakeJni channel.
#pragma once

#include <jni.h>

extern "C" {
// C linkage keeps these names unmangled, so the declarations link to definitions that follow the
// JNI naming scheme. The parameter lists must be kept in step with those definitions by hand,
// since an unmangled symbol carries no types for the linker to compare.
jint Java_com_kelm_kalvoro_test_filesys_FileSysApi_apiTest(JNIEnv* env, jobject object,
                                                          jstring string, jint test_mins);
jint Java_com_kelm_kalvoro_test_filesys_FileSysApi_apiTestStop(JNIEnv* env, jobject object);
jint Java_com_kelm_kalvoro_test_filesys_FileSysSync_syncTest(JNIEnv* env, jobject object,
                                                            jstring string, jint test_case,
                                                            jint test_threads, jint test_times,
                                                            jint test_size_MB);
jint Java_com_kelm_kalvoro_test_filesys_FileSysSync_syncTestStop(JNIEnv* env, jobject object);
}
