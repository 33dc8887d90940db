// The program's arguments on Windows. argv holds them in the ANSI code page, which cannot carry
// every folder name; the wide command line can. Windows only.
#pragma once

#include <string>
#include <vector>

namespace cv {

// The arguments (without the program name) as UTF-8; none when the command line cannot be split.
std::vector<std::string> wideCommandLineArguments();

}  // namespace cv
