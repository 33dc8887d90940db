// Dispatch of packets to the message parsers that claim their type and payload prefix.
#pragma once

#include <any>
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "creditscan/wrpl/packet/packet.h"

namespace cs::packet {

// The payload byte at Pos must be Val.
struct ParsingCondition {
    int Pos = 0;
    std::uint8_t Val = 0;
};

using ConditionList = std::vector<ParsingCondition>;
// Absent: every payload of the type. Present: at least one list must hold.
using ConditionLists = std::optional<std::vector<ConditionList>>;

class PacketParser {
public:
    virtual ~PacketParser() = default;
    virtual std::string Name() const = 0;
    virtual cv::Result<std::any> Parse(const Packet& pk) = 0;
    // Packet type -> the payloads claimed; a type without an entry is not claimed.
    virtual std::map<std::uint8_t, ConditionLists> ParsesMatching() const = 0;
};

struct ParserResult {
    std::string Parser;
    cv::Status Err;
    std::any Data;
};

struct parserWithChecks {
    PacketParser* parser = nullptr;
    ConditionLists checks;
};

// Holds the parsers by reference; they must outlive the matcher.
struct ParserMatcher {
    std::vector<PacketParser*> parsers;
    std::array<std::vector<parserWithChecks>, 256> bytype;

    // Runs every parser that claims pk and returns their errors, in registration order.
    std::vector<cv::Error> MatchIgnoreData(const Packet& pk);
};

ParserMatcher NewParserMatcher(std::vector<PacketParser*> parsers);

// Whether a parser's claim covers this payload.
bool checksMatch(const ConditionLists& checks, const PayloadBytes& payload);

}  // namespace cs::packet
