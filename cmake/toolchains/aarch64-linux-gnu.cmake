# Cross build for 64-bit ARM Linux with Debian's g++-aarch64-linux-gnu, on a
# host with the arm64 architecture added to dpkg (multiarch):
#
#   cmake -S . -B build-arm64 \
#     -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/aarch64-linux-gnu.cmake
#
# Libraries of the target come from the multiarch folders (for example
# /usr/lib/aarch64-linux-gnu/android/liblog.so from android-liblog-dev:arm64),
# which CMake searches by the library architecture below; host folders of
# other architectures are not searched.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

# Programs (javac, the sandbox's tools) are the host's.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)

# The programs built here run under user-mode emulation. Their dynamic loader
# and C library are the multiarch arm64 ones under / (libc6:arm64, which the
# arm64 log library depends on): loader and libraries then come from one
# package set of one version. Pointing -L at the cross compiler's folder
# /usr/aarch64-linux-gnu instead would take the loader from there but the
# libraries from the multiarch folders, mixing two builds of the C library.
find_program(FILESYS_QEMU_AARCH64 qemu-aarch64-static)
if(FILESYS_QEMU_AARCH64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${FILESYS_QEMU_AARCH64} -L /)
endif()
