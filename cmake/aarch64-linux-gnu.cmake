# Cross build for arm64 (a Raspberry Pi 3, 4 or 5 with a 64-bit system) with Debian's cross
# compiler (crossbuild-essential-arm64) and the arm64 libraries installed through multiarch
# (dpkg --add-architecture arm64; apt-get install libncurses-dev:arm64 libcairo2-dev:arm64).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
# Multiarch: the arm64 libraries and their .pc files live in the host's own tree.
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig)
# Programs the build runs (none now) would need qemu-aarch64.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64 -L /usr/aarch64-linux-gnu)
