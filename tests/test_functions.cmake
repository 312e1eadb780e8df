# The functions that make every test target, and what they share. Each test
# runs in the sandbox (host/sandbox/run-in-sandbox) with /sdcard a fresh tmpfs.
#   filesys_gtest            a GoogleTest binary of the library's objects
#   filesys_unit_test        ... with the unit tests' support, label unit
#   filesys_reliability_test ... with the reliability support, label reliability
#   filesys_embedded_jvm_test  a GoogleTest binary that embeds a checked JVM
#   filesys_host_variant     a host class replaced for a test, from tests/variants
#   filesys_jvm_test         a Java program in a checked JVM
#   filesys_e2e_java_test    ... one case of the end-to-end Java programs
#   filesys_forgetful_test   a GoogleTest binary on the forgetful storage's daemon
#   filesys_host_tool_test   a GoogleTest binary of a host tool's core library
#   filesys_script_test      a test script in the sandbox (the set-up's, the sandbox's, the machine's)
#   filesys_mutation_test    tests/mutation/run-mutants on this build
#   filesys_java_table_test  a Java program of table tests in a plain JVM (no sandbox)
include(GoogleTest)

# The library's calls that the test binaries wrap for fault injection
# (tests/support/fault_injection.h).
set(FILESYS_WRAPPED open close access stat rename utime fsync fopen fwrite fread fflush fclose write
  read remove unlink mkdir rmdir malloc calloc pthread_create opendir time gettimeofday
  openat mkdirat unlinkat renameat fdopendir syscall)
list(TRANSFORM FILESYS_WRAPPED PREPEND "-Wl,--wrap=" OUTPUT_VARIABLE FILESYS_WRAP_OPTIONS)

# Any of these in the output of a checked JVM fails its test.
set(FILESYS_JNI_WARNINGS
  "WARNING in native method|FATAL ERROR in native method|WARNING: JNI local refs|Warning: Calling other JNI functions")

# Class folders of the replaced host classes, one per variant.
set(FILESYS_VARIANTS_DIR ${PROJECT_BINARY_DIR}/tests/variants)

# A test binary of the library's objects, linked with the SUPPORT library and
# the fault-injection wrappers. Its cases run one by one in the sandbox, each
# with a fresh /sdcard tmpfs of TMPFS (default 3g), so that CTest can run them
# in parallel; in a build for another processor the test program runs there
# under that build's emulator. With WHOLE the binary also runs as two more
# tests, NAME.whole (every case in one process, in order) and NAME.shuffled
# (in a random order, printed with its seed), labelled "whole": the fixture's
# reset of the process state must make every case stand alone.
#   filesys_gtest(NAME SOURCES... SUPPORT LIB LABEL LABEL [TMPFS SIZE] [TIMEOUT S]
#                 [WHOLE] [SANDBOX_OPTIONS ...] [PROPERTIES ...])
# PROPERTIES go to every discovered case (for example a RESOURCE_LOCK);
# SANDBOX_OPTIONS to the sandbox after its --tmpfs (--symfollow for the cases
# that prove the library's own containment, on a /sdcard that follows links).
function(filesys_gtest name)
  cmake_parse_arguments(PARSE_ARGV 1 GT "WHOLE" "SUPPORT;LABEL;TMPFS;TIMEOUT" "PROPERTIES;SANDBOX_OPTIONS")
  if(NOT GT_TMPFS)
    set(GT_TMPFS 3g)
  endif()
  set(timeout "")
  if(GT_TIMEOUT)
    set(timeout TIMEOUT ${GT_TIMEOUT})
  endif()
  add_executable(${name} ${GT_UNPARSED_ARGUMENTS} $<TARGET_OBJECTS:filesys_core>)
  target_link_libraries(${name} PRIVATE ${GT_SUPPORT} GTest::gtest_main)
  target_link_options(${name} PRIVATE ${FILESYS_WRAP_OPTIONS})
  target_compile_options(${name} PRIVATE ${FILESYS_WARNINGS})
  set(sandbox ${FILESYS_SANDBOX} --tmpfs ${GT_TMPFS} ${GT_SANDBOX_OPTIONS} -- ${CMAKE_CROSSCOMPILING_EMULATOR})
  set_target_properties(${name} PROPERTIES
    BUILD_RPATH "${ANDROID_LOG_LIBRARY_DIR}"
    CROSSCOMPILING_EMULATOR "${sandbox}")
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
    PROPERTIES LABELS ${GT_LABEL} ${timeout} ${GT_PROPERTIES})
  if(GT_WHOLE)
    add_test(NAME ${name}.whole COMMAND ${sandbox} $<TARGET_FILE:${name}>)
    add_test(NAME ${name}.shuffled COMMAND ${sandbox} $<TARGET_FILE:${name}> --gtest_shuffle)
    set_tests_properties(${name}.whole ${name}.shuffled PROPERTIES
      LABELS "${GT_LABEL};whole" TIMEOUT 900 ${GT_PROPERTIES})
  endif()
