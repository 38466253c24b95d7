# Cross-compiling for an arm64 board with Debian's cross compiler
# (g++-aarch64-linux-gnu) and the arm64 libraries installed through
# multiarch (scripts/deps-cross.sh):
#   cmake -S . -B build-arm64 -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-aarch64-linux-gnu.cmake
set(KELO_CROSS_TRIPLE aarch64-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-debian-cross.cmake)
