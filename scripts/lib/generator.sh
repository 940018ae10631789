# Sourced by the build scripts. cmake_generator DIR prints the generator option for a new build
# directory: Ninja when it is installed (it starts the next compile the moment one ends and
# keeps a log of each step's time in DIR/.ninja_log). A directory already configured keeps the
# generator it has, since CMake refuses to change it.
cmake_generator() {
  if [ ! -e "$1/CMakeCache.txt" ] && command -v ninja >/dev/null 2>&1; then
    echo "-G Ninja"
  fi
}
