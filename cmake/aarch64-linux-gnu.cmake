# Cross build for 64-bit ARM (a Raspberry Pi 4 or 5 on Debian 12 or Raspberry Pi OS, 64-bit):
# Debian's cross compiler and Debian's arm64 libraries, installed beside the native ones by
# multiarch (scripts/deps --arch arm64). Nothing comes from outside Debian.
#
#   cmake -S . -B build-arm64 -G Ninja --toolchain cmake/aarch64-linux-gnu.cmake
#
# Programs the build runs (gtest's test discovery, the icon drawing) and the tests run under
# qemu's user mode. Host programs the build calls by name (protoc and gRPC's plugin, moc, pkg-config)
# stay the machine's own.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

# Libraries, headers and CMake packages only from the arm64 side (multiarch puts them under
# /usr/lib/aarch64-linux-gnu, found through the library architecture); programs only from the
# host.
set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu /)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config reads the arm64 .pc files and the architecture-free ones, never the host's.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/qemu-aarch64-static)
