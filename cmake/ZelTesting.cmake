# zel_add_gtest(NAME SOURCES ... LIBS ... [QT] [OWNMAIN] [LABELS label ... [LABEL_SUITES suite ...]]
#               [WILL_FAIL_SUITES suite ... [MISPLANTED_SUITES suite ...]])
#   NAME: test_<the folder under tests/, "/" as "_"> or that and "_<suite>" (tests/identity's
#       cipher suite is test_identity_cipher); any other name stops the configure.
#   QT: link the test main that starts a QCoreApplication on a fresh temporary
#       installation root (ZEL_ROOT) for every test process; without it the
#       plain GoogleTest main is used (for the C-style libraries).
#   OWNMAIN: the sources bring their own main (the test support library is
#       still linked for the temporary root).
#   LABELS: CTest labels of the cases, given to CTest as one label joined by
#       commas (ctest -L and -LE find each in it) ("threaded": the suites that run threads,
#       which scripts/test --tsan selects by that label; "long": whole-road suites
#       that get 360 s in place of 120 s, for the sanitized builds, and start first).
#   LABEL_SUITES: only the cases of these GoogleTest suites get the labels, when
#       an executable holds threaded and plain suites.
#   WILL_FAIL_SUITES: the cases of these suites plant a race that ThreadSanitizer must
#       report: each passes only when the process's first report is on the value the
#       case planted, which the program says as the report is made ("ThreadSanitizer
#       reported the planted value", tests/tsan), and that report ended the process
#       before the case's end (halt_on_error; GoogleTest's line for the case's end must
#       not appear; a crash by a signal fails it). Any other report fails it. Their
#       report goes to their output, not to the run's report files, which must stay
#       empty.
#   MISPLANTED_SUITES: the check of that check: the cases of these suites plant a value
#       and race first on another one; each passes only when the program says the first
#       report is not on the planted value, and the report ended the process.
# ZEL_TEST_DIRECTORY_LABELS, set in a tests folder, labels every suite of it
# ("process": the suites that start a process, the firmware or a tool, which
# the board's suites under user-mode emulation cannot).
# Each test case is registered with CTest on its own, so every case runs in a
# process of its own: singletons and the installation root start fresh.
# Run by hand, a program asked for several cases, or for one repeated, does the
# same (tests/support/CaseProcesses), each child within the case's CTest timeout.
# Every test main reports and ends through tests/support/SkipReport: CTest
# counts a case as skipped by GoogleTest's "[  SKIPPED ]" line, and a case
# prints it only when GTEST_SKIP() gave its reason; a case of a suite whose
# set-up threw prints as failed, and its run fails.
function(zel_add_gtest name)
  cmake_parse_arguments(T "QT;OWNMAIN" "" "SOURCES;LIBS;LABELS;LABEL_SUITES;WILL_FAIL_SUITES;MISPLANTED_SUITES" ${ARGN})
  # A suite program is named from its folder under tests/: test_<folder, "/" as "_">[_<suite>].
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR}/tests ${CMAKE_CURRENT_SOURCE_DIR})
  string(REPLACE "/" "_" folder "${folder}")
  if(NOT name MATCHES "^test_${folder}(_[a-z0-9_]+)?$")
    message(FATAL_ERROR "tests/${folder}: the suite program ${name} is not named test_${folder} or test_${folder}_<suite>")
  endif()
  if(ZEL_TEST_DIRECTORY_LABELS)
    if(T_LABEL_SUITES)
      message(FATAL_ERROR "${name}: LABEL_SUITES and folder labels together are not supported")
    endif()
    list(APPEND T_LABELS ${ZEL_TEST_DIRECTORY_LABELS})
  endif()
  add_executable(${name} ${T_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  if(T_OWNMAIN)
    target_link_libraries(${name} PRIVATE ${T_LIBS} zel_testsupport_root GTest::gmock GTest::gtest)
  elseif(T_QT)
    target_link_libraries(${name} PRIVATE ${T_LIBS} zel_testsupport GTest::gmock GTest::gtest)
  else()
    target_link_libraries(${name} PRIVATE ${T_LIBS} zel_testsupport_plainmain GTest::gmock GTest::gtest)
  endif()
  if("threaded" IN_LIST T_LABELS)
    set_property(GLOBAL APPEND PROPERTY ZEL_THREADED_SUITES ${name})
  endif()
  set(timeout 120)
  if("long" IN_LIST T_LABELS)
    set(timeout 360)
  endif()
  # The board's build runs its suites under user-mode emulation, several times slower.
  # So does ThreadSanitizer's build.
  if(CMAKE_CROSSCOMPILING OR ZEL_SANITIZE_THREAD)
    math(EXPR timeout "${timeout} * 4")
  endif()
  set(properties ENVIRONMENT "ZEL_PLATFORM=sim" TIMEOUT ${timeout})
  # The long cases start first: a clean clone has no CTest timings yet, and one of
  # them started last ran alone for a stage's last minutes.
  if("long" IN_LIST T_LABELS)
    list(APPEND properties COST 1000)
  endif()
  # The same limit for each case the program runs as a child of itself when run
  # by hand (tests/support/CaseProcesses), set before its main.
  set(limit_source ${CMAKE_CURRENT_BINARY_DIR}/${name}_case_timeout.cpp)
  file(CONFIGURE OUTPUT ${limit_source} CONTENT
    "#include \"support/CaseProcesses.h\"\n[[maybe_unused]] static const bool g_CaseTimeoutSet = CaseProcesses::SetCaseTimeout(${timeout});\n")
  target_sources(${name} PRIVATE ${limit_source})
  # The discovery passes its properties on a command line, where a list loses its
  # escaped semicolons and each label after the first would be dropped: the labels
  # are one, joined by commas, which ctest -L and -LE match as a regular expression.
  list(JOIN T_LABELS "," labels)
  if(T_WILL_FAIL_SUITES)
    if(T_LABEL_SUITES)
      message(FATAL_ERROR "${name}: LABEL_SUITES and WILL_FAIL_SUITES together are not supported")
    endif()
    list(TRANSFORM T_WILL_FAIL_SUITES APPEND ".*")
    list(JOIN T_WILL_FAIL_SUITES ":" suites)
    if(labels)
      list(APPEND properties LABELS "${labels}")
    endif()
    set(halting ENVIRONMENT_MODIFICATION "TSAN_OPTIONS=path_list_append:halt_on_error=1:log_path=stderr")
    gtest_discover_tests(${name} TEST_FILTER "${suites}"
      DISCOVERY_TIMEOUT 60 PROPERTIES ${properties} ${halting}
      PASS_REGULAR_EXPRESSION "ThreadSanitizer reported the planted value "
      FAIL_REGULAR_EXPRESSION " (OK|FAILED|SKIPPED) +. ")
    if(T_MISPLANTED_SUITES)
      list(TRANSFORM T_MISPLANTED_SUITES APPEND ".*")
      list(JOIN T_MISPLANTED_SUITES ":" misplanted)
      gtest_discover_tests(${name} TEST_FILTER "${misplanted}"
        DISCOVERY_TIMEOUT 60 PROPERTIES ${properties} ${halting}
        PASS_REGULAR_EXPRESSION "ThreadSanitizer's first report is not on the planted value "
        FAIL_REGULAR_EXPRESSION " (OK|FAILED|SKIPPED) +. |reported the planted value ")
      string(APPEND suites ":${misplanted}")
    endif()
    gtest_discover_tests(${name} TEST_FILTER "-${suites}"
      DISCOVERY_TIMEOUT 60 PROPERTIES ${properties})
  elseif(T_LABELS AND T_LABEL_SUITES)
    list(TRANSFORM T_LABEL_SUITES APPEND ".*")
    list(JOIN T_LABEL_SUITES ":" suites)
    gtest_discover_tests(${name} TEST_FILTER "${suites}"
      DISCOVERY_TIMEOUT 60 PROPERTIES ${properties} LABELS "${labels}")
    gtest_discover_tests(${name} TEST_FILTER "-${suites}"
      DISCOVERY_TIMEOUT 60 PROPERTIES ${properties})
  elseif(T_LABELS)
    gtest_discover_tests(${name}
      DISCOVERY_TIMEOUT 60 PROPERTIES ${properties} LABELS "${labels}")
  else()
    gtest_discover_tests(${name}
      DISCOVERY_TIMEOUT 60 PROPERTIES ${properties})
  endif()
endfunction()

# The target zel_threaded_suites: the suite programs labelled "threaded" and every
# target that is no suite program (the firmware, the tools, the helpers the suites
# start), what scripts/test --tsan runs; the other suites are not built for it.
function(zel_collect_targets dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub ${subdirs})
    zel_collect_targets(${sub} more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

function(zel_add_threaded_suites_target)
  zel_collect_targets(${PROJECT_SOURCE_DIR} all)
  get_property(threaded GLOBAL PROPERTY ZEL_THREADED_SUITES)
  set(wanted ${threaded})
  foreach(target ${all})
    get_target_property(type ${target} TYPE)
    if(NOT target MATCHES "^test_" AND NOT type STREQUAL "UTILITY" AND NOT type STREQUAL "INTERFACE_LIBRARY")
      list(APPEND wanted ${target})
    endif()
  endforeach()
  add_custom_target(zel_threaded_suites)
  add_dependencies(zel_threaded_suites ${wanted})
endfunction()
