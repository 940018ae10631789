/*
 * Copies each argv entry's bytes unchanged, program name first.
 */
#include "CommandLine.h"

namespace platform {

std::vector<std::string> ProgramArguments(int argc, char* argv[]) {
  return std::vector<std::string>(argv, argv + argc);
}

}  // namespace platform
