# Sourced by scripts/sanitize and scripts/fuzz: configures the one build that both use, the whole
# program, its tests and the fuzz targets with AddressSanitizer and UndefinedBehaviorSanitizer.
#
# The compiler is clang: it builds the instrumented tree in about half the time g++ takes, and
# libFuzzer comes with it, so one build serves the sanitized tests and the fuzz targets.
# SANITIZE_CC/SANITIZE_CXX choose another (gcc, g++); the fuzz targets then are not built.
#
# ZT_UNITY_BUILD=ON makes it a unity build (CMake compiles batches of sources as one); OFF, the
# default, compiles each source alone.
#
# asan_configure DIR: configures DIR (default SANITIZE_BUILD_DIR or build-asan), sets ASAN_BUILD
# to it and ASAN_FUZZERS to ON or OFF.
asan_configure() {
  ASAN_BUILD="${1:-${SANITIZE_BUILD_DIR:-build-asan}}"
  local cc="${SANITIZE_CC:-clang}" cxx="${SANITIZE_CXX:-clang++}"
  if ! command -v "$cxx" >/dev/null 2>&1; then
    echo "sanitize: $cxx is not installed; the instrumented build uses gcc and g++" >&2
    cc=gcc
    cxx=g++
  fi
  # Line tables are all that a report's stack needs, and much less to write and link than full
  # debug information.
  ASAN_FUZZERS=OFF
  local debug="-g1"
  case "$cxx" in
    *clang++*)
      ASAN_FUZZERS=ON
      debug="-gline-tables-only"
      ;;
  esac
  # -O1 keeps the instrumented build quick to compile and still fast enough to run the suite.
  . scripts/lib/generator.sh
  CC="$cc" CXX="$cxx" cmake -S . -B "$ASAN_BUILD" $(cmake_generator "$ASAN_BUILD") \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 $debug" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 $debug" \
    -DZT_BUILD_APP=ON -DZT_BUILD_TESTS=ON -DZT_BUILD_FUZZERS="$ASAN_FUZZERS" \
    -DZT_SANITIZE=address,undefined -DCMAKE_UNITY_BUILD="${ZT_UNITY_BUILD:-OFF}"
}
