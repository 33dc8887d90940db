/*
 * Passes on the arguments after the program name and leaves the standard streams as they are.
 */
#include "creditscan/main/console.h"

namespace cs::probe {

std::vector<std::string> commandLineArguments(int argc, char** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    return args;
}

void binaryStandardStreams() {}

}  // namespace cs::probe
