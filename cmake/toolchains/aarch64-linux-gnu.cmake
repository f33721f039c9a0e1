# Cross-build for the device: AArch64 Linux with Debian's cross compilers
# (crossbuild-essential-arm64) and the arm64 libraries of a multiarch
# installation (libcrypt-dev:arm64, libssh-dev:arm64 for the SSH component,
# and libgtest-dev:arm64 and libgmock-dev:arm64 for the tests) after
# `dpkg --add-architecture arm64`.
#
#   cmake -S . -B build/aarch64 -G Ninja \
#         -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/aarch64-linux-gnu.cmake
#
# The build-time generator (Python) runs natively.  When qemu-aarch64
# (Debian qemu-user) is there, it is the emulator through which ctest and
# test discovery run the target's programs.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(VX_CROSS_TRIPLET aarch64-linux-gnu)
set(CMAKE_C_COMPILER ${VX_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${VX_CROSS_TRIPLET}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${VX_CROSS_TRIPLET})

# Libraries and packages of the target only (the cross sysroot and the
# multiarch folders under /usr); programs of the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${VX_CROSS_TRIPLET} /)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The target's programs run under qemu with the multiarch runtime
# (libc6:arm64, libstdc++6:arm64, libgcc-s1:arm64) as their root: "-L /".
# Not the cross sysroot (-L /usr/aarch64-linux-gnu): its C library is a
# different build from the multiarch one that the dynamic loader also finds
# through /etc/ld.so.cache, and a program mixing the two hangs at its first
# thread creation.
if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
  find_program(VX_QEMU_AARCH64 qemu-aarch64)
  if(VX_QEMU_AARCH64)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${VX_QEMU_AARCH64} -L /)
  endif()
endif()
