# The board: ARMv7 with NEON, hard float, built with Debian's cross toolchain
# (crossbuild-essential-armhf) against an armhf sysroot that scripts/board-build
# makes. ZEL_SYSROOT names it; the suites run under qemu-arm-static.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabihf)

if(NOT ZEL_SYSROOT)
  set(ZEL_SYSROOT "$ENV{ZEL_SYSROOT}")
endif()
if(NOT ZEL_SYSROOT OR NOT EXISTS "${ZEL_SYSROOT}/usr/include")
  message(FATAL_ERROR "ZEL_SYSROOT must name the armhf sysroot (scripts/board-build makes it)")
endif()
# try_compile projects see the same sysroot.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ZEL_SYSROOT)

set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
set(CMAKE_SYSROOT "${ZEL_SYSROOT}")
# -Wno-psabi: GCC notes that passing some structures changed in GCC 7.1; every
# object of the firmware is built by this one compiler, so the note says nothing.
set(CMAKE_C_FLAGS_INIT "-march=armv7-a -mfpu=neon -mfloat-abi=hard -Wno-psabi")
set(CMAKE_CXX_FLAGS_INIT "-march=armv7-a -mfpu=neon -mfloat-abi=hard -Wno-psabi")

set(CMAKE_FIND_ROOT_PATH "${ZEL_SYSROOT}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(ENV{PKG_CONFIG_SYSROOT_DIR} "${ZEL_SYSROOT}")
set(ENV{PKG_CONFIG_LIBDIR} "${ZEL_SYSROOT}/usr/lib/arm-linux-gnueabihf/pkgconfig:${ZEL_SYSROOT}/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

# Test programs (and gtest's discovery) run under user-mode emulation.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm-static -L "${ZEL_SYSROOT}")

# Qt's code generators are the host's own (the same Qt release as the sysroot's).
set(ZEL_HOST_QT_BINDIR /usr/lib/qt5/bin)
