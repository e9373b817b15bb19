# Cross build for 64-bit ARM Linux (Debian's arm64: Raspberry Pi OS
# 64-bit, most ARM servers) with g++-aarch64-linux-gnu; what it builds runs
# here under qemu-aarch64-static.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(KESTRAN_CROSS_TRIPLE aarch64-linux-gnu)
set(KESTRAN_QEMU_NAME qemu-aarch64-static)
set(KESTRAN_DEBIAN_ARCH arm64)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
