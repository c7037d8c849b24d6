# Every dependency is a Debian package installed by scripts/setup.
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
