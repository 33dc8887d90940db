// collector-console: the collector's worker without the window, for Linux, tests and the demo.
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "base/secret_wipe.h"
#include "collector/platform/platform.h"
#include "tools/collector-console/console_host.h"
#include "tools/collector-console/console_options.h"
#include "tools/collector-console/console_run.h"

namespace cv::console {
namespace {

int run(int argc, char** argv) {
    shareAllocatorPool();
    const std::vector<std::string> args = commandLine(argc, argv);
    Result<consoleOptions> options = parseConsoleOptions(args, currentDir());
    if (!options.ok()) {
        std::fprintf(stderr, "collector-console: %s\n%.*s", options.error().text().c_str(),
                     static_cast<int>(consoleUsage().size()), consoleUsage().data());
        return kExitUsage;
    }
    if (options->help) {
        std::fwrite(consoleUsage().data(), 1, consoleUsage().size(), stdout);
        return kExitOk;
    }
    // The key leaves the environment at once, so that no program started later inherits it.
    const std::string keyVariable(kKeyVariable);
    std::optional<std::string> fromEnvironment = platform::getEnv(keyVariable);
    std::string key = fromEnvironment ? std::move(*fromEnvironment) : std::string();
    dropEnvironmentVariable(keyVariable);
    return runConsole(*options, key, platform::getEnv("LOCALAPPDATA"));
}

}  // namespace
}  // namespace cv::console

int main(int argc, char** argv) { return cv::console::run(argc, argv); }
