// What the flight end-to-end runs add to the rig: game-sim playing its flights on the game's
// local service, the companion bodies stored on disk, and collector-inspect's view of the links.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "base/rfc3339.h"
#include "tests/e2e/e2e_support.h"

namespace cv::e2e {

inline const char* const kFlightKinds[] = {"flight", "flight-v2", "hud-expanded"};

// game-sim writing `count` battles with their flights on a local service of its own choosing.
inline launchPlan flightBattles(const collectorRig& rig, int count, double interval, double flight,
                                const std::vector<std::string>& extra, const std::string& outName) {
    launchPlan plan = rig.battles(count, 5, interval, outName);
    plan.args.insert(plan.args.end(), {"--flight", std::to_string(flight), "--telemetry-port", "0", "--load-stall", "0",
                                       "--linger", "20"});
    plan.args.insert(plan.args.end(), extra.begin(), extra.end());
    return plan;
}

// The service's address from game-sim's first line.
inline std::string telemetryBase(const child& game) {
    std::string base;
    waitFor(
        [&] {
            for (const std::string& line : splitLines(game.out())) {
                json value = json::parse(line, nullptr, false);
                if (value.is_object() && value.contains("telemetry_base")) base = value["telemetry_base"];
            }
            return !base.empty();
        },
        seconds(20));
    return base;
}

// The companion bodies and receipts in the member's scope folder, by kind and session.
struct storedCompanion {
    std::string body;
    std::optional<json> receipt;
};
inline std::map<std::pair<std::string, std::string>, storedCompanion> companionsOnDisk(const std::string& stateRoot) {
    static const std::regex name(R"((flight|flight-v2|hud-expanded)-upload-([0-9a-f]{16})-[0-9a-f]{64}\.json)");
    static const std::regex receipt(
        R"((flight|flight-v2|hud-expanded)-upload-([0-9a-f]{16})-[0-9a-f]{64}\.receipt\.json)");
    std::map<std::pair<std::string, std::string>, storedCompanion> out;
    for (const auto& [path, bytes] : filesUnder(stateRoot)) {
        const std::string file = path.substr(path.rfind('/') + 1);
        std::smatch m;
        if (std::regex_match(file, m, receipt)) {
            out[{m[1], m[2]}].receipt = json::parse(bytes, nullptr, false);
        } else if (std::regex_match(file, m, name)) {
            out[{m[1], m[2]}].body = bytes;
        }
    }
    return out;
}

// The tracking scope folder of the run (the one folder holding "scope.json").
inline std::string scopeFolder(const std::string& stateRoot) {
    for (const auto& [path, bytes] : filesUnder(stateRoot)) {
        if (path.size() >= 11 && path.compare(path.size() - 11, 11, "/scope.json") == 0) {
            return stateRoot + "/" + path.substr(0, path.size() - 11);
        }
    }
    return "";
}

// collector-inspect flights for the rig's scope: one link per line, by session.
inline std::map<std::string, json> inspectFlights(const collectorRig& rig, const std::string& inspect, bool v2) {
    std::map<std::string, json> links;
    const std::string scope = scopeFolder(rig.stateRoot());
    if (scope.empty()) return links;
    const json stored = json::parse(readText(scope + "/scope.json"), nullptr, false);
    const std::string parent = std::filesystem::path(scope).parent_path().string();
    launchPlan plan{inspect,
                    {"flights", parent, stored["player"], stored["build"], stored["cutoff"], stored["replay_dir"],
                     stored["game_dir"], "--now", "2262-01-01T00:00:00Z"},
                    {},
                    rig.dir / "inspect.out",
                    rig.dir / "inspect.err",
                    ""};
    if (v2) plan.args.push_back("--v2");
    EXPECT_EQ(runToEnd(plan, seconds(30)), 0) << readText(rig.dir / "inspect.out") << readText(rig.dir / "inspect.err");
    for (const std::string& line : splitLines(readText(rig.dir / "inspect.out"))) {
        json value = json::parse(line, nullptr, false);
        if (value.is_object() && value.contains("session_id")) links[value["session_id"]] = value;
    }
    return links;
}

// collector-inspect history of the rig's state folder: its JSON lines, parsed.
inline std::vector<json> inspectHistory(const collectorRig& rig, const std::string& inspect) {
    launchPlan plan{inspect, {"history", rig.stateRoot()}, {}, rig.dir / "history.out", rig.dir / "history.err", ""};
    EXPECT_EQ(runToEnd(plan, seconds(30)), 0) << readText(rig.dir / "history.out") << readText(rig.dir / "history.err");
    std::vector<json> lines;
    for (const std::string& line : splitLines(readText(rig.dir / "history.out"))) {
        lines.push_back(json::parse(line, nullptr, false));
    }
    return lines;
}

// The history's line of one battle, or null.
inline json historyBattle(const std::vector<json>& lines, const std::string& session) {
    for (const json& line : lines) {
        if (line.is_object() && line.value("line", "") == "battle" && line.value("session", "") == session) {
            return line;
        }
    }
    return nullptr;
}

// collector-inspect retire of the rig's one scope at `now`: how many chunks it retired.
inline int inspectRetire(const collectorRig& rig, const std::string& inspect, Nanos now) {
    const std::string scope = scopeFolder(rig.stateRoot());
    const json stored = json::parse(readText(scope + "/scope.json"), nullptr, false);
    const std::string parent = std::filesystem::path(scope).parent_path().string();
    launchPlan plan{inspect,
                    {"retire", parent, stored["player"], stored["build"], stored["cutoff"], stored["replay_dir"],
                     stored["game_dir"], "--now", formatRfc3339(now)},
                    {},
                    rig.dir / "retire.out",
                    rig.dir / "retire.err",
                    ""};
    EXPECT_EQ(runToEnd(plan, seconds(60)), 0) << readText(rig.dir / "retire.out") << readText(rig.dir / "retire.err");
    const json answer = json::parse(readText(rig.dir / "retire.out"), nullptr, false);
    return answer.is_object() ? answer.value("retired", -1) : -1;
}

inline bool accepted(const std::vector<json>& requests) {
    for (const json& r : requests) {
        if (r["status"] == 200) return true;
    }
    return false;
}

// The site's requests of one kind and session; empty when none.
inline std::vector<json> requestsOf(const requestGroups& groups, const std::string& session, const std::string& kind) {
    auto it = groups.find({session, kind});
    return it == groups.end() ? std::vector<json>{} : it->second;
}

}  // namespace cv::e2e