endfunction()

# One unit test binary, run case by case, whole and shuffled.
function(filesys_unit_test name)
  filesys_gtest(${name} ${ARGN} SUPPORT filesys_test_support LABEL unit WHOLE)
endfunction()

# One reliability test binary:
#   filesys_reliability_test(NAME SOURCES... [TMPFS SIZE] [TIMEOUT S] [SANDBOX_OPTIONS ...]
#                            [PROPERTIES ...])
# TIMEOUT defaults to 120 s; PROPERTIES go to every discovered case (for
# example a RESOURCE_LOCK).
function(filesys_reliability_test name)
  filesys_gtest(${name} TIMEOUT 120 SUPPORT filesys_reliability_support LABEL reliability ${ARGN})
endfunction()

# A GoogleTest binary that embeds a JVM (with -Xcheck:jni): it links the
# library's objects and calls the entry points directly with the JVM's
# JNIEnv. Each case runs as its own CTest test in the sandbox with a fresh
# /sdcard of TMPFS (default 256m).
#   filesys_embedded_jvm_test(NAME SOURCES... [TMPFS SIZE])
function(filesys_embedded_jvm_test name)
  cmake_parse_arguments(PARSE_ARGV 1 JVM "" "TMPFS" "")
  if(NOT JVM_TMPFS)
    set(JVM_TMPFS 256m)
  endif()
  get_target_property(host_jar filesys_host JAR_FILE)
  add_executable(${name} ${JVM_UNPARSED_ARGUMENTS} $<TARGET_OBJECTS:filesys_core>)
  target_link_libraries(${name} PRIVATE filesys_test_support GTest::gtest_main
    ${JAVA_JVM_LIBRARY} ${ANDROID_LOG_LIBRARY} Threads::Threads)
  target_compile_options(${name} PRIVATE ${FILESYS_WARNINGS})
  target_compile_definitions(${name} PRIVATE
    FILESYS_HOST_JAR="${host_jar}"
    FILESYS_LIBRARY_FILE="$<TARGET_FILE:jni_filesys_test>"
    FILESYS_VARIANTS_DIR="${FILESYS_VARIANTS_DIR}")
  get_filename_component(jvm_dir "${JAVA_JVM_LIBRARY}" DIRECTORY)
  set_target_properties(${name} PROPERTIES
    BUILD_RPATH "${ANDROID_LOG_LIBRARY_DIR};${jvm_dir}"
    CROSSCOMPILING_EMULATOR "${FILESYS_SANDBOX};--tmpfs;${JVM_TMPFS};--")
  add_dependencies(${name} filesys_variants filesys_host jni_filesys_test)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
    PROPERTIES LABELS e2e TIMEOUT 120 FAIL_REGULAR_EXPRESSION "${FILESYS_JNI_WARNINGS}")
endfunction()

