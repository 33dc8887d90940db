// A version file of the game's install folder.
#include "collector/member/guard.h"
#include "fuzz/harness/harness.h"

using namespace cv;

void fuzzOne(std::span<const std::uint8_t> input) {
    Result<std::string> build = member::versionOf(fuzz::textOf(input));
    if (!build.ok()) return;
    fuzz::check(member::versionRE().matches(*build), "a build has the version form");
    (void)member::inSpectreFamily(*build);
}
