// The game's local web service as game-sim plays it: for every battle a scripted flight (an
// active map with its own generation, the member's aircraft with changing flight values, the HUD
// message log of that battle), the map inactive between battles, and switches for each way the
// service can misbehave.
#pragma once

#include <atomic>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "testkit/http_server.h"
#include "tools/game-sim/sim_battle.h"

namespace cv::gamesim {

struct simFaults {
    int slowMs = 0;                  // every answer this late
    bool redirect = false;           // 302 to another path instead of the answer
    bool oversized = false;          // answers padded past 262,144 bytes
    std::vector<std::string> paths;  // the three above only for these paths; empty: every path
    std::string wrongTypes;          // "strict": "/state" altitude as text; "lenient": "Ny" as text
    bool generationFlip = false;     // every other map read reports another generation
    bool ground = false;             // the member drives a tank: no aircraft state at all
};

// One HUD message of a battle's log.
struct simMessage {
    double at = 0;  // seconds after the flight began
    std::string msg;
};

// The flight of one battle.
struct simFlight {
    double begin = 0, end = 0;  // seconds after the service started
    std::int64_t generation = 0;
    std::int64_t firstID = 0;  // id of messages[0]; ids rise by one per message
    std::vector<simMessage> messages;
    std::vector<std::pair<double, std::string>> vehicles;  // from this second (in the flight): unit id
    // Seconds (in the flight) during which the map is inactive and comes back with the same
    // generation: a map resumed after idling.
    double pauseFrom = -1, pauseTo = -1;
    // Seconds (in the flight) outside which the aircraft state is not valid.
    double airFrom = 0, airTo = 1e18;

    bool paused(double t) const { return t >= pauseFrom && t < pauseTo; }
    bool airborne(double t) const { return t >= airFrom && t < airTo; }
};

struct simTelemetryOptions {
    std::string hudName;       // the member as the HUD names them
    double loadStall = 3;      // seconds without answers while a map loads
    double vehicleChange = 1;  // seconds of "valid": false in "/indicators" when the aircraft changes
    simFaults faults;
};

// The HUD label of a unit id ("p-51d-5" -> "P-51D-5").
std::string hudLabelOf(const std::string& unit);

// A flight for `battle` from `begin` to `end`: its HUD log holds the member's kills, losses (one
// of them a crash when there are several), damage exchanges and an honor, mixed with other
// players' messages; `nextID` is the game's message counter, advanced past this log. `backlog`
// more messages of other players are in the log from the start (a battle joined late). A
// `victimLabel` names the aircraft of every opponent the member damages or shoots down.
simFlight scriptFlight(const simBattle& battle, const std::string& hudName, double begin, double end,
                       std::int64_t generation, std::int64_t& nextID, std::mt19937_64& random, int backlog = 0,
                       const std::string& victimLabel = "");

class simTelemetry {
public:
    simTelemetry(simTelemetryOptions options, std::vector<simFlight> flights);
    // The answer to one request at `now` seconds after the start.
    testkit::httpAnswer answer(const std::string& target, double now);

private:
    const simFlight* flightAt(double now) const;
    std::string mapInfo(const simFlight* f);
    std::string indicators(const simFlight& f, double t) const;
    std::string state(double t) const;
    std::string hudLog(const simFlight* f, double t) const;

    simTelemetryOptions options_;
    std::vector<simFlight> flights_;
    std::atomic<std::uint64_t> mapReads_{0};
};

}  // namespace cv::gamesim
