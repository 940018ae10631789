# Fails unless every slow test of the build has exactly one home in CI (`ci-normal`, `ci-asan` or
# `ci-tsan`, cmake/ZtTests.cmake) and no quick test has one. .ci/run leaves out the other homes in
# each of its three builds: a slow test with two homes would run twice, one with none would run in
# every build, and a quick test with a home would be left out of the other two.
# Run as: cmake -DCTEST=... -DBUILD_DIR=... -P CiHomesCheck.cmake
cmake_minimum_required(VERSION 3.20)

# The names of the tests whose labels match `labelRegex`.
function(tests_labelled labelRegex outVar)
  execute_process(COMMAND ${CTEST} --test-dir ${BUILD_DIR} -N -L "${labelRegex}"
                  OUTPUT_VARIABLE listing RESULT_VARIABLE status ERROR_QUIET)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "ctest could not list the tests labelled ${labelRegex}")
  endif()
  string(REGEX MATCHALL "Test +#[0-9]+: [^\n]+" lines "${listing}")
  set(names)
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^Test +#[0-9]+: " "" name "${line}")
    list(APPEND names "${name}")
  endforeach()
  set(${outVar} "${names}" PARENT_SCOPE)
endfunction()

tests_labelled("^slow$" slow)
list(LENGTH slow slowCount)
if(slowCount EQUAL 0)
  message(FATAL_ERROR "no test of ${BUILD_DIR} is labelled slow: the listing is not what it was")
endif()

set(faults)
set(homed)
foreach(home normal asan tsan)
  tests_labelled("^ci-${home}$" inHome)
  foreach(name IN LISTS inHome)
    if(NOT name IN_LIST slow)
      list(APPEND faults "${name} is quick but has the home ci-${home}")
    endif()
    if(name IN_LIST homed)
      list(APPEND faults "${name} has more than one home in CI")
    endif()
    list(APPEND homed "${name}")
  endforeach()
endforeach()
foreach(name IN LISTS slow)
  if(NOT name IN_LIST homed)
    list(APPEND faults "${name} is slow but has no home in CI")
  endif()
endforeach()

if(faults)
  list(JOIN faults "\n  " text)
  message(FATAL_ERROR "Tests whose home in CI is wrong:\n  ${text}")
endif()
message(STATUS "${slowCount} slow tests, each with one home in CI")
