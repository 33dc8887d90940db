// "settings.json", the member's saved folders.
#include "collector/member/settings.h"
#include "fuzz/harness/harness.h"

using namespace cv;

void fuzzOne(std::span<const std::uint8_t> input) {
    // loadSettings refuses a larger file before reading it.
    if (input.size() > member::kMaxSettingsBytes) return;
    Result<member::Settings> settings = member::settingsOf(fuzz::textOf(input));
    if (!settings.ok()) return;
    // What loads must save and load again unchanged (saveSettings refuses what would not load).
    const std::string bytes = member::settingsBytes(*settings);
    if (bytes.size() > member::kMaxSettingsBytes) return;
    Result<member::Settings> back = member::settingsOf(bytes);
    fuzz::check(back.ok() && *back == *settings, "saved settings load back unchanged");
}
