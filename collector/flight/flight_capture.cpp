/*
 * Takes one sample of the game over local HTTP and classifies it. captureFlightAndHUD reads the
 * map, then indicators, state and (with a tracker) the HUD at the same time, then the map again;
 * the middle answers fill the tick only when both map reads show the same generation. Each
 * flightGET overload goes through getInto, which fetches JSON and hands it to the matching reader,
 * where absent stays distinct from zero. Range and unit id checks then settle the status, and the
 * tracker is called last. loopbackBaseURL stands apart: it judges a base address by its text
 * alone.
 */
#include "collector/flight/flight_capture.h"
#include "collector/hud/hud_fetch.h"

#include <charconv>
#include <limits>
#include <system_error>
#include <thread>

namespace cv::flight {

namespace {

using nlohmann::json;

// Decoders of single members, in the way a typed JSON decoder reads them: null leaves the member
// as it is (absent), a value of another type is a failure.
bool decodeBool(const json& v, std::optional<bool>& out) {
    if (v.is_null()) return true;
    if (!v.is_boolean()) return false;
    out = v.get<bool>();
    return true;
}

bool decodeInt64(const json& v, std::optional<std::int64_t>& out) {
    if (v.is_null()) return true;
    // The library stores a parsed non-negative integer as unsigned, so this branch takes ordinary
    // values such as 42. The bound must come before the cast: 9223372036854775808 is one past the
    // int64 maximum and would otherwise turn negative.
    if (v.is_number_unsigned()) {
        const std::uint64_t u = v.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return false;
        out = static_cast<std::int64_t>(u);
        return true;
    }
    if (!v.is_number_integer()) return false;  // 7.5, 7.0 and 7e0 are not integers
    out = v.get<std::int64_t>();
    return true;
}

bool decodeNumber(const json& v, std::optional<double>& out) {
    if (v.is_null()) return true;
    // Integers count as numbers too, so a reading sent as 850 decodes to 850.0.
    if (!v.is_number()) return false;
    out = v.get<double>();
    return true;
}

bool decodeText(const json& v, std::string& out) {
    if (v.is_null()) return true;
    if (!v.is_string()) return false;
    out = v.get<std::string>();
    return true;
}

// Returns null for an absent key, while a key holding JSON null gives a pointer to that null
// value. The pointer refers into the object and is good only while the object lives unchanged.
const json* member(const json& object, const char* key) {
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// A whole answer that is null decodes to nothing set, as a typed decoder leaves its target.
bool objectOrNull(const json& value) { return value.is_object() || value.is_null(); }

// "valid" as a plain flag: absent or null leaves it false.
bool decodeValid(const json& object, bool& out) {
    const json* v = member(object, "valid");
    if (v == nullptr) return true;
    std::optional<bool> valid;
    if (!decodeBool(*v, valid)) return false;
    out = valid.value_or(false);
    return true;
}

// Fetches and decodes into a local record, and moves it to the caller's only on full success. The
// readers reset their target and may stop halfway, so decoding straight into out would leave a
// half-filled record after a failure.
template <typename Record, typename Reader>
bool getInto(const platform::loopbackContext& ctx, flightLocalClient& c, std::string_view base, std::string_view path,
             Record& out, Reader read) {
    std::string url;
    url.reserve(base.size() + path.size());
    url.append(base).append(path);
    json value;
    if (!platform::loopbackGetJson(ctx, c, url, value)) return false;
    Record decoded;
    if (!read(value, decoded)) return false;
    out = std::move(decoded);
    return true;
}

// Runs `work` on a task of its own; when no thread can be had it runs at once instead, which
// costs time but never the sample.
class task {
public:
    // The callable is used again in the catch branch after std::move, which works because the
    // lambdas passed here capture by reference and moving them leaves them usable. A callable that
    // owns its data would need different handling.
    template <typename Work>
    explicit task(Work work) {
        try {
            thread_ = std::thread(std::move(work));
        } catch (const std::system_error&) {
            work();
        }
    }
    ~task() { join(); }
    void join() {
        // The joinable test covers both the fallback, where no thread was started, and a second
        // join, such as the destructor's after an explicit call.
        if (thread_.joinable()) thread_.join();
    }
    task(const task&) = delete;
    task& operator=(const task&) = delete;

private:
    std::thread thread_;
};

// An absent validity or generation on the second read counts as a change. The first map's validity
// is not tested here, so the caller must have checked it already.
bool sameGeneration(const flightMap& first, const flightMap& second) {
    return second.Valid == std::optional<bool>(true) && second.Generation && first.Generation &&
           *second.Generation == *first.Generation;
}

// Decimal digits only, at most 10 of them, within [low, high].
std::optional<std::int64_t> decimalIn(std::string_view text, std::int64_t low, std::int64_t high) {
    if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string_view::npos) {
        return std::nullopt;
    }
    std::int64_t value = 0;
    // The result code can be ignored because the checks above leave one to ten digits, and the
    // largest such number, 9999999999, fits in 64 bits.
    std::from_chars(text.data(), text.data() + text.size(), value);
    if (value < low || value > high) return std::nullopt;
    return value;
}

// One dotted-quad octet: 0 to 255 without leading zeros.
bool octet(std::string_view text) {
    if (text.empty() || text.size() > 3 || (text.size() > 1 && text[0] == '0')) return false;
    return decimalIn(text, 0, 255).has_value();
}

bool loopbackHost(std::string_view host) {
    if (host == "localhost" || host == "[::1]") return true;
    // 127.0.0.0/8 written as four decimal octets.
    int parts = 0;
    std::size_t start = 0;
    for (;;) {
        const std::size_t dot = host.find('.', start);
        const std::string_view part = host.substr(start, dot == std::string_view::npos ? dot : dot - start);
        if (!octet(part)) return false;
        if (parts == 0 && part != "127") return false;
        ++parts;
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return parts == 4;
}

}  // namespace

// A missing or null member is still a successful read, so the caller has to test the optionals.
// After a false return out may be partly filled.
bool readFlightMap(const json& value, flightMap& out) {
    out = flightMap{};
    if (!objectOrNull(value)) return false;
    if (value.is_null()) return true;
    if (const json* v = member(value, "valid"); v != nullptr && !decodeBool(*v, out.Valid)) return false;
    if (const json* v = member(value, "map_generation"); v != nullptr && !decodeInt64(*v, out.Generation)) {
        return false;
    }
    return true;
}

bool readFlightIndicator(const json& value, flightIndicator& out) {
    out = flightIndicator{};
    if (!objectOrNull(value)) return false;
    if (value.is_null()) return true;
    if (!decodeValid(value, out.Valid)) return false;
    if (const json* v = member(value, "army"); v != nullptr && !decodeText(*v, out.Army)) return false;
    if (const json* v = member(value, "type"); v != nullptr && !decodeText(*v, out.Unit)) return false;
    return true;
}

bool readFlightState(const json& value, flightState& out) {
    // Every member starts reset; then each key that is present is decoded into its member.
    out = flightState{};
    if (!objectOrNull(value)) return false;
    if (value.is_null()) return true;
    if (!decodeValid(value, out.Valid)) return false;
    // Pairs a JSON key with the member it fills, so one loop serves six metrics. The strict flag
    // decides whether a value of the wrong type fails the whole read.
    struct numberKey {
        const char* key;
        std::optional<double> flightState::*field;
        bool strict;
    };
    static constexpr numberKey kKeys[] = {
        {"TAS, km/h", &flightState::TAS, true}, {"H, m", &flightState::Alt, true},
        {"M", &flightState::Mach, true},        {"IAS, km/h", &flightState::IAS, false},
        {"Ny", &flightState::Ny, false},        {"Vy, m/s", &flightState::Vy, false},
    };
    for (const numberKey& k : kKeys) {
        const json* v = member(value, k.key);
        if (v == nullptr) continue;
        std::optional<double> number;
        // A strict key holding null passes here and leaves its member absent, which the capture
        // later reports as incomplete metrics. The same key holding text fails the read, which the
        // capture reports as an invalid air state.
        if (!decodeNumber(*v, number)) {
            if (k.strict) return false;
            continue;  // a lenient metric that does not decode is just absent
        }
        out.*k.field = number;
    }
    return true;
}

platform::loopbackClientPtr newFlightLocalClient() { return platform::newLoopbackClient(platform::kLoopbackRequestLimit); }

// The type of out selects the overload and with it the reader; the path is not checked against it,
// so callers must pair them correctly.
bool flightGET(const platform::loopbackContext& ctx, flightLocalClient& c, std::string_view base, std::string_view path,
               flightMap& out) {
    return getInto(ctx, c, base, path, out, readFlightMap);
}

bool flightGET(const platform::loopbackContext& ctx, flightLocalClient& c, std::string_view base, std::string_view path,
               flightIndicator& out) {
    return getInto(ctx, c, base, path, out, readFlightIndicator);
}

bool flightGET(const platform::loopbackContext& ctx, flightLocalClient& c, std::string_view base, std::string_view path,
               flightState& out) {
    return getInto(ctx, c, base, path, out, readFlightState);
}

bool flightValue(const std::optional<double>& value, double low, double high) {
    return value && inFlightRange(*value, flightRange{low, high});
}

std::optional<double> optionalFlightValue(const std::optional<double>& value, double low, double high) {
    if (!flightValue(value, low, high)) return std::nullopt;
    return value;
}

// A hyphen is allowed anywhere but in front: "ab-1" passes, while "-ab1" and "AB-1" fail. Letters
// are compared as ASCII ranges, so the locale has no influence.
bool validUnitID(std::string_view unit) {
    if (unit.empty() || unit.size() > 128 || unit.front() == '-') return false;
    for (char ch : unit) {
        const bool ok = (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '_' || ch == '-';
        if (!ok) return false;
    }
    return true;
}

bool loopbackBaseURL(std::string_view url) {
    constexpr std::string_view scheme = "http://";
    if (url.substr(0, scheme.size()) != scheme) return false;
    std::string_view rest = url.substr(scheme.size());
    std::string_view host = rest;
    std::size_t colon = rest.rfind(':');
    // The last colon starts a port only if no bracket closes after it. In "[::1]" it belongs to
    // the address and the whole text is the host; in "[::1]:8111" it splits off 8111.
    if (colon != std::string_view::npos && rest.find(']', colon) == std::string_view::npos) {
        host = rest.substr(0, colon);
        // decimalIn goes first because it refuses an empty port, which makes reading the character
        // after the colon valid. The extra test refuses leading zeros: "080" is 80 and in range,
        // but still fails.
        if (!decimalIn(rest.substr(colon + 1), 1, 65535) || rest[colon + 1] == '0') return false;
    }
    return loopbackHost(host);
}


void captureFlightAndHUD(const platform::loopbackContext& ctx, flightLocalClient& c, std::string_view base, Nanos at,
                         hud::hudTracker* h, flightTick& t) {
    // Instants are plain UTC nanoseconds already: nothing of a monotonic reading travels with them.
    t = flightTick{};
    t.At = at;
    // This is the status left by any early return below that sets no other, such as a failed first
    // map read.
    t.Status = std::string(kTickUnavailable);
    std::optional<hud::hudResponse> answer;

    // The classification runs in a lambda called on the spot, so its early returns end only this
    // part and the tracker call below still happens.
    [&] {
        flightMap first;
        if (!flightGET(ctx, c, base, kFlightMapPath, first) || !first.Valid) return;
        if (!(*first.Valid && first.Generation && *first.Generation >= 0)) {
            // Only an explicit false with no generation counts as an inactive map, and only when
            // the tracker reports a member. A valid map with a missing or negative generation
            // stays unavailable.
            if (h != nullptr && h->member() && !*first.Valid && !first.Generation) t.Status = std::string(kTickMapInactive);
            return;
        }

        // The middle reads run at the same time, each into its own slot; all are joined before
        // any result is looked at.
        flightIndicator indicator;
        flightState state;
        bool haveIndicator = false;
        bool haveState = false;
        {
            // The calling thread does one read itself, so a tick starts at most two threads. This
            // inner block must close before the flags are read: the task destructors join there,
            // and without that the plain bools would be a data race.
            task indicators([&] { haveIndicator = flightGET(ctx, c, base, kFlightIndicatorsPath, indicator); });
            if (h != nullptr) {
                task stateRead([&] { haveState = flightGET(ctx, c, base, kFlightStatePath, state); });
                // The answer lives outside the lambda, so the tracker receives it even when the
                // tick is later rejected, for instance because the map changed.
                answer = hud::getHUD(ctx, c, base);
            } else {
                haveState = flightGET(ctx, c, base, kFlightStatePath, state);
            }
        }

        flightMap second;
        // A failed second read is treated like a new generation, since neither shows that the
        // middle reads belong to the first map.
        if (!flightGET(ctx, c, base, kFlightMapPath, second) || !sameGeneration(first, second)) {
            t.Status = std::string(kTickMapChanged);
            return;
        }
        // Set only after both map reads agree; the earlier returns leave it at its default, and
        // the tracker is given that.
        t.Generation = first.Generation;

        // The dummy unit is excluded by name because "dummy_plane" satisfies the unit id rule.
        const bool flying = haveIndicator && haveState && indicator.Valid && state.Valid && indicator.Army == "air" &&
                            indicator.Unit != kDummyPlane && validUnitID(indicator.Unit);
        if (!flying) {
            t.Status = std::string(kTickInvalidAirState);
            return;
        }
        // These three metrics are required: one absent or out of range rejects the tick before
        // unit or values are stored. The three extra metrics further down are merely dropped in
        // that case.
        if (!flightValue(state.TAS, kTrueAirspeedRange.low, kTrueAirspeedRange.high) ||
            !flightValue(state.Alt, kAltitudeRange.low, kAltitudeRange.high) ||
            !flightValue(state.Mach, kMachRange.low, kMachRange.high)) {
            t.Status = std::string(kTickIncompleteMetrics);
            return;
        }
        t.Status = std::string(kTickObserved);
        t.Unit = std::move(indicator.Unit);
        t.TAS = state.TAS;
        t.Alt = state.Alt;
        t.Mach = state.Mach;
        t.extra.IAS = optionalFlightValue(state.IAS, kIndicatedAirspeedRange.low, kIndicatedAirspeedRange.high);
        t.extra.Ny = optionalFlightValue(state.Ny, kNormalLoadRange.low, kNormalLoadRange.high);
        t.extra.Vy = optionalFlightValue(state.Vy, kVerticalSpeedRange.low, kVerticalSpeedRange.high);
    }();

    // The tracker sees every tick exactly once, after its status and generation are final.
    if (h != nullptr) {
        std::optional<hud::hudTick> verdict = h->observe(answer, t.At, t.Generation);
        if (verdict) {
            // The flag is read before the verdict is moved into the tick on the next line; keep
            // this order.
            t.hudExpanded = verdict->expanded;
            t.HUD = std::move(verdict);
        }
    }
}

}  // namespace cv::flight
