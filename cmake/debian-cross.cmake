# What the cross builds for other Linux architectures share: Debian's cross
# compiler for KESTRAN_CROSS_TRIPLE (g++-<triple>), its libraries in
# /usr/<triple>, and qemu-user (qemu-user-static) to run what it builds
# here.  A toolchain file of its own names each architecture and includes
# this one.  No binfmt registration is needed: the tests start the
# emulator themselves (CMAKE_CROSSCOMPILING_EMULATOR, and the wrappers
# the end-to-end tests run).
set(CMAKE_SYSTEM_NAME Linux)

set(CMAKE_C_COMPILER ${KESTRAN_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${KESTRAN_CROSS_TRIPLE}-g++)

set(KESTRAN_CROSS_ROOT /usr/${KESTRAN_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH ${KESTRAN_CROSS_ROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The emulator, told where the architecture's own libraries and loader
# are (-L: a file the program opens is looked for there first).
find_program(KESTRAN_QEMU ${KESTRAN_QEMU_NAME})
if(KESTRAN_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${KESTRAN_QEMU} -L ${KESTRAN_CROSS_ROOT})
endif()
