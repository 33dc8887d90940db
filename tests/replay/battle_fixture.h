// A finished air battle replay for tests: the member's results entry, classification block and
// crafts lineup, each open to change.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/rfc3339.h"
#include "base/sha256.h"
#include "collector/platform/platform.h"
#include "collector/replay/header.h"
#include "collector/replay/replay.h"
#include "testkit/blk_writer.h"
#include "testkit/replay_builder.h"

namespace cv::testfix {

struct BattleBlocks {
    std::size_t root = 0;
    std::size_t player = 0;      // the member's "player" entry
    std::size_t classified = 0;  // "__int_" + author
    std::size_t crafts = 0;
};

struct Battle {
    std::uint64_t session = 0x0123456789abcdefULL;
    std::uint32_t version = 101431;
    std::uint8_t part = 0;
    std::string mission = "gamedata/missions/cta/planes/arcade/test_map.blk";
    std::uint32_t startTime = 0;  // set by the test to lie inside its window
    std::string author = "777";
    std::string nickname = "Pilot";  // as the replay spells it
    std::string status = "success";
    std::int32_t kills = 3, deaths = 1, assists = 2, score = 450;
    std::optional<std::int32_t> aiKills;
    std::string country = "country_usa";  // empty: not written
    std::vector<std::pair<std::string, std::string>> crafts = {{"0", "p_51d"}, {"1", "yak_3"}};
    // Last word on the results tree before it is encoded.
    std::function<void(testkit::BlkWriter&, const BattleBlocks&)> tweak;

    std::vector<std::uint8_t> results() const {
        testkit::BlkWriter w;
        BattleBlocks b;
        w.text(b.root, "authorUserId", author);
        w.text(b.root, "status", status);
        b.player = w.addBlock(b.root, "player");
        w.text(b.player, "userId", author).text(b.player, "name", nickname);
        w.integer(b.player, "kills", kills).integer(b.player, "deaths", deaths);
        w.integer(b.player, "assists", assists).integer(b.player, "score", score);
        if (aiKills) w.integer(b.player, "aiKills", *aiKills);
        b.classified = w.addBlock(b.root, "__int_" + author);
        w.text(b.classified, "name", nickname);
        if (!country.empty()) w.text(b.classified, "country", country);
        b.crafts = w.addBlock(b.classified, "crafts");
        for (const auto& [slot, unit] : crafts) w.text(b.crafts, slot, unit);
        if (tweak) tweak(w, b);
        return w.encodeFat();
    }

    testkit::ReplayBuilder replay() const {
        testkit::ReplayBuilder r;
        r.set("Version", version).set("SessionID", session).set("ReplayPartNumber", part);
        r.set("StartTime", startTime).setText("Raw_LevelSettings", mission);
        r.packets({0x00, 0x01, 0x02, 0x03});
        r.results(results());
        return r;
    }
};

inline Nanos instant(const char* text) { return *parseRfc3339(text); }

// The record scanDetailed would give for these replay bytes, built in memory.
inline replay::Evidence evidenceOf(const std::vector<std::uint8_t>& file, std::string name = "battle.wrpl") {
    replay::Evidence e;
    e.File = std::move(name);
    e.Size = static_cast<std::int64_t>(file.size());
    e.Modified = "2026-03-01T11:59:00Z";
    e.HeaderBytes.assign(file.begin(), file.begin() + replay::kHeaderBytes);
    e.Header = *replay::parse(e.HeaderBytes);
    e.Results.assign(file.begin() + e.Header.ResultsOffset, file.end());
    e.ResultsSHA = sha256Hex(e.Results);
    e.HeaderSHA = sha256Hex(e.HeaderBytes);
    return e;
}

// A fresh folder under the system's temporary folder, removed with everything in it.
struct ScratchDir {
    std::string path;
    ScratchDir() : path(*platform::makeTempDir(platform::tempRoot(), "cv-test-")) {}
    ~ScratchDir() { (void)platform::removeTree(path); }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    std::string operator/(std::string_view name) const { return platform::joinPath(path, name); }
};

}  // namespace cv::testfix
