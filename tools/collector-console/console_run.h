// The window's Start sequence without the window: state folder, single-instance lock, start
// checks, folder settings, saved connection, then the worker until a stop is asked for.
#pragma once

#include <optional>
#include <string>

#include "tools/collector-console/console_options.h"

namespace cv::console {

// Runs one console session and gives the exit status. `key` is the member key (it is wiped);
// `localAppData` the raw LOCALAPPDATA value. Activity lines go to standard output as the log
// stores them; start-up failures that the window shows in an error box go to standard error.
int runConsole(const consoleOptions& options, std::string& key, const std::optional<std::string>& localAppData);

}  // namespace cv::console
