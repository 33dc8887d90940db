#include "collector/member/settings.h"

#include <array>
#include <initializer_list>

#include "base/json_strict.h"
#include "base/json_writer.h"
#include "collector/platform/platform.h"

namespace cv::member {

namespace {

constexpr const char* kSettingsFile = "settings.json";

// Joins path elements onto a base. An empty base gives a relative path, never one that starts
// at the file-system root, so an unset variable can only name a candidate that validDir refuses.
std::string joinOnto(std::string_view base, std::initializer_list<std::string_view> parts) {
    std::string out(base);
    for (std::string_view part : parts) {
        // With an empty base, {"WarThunder", "Replays"} first becomes "WarThunder" and then that
        // name joined with "Replays": still relative, so validDir turns it down.
        out = out.empty() ? std::string(part) : platform::joinPath(out, part);
    }
    return out;
}

// Separates "no game here" from every other guard result. Callers move on to another candidate
// only for this error; any other error still counts as having found the game folder.
bool isNoExecutable(const guardResult& r) { return r.error && r.error->is(errNoExecutable); }

}  // namespace

Result<std::string> stateDir(std::string_view localAppData) {
    if (localAppData.empty() || !platform::isAbsolute(localAppData)) {
        return Error("LOCALAPPDATA is missing or not absolute");
    }
    const std::string dir = platform::joinPath(localAppData, "CORVANTIS", "WarThunderVantorium");
    const Status created = platform::createDirs(dir);
    // Examined even when creation failed, because the error to report depends on what occupies the
    // path.
    auto info = platform::examine(dir);
    if (!created.ok()) {
        // Something that is not a real folder in its place is named as such; any other failure
        // to create it is reported as it is.
        if (info.ok() && info->type != platform::FileType::directory) {
            return Error("invalid application state directory");
        }
        return created.error();
    }
    // Creation reporting success is not taken as proof: the path itself must still examine as a
    // directory before it is handed out.
    if (!info.ok() || info->type != platform::FileType::directory) {
        return Error("invalid application state directory");
    }
    return dir;
}

// Both members are written even when empty, so an unset folder is stored as "" and reads back as
// the same empty string.
std::string settingsBytes(const Settings& settings) {
    JsonWriter out(JsonEscaping::html_safe);
    out.beginObject().member("replay_dir", settings.ReplayDir).member("game_dir", settings.GameDir).endObject();
    return out.text() + "\n";
}

Result<Settings> loadSettings(const std::string& dir) {
    const std::string path = platform::joinPath(dir, kSettingsFile);
    // The file read must be the one examined, unchanged, so a link swapped in meanwhile is not read.
    platform::checkedRead read = platform::readChecked(
        path, platform::readBounds{.limit = static_cast<std::int64_t>(kMaxSettingsBytes), .unchanged = true});
    if (!read.ok()) {
        if (read.fault == platform::readFault::examine && read.error.notExist()) return Settings{};
        if (read.fault == platform::readFault::examineOpen || !platform::systemFault(read.fault)) {
            return Error("invalid settings file");
        }
        return read.error;
    }
    return settingsOf(read.bytes);
}

Result<Settings> settingsOf(std::string_view text) {
    auto first = parseFirstJsonValue(text);
    if (!first.ok()) return first.error();
    Settings settings;
    // A top-level null is accepted and leaves both folders empty, as a missing file does.
    if (!first->value.is_null()) {
        StrictObject obj(first->value);
        settings.ReplayDir = obj.optionalText("replay_dir", false).value_or("");
        settings.GameDir = obj.optionalText("game_dir", false).value_or("");
        // The member reads above return no error of their own, so finish has to run after them and
        // before the settings are used.
        CV_TRY(obj.finish());
    }
    // Parsing stops after the first value, so the rest is checked here: "{}" and a line feed
    // passes, "{} {}" does not.
    if (!onlyJsonWhiteSpace(text.substr(first->consumed))) return Error("unexpected trailing settings");
    return settings;
}

Status saveSettings(const std::string& dir, const Settings& settings) {
    // A file that loadSettings would refuse is not written: the saved folders would be lost.
    const std::string bytes = settingsBytes(settings);
    if (bytes.size() > kMaxSettingsBytes) return Error("settings too large");
    CV_TRY(platform::replaceWhole(dir, kSettingsFile, ".settings-", ".tmp", bytes));
    // The rename is durable only once its folder is flushed: a flush that failed is reported, not
    // taken as saved (the file under the name is complete either way, old or new).
    return platform::syncDir(dir);
}

std::vector<std::string> installRootsFrom(const std::optional<std::string>& programFilesX86,
                                          const std::optional<std::string>& programFiles) {
    const std::string x86 = programFilesX86.value_or("");
    const std::string pf = programFiles.value_or("");
    // The order is a preference: suggestMemberPaths takes the first usable root, so Steam folders
    // win over standalone ones.
    return {
        joinOnto(x86, {"Steam", "steamapps", "common", "War Thunder"}),
        joinOnto(pf, {"Steam", "steamapps", "common", "War Thunder"}),
        joinOnto(pf, {"WarThunder"}),
        joinOnto(x86, {"WarThunder"}),
    };
}

std::vector<std::string> memberInstallRoots() {
    return installRootsFrom(platform::getEnv("ProgramFiles(x86)"), platform::getEnv("ProgramFiles"));
}

std::string discoverReplay(std::string_view savedReplay, std::string_view localAppData) {
    for (const std::string& candidate : {std::string(savedReplay), joinOnto(localAppData, {"WarThunder", "Replays"})}) {
        if (validDir(candidate)) return platform::cleanPath(candidate);
    }
    return {};
}

guardResult discoverGame(std::string_view savedGame, std::string_view replayDir) {
    std::string parent;
    // For a Replays folder directly inside the game folder, the parent is the game folder. Without
    // a Replays folder, parent stays empty and validDir skips it below.
    if (!replayDir.empty()) parent = platform::parentDir(platform::cleanPath(replayDir));
    for (const std::string& candidate : {std::string(savedGame), parent}) {
        if (!validDir(candidate)) continue;
        guardResult r = makeGuard(candidate);
        // A guard with a different error is returned as well, so the caller sees that fault rather
        // than a search that carried on past it.
        if (!isNoExecutable(r)) return r;
    }
    guardResult none;
    none.error = Error(errNoExecutable);
    return none;
}

Settings suggestMemberPaths(const Settings& saved, std::string_view localAppData, const std::vector<std::string>& roots) {
    if (!saved.GameDir.empty()) {
        Settings out{saved.ReplayDir, saved.GameDir};
        const std::string replays = platform::joinPath(saved.GameDir, "Replays");
        if (saved.ReplayDir.empty() && validDir(replays)) out.ReplayDir = replays;
        return out;
    }
    if (!saved.ReplayDir.empty()) {
        Settings out{saved.ReplayDir, {}};
        guardResult r = discoverGame({}, saved.ReplayDir);
        if (!isNoExecutable(r)) out.GameDir = r.guard.root;
        return out;
    }
    std::vector<std::string> candidates{joinOnto(localAppData, {"WarThunder"})};
    candidates.insert(candidates.end(), roots.begin(), roots.end());
    for (const std::string& root : candidates) {
        const std::string replays = joinOnto(root, {"Replays"});
        if (!validDir(root) || !validDir(replays)) continue;
        if (isNoExecutable(makeGuard(root))) continue;
        return Settings{replays, root};
    }
    return Settings{discoverReplay({}, localAppData), {}};
}

}  // namespace cv::member
