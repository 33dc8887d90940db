/*
 * Routes packets to parsers through a table indexed by packet type. NewParserMatcher fills it once
 * from each parser's claims, and MatchIgnoreData then tests the payload conditions, runs the
 * matching parsers and keeps only their errors.
 */
#include "creditscan/wrpl/packet/parser.h"

#include "creditscan/wrpl/danet/io.h"

namespace cs::packet {

ParserMatcher NewParserMatcher(std::vector<PacketParser*> parsers) {
    ParserMatcher m;
    m.parsers = std::move(parsers);
    for (PacketParser* p : m.parsers) {
        for (auto& [type, checks] : p->ParsesMatching()) m.bytype[type].push_back({p, checks});
    }
    return m;
}

// Conditions within a list are joined by "and", the lists by "or". An empty inner list matches any
// payload, while a present but empty outer vector matches none.
bool checksMatch(const ConditionLists& checks, const PayloadBytes& payload) {
    if (!checks) return true;
    for (const ConditionList& list : *checks) {
        bool all = true;
        for (const ParsingCondition& c : list) {
            // A position outside the payload fails its condition, so short packets simply do not
            // match.
            if (c.Pos < 0 || static_cast<std::size_t>(c.Pos) >= payload.size() ||
                payload[static_cast<std::size_t>(c.Pos)] != c.Val) {
                all = false;
                break;
            }
        }
        if (all) return true;
    }
    return false;
}

std::vector<cv::Error> ParserMatcher::MatchIgnoreData(const Packet& pk) {
    std::vector<cv::Error> errs;
    // The type is a single byte and the table has 256 slots, so the index is always in range.
    for (const parserWithChecks& entry : bytype[pk.PacketType]) {
        if (!checksMatch(entry.checks, pk.PacketPayload)) continue;
        auto r = entry.parser->Parse(pk);
        if (r.ok()) continue;
        errs.push_back(r.error().wrap("parsing packet " + std::to_string(pk.Seq) + " with matched parser " +
                                      quoteText(entry.parser->Name())));
    }
    return errs;
}

}  // namespace cs::packet
