# ThreadSanitizer build: the Qt synchronisation our code relies on is annotated for TSan
# (TsanQtLocks.cpp beside this file); every target links the annotations, and each Qt
# function it wraps is redirected to them at link time (ld --wrap): the wrapped names are
# read from that file, each __wrap_<symbol> there.
set(_zel_tsan_source ${CMAKE_CURRENT_LIST_DIR}/TsanQtLocks.cpp)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_zel_tsan_source})
file(STRINGS ${_zel_tsan_source} _zel_tsan_lines REGEX "__wrap_[A-Za-z0-9_]+\\(")
set(_zel_tsan_wrapped "")
foreach(_line ${_zel_tsan_lines})
  string(REGEX MATCH "__wrap_[A-Za-z0-9_]+" _sym "${_line}")
  string(REGEX REPLACE "^__wrap_" "" _sym "${_sym}")
  list(APPEND _zel_tsan_wrapped ${_sym})
endforeach()
list(REMOVE_DUPLICATES _zel_tsan_wrapped)
foreach(_sym ${_zel_tsan_wrapped})
  add_link_options(-Wl,--wrap=${_sym})
endforeach()
add_library(zel_tsan_qt SHARED ${_zel_tsan_source})
# OpenCV too: the annotations run its loops on the calling thread.
target_link_libraries(zel_tsan_qt PRIVATE Qt5::Core OpenCV::core)
link_libraries(zel_tsan_qt)