# A host class replaced for a test: tests/variants/NAME/CLASS.java, checked
# in, compiled against the host jar into the class folder
# FILESYS_VARIANTS_DIR/NAME. That folder goes before the host jar on a class
# path, so the library's JNI names bind to the variant as usual. The target
# filesys_variants builds every variant.
#   filesys_host_variant(NAME CLASS)
function(filesys_host_variant name class)
  get_target_property(host_jar filesys_host JAR_FILE)
  set(source ${PROJECT_SOURCE_DIR}/tests/variants/${name}/${class}.java)
  set(output ${FILESYS_VARIANTS_DIR}/${name}/com/kelm/kalvoro/test/filesys/${class}.class)
  add_custom_command(OUTPUT ${output}
    COMMAND ${Java_JAVAC_EXECUTABLE} ${FILESYS_JAVA_FLAGS} -cp ${host_jar}
            -d ${FILESYS_VARIANTS_DIR}/${name} ${source}
    DEPENDS ${source} ${host_jar} filesys_host
    COMMENT "Compiling the ${class} of the variant ${name}")
  if(NOT TARGET filesys_variants)
    add_custom_target(filesys_variants ALL)
  endif()
  add_custom_target(filesys_variant_${name} DEPENDS ${output})
  add_dependencies(filesys_variants filesys_variant_${name})
endfunction()

# A Java program in a checked JVM in the sandbox, with the library and the
# host's log library named by system properties:
#   filesys_jvm_test(NAME MAIN CLASS CLASS_PATH PATHS... [VARIANT NAME] [TMPFS SIZE]
#                    [SANDBOX_OPTIONS ...] [LABELS ...] [TIMEOUT S] [WRAPPER COMMAND...]
#                    [JVM_OPTIONS ...] [ARGS ...])
# VARIANT puts that variant's class folder first on the class path;
# SANDBOX_OPTIONS go to the sandbox after its --tmpfs; WRAPPER runs inside the
# sandbox before the JVM (for example a script that makes /sdcard read-only,
# or env). TMPFS defaults to 16m, TIMEOUT to 180 s.
function(filesys_jvm_test name)
  cmake_parse_arguments(PARSE_ARGV 1 JT "" "MAIN;VARIANT;TMPFS;TIMEOUT"
    "CLASS_PATH;SANDBOX_OPTIONS;LABELS;WRAPPER;JVM_OPTIONS;ARGS")
  if(NOT JT_TMPFS)
    set(JT_TMPFS 16m)
  endif()
  if(NOT JT_TIMEOUT)
    set(JT_TIMEOUT 180)
  endif()
  set(class_path ${JT_CLASS_PATH})
  if(JT_VARIANT)
    list(PREPEND class_path ${FILESYS_VARIANTS_DIR}/${JT_VARIANT})
  endif()
  list(JOIN class_path ":" class_path)
  add_test(NAME ${name}
    COMMAND ${FILESYS_SANDBOX} --tmpfs ${JT_TMPFS} ${JT_SANDBOX_OPTIONS} -- ${JT_WRAPPER}
      ${Java_JAVA_EXECUTABLE} -Xcheck:jni -XX:+DisplayVMOutputToStderr
      -Dfilesys.library=$<TARGET_FILE:jni_filesys_test>
      -Dfilesys.host_log_library=$<TARGET_FILE:filesys_host_log>
      ${JT_JVM_OPTIONS} -cp ${class_path} ${JT_MAIN} ${JT_ARGS})
  set_tests_properties(${name} PROPERTIES LABELS "${JT_LABELS}" TIMEOUT ${JT_TIMEOUT}
    FAIL_REGULAR_EXPRESSION "${FILESYS_JNI_WARNINGS}")
endfunction()

