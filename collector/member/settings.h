// The state folder, the saved folder settings and the folder proposals shown at start-up.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "collector/member/guard.h"
#include "collector/platform/platform.h"

namespace cv::member {

// The two saved folders, serialized in this order.
struct Settings {
    std::string ReplayDir;  // "replay_dir"
    std::string GameDir;    // "game_dir"

    bool operator==(const Settings&) const = default;
};

constexpr std::size_t kMaxSettingsBytes = 16384;

// LOCALAPPDATA\CORVANTIS\WarThunderVantorium, created on demand (0700). Takes the raw value of
// LOCALAPPDATA. Errors: "LOCALAPPDATA is missing or not absolute", the creation error,
// "invalid application state directory".
Result<std::string> stateDir(std::string_view localAppData);

// A missing "settings.json" gives empty Settings. Errors: examine errors unchanged,
// "invalid settings file", the JSON reader's error, "unexpected trailing settings".
Result<Settings> loadSettings(const std::string& dir);
// The settings in the bytes of "settings.json" (already size-checked); loadSettings' reading
// rules and errors from the JSON reader's error on.
Result<Settings> settingsOf(std::string_view text);
// Replaces "settings.json" atomically through a ".settings-*.tmp" file. A record larger than
// the file limit is refused with "settings too large" and nothing is written.
Status saveSettings(const std::string& dir, const Settings& settings);
// The exact bytes of "settings.json": compact, HTML-safe, one line feed at the end.
std::string settingsBytes(const Settings& settings);

// True only for an absolute path that is a folder, examined without following links.
using platform::validDir;

// The four candidate install folders, from "ProgramFiles(x86)" and "ProgramFiles".
std::vector<std::string> memberInstallRoots();
// The same list for given values (nullopt: the variable is unset).
std::vector<std::string> installRootsFrom(const std::optional<std::string>& programFilesX86,
                                          const std::optional<std::string>& programFiles);

// The saved Replays folder, else LOCALAPPDATA\WarThunder\Replays, if valid; else empty.
std::string discoverReplay(std::string_view savedReplay, std::string_view localAppData);
// The saved game folder, else the Replays folder's parent; errNoExecutable when neither has the
// game.
guardResult discoverGame(std::string_view savedGame, std::string_view replayDir);
// The folders the window proposes at start-up.
Settings suggestMemberPaths(const Settings& saved, std::string_view localAppData,
                            const std::vector<std::string>& roots);

}  // namespace cv::member
