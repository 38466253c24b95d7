# Cross-compiling for an armhf board (32-bit ARM with hardware floating point
# and NEON) with Debian's g++-arm-linux-gnueabihf and armhf libraries through
# multiarch (dpkg --add-architecture armhf; the :armhf packages of
# scripts/deps-cross.sh):
#   cmake -S . -B build-armhf -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-arm-linux-gnueabihf.cmake
set(KELO_CROSS_TRIPLE arm-linux-gnueabihf)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_CXX_FLAGS_INIT "-mfpu=neon-vfpv4")
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-debian-cross.cmake)
