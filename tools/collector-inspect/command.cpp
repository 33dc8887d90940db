/*
 * Turns a command's words into typed inputs and prints its results as JSON, one line each.
 * splitArguments separates positional words from named options, windowOptions reads two of those
 * options as instants, and replayWithNickname uses both before it loads the replay. Bad usage
 * comes back as an empty optional or kExitUsage with nothing printed, while a replay that cannot
 * be read is reported through printError.
 */
#include "tools/collector-inspect/command.h"

#include <algorithm>
#include <cstdio>

#include <limits>

#include "base/json_writer.h"
#include "base/rfc3339.h"
#include "collector/member/tracking.h"

namespace cv::inspect {

std::optional<std::string> Arguments::option(std::string_view name) const {
    for (const auto& [key, value] : options) {
        if (key == name) return value;
    }
    return std::nullopt;
}

std::optional<Nanos> instantArgument(const std::string& text) {
    Result<Nanos> parsed = parseRfc3339(text);
    if (parsed) return *parsed;
    // The error text is what tells a well-formed but unrepresentable time from a malformed one, so
    // it must match parseRfc3339 word for word. Such a time is clamped by its year, compared as
    // text: "1600" sorts before "1970" and gives kZeroTime, "2500" gives the maximum.
    if (parsed.error().text() != "time out of range") return std::nullopt;
    return text.compare(0, 4, "1970") < 0 ? member::kZeroTime : std::numeric_limits<Nanos>::max();
}

std::optional<FreshnessWindow> windowOptions(const Arguments& arguments) {
    std::optional<std::string> cutoffText = arguments.option("cutoff");
    std::optional<std::string> nowText = arguments.option("now");
    if (!cutoffText || !nowText) return std::nullopt;
    std::optional<Nanos> cutoff = instantArgument(*cutoffText);
    std::optional<Nanos> now = instantArgument(*nowText);
    if (!cutoff || !now) return std::nullopt;
    return FreshnessWindow{*cutoff, *now};
}

std::variant<ReplayWithNickname, int> replayWithNickname(std::span<const std::string> args) {
    static constexpr std::string_view known[] = {"cutoff", "now"};
    std::optional<Arguments> a = splitArguments(args, known);
    if (!a || a->positional.size() != 2) return kExitUsage;
    std::optional<FreshnessWindow> window = windowOptions(*a);
    if (!window) return kExitUsage;
    Result<replay::Evidence> evidence = replay::readCandidate(a->positional[0], window->cutoff, window->now);
    // The int alternative is a finished exit status: the message is already printed, so the caller
    // only has to return it.
    if (!evidence) return printError(evidence.error().text());
    return ReplayWithNickname{std::move(*evidence), a->positional[1]};
}

std::optional<Arguments> splitArguments(std::span<const std::string> args, std::span<const std::string_view> known) {
    Arguments out;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a.size() < 3 || a.compare(0, 2, "--") != 0) {
            out.positional.push_back(a);
            continue;
        }
        std::string name;
        std::string value;
        std::size_t eq = a.find('=');
        if (eq != std::string::npos) {
            // The name lies between the dashes and the '=': in "--cutoff=X" eq is 8, so six
            // characters from index 2 give "cutoff".
            name = a.substr(2, eq - 2);
            value = a.substr(eq + 1);
        } else {
            if (i + 1 >= args.size()) return std::nullopt;
            name = a.substr(2);
            value = args[++i];
        }
        if (std::find(known.begin(), known.end(), name) == known.end()) return std::nullopt;
        // Refusing a repeated name here means option() can stop at its first match.
        if (out.option(name)) return std::nullopt;
        out.options.emplace_back(std::move(name), std::move(value));
    }
    return out;
}

void printLine(std::string_view json) {
    std::fwrite(json.data(), 1, json.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

int printError(std::string_view text) {
    JsonWriter w;
    w.beginObject().member("error", text).endObject();
    printLine(w.text());
    return kExitError;
}

}  // namespace cv::inspect
