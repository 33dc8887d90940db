// The HUD tracker over a sequence of HUD log answers: the input is the answers' bodies separated
// by NUL bytes (which no JSON text holds). Each answer is read as the capture reads it and
// observed one tick after the other within one map generation; an unreadable one counts as a
// failed fetch.
#include <optional>

#include "base/json_strict.h"
#include "collector/hud/hud_json.h"
#include "fuzz/harness/harness.h"

using namespace cv;

void fuzzOne(std::span<const std::uint8_t> input) {
    hud::hudTracker tracker("-ABC- Pilot");
    std::string_view rest = fuzz::textOf(input);
    Nanos at = seconds(1772366340);
    for (int tick = 0; tick < 64 && !rest.empty(); ++tick) {
        const std::size_t end = rest.find('\0');
        const std::string_view body = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        std::optional<hud::hudResponse> answer;
        if (Result<Json> value = parseLenientJson(body); value.ok()) answer = hud::hudResponseFromJson(std::move(*value));
        at += seconds(1) + seconds(1) / 2;
        std::optional<hud::hudTick> verdict = tracker.observe(answer, at, std::int64_t{7});
        if (verdict) {
            Result<std::string> json = hud::hudTickJson(*verdict);
            if (json.ok()) {
                Result<Json> back = parseStrictJson(*json, 1 << 24);
                hud::hudTick decoded;
                fuzz::check(back.ok() && hud::decodeHUDTick(*back, decoded).ok(), "a tick's record reads back");
            }
        }
    }
}
