# What the Debian cross toolchain files share; KELO_CROSS_TRIPLE names the target.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${KELO_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${KELO_CROSS_TRIPLE}-g++)
# Libraries and headers of the target come from its multiarch folders.
set(CMAKE_LIBRARY_ARCHITECTURE ${KELO_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH /usr/${KELO_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${KELO_CROSS_TRIPLE}/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
# Test programs of the target run under qemu-user when it is installed.
#
# The loader and the C library must come from one and the same glibc build:
# they share private structures whose layout differs between builds. With
# "-L /usr/<triple>" qemu takes the loader from the cross compiler's folder
# (libc6-<arch>-cross), but that loader still finds the multiarch libc.so.6
# (libc6:<arch>, another Debian revision) through /etc/ld.so.cache; the first
# pthread_create then walks a stack list whose head is not where the loader
# put it, and spins for ever without a system call. So: the target's own
# loader and libraries from multiarch when they are there, else the cross
# folder's loader with its own libraries and nothing else.
find_program(KELO_QEMU qemu-${CMAKE_SYSTEM_PROCESSOR} qemu-${CMAKE_SYSTEM_PROCESSOR}-static)
if(KELO_QEMU)
  if(EXISTS /usr/lib/${KELO_CROSS_TRIPLE}/libc.so.6)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${KELO_QEMU})
  else()
    set(CMAKE_CROSSCOMPILING_EMULATOR ${KELO_QEMU} -L /usr/${KELO_CROSS_TRIPLE}
        -E LD_LIBRARY_PATH=/usr/${KELO_CROSS_TRIPLE}/lib)
  endif()
endif()
