# Test registration shared by every test folder.
#
# Labels follow one scheme: a test that takes more than about 2 s carries the label `slow`, and
# a group label of its kind where one helps (interruption, soak, bench, window, ...). The quick
# subset for everyday work is `ctest -LE slow`.
#
# CI runs each slow test once, in one of its three builds, named by a label of its own:
# `ci-normal` (the default), `ci-asan` (AddressSanitizer and UndefinedBehaviorSanitizer: hostile
# input) or `ci-tsan` (ThreadSanitizer: the engine's threads). The quick tests run in every build.
#
# zt_discover_tests(<target> [PREFIX <prefix>] [FILTER <gtest filter>] [TIMEOUT <seconds>]
#                   [NO_PRETTY_VALUES] [ENVIRONMENT <VAR=value>] [LABELS <label>...]
#                   [SLOW <regex>] [MANY_THREADS <regex>]
#                   [GROUPS <label> <regex> [<label> <regex>]...]
#                   [CI_UNDER <asan|tsan> <regex> [<asan|tsan> <regex>]...])
#
# Registers every GoogleTest case of <target> (those FILTER selects, when given) as a CTest test
# named <prefix><Suite>.<Case>, from one listing of the executable. A target split by FILTER
# over several prefixes should take its last part with a negative filter ("-a:b"), so that a new
# case is never left unregistered. LABELS go on every test of the target; SLOW and GROUPS match
# the full test name (prefix included) and add `slow` or the group's label to the tests that
# match. CI_UNDER gives the slow tests that match its regex the home `ci-asan` or `ci-tsan`;
# every other slow test gets `ci-normal` (source.SlowTestsHaveOneHomeInCi checks the homes).
# MANY_THREADS names the tests that keep 32 or 64 device threads busy: each takes
# ZT_MANY_THREADS_PROCESSORS of CTest's slots (PROCESSORS), so that CTest, which runs four tests
# at once in CI, runs it beside nothing else rather than starving its neighbours' time-outs (and
# being starved by them) on a machine of two cores. Only
# one variable may go in ENVIRONMENT: a list there would be split among the other properties.
#
# The executable is listed when CTest first runs after it was built (PRE_TEST), not as a step of
# the build: a Qt test program started for its list on a loaded machine may take seconds, and a
# failed listing then fails the build. DISCOVERY_TIMEOUT leaves it a minute.
include(GoogleTest)

set(ZT_TEST_DISCOVERY_TIMEOUT_S 60)
set(ZT_SLOW_TEST_COST 1000)
set(ZT_MANY_THREADS_PROCESSORS 4)

function(zt_discover_tests target)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "NO_PRETTY_VALUES" "PREFIX;FILTER;TIMEOUT;ENVIRONMENT;SLOW;MANY_THREADS"
                        "LABELS;GROUPS;CI_UNDER")
  if(ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "zt_discover_tests(${target}): unknown arguments ${ARG_UNPARSED_ARGUMENTS}")
  endif()
  list(LENGTH ARG_GROUPS groupWords)
  math(EXPR odd "${groupWords} % 2")
  if(odd)
    message(FATAL_ERROR "zt_discover_tests(${target}): GROUPS takes pairs of label and regex")
  endif()
  list(LENGTH ARG_CI_UNDER homeWords)
  math(EXPR odd "${homeWords} % 2")
  if(odd)
    message(FATAL_ERROR "zt_discover_tests(${target}): CI_UNDER takes pairs of build and regex")
  endif()

  set(properties)
  if(DEFINED ARG_ENVIRONMENT)
    list(APPEND properties ENVIRONMENT "${ARG_ENVIRONMENT}")
  endif()
  if(DEFINED ARG_TIMEOUT)
    list(APPEND properties TIMEOUT ${ARG_TIMEOUT})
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
  set(script "${CMAKE_CURRENT_BINARY_DIR}/${target}_labels_${part}.cmake")
  set(text "foreach(test IN LISTS ${listVar})\n  set(labels ${ARG_LABELS})\n")
  if(DEFINED ARG_SLOW)
    string(APPEND text "  if(test MATCHES [==[${ARG_SLOW}]==])\n"
                       "    list(APPEND labels slow)\n  endif()\n")
  endif()
  if(DEFINED ARG_MANY_THREADS)
    string(APPEND text "  if(test MATCHES [==[${ARG_MANY_THREADS}]==])\n"
                       "    set_tests_properties(\"\${test}\" PROPERTIES"
                       " PROCESSORS ${ZT_MANY_THREADS_PROCESSORS})\n  endif()\n")
  endif()
  set(i 0)
  while(i LESS groupWords)
    math(EXPR next "${i} + 1")
    list(GET ARG_GROUPS ${i} label)
    list(GET ARG_GROUPS ${next} regex)
    string(APPEND text "  if(test MATCHES [==[${regex}]==])\n"
                       "    list(APPEND labels ${label})\n  endif()\n")
    math(EXPR i "${i} + 2")
  endwhile()
  # A slow test starts before the quick ones (CTest runs higher costs first while it has no
  # times of its own yet), so that it does not start last and hold up the end of a parallel run.
  # Its home in CI is the first CI_UNDER regex it matches, or the normal build.
  string(APPEND text "  list(FIND labels slow slowAt)\n"
                     "  if(slowAt GREATER -1)\n"
                     "    set_tests_properties(\"\${test}\" PROPERTIES COST ${ZT_SLOW_TEST_COST})\n"
                     "    set(home ci-normal)\n")
  math(EXPR i "${homeWords} - 2")
  while(i GREATER -1)
    math(EXPR next "${i} + 1")
    list(GET ARG_CI_UNDER ${i} build)
    list(GET ARG_CI_UNDER ${next} regex)
    if(NOT build MATCHES "^(asan|tsan)$")
      message(FATAL_ERROR "zt_discover_tests(${target}): CI_UNDER names asan or tsan, not ${build}")
    endif()
    string(APPEND text "    if(test MATCHES [==[${regex}]==])\n"
                       "      set(home ci-${build})\n    endif()\n")
    math(EXPR i "${i} - 2")
  endwhile()
  string(APPEND text "    list(APPEND labels \${home})\n  endif()\n"
                     "  if(labels)\n"
                     "    set_tests_properties(\"\${test}\" PROPERTIES LABELS \"\${labels}\")\n"
                     "  endif()\nendforeach()\n")
  file(WRITE "${script}" "${text}")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${script}")
endfunction()
