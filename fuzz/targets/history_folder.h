// A state folder of one member, one scope and one battle, made from pieces of bytes for the
// history target and its seeds. The pieces are, in order: "scope.json", the tracking record, its
// reservation and its receipt, its lineup and the lineup's receipt, its version 1 flight body
// and receipt, a rolling seal and its version 1 journal, and a retirement marker. Names follow
// the content where it reads (the scope folder after its scope, the companions after the
// battle, the chunk after its seal), so that the history gets past the names to the records.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/sha256.h"
#include "collector/flight/member_flight_rolling.h"
#include "collector/flight/member_retention.h"
#include "collector/flight/rolling_read.h"
#include "collector/member/delivery.h"
#include "collector/member/member.h"
#include "collector/member/tracking.h"
#include "collector/platform/platform.h"
#include "collector/platform/record_file.h"
#include "collector/replay/aircraft_detail.h"

namespace cv::fuzz {

inline constexpr std::size_t kHistoryPieces = 11;
inline constexpr char kHistoryPieceEnd = '\0';  // JSON text never holds a raw NUL

// The pieces of `input`, at most kHistoryPieces (missing ones empty: no such file).
inline std::vector<std::string_view> historyPieces(std::string_view input) {
    std::vector<std::string_view> pieces;
    while (pieces.size() + 1 < kHistoryPieces) {
        const std::size_t end = input.find(kHistoryPieceEnd);
        if (end == std::string_view::npos) break;
        pieces.push_back(input.substr(0, end));
        input.remove_prefix(end + 1);
    }
    pieces.push_back(input);
    pieces.resize(kHistoryPieces);
    return pieces;
}

inline std::string joinHistoryPieces(const std::vector<std::string>& pieces) {
    std::string out;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (i > 0) out += kHistoryPieceEnd;
        out += pieces[i];
    }
    return out;
}

// Writes the folder under `state` (which must exist and be empty); an empty piece is no file.
inline void writeHistoryFolder(const std::string& state, const std::vector<std::string_view>& p) {
    auto put = [](const std::string& folder, const std::string& name, std::string_view bytes) {
        if (bytes.empty()) return;
        (void)platform::createDirs(folder);
        (void)publishRecord(folder, name, bytes);
    };
    member::trackScope scope{"Pilot", "2.63.0.13", "/replays", "/game", 0};
    const bool scopeReads = decodeRecord(p[0], scope, member::decodeScope).ok();
    const std::string owner = "42";
    const std::string alias = platform::joinPath(state, member::kMemberFolder, owner, sha256Hex(scope.Player));
    const std::string dir =
        platform::joinPath(alias, scopeReads ? member::scopeFolderName(scope) : "tracking-v1-" + std::string(64, '0'));
    (void)platform::createDirs(dir);
    put(dir, std::string(member::kScopeFile), p[0]);

    replay::Candidate battle;
    std::string session(16, 'a');
    std::string digest(64, 'b');
    if (decodeRecord(p[1], battle, replay::decodeCandidate).ok() &&
        member::trackingSID().matches(battle.Payload.Session) && member::deliveryHashRE().matches(battle.Payload.SHA)) {
        session = battle.Payload.Session;
        digest = battle.Payload.SHA;
    }
    Result<member::trackBytes> record = member::trackBytesFor(scope.Player, battle);
    put(dir, record.ok() ? record->name : session + "-" + std::string(64, 'c') + ".json", p[1]);

    const std::string journal = platform::joinPath(dir, member::kDeliveryFolder, owner, member::kMemberPrivateUpload);
    put(journal, session + ".pending.json", p[2]);
    put(journal, session + ".receipt.json", p[3]);
    const std::string stem = session + "-" + digest;
    const std::string lineups = platform::joinPath(dir, replay::kLineupFolder);
    put(lineups, stem + ".json", p[4]);
    put(lineups, stem + ".receipt.json", p[5]);
    put(dir, "flight-upload-" + stem + ".json", p[6]);
    put(dir, "flight-upload-" + stem + ".receipt.json", p[7]);

    const flight::rollingDirPair rolling = flight::rollingDirs(dir);
    std::string chunk = "flight-ticks-20260201-100000.000000000.jsonl";
    flight::rollingSeal seal;
    if (decodeRecord(p[8], seal, flight::decodeRollingSeal).ok() && flight::rollingRetireName().matches(seal.Name)) {
        chunk = seal.Name;
    }
    put(rolling.v1, chunk + ".seal", p[8]);
    put(rolling.v1, chunk, p[9]);
    flight::rollingRetirement marker;
    std::string retired = chunk;
    if (decodeRecord(p[10], marker, flight::decodeRollingRetirement).ok() &&
        flight::rollingRetireName().matches(marker.Seal.Name)) {
        retired = marker.Seal.Name;
    }
    put(platform::joinPath(dir, flight::kRetiredFolder), retired + ".json", p[10]);
}

}  // namespace cv::fuzz
