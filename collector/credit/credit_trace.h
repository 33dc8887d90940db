// The collector's reading of the replay probe's credit trace: only the members the credit
// policy uses; every other member is ignored.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace cv::credit {

// One kill message of the battle as the probe saw it.
struct creditTraceEvent {
    bool KillerSlotOwner = false;        // "killer_slot_owner"
    bool VictimSlotOwner = false;        // "victim_slot_owner"
    std::string VictimTemplate;          // "victim_template"
    std::map<std::string, bool> Fields;  // "fields"
    std::uint64_t Seq = 0;               // "seq"
    std::uint32_t Time = 0;              // "time"
    bool OwnerKiller = false;            // "owner_killer"
    bool OwnerVictim = false;            // "owner_victim"
    std::string KillerModel;             // "killer_model"
    std::string VictimModel;             // "victim_model"
    std::string Vehicle;                 // "vehicle"
    std::uint64_t VictimLife = 0;        // "victim_life"
    std::uint64_t KillerLife = 0;        // "killer_life"
    std::uint32_t RawKiller = 0;         // "raw_ku"
    std::uint32_t RawVictim = 0;         // "raw_vu"
    bool KillerCurrentLife = false;      // "killer_current_life"
    bool VictimCurrentLife = false;      // "victim_current_life"
};

// One severe-damage message dealt by the member.
struct creditSevereEvent {
    std::uint64_t Seq = 0;             // "seq"
    std::uint32_t Time = 0;            // "time"
    std::uint64_t VictimLife = 0;      // "victim_life"
    bool OwnerEntity = false;          // "owner_entity"
    std::string Model;                 // "model"
    std::string Vehicle;               // "vehicle"
    bool AttackerCurrentLife = false;  // "attacker_current_life"
    bool VictimCurrentLife = false;    // "victim_current_life"
};

// One raw field of the member's player slot.
struct creditSlot {
    std::uint64_t Seq = 0;    // "seq"
    std::uint32_t Time = 0;   // "time"
    std::uint32_t Field = 0;  // "field"
    std::uint32_t Size = 0;   // "size", in bits
    std::string Hex;          // "hex"
};

struct creditTrace {
    std::uint32_t Version = 0;                   // "version"
    std::int64_t LifecycleSchema = 0;            // "lifecycle_schema"
    std::int64_t ProjectionSchema = 0;           // "projection_schema"
    std::map<std::string, std::int64_t> Counts;  // "counts"
    std::string Error;                           // "stream_error"
    std::vector<std::int64_t> Result;            // "result_score"
    std::vector<creditTraceEvent> Events;        // "owner_events"
    std::vector<creditSevereEvent> Severe;       // "severe_events"
    std::vector<creditSlot> Slots;               // "slot_fields"
};

// Reads the probe's whole output: exactly one JSON object and white space after it. Absent
// members and null lists read as empty; a member of the wrong kind is an error.
Result<creditTrace> decodeCreditTrace(std::string_view output);

}  // namespace cv::credit
