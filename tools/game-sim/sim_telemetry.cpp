/*
 * Turns a battle's figures into a timed flight script and answers HTTP requests from that script.
 * scriptFlight() lays out the member's kills and losses life by life, mixes in other players'
 * messages and fixes the moments at which aircraft change. simTelemetry then finds the flight
 * running at the requested second and computes each reply from the seconds since that flight
 * began, so the map, aircraft and log replies share one clock. Faults are applied around that
 * reply or inside the JSON builders. The only state that changes between requests is the counter
 * of map reads.
 */
#include "tools/game-sim/sim_telemetry.h"

#include <algorithm>
#include <cmath>

#include "base/json_writer.h"

namespace cv::gamesim {

namespace {

// Target size for padded answers; withPadding() lands two or three bytes short of it, still well
// past the 262,144 bytes named for the oversized switch.
constexpr std::size_t kOversizedBytes = 300000;

// Other players as the HUD shows them: squadron tags in the game's many bracket styles, unusual
// glyphs, and a zero-width space that some clients put inside names.
constexpr const char* kOthers[] = {
    "=RAF= Smithy",
    "[JG54] Hartmann_1",
    "-BOAR- Ivan",
    "^SKY^ \xC5\x98\x65ho\xC5\x99",  // Řehoř
    "\xC5\xA4om\xC3\xA1\xC5\xA1",    // Ťomáš
    "\xE2\x98\x86"
    "Ace"
    "\xE2\x98\x86",                                         // ☆Ace☆
    "Zero\xE2\x80\x8BPilot",                                // Zero U+200B Pilot
    "\xD0\x9B\xD1\x91\xD1\x82\xD1\x87\xD0\xB8\xD0\xBA_42",  // Лётчик_42
    "{FOX} Reynard",
    "(Bandit) 7",
};
// The member's opponents: names the HUD grammar can cut (a name holding "(" cannot be).
constexpr const char* kOpponents[] = {"=RAF= Smithy",          "[JG54] Hartmann_1",
                                      "-BOAR- Ivan",           "^SKY^ \xC5\x98\x65ho\xC5\x99",
                                      "Zero\xE2\x80\x8BPilot", "{FOX} Reynard"};
// The last label has parentheses of its own, so a message can end in "(Fiat G.55 (serie 1))" and a
// reader cannot simply stop at the first closing one.
constexpr const char* kOtherLabels[] = {"Spitfire Mk Vb", "Bf 109 F-4", "Yak-3",   "P-47D",    "La-5FN",
                                        "A6M2",           "Fw 190 A-5", "P-51D-5", "Ki-84 ko", "Fiat G.55 (serie 1)"};

// scriptFlight() relies on this form when it swaps an opponent's label: it cuts at the first " (",
// which is where the name ends.
std::string participant(const std::string& name, const std::string& label) { return name + " (" + label + ")"; }

// Both players are drawn before the message kind, also for the kinds that name only one, so each
// call takes five numbers from the generator whatever it returns.
std::string otherMessage(std::mt19937_64& random) {
    const std::string a = participant(pick(random, kOthers), pick(random, kOtherLabels));
    std::string b = participant(pick(random, kOthers), pick(random, kOtherLabels));
    switch (random() % 6) {
        case 0: return a + " shot down " + b;
        case 1: return a + " critically damaged " + b;
        case 2: return a + " set afire " + b;
        case 3: return a + " has crashed.";
        case 4: return a + " has delivered the first strike!";
        default: return a + " severely damaged " + b;
    }
}

// Swings between -1 and 1 once per `period` seconds; `phase` is in radians. Being a pure function
// of time, it gives requests for the same second the same flight values.
double wave(double t, double period, double phase = 0) { return std::sin(t * 2 * 3.14159265358979 / period + phase); }

std::string withPadding(std::string body) {
    // Still one valid JSON object, only too large: the client must refuse it for its size.
    if (body.size() < 2 || body.back() != '}') return body;
    // The closing brace comes off so that one more member fits in; what is left is a lone "{" if
    // the object was empty, and then no comma may precede the new key.
    body.pop_back();
    const bool empty = body.size() == 1;
    // The 16 leaves room for the key, quotes and brace. A body of 1,000 bytes is 999 here, gets
    // 298,985 fillers and ends at 299,998. The comparison keeps the unsigned subtraction from
    // wrapping when the body is already large.
    const std::size_t need = kOversizedBytes > body.size() + 16 ? kOversizedBytes - body.size() - 16 : 0;
    body += empty ? "\"padding\":\"" : ",\"padding\":\"";
    body.append(need, 'x');
    body += "\"}";
    return body;
}

}  // namespace

std::string hudLabelOf(const std::string& unit) {
    for (const simAircraft& a : kAircraft) {
        if (unit == a.unit) return a.hudLabel;
    }
    // Units outside the table get a rule instead: underscores become spaces and ASCII letters
    // capitals, so "ki_84_ko" gives "KI 84 KO".
    std::string label = unit;
    for (char& c : label) {
        if (c == '_') c = ' ';
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return label;
}

// The member's messages are spread evenly in story order, the others fall at random moments, and
// sorting by time then decides the ids. Passing the same `nextID` to the next call continues the
// numbering where this log ends.
simFlight scriptFlight(const simBattle& battle, const std::string& hudName, double begin, double end,
                       std::int64_t generation, std::int64_t& nextID, std::mt19937_64& random, int backlog,
                       const std::string& victimLabel) {
    simFlight f;
    f.begin = begin;
    f.end = end;
    f.generation = generation;
    const double length = end - begin;
    // A 60 s flight uses 3.5 to 59.5, a 5 s flight 1.5 to 4.5. Below about 0.7 s both bounds meet
    // and the messages share one moment, still in order thanks to the stable sort.
    const double first = std::min(3.5, length * 0.3);  // after the map has loaded
    const double last = std::max(first, length - 0.5);

    std::vector<std::string> crafts;
    for (const auto& [slot, unit] : battle.crafts) crafts.push_back(unit);
    // The list must not be empty: it is indexed at 0 and by a remainder of its size below.
    if (crafts.empty()) crafts.push_back("p-51d-5");

    // The member's own messages, life by life: each life but the last ends with a loss, the last
    // of several losses being a crash.
    const int lives = battle.deaths + 1;
    // `msg` leaves the member out until the times are set. A leading space means the member's name
    // goes in front; a leading "<" means the opponent, held between the angle brackets, comes
    // first and the member is appended.
    struct own {
        int life;
        std::string msg;  // with LABEL for the member's aircraft of that life
        bool loss;
    };
    std::vector<own> mine;
    for (int life = 0; life < lives; ++life) {
        // Spreads the kills over the lives with the remainder going to the earliest: 5 kills in 3
        // lives give 2, 2 and 1.
        const int killsHere = battle.kills / lives + (life < battle.kills % lives ? 1 : 0);
        for (int k = 0; k < killsHere; ++k) {
            std::string enemy = participant(pick(random, kOpponents), pick(random, kOtherLabels));
            // Drawn either way, so that the rest of the flight stays the same; no opponent's
            // name holds " (".
            if (!victimLabel.empty()) enemy = participant(enemy.substr(0, enemy.find(" (")), victimLabel);
            // Every kill is two messages about the same opponent, damage and then the shooting
            // down, so only the second may be counted as a kill.
            mine.push_back(
                {life, std::string(k % 2 == 0 ? " critically damaged " : " severely damaged ") + enemy, false});
            mine.push_back({life, " shot down " + enemy, false});
        }
        if (life == 0 && battle.kills > 0) mine.push_back({life, " has delivered the first strike!", false});
        if (life == lives - 1 && battle.kills >= 2) mine.push_back({life, " has achieved \"Double Strike\"", false});
        if (life == lives - 1 && battle.status == "success")
            mine.push_back({life, " has delivered the final blow!", false});
        if (life < lives - 1) {
            const std::string enemy = participant(pick(random, kOpponents), pick(random, kOtherLabels));
            // With 3 deaths there are 4 lives: lives 0 and 1 end shot down, life 2 in a crash, and
            // life 3 survives. A single death is always a shooting down.
            const bool crash = battle.deaths >= 2 && life == lives - 2;
            mine.push_back({life, "<" + enemy + "> set afire ", false});
            // The only entry marked as a loss, one for each life but the last, so the marks add up
            // to battle.deaths and each brings in one new aircraft.
            mine.push_back({life, crash ? " has crashed." : "<" + enemy + "> shot down ", true});
        }
    }
    // Some damage exchange in every battle, also in one without kills.
    if (battle.kills == 0) {
        const std::string enemy = participant(pick(random, kOpponents), pick(random, kOtherLabels));
        // Goes to the front as part of life 0, which keeps the lives in rising order. It also
        // means `mine` is never empty.
        mine.insert(mine.begin(), {0, "<" + enemy + "> severely damaged ", false});
    }

    std::vector<simMessage> log;
    // One gap more than there are messages keeps both ends free: 3 messages between 3.5 and 59.5
    // are 14 s apart, at 17.5, 31.5 and 45.5.
    const double step = (last - first) / static_cast<double>(mine.size() + 1);
    // The first aircraft from the start; each next one ready a moment after the previous loss.
    f.vehicles.emplace_back(0, crafts[0]);
    for (std::size_t i = 0; i < mine.size(); ++i) {
        const double at = first + step * static_cast<double>(i + 1);
        const std::size_t life = static_cast<std::size_t>(mine[i].life);
        // Aircraft are reused in turn when lives outnumber them: two aircraft over three lives fly
        // as 0, 1, 0. The vehicle list below uses the same remainder, so the HUD label and the
        // reported unit agree.
        const std::string me = participant(hudName, hudLabelOf(crafts[life % crafts.size()]));
        std::string text = mine[i].msg;
        if (text.front() == '<') {
            // The other player first: "<enemy> verb " + me.
            const std::size_t close = text.find('>');
            // "<=RAF= Smithy (P-47D)> shot down " becomes "=RAF= Smithy (P-47D) shot down "
            // followed by the member. The first ">" is the right one because no opponent name or
            // label contains that character.
            text = text.substr(1, close - 1) + text.substr(close + 1) + me;
        } else {
            text = me + text;
        }
        log.push_back({at, text});
        // The one second matches the default vehicleChange, so "/indicators" turns invalid at the
        // moment of the loss message. Change one and the other should follow.
        if (mine[i].loss) f.vehicles.emplace_back(at + 1.0, crafts[(life + 1) % crafts.size()]);
    }
    const int others = 3 + battle.kills + battle.deaths;
    for (int i = 0; i < others; ++i) {
        const double at = first + (last - first) * static_cast<double>(random() % 1000) / 1000.0;
        log.push_back({at, otherMessage(random)});
    }
    // At second 0 these sort ahead of everything scripted and take the lowest ids of the flight.
    for (int i = 0; i < backlog; ++i) log.push_back({0, otherMessage(random)});
    // Order matters twice: ids follow the position in the log, and hudLog() stops at the first
    // message still to come. Stability keeps messages of equal time in the order they were added.
    std::stable_sort(log.begin(), log.end(), [](const simMessage& a, const simMessage& b) { return a.at < b.at; });
    f.messages = std::move(log);
    f.firstID = nextID;
    nextID += static_cast<std::int64_t>(f.messages.size());
    return f;
}

simTelemetry::simTelemetry(simTelemetryOptions options, std::vector<simFlight> flights)
    : options_(std::move(options)), flights_(std::move(flights)) {}

// The end is exclusive, so a flight beginning exactly when another ends takes over at once. A
// paused flight counts as none, which makes every route answer as it does between battles. The
// pointer leads into flights_ and must not outlive it.
const simFlight* simTelemetry::flightAt(double now) const {
    for (const simFlight& f : flights_) {
        if (now >= f.begin && now < f.end && !f.paused(now - f.begin)) return &f;
    }
    return nullptr;
}

testkit::httpAnswer simTelemetry::answer(const std::string& target, double now) {
    testkit::httpAnswer a;
    std::string path = target;
    // Where the redirect switch sends clients; a client that followed would get a good answer.
    const bool moved = path.rfind("/moved", 0) == 0;
    // "/moved/state" becomes "/state". Such requests are exempt from the delay, redirect and
    // padding faults, or a client following the redirect would be sent round in circles.
    if (moved) path = path.substr(6);
    // The query is dropped, so "/hudmsg" returns the whole log up to now whatever ids the client
    // asks from.
    const std::string route = path.substr(0, path.find('?'));
    const simFaults& faults = options_.faults;
    const bool faulted = !moved && (faults.paths.empty() ||
                                    std::find(faults.paths.begin(), faults.paths.end(), route) != faults.paths.end());

    const simFlight* f = flightAt(now);
    const double t = f != nullptr ? now - f->begin : 0;
    if (f != nullptr && t < options_.loadStall) {
        // The map is loading: no answer at all for a while.
        a.hang = true;
        // The delay is what remains of the stall, at most 3 s: half a second into a 3 s stall it
        // is 2,500 ms. The stall comes before routing, so unknown paths are held too.
        a.delayMs = static_cast<int>(std::min(3000.0, (options_.loadStall - t) * 1000));
        return a;
    }
    if (route == "/map_info.json") {
        a.body = mapInfo(f);
    } else if (route == "/indicators") {
        a.body = f != nullptr ? indicators(*f, t) : "{\"valid\": false}";
    } else if (route == "/state") {
        // In a tank, and outside a battle, the state has nothing but its flag.
        a.body = f != nullptr && !faults.ground && f->airborne(t) ? state(t) : "{\"valid\": false}";
    } else if (route == "/hudmsg") {
        a.body = hudLog(f, t);
    } else {
        // Returns ahead of the fault switches, so an unknown path is never slowed, redirected or
        // padded.
        a.status = 404;
        a.contentType = "text/plain";
        a.body = "not found";
        return a;
    }
    if (faulted && faults.slowMs > 0) a.delayMs = faults.slowMs;
    // The delay set just above also holds for the redirect, while padding does not. The normal
    // body has been built by now, so a redirected map read still advances the generation flip.
    if (faulted && faults.redirect) {
        a.status = 302;
        a.headers.emplace_back("Location", "/moved" + target);
        a.contentType = "text/html";
        a.body = "<a href=\"/moved" + target + "\">Found</a>";
        return a;
    }
    if (faulted && faults.oversized) a.body = withPadding(std::move(a.body));
    return a;
}

std::string simTelemetry::mapInfo(const simFlight* f) {
    if (f == nullptr) return "{\"valid\" : false}";
    // fetch_add() gives the count before this read: the first read reports the real generation,
    // the second one more, the third the real one again. Reads are counted only with the switch on
    // and a flight active, and being atomic, each concurrent request gets its own number.
    std::int64_t generation = f->generation;
    // Every other read sees the next map already: a generation change in the middle of a tick.
    if (options_.faults.generationFlip && (mapReads_.fetch_add(1) % 2 == 1)) generation += 1;
    JsonWriter out(JsonEscaping::plain);
    out.beginObject();
    out.key("grid_size").beginArray().real(32768.0).real(32768.0).endArray();
    out.key("grid_steps").beginArray().real(4096.0).real(4096.0).endArray();
    out.key("grid_zero").beginArray().real(-16384.0).real(16384.0).endArray();
    out.member("hud_type", 0);
    out.member("map_generation", generation);
    out.key("map_max").beginArray().real(32768.0).real(32768.0).endArray();
    out.key("map_min").beginArray().real(-32768.0).real(-32768.0).endArray();
    out.member("valid", true);
    out.endObject();
    return out.text();
}

std::string simTelemetry::indicators(const simFlight& f, double t) const {
    std::string unit;
    // The list runs in rising time, so the last entry already reached is the current aircraft.
    for (const auto& [from, u] : f.vehicles) {
        if (t >= from) unit = u;
    }
    // Between the loss of one aircraft and the next one ready the game reports nothing valid.
    bool changing = unit.empty();
    // Starts at 1 because the first aircraft replaces nothing. With a new aircraft ready at 20 and
    // a change of 1 s, the answer is invalid from 19 up to but not including 20.
    for (std::size_t i = 1; i < f.vehicles.size(); ++i) {
        const double ready = f.vehicles[i].first;
        if (t >= ready - options_.vehicleChange && t < ready) changing = true;
    }
    if (changing) return "{\"valid\": false}";
    if (options_.faults.ground) {
        return "{\"valid\": true, \"army\": \"tank\", \"type\": \"tankModels/us_m4a1_1942_sherman\", \"speed\": 8.5}";
    }
    JsonWriter out(JsonEscaping::plain);
    out.beginObject();
    out.member("valid", true);
    out.member("army", "air");
    out.member("type", unit);
    out.member("speed", 120.0 + 40 * wave(t, 14));
    out.member("pedals1", 0.02 * wave(t, 5));
    out.member("stick_elevator", 0.1 * wave(t, 3));
    out.member("stick_ailerons", 0.05 * wave(t, 4));
    // The same formula as "H, m" in state(), so both routes report one altitude; speed likewise
    // shares the 14 s rhythm of TAS there.
    out.member("altitude_hour", 1500 + 800 * wave(t, 22));
    out.member("altitude_min", 1500 + 800 * wave(t, 22));
    out.member("compass", std::fmod(t * 3, 360.0));
    out.member("throttle", 0.95);
    out.endObject();
    return out.text();
}

// Callers must have checked that the aircraft is in the air. Values differ in form on purpose:
// some are cut to whole numbers, others rounded to one or two decimals.
std::string simTelemetry::state(double t) const {
    const double tas = 420 + 160 * wave(t, 14);
    const double alt = 1500 + 800 * wave(t, 22);
    const bool strictWrong = options_.faults.wrongTypes == "strict";
    const bool lenientWrong = options_.faults.wrongTypes == "lenient";
    JsonWriter out(JsonEscaping::plain);
    out.beginObject();
    out.member("valid", true);
    out.member("aileron, %", static_cast<std::int64_t>(10 * wave(t, 4)));
    out.member("elevator, %", static_cast<std::int64_t>(12 * wave(t, 3)));
    out.member("rudder, %", 0);
    out.member("flaps, %", 0);
    out.member("gear, %", 0);
    // Same whole number as the normal answer, only quoted, so the type is the sole difference.
    if (strictWrong) out.member("H, m", std::to_string(static_cast<int>(alt)));
    else out.member("H, m", static_cast<std::int64_t>(alt));
    out.member("TAS, km/h", static_cast<std::int64_t>(tas));
    // Falls behind TAS with height: at 2,200 m the factor is 0.95, so 400 reads as 380.
    out.member("IAS, km/h", static_cast<std::int64_t>(tas * (1 - alt / 44000)));
    out.member("M", std::round(tas / 1225 * 100) / 100);
    out.member("AoA, deg", std::round(40 * (2 + wave(t, 3))) / 10);
    out.member("AoS, deg", std::round(10 * wave(t, 5)) / 10);
    if (lenientWrong) out.member("Ny", "high");
    else out.member("Ny", std::round(10 * (1 + 1.5 * wave(t, 3))) / 10);
    // The phase of 1.57, a quarter turn, puts the climb rate at its peak while the altitude passes
    // its middle value going up, and near zero at the top and bottom.
    out.member("Vy, m/s", std::round(10 * 25 * wave(t, 22, 1.57)) / 10);
    out.member("Wx, deg/s", static_cast<std::int64_t>(20 * wave(t, 6)));
    out.member("Mfuel, kg", static_cast<std::int64_t>(300 - t));
    out.member("Mfuel0, kg", 300);
    out.member("throttle 1, %", 100);
    out.member("RPM throttle 1, %", 100);
    out.member("radiator 1, %", 40);
    out.member("power 1, hp", static_cast<std::int64_t>(1400 + 50 * wave(t, 9)));
    out.member("RPM 1", static_cast<std::int64_t>(2700 + 100 * wave(t, 9)));
    out.member("manifold pressure 1, atm", std::round(100 * (1.4 + 0.05 * wave(t, 9))) / 100);
    out.member("oil temp 1, C", 78);
    out.member("thrust 1, kgs", static_cast<std::int64_t>(900 + 30 * wave(t, 9)));
    out.member("efficiency 1, %", 78);
    out.endObject();
    return out.text();
}

// Returns the log from its first message up to second `t`, so repeated reads see the same entries
// with the same ids plus any new ones. Without a flight both arrays are empty.
std::string simTelemetry::hudLog(const simFlight* f, double t) const {
    JsonWriter out(JsonEscaping::plain);
    out.beginObject();
    out.key("events").beginArray().endArray();
    out.key("damage").beginArray();
    if (f != nullptr) {
        for (std::size_t i = 0; i < f->messages.size(); ++i) {
            const simMessage& m = f->messages[i];
            if (m.at > t) break;
            out.beginObject();
            out.member("id", f->firstID + static_cast<std::int64_t>(i));
            out.member("msg", m.msg);
            out.member("sender", "");
            out.member("enemy", false);
            out.member("mode", "");
            // Whole seconds since the flight began, cut rather than rounded: a message at 17.5
            // says 17.
            out.member("time", static_cast<std::int64_t>(m.at));
            out.endObject();
        }
    }
    out.endArray();
    out.endObject();
    return out.text();
}

}  // namespace cv::gamesim