# One case of the end-to-end Java programs (tests/e2e/java), label e2e:
#   filesys_e2e_java_test(NAME CLASS MAIN [TMPFS SIZE] [READ_ONLY] [VARIANT NAME]
#                         [FORGETFUL MODE] [LABELS LABEL...] [ARGS ...])
# LABELS are added to e2e (forgetful: the case mounts a forgetful storage of
# its own over /sdcard, as a series on that device does). With FORGETFUL, the
# sandbox's /sdcard is the forgetful storage in MODE over the tmpfs (its
# daemon reached through ForgetfulStorage.fromEnvironment()), and the case is
# labelled forgetful too. The JVM runs with the log gate preloaded
# (tests/e2e/log_gate.cpp), which can hold a line of the library's log and
# with it the folder removal that follows. Its scratch folder (logcat file,
# the log gate's folder) is tests/e2e/work/NAME in the build tree.
function(filesys_e2e_java_test name)
  cmake_parse_arguments(PARSE_ARGV 1 E2E "READ_ONLY" "CLASS;TMPFS;VARIANT;FORGETFUL" "LABELS;ARGS")
  set(e2e_dir ${PROJECT_SOURCE_DIR}/tests/e2e)
  set(work ${PROJECT_BINARY_DIR}/tests/e2e/work/${name})
  set(wrapper)
  if(E2E_READ_ONLY)
    set(wrapper ${e2e_dir}/with-read-only-sdcard)
  endif()
  set(variant)
  if(E2E_VARIANT)
    set(variant VARIANT ${E2E_VARIANT})
  endif()
  set(tmpfs)
  if(E2E_TMPFS)
    set(tmpfs TMPFS ${E2E_TMPFS})
  endif()
  set(labels e2e ${E2E_LABELS})
  set(forgetful)
  if(E2E_FORGETFUL)
    list(APPEND labels forgetful)
    set(forgetful SANDBOX_OPTIONS --forgetful ${E2E_FORGETFUL} --forgetful-daemon $<TARGET_FILE:forgetful_storage>)
  endif()
  get_target_property(host_jar filesys_host JAR_FILE)
  get_target_property(device_jar filesys_device JAR_FILE)
  get_target_property(e2e_jar filesys_e2e JAR_FILE)
  filesys_jvm_test(${name} MAIN com.kelm.kalvoro.test.filesys.e2e.${E2E_CLASS} ${variant} ${tmpfs}
    CLASS_PATH ${host_jar} ${device_jar} ${e2e_jar} ${forgetful} LABELS ${labels}
    WRAPPER ${wrapper} ${e2e_dir}/with-log-gate $<TARGET_FILE:filesys_log_gate> ${work}/log-gate
    JVM_OPTIONS -Dfilesys.e2e.dir=${work} -Dfilesys.e2e.variants=${FILESYS_VARIANTS_DIR}
    ARGS ${E2E_ARGS})
endfunction()

# A GoogleTest binary that starts the forgetful storage's daemon (its path in
# FORGETFUL_DAEMON) over a backing folder on the case's /sdcard, with the
# shared fixture of tests/forgetful; each case runs as its own CTest test in
# the sandbox with a fresh 512m /sdcard, label unit.
#   filesys_forgetful_test(NAME SOURCES... [TIMEOUT S])
function(filesys_forgetful_test name)
  cmake_parse_arguments(PARSE_ARGV 1 FT "" "TIMEOUT" "")
  if(NOT FT_TIMEOUT)
    set(FT_TIMEOUT 60)
  endif()
  add_executable(${name} ${FT_UNPARSED_ARGUMENTS} ${PROJECT_SOURCE_DIR}/tests/forgetful/forgetful_fixture.cpp)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE GTest::gtest_main Threads::Threads)
  target_compile_options(${name} PRIVATE ${FILESYS_WARNINGS})
  target_compile_definitions(${name} PRIVATE FORGETFUL_DAEMON="$<TARGET_FILE:forgetful_storage>")
  add_dependencies(${name} forgetful_storage)
  set_target_properties(${name} PROPERTIES
    CROSSCOMPILING_EMULATOR "${FILESYS_SANDBOX};--tmpfs;512m;--")
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
    PROPERTIES LABELS unit TIMEOUT ${FT_TIMEOUT})
endfunction()

