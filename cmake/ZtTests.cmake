# Test registration shared by every test folder.
#
# A test's labels come from its program and its suite, never from the words of its name:
#   - `slow` (a test that takes more than about 2 s): its suite's name ends in `Slow`. A slow case
#     of a fixture whose other cases are quick goes into a fixture of its own that only adds the
#     suffix (`class ScanSlow : public ScanTest {};`), and a parameterised test whose slow
#     parameters are few gets a second instantiation on such a fixture. The suite of a
#     parameterised test is the fixture's name, after the instantiation's `Name/`.
#   - a group label of its kind where one helps (interruption, soak, window, usbstack, ...): for
#     the whole program, `LABELS`; for the suites of one kind inside a program, `SUITE_LABELS`,
#     which names each suite whole (no pattern). A suite named there that the program does not
#     have shows as a failing test `<prefix>SuiteLabelsNameNoSuite.<suite>`, so that a renamed
#     suite cannot lose its labels unseen.
# The quick subset for everyday work is `ctest -LE slow`. Every quick test has a time-out of
# ZT_QUICK_TEST_TIMEOUT_S, so that a quick test that has grown slow fails instead of quietly
# lengthening every quick run; give it the `Slow` suffix, or make it quick again.
#
# CI runs each slow test once, in one of its three builds, named by a label of its own:
# `ci-normal`, `ci-asan` (AddressSanitizer and UndefinedBehaviorSanitizer: hostile input) or
# `ci-tsan` (ThreadSanitizer: the engine's threads). A program's slow tests get the home of its
# `CI_HOME` (normal when not given); a suite that `SUITE_LABELS` gives ci-asan or ci-tsan has
# that home instead. The quick tests run in every build (source.SlowTestsHaveOneHomeInCi checks
# the homes).
#
# zt_discover_tests(<target> [PREFIX <prefix>] [FILTER <gtest filter>] [TIMEOUT <seconds>]
#                   [NO_PRETTY_VALUES] [ENVIRONMENT <VAR=value>] [LABELS <label>...]
#                   [CI_HOME <normal|asan|tsan>] [RESOURCE_LOCK <name>]
#                   [SUITE_LABELS <suite> <label> [<suite> <label>]...]
#                   [MANY_THREADS <suite>...])
#
# Registers every GoogleTest case of <target> (those FILTER selects, when given) as a CTest test
# named <prefix><Suite>.<Case>, from one listing of the executable. A target split by FILTER
# over several prefixes should take its last part with a negative filter ("-a:b"), so that a new
# case is never left unregistered. TIMEOUT is the slow tests' time-out. MANY_THREADS names the
# suites whose tests keep 32 or 64 device threads busy: each takes ZT_MANY_THREADS_PROCESSORS
# of CTest's slots (PROCESSORS), so that CTest, which runs four tests at once in CI, runs it
# beside nothing else rather than starving its neighbours' time-outs (and being starved by them)
# on a machine of two cores. RESOURCE_LOCK names what the target's tests may not use two at a
# time (CTest runs them one after another). Only one variable may go in ENVIRONMENT: a list there would be split
# among the other properties.
#
# The executable is listed when CTest first runs after it was built (PRE_TEST), not as a step of
# the build: a Qt test program started for its list on a loaded machine may take seconds, and a
# failed listing then fails the build. DISCOVERY_TIMEOUT leaves it a minute.
include(GoogleTest)

set(ZT_TEST_DISCOVERY_TIMEOUT_S 60)
set(ZT_SLOW_TEST_COST 1000)
set(ZT_MANY_THREADS_PROCESSORS 4)
# The longest a quick test may take. The quick ones take well under 2 s each on a quiet machine;
# 20 s leaves room for a two-core machine shared with builds and four tests at once, and still
# catches a test that now waits out device time-outs. A sanitizer slows everything several
# times over, so its builds allow three times as much; so does the Windows build, whose every
# program starts under Wine.
if(ZT_SANITIZE OR WIN32)
  set(ZT_QUICK_TEST_TIMEOUT_S 60)
else()
  set(ZT_QUICK_TEST_TIMEOUT_S 20)
endif()

# The time-out of a quick test that is registered by add_test rather than zt_discover_tests.
function(zt_quick_test name)
  set_tests_properties(${name} PROPERTIES TIMEOUT ${ZT_QUICK_TEST_TIMEOUT_S})
endfunction()

