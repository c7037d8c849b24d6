# Every dependency is a Debian package installed by scripts/setup.
# A cross build runs the host's moc and rcc (the same Qt release): Qt's package
# file defines its tools only where they are not defined yet.
if(CMAKE_CROSSCOMPILING AND ZEL_HOST_QT_BINDIR)
  foreach(_tool moc rcc)
    add_executable(Qt5::${_tool} IMPORTED)
    set_target_properties(Qt5::${_tool} PROPERTIES IMPORTED_LOCATION ${ZEL_HOST_QT_BINDIR}/${_tool})
  endforeach()
endif()
# The board's sysroot lies in its build tree, where CMake's compiler detection sees it by a
# relative path and does not take its include folders for the compiler's own; it then names
# them with -isystem ahead of the cross toolchain's C library, whose headers may be of another
# Debian update than the sysroot's, and the two halves of one C library's headers do not match.
if(CMAKE_CROSSCOMPILING AND CMAKE_SYSROOT)
  foreach(_lang C CXX)
    list(APPEND CMAKE_${_lang}_IMPLICIT_INCLUDE_DIRECTORIES
      "${CMAKE_SYSROOT}/usr/include/${CMAKE_LIBRARY_ARCHITECTURE}" "${CMAKE_SYSROOT}/usr/include")
  endforeach()
endif()
find_package(Qt5 5.11 REQUIRED COMPONENTS Core Network Gui Concurrent Test)
set(CMAKE_AUTOMOC ON)
set(CMAKE_AUTORCC ON)

find_package(PkgConfig REQUIRED)
pkg_check_modules(JANSSON REQUIRED IMPORTED_TARGET jansson)
pkg_check_modules(LOG4CXX REQUIRED IMPORTED_TARGET liblog4cxx)
find_package(Boost 1.67 REQUIRED)

# Debian's light OpenCV packages (core, imgproc, imgcodecs) ship headers and
# libraries but no CMake package file; that one comes only with the full
# libopencv-dev, so find the three modules by hand.
find_path(OPENCV_INCLUDE_DIR opencv2/core.hpp PATH_SUFFIXES opencv4 REQUIRED)
foreach(_mod core imgproc imgcodecs)
  find_library(OPENCV_${_mod}_LIBRARY opencv_${_mod} REQUIRED)
  if(NOT TARGET OpenCV::${_mod})
    add_library(OpenCV::${_mod} UNKNOWN IMPORTED)
    set_target_properties(OpenCV::${_mod} PROPERTIES
      IMPORTED_LOCATION ${OPENCV_${_mod}_LIBRARY}
      INTERFACE_INCLUDE_DIRECTORIES ${OPENCV_INCLUDE_DIR})
  endif()
endforeach()

find_package(Threads REQUIRED)
if(ZEL_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
if(ZEL_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()

# ThreadSanitizer build: the Qt synchronisation our code uses is annotated for TSan
# (cmake/sanitizers/ZelTsan.cmake); every target links the annotations.
if(ZEL_SANITIZE_THREAD)
  include(${CMAKE_CURRENT_LIST_DIR}/sanitizers/ZelTsan.cmake)
endif()
