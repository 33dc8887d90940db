/*
 * Extracts from a replay's evidence the aircraft one player selected for a battle, and stores them
 * as a small JSON file. selectedLineupFor first checks that the evidence agrees with itself, then
 * follows the parsed block tree from the root's author id to that author's record and its crafts
 * block, refusing when a name or block it relies on occurs twice. The slots come out sorted, so
 * equal lineups serialize to equal bytes. saveLineup depends on that: it publishes a file once
 * and, when the name is already taken, compares serialized forms.
 */
#include "collector/replay/aircraft_detail.h"

#include <algorithm>
#include <array>
#include <set>

#include "base/json_writer.h"
#include "base/sha256.h"
#include "base/unicode.h"
#include "collector/platform/platform.h"
#include "collector/platform/record_file.h"
#include "collector/replay/candidate.h"
#include "collector/replay/fat.h"
#include "collector/replay/header.h"

namespace cv::replay {
namespace {

// parse prints the session number as sixteen hex digits, so a header whose session field is zero
// yields exactly this text. It matches trackingSID, hence the separate test in
// validTrackingSession.
constexpr std::string_view kAllZeroSession = "0000000000000000";

Error unavailable() { return Error(std::string(kLineupUnavailable)); }

// The parameters of a block by name, or nothing when a name repeats.
bool distinctNames(const block& b) {
    std::set<std::string_view> names;
    for (const pair& p : b.params) {
        if (!names.insert(p.name).second) return false;
    }
    return true;
}

// Null both when the name is missing and when its value is not a text. The first match wins, so
// callers run distinctNames on the block beforehand. The pointer refers into the block and is
// valid only as long as the tree.
const std::string* textParam(const block& b, std::string_view name) {
    for (const pair& p : b.params) {
        if (p.name == name) return std::get_if<std::string>(&p.value);
    }
    return nullptr;
}

// A slot number written canonically: no sign, no leading zero, 0 to 63.
bool canonicalSlot(std::string_view text, std::int64_t& slot) {
    // At most two characters keep the value below 100, so the sum cannot overflow. "7" gives 7 and
    // "63" gives 6 * 10 + 3 = 63, while "07" and "64" are refused.
    if (text.empty() || text.size() > 2) return false;
    if (text.size() > 1 && text[0] == '0') return false;
    std::int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    if (value > kMaxLineupSlot) return false;
    slot = value;
    return true;
}

bool validDigest(std::string_view text) { return isSha256Hex(text); }

}  // namespace

const WholeTextPattern& unitIDPattern() {
    static const WholeTextPattern pattern("^[a-z0-9_][a-z0-9_-]{0,127}$");
    return pattern;
}

const WholeTextPattern& treePattern() {
    static const WholeTextPattern pattern("^country_[a-z0-9_]{1,32}$");
    return pattern;
}

const WholeTextPattern& trackingSID() {
    static const WholeTextPattern pattern("^[0-9a-f]{16}$");
    return pattern;
}

bool validTrackingSession(std::string_view session) {
    return trackingSID().matches(session) && session != kAllZeroSession;
}

Result<lineupEvidence> selectedLineupFor(const Evidence& e, std::string_view player) {
    // The stored header bytes must still say what the record says.
    auto header = parse(e.HeaderBytes);
    if (!header.ok() || !(*header == e.Header)) return unavailable();
    if ((e.Header.Version != 101421 && e.Header.Version != 101431) || e.Header.SessionID == kAllZeroSession) {
        return unavailable();
    }
    if (sha256Hex(e.Results) != e.ResultsSHA) return unavailable();

    auto candidate = decodeCandidateFor(e, player);
    if (!candidate.ok()) return candidate.error();
    auto blocks = parseFAT(e.Results);
    if (!blocks.ok()) return blocks.error();
    const std::vector<block>& tree = *blocks;

    // parseFAT refuses a document without blocks, so index 0 exists and is the root.
    const block& root = tree[0];
    if (!distinctNames(root)) return unavailable();
    const std::string* author = textParam(root, "authorUserId");
    if (author == nullptr) return unavailable();

    // An author id of "42" leads to the block "__int_42". The search covers the whole tree and
    // goes on after a hit, because a second block of that name would leave the choice open.
    const std::string recordName = "__int_" + *author;
    const block* record = nullptr;
    for (const block& b : tree) {
        if (b.name != recordName) continue;
        if (record != nullptr) return unavailable();
        record = &b;
    }
    if (record == nullptr || !distinctNames(*record)) return unavailable();
    const std::string* name = textParam(*record, "name");
    if (name == nullptr || !equalFold(*name, candidate->Payload.Player)) return unavailable();
    const std::string* country = textParam(*record, "country");
    if (country == nullptr || !treePattern().matches(*country)) return unavailable();

    const block* crafts = nullptr;
    // Only direct children count here, unlike the search above. parseFAT has already checked that
    // each child index lies inside the tree.
    for (std::size_t child : record->children) {
        if (tree[child].name != "crafts") continue;
        if (crafts != nullptr) return unavailable();
        crafts = &tree[child];
    }
    // The limit is on the number of entries, 32, although slot numbers may run up to 63.
    if (crafts == nullptr || crafts->params.empty() || crafts->params.size() > kMaxLineupSlots) {
        return unavailable();
    }

    lineupEvidence out;
    std::array<bool, kMaxLineupSlot + 1> used{};
    for (const pair& p : crafts->params) {
        std::int64_t slot = 0;
        // canonicalSlot bounds the number before it indexes the array. As it admits one spelling
        // per number, this test also catches repeated names, so crafts needs no distinctNames
        // call.
        if (!canonicalSlot(p.name, slot) || used[static_cast<std::size_t>(slot)]) return unavailable();
        used[static_cast<std::size_t>(slot)] = true;
        const std::string* unit = std::get_if<std::string>(&p.value);
        if (unit == nullptr || !unitIDPattern().matches(*unit)) return unavailable();
        out.Slots.push_back({slot, *unit});
    }
    // The document may list slots in any order. No two are equal at this point, so the sorted
    // order, and with it the JSON, is fully determined.
    std::sort(out.Slots.begin(), out.Slots.end(),
              [](const aircraftSlot& a, const aircraftSlot& b) { return a.Slot < b.Slot; });
    out.Session = candidate->Payload.Session;
    out.Player = candidate->Payload.Player;
    out.BaseHash = candidate->Payload.SHA;
    out.Country = *country;
    return out;
}

std::string lineupJson(const lineupEvidence& lineup, JsonEscaping escaping) {
    JsonWriter w(escaping);
    w.beginObject();
    w.member("session_id", lineup.Session);
    w.member("player", lineup.Player);
    w.member("base_results_sha256", lineup.BaseHash);
    w.member("research_tree_id", lineup.Country);
    w.key("selected_lineup").beginArray();
    for (const aircraftSlot& s : lineup.Slots) {
        w.beginObject().member("slot", s.Slot).member("unit_id", s.Unit).endObject();
    }
    w.endArray();
    w.endObject();
    return w.text();
}

Status decodeLineup(const Json& value, lineupEvidence& out) {
    lineupEvidence read;
    StrictObject o(value);
    read.Session = o.text("session_id");
    read.Player = o.text("player");
    read.BaseHash = o.text("base_results_sha256");
    read.Country = o.text("research_tree_id");
    const Json& slots = o.array("selected_lineup");
    // The top level must be complete and free of other members before the entries are looked at;
    // each entry then gets the same check of its own.
    CV_TRY(o.finish());
    for (const Json& entry : slots) {
        StrictObject s(entry);
        aircraftSlot slot;
        slot.Slot = s.integer("slot");
        slot.Unit = s.text("unit_id");
        CV_TRY(s.finish());
        read.Slots.push_back(std::move(slot));
    }
    // Assigned only after everything was read, so a failed decode leaves the caller's value as it
    // was.
    out = std::move(read);
    return okStatus();
}

std::string lineupFileName(const lineupEvidence& lineup) { return lineup.Session + "-" + lineup.BaseHash + ".json"; }

Status saveLineup(const std::string& folder, const lineupEvidence& lineup) {
    // Both values become parts of the file name, so they are checked before any directory is
    // created or path is built.
    if (!validTrackingSession(lineup.Session) || !validDigest(lineup.BaseHash)) {
        return Error("invalid lineup identity");
    }
    const std::string dir = platform::joinPath(folder, kLineupFolder);
    CV_TRY(platform::createDirs(dir));
    // The folder is written through, so a link planted in its place must not redirect it.
    auto info = platform::examine(dir);
    if (!info.ok()) return info.error();
    if (info->type != platform::FileType::directory) return Error("invalid lineup directory");

    const std::string bytes = lineupJson(lineup);
    const std::string name = lineupFileName(lineup);
    // Publishing comes first and the existing file is read only on a collision, so there is no gap
    // between a test for the file and its creation.
    Status published = publishRecord(dir, name, bytes);
    if (published.ok()) return okStatus();
    if (!published.error().alreadyExists()) return published;

    lineupEvidence stored;
    CV_TRY(readRecord(platform::joinPath(dir, name), stored, decodeLineup));
    // The stored record is serialized again before the comparison, so only its content matters,
    // not the layout of the file.
    if (lineupJson(stored) != bytes) return Error("lineup evidence conflict");
    return okStatus();
}

}  // namespace cv::replay