function(zt_discover_tests target)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "NO_PRETTY_VALUES"
                        "PREFIX;FILTER;TIMEOUT;ENVIRONMENT;CI_HOME;RESOURCE_LOCK"
                        "LABELS;SUITE_LABELS;MANY_THREADS")
  if(ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "zt_discover_tests(${target}): unknown arguments ${ARG_UNPARSED_ARGUMENTS}")
  endif()
  list(LENGTH ARG_SUITE_LABELS suiteWords)
  math(EXPR odd "${suiteWords} % 2")
  if(odd)
    message(FATAL_ERROR "zt_discover_tests(${target}): SUITE_LABELS takes pairs of suite and label")
  endif()
  if(NOT DEFINED ARG_CI_HOME)
    set(ARG_CI_HOME normal)
  endif()
  if(NOT ARG_CI_HOME MATCHES "^(normal|asan|tsan)$")
    message(FATAL_ERROR "zt_discover_tests(${target}): CI_HOME names normal, asan or tsan")
  endif()

  set(properties)
  if(DEFINED ARG_ENVIRONMENT)
    list(APPEND properties ENVIRONMENT "${ARG_ENVIRONMENT}")
  endif()
  if(DEFINED ARG_TIMEOUT)
    list(APPEND properties TIMEOUT ${ARG_TIMEOUT})
  endif()
  if(DEFINED ARG_RESOURCE_LOCK)
    list(APPEND properties RESOURCE_LOCK ${ARG_RESOURCE_LOCK})
  endif()
  set(options)
  if(ARG_NO_PRETTY_VALUES)
    list(APPEND options NO_PRETTY_VALUES)
  endif()
  if(DEFINED ARG_FILTER)
    list(APPEND options TEST_FILTER "${ARG_FILTER}")
  endif()
  # One list per call: a target may be registered in parts.
  get_property(part GLOBAL PROPERTY zt_discover_${target})
  if(NOT part)
    set(part 0)
  endif()
  math(EXPR part "${part} + 1")
  set_property(GLOBAL PROPERTY zt_discover_${target} ${part})
  set(listVar "zt_tests_of_${target}_${part}")
  gtest_discover_tests(${target} TEST_PREFIX "${ARG_PREFIX}" ${options}
                       TEST_LIST ${listVar} DISCOVERY_MODE PRE_TEST
                       DISCOVERY_TIMEOUT ${ZT_TEST_DISCOVERY_TIMEOUT_S}
                       PROPERTIES ${properties})

  # The labels go on at CTest time, after the listing above has defined the tests: a script
  # that CTest reads after the one gtest_discover_tests added.
  string(LENGTH "${ARG_PREFIX}" prefixLength)
  set(script "${CMAKE_CURRENT_BINARY_DIR}/${target}_labels_${part}.cmake")
  string(CONCAT text "set(suitesSeen)\n"
           "foreach(test IN LISTS ${listVar})\n"
           "  set(labels ${ARG_LABELS})\n"
           # <prefix><Instantiation/><Suite>.<Case><...>: the suite, without the instantiation.
           "  string(SUBSTRING \"\${test}\" ${prefixLength} -1 name)\n"
           "  string(REGEX REPLACE \"\\\\..*\" \"\" suite \"\${name}\")\n"
           "  string(REGEX REPLACE \"^.*/\" \"\" suite \"\${suite}\")\n"
           "  list(APPEND suitesSeen \${suite})\n"
           "  if(suite MATCHES \"Slow$\")\n"
           "    list(APPEND labels slow)\n  endif()\n")
  set(i 0)
  set(namedSuites)
  while(i LESS suiteWords)
    math(EXPR next "${i} + 1")
    list(GET ARG_SUITE_LABELS ${i} suite)
    list(GET ARG_SUITE_LABELS ${next} label)
    list(APPEND namedSuites ${suite})
    string(APPEND text "  if(suite STREQUAL \"${suite}\")\n"
                       "    list(APPEND labels ${label})\n  endif()\n")
    math(EXPR i "${i} + 2")
  endwhile()
  list(REMOVE_DUPLICATES namedSuites)
  if(ARG_MANY_THREADS)
    # list(FIND): CTest reads these scripts under old policies, without if(IN_LIST).
    string(APPEND text "  list(FIND manyThreads \"\${suite}\" manyAt)\n"
                       "  if(manyAt GREATER -1)\n"
                       "    set_tests_properties(\"\${test}\" PROPERTIES"
                       " PROCESSORS ${ZT_MANY_THREADS_PROCESSORS})\n  endif()\n")
  endif()
  # A slow test starts before the quick ones (CTest runs higher costs first while it has no
  # times of its own yet), so that it does not start last and hold up the end of a parallel run.
  # A quick test has the quick time-out.
  string(APPEND text "  list(FIND labels slow slowAt)\n"
                     "  if(slowAt GREATER -1)\n"
                     "    set_tests_properties(\"\${test}\" PROPERTIES COST ${ZT_SLOW_TEST_COST})\n"
                     "    if(NOT labels MATCHES \"(^|;)ci-(asan|tsan)(;|$)\")\n"
                     "      list(APPEND labels ci-${ARG_CI_HOME})\n    endif()\n"
                     "  else()\n"
                     "    set_tests_properties(\"\${test}\" PROPERTIES"
                     " TIMEOUT ${ZT_QUICK_TEST_TIMEOUT_S})\n"
                     "  endif()\n"
                     "  if(labels)\n"
                     "    set_tests_properties(\"\${test}\" PROPERTIES LABELS \"\${labels}\")\n"
                     "  endif()\nendforeach()\n")
  string(PREPEND text "set(manyThreads ${ARG_MANY_THREADS})\n")
  # A suite that SUITE_LABELS names but the listing lacks (renamed, or moved to another part).
  foreach(suite IN LISTS namedSuites)
    string(APPEND text "list(FIND suitesSeen \"${suite}\" seenAt)\n"
                       "if(seenAt EQUAL -1)\n"
                       "  add_test(\"${ARG_PREFIX}SuiteLabelsNameNoSuite.${suite}\""
                       " \"${CMAKE_COMMAND}\" -E false)\n"
                       "endif()\n")
  endforeach()
  file(WRITE "${script}" "${text}")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${script}")
endfunction()
