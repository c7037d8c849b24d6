# zel_add_gtest(NAME SOURCES ... LIBS ... [QT])
#   QT: link the test main that starts a QCoreApplication on a fresh temporary
#       installation root (ZEL_ROOT) for every test process; without it the
#       plain GoogleTest main is used (for the C-style libraries).
#   OWNMAIN: the sources bring their own main (the test support library is
#       still linked for the temporary root).
# Each test case is registered with CTest on its own, so every case runs in a
# process of its own: singletons and the installation root start fresh.
function(zel_add_gtest name)
  cmake_parse_arguments(T "QT;OWNMAIN" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  if(T_OWNMAIN)
    target_link_libraries(${name} PRIVATE ${T_LIBS} zel_testsupport_root GTest::gmock GTest::gtest)
  elseif(T_QT)
    target_link_libraries(${name} PRIVATE ${T_LIBS} zel_testsupport GTest::gmock GTest::gtest)
  else()
    target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest GTest::gtest_main)
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "ZEL_PLATFORM=sim" TIMEOUT 120)
endfunction()
