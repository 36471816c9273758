# Builds for 64-bit ARM Linux with Debian's cross compiler
# (g++-aarch64-linux-gnu), and runs what it builds, the link checks and the
# tests, under qemu-user. -L gives qemu the target's dynamic loader and
# libraries. GoogleTest for the target is Debian's libgtest-dev:arm64.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
# Where Debian's multiarch packages for arm64 put their libraries and CMake files.
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64 -L /usr/aarch64-linux-gnu)
