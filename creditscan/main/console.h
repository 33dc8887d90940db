// The probe's own small platform layer: its arguments as UTF-8 and byte-exact standard output.
#pragma once

#include <string>
#include <vector>

namespace cs::probe {

// The program's arguments (without the program name), UTF-8.
std::vector<std::string> commandLineArguments(int argc, char** argv);
// Standard output and error carry bytes unchanged (no line-end translation).
void binaryStandardStreams();

}  // namespace cs::probe