# A GoogleTest binary of a host tool's core library LIB (the machine's
# replayer, say); each case runs as its own CTest test in the sandbox with a
# fresh /sdcard of 64m, label unit. DEFINITIONS go to its compiler (the
# tool's path, for a case that runs it).
#   filesys_host_tool_test(NAME SOURCES... LIB LIB [DEFINITIONS ...])
function(filesys_host_tool_test name)
  cmake_parse_arguments(PARSE_ARGV 1 HT "" "LIB" "DEFINITIONS")
  add_executable(${name} ${HT_UNPARSED_ARGUMENTS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${HT_LIB} GTest::gtest_main)
  target_compile_options(${name} PRIVATE ${FILESYS_WARNINGS})
  target_compile_definitions(${name} PRIVATE ${HT_DEFINITIONS})
  set_target_properties(${name} PROPERTIES
    CROSSCOMPILING_EMULATOR "${FILESYS_SANDBOX};--tmpfs;64m;--")
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST PROPERTIES LABELS unit TIMEOUT 60)
endfunction()

# A test script in the sandbox with a fresh /sdcard of 16m, given the project's
# source folder, a scratch folder of its own (work/NAME in the build tree) and
# ARGS; a script may make sandboxes of its own inside it (the sandbox's own
# cases) or boot the virtual machine:
#   filesys_script_test(NAME SCRIPT [LABELS ...] [TIMEOUT S] [ARGS ...])
# TIMEOUT defaults to 60 s; exit status 77 skips the test.
function(filesys_script_test name script)
  cmake_parse_arguments(PARSE_ARGV 2 ST "" "TIMEOUT" "LABELS;ARGS")
  if(NOT ST_TIMEOUT)
    set(ST_TIMEOUT 60)
  endif()
  add_test(NAME ${name}
    COMMAND ${FILESYS_SANDBOX} --tmpfs 16m -- ${script} ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_BINARY_DIR}/work/${name}
      ${ST_ARGS})
  set_tests_properties(${name} PROPERTIES LABELS "${ST_LABELS}" TIMEOUT ${ST_TIMEOUT} SKIP_RETURN_CODE 77)
endfunction()

# A Java program of table tests of the host's own logic (the runner's
# options, gate, memory limit and clean, the series reader, compare, the
# names shared with a program), in a plain JVM: no sandbox, no library,
# milliseconds. Its scratch folder is work/NAME in the caller's build tree
# (filesys.runner.work). LABELS default to runner and table.
#   filesys_java_table_test(NAME MAIN CLASS CLASS_PATH PATHS... [LABELS LABEL...] [ARGS ...])
function(filesys_java_table_test name)
  cmake_parse_arguments(PARSE_ARGV 1 TT "" "MAIN" "CLASS_PATH;LABELS;ARGS")
  if(NOT TT_LABELS)
    set(TT_LABELS runner table)
  endif()
  list(JOIN TT_CLASS_PATH ":" class_path)
  add_test(NAME ${name}
    COMMAND ${Java_JAVA_EXECUTABLE} -Dfilesys.runner.work=${CMAKE_CURRENT_BINARY_DIR}/work/${name}
      -cp ${class_path} ${TT_MAIN} ${TT_ARGS})
  set_tests_properties(${name} PROPERTIES LABELS "${TT_LABELS}" TIMEOUT 60)
endfunction()

# tests/mutation/run-mutants with ARGS on this build (FILESYS_BUILD), label
# mutation. With OUT, the folder is emptied first and named by --out.
#   filesys_mutation_test(NAME [OUT DIR] [TIMEOUT S] ARGS ...)
function(filesys_mutation_test name)
  cmake_parse_arguments(PARSE_ARGV 1 MT "" "OUT;TIMEOUT" "ARGS")
  if(NOT MT_TIMEOUT)
    set(MT_TIMEOUT 60)
  endif()
  set(command ${PROJECT_SOURCE_DIR}/tests/mutation/run-mutants ${MT_ARGS})
  if(MT_OUT)
    set(command sh -c "rm -rf \"$1\" && shift && exec \"$@\" --out \"$0\"" ${MT_OUT} ${MT_OUT} ${command})
  endif()
  add_test(NAME ${name} COMMAND ${command})
  set_tests_properties(${name} PROPERTIES LABELS mutation TIMEOUT ${MT_TIMEOUT}
    ENVIRONMENT FILESYS_BUILD=${PROJECT_BINARY_DIR})
endfunction()
