# Cross build for IBM Z Linux (Debian's s390x), a big-endian system: a
# header field read or written in the machine's own byte order shows
# here.  Built with g++-s390x-linux-gnu; runs here under qemu-s390x-static.
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(KESTRAN_CROSS_TRIPLE s390x-linux-gnu)
set(KESTRAN_QEMU_NAME qemu-s390x-static)
set(KESTRAN_DEBIAN_ARCH s390x)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
