/*
 * Turns the argument list into a consoleOptions value or the first error met. parseConsoleOptions
 * walks the words once, looks each name up in kOptions to learn whether a value belongs to it, and
 * stores that value in the matching field; folders and the authority file pass through
 * absoluteFrom, the site and the duration through parseSite and parseSeconds. Rules that span
 * options, such as the required names, are checked after the walk, so the options may come in any
 * order. An unknown word reaches its error text only through shown, which withholds whatever does
 * not look like an option name.
 */
#include "tools/collector-console/console_options.h"

#include <cctype>
#include <charconv>
#include <cstdint>
#include <vector>

#include "collector/flight/flight_capture.h"
#include "collector/platform/platform.h"

namespace cv::console {

namespace {

constexpr std::string_view kUsage =
    "usage: collector-console --nickname NAME --game DIR --replays DIR [--squadron TAG]\n"
    "                         [--launcher-version V] [--remember-key]\n"
    "                         [--site URL --ca-file FILE] [--telemetry URL]\n"
    "                         [--stop-after SECONDS]\n"
    "\n"
    "Runs the collector's worker without its window and prints every activity line as\n"
    "\"HH:MM:SS  text\" on standard output. The member key is read from the environment\n"
    "variable CV_WT_MEMBER_KEY only. The state folder lies under LOCALAPPDATA, shared with the\n"
    "window; only one collector can use it at a time.\n"
    "\n"
    "  --remember-key      save the connection protected for this user; without it a saved\n"
    "                      connection is removed. Where the system offers no credential\n"
    "                      protection (Linux) the start stops with \"Cannot update saved\n"
    "                      connection securely. No upload.\"\n"
    "  --site URL          an https address instead of the build's site; --ca-file names the\n"
    "                      only certificate authorities trusted for it (PEM)\n"
    "  --telemetry URL     the game's local telemetry service, an http:// address on the\n"
    "                      loopback interface (default http://127.0.0.1:8111)\n"
    "  --stop-after S      stop safely after S seconds (also on SIGINT and SIGTERM)\n"
    "\n"
    "Exit status: 0 after a requested stop, 1 when a start check fails or the run ends on its\n"
    "own (its last line says why), 2 for a usage error.\n";

struct optionInfo {
    std::string_view name;
    bool takesValue;
};

// Names are matched exactly, dashes included. A name added here also needs a branch in
// parseConsoleOptions; without one the option is accepted and its value dropped.
constexpr optionInfo kOptions[] = {
    {"--nickname", true},         {"--game", true},          {"--replays", true}, {"--squadron", true},
    {"--launcher-version", true}, {"--remember-key", false}, {"--site", true},    {"--ca-file", true},
    {"--stop-after", true},       {"--telemetry", true},     {"--help", false},
};

// Only a plain option-like word is repeated in an error; anything else could be a secret.
std::string shown(std::string_view arg) {
    // The form allowed is 3 to 40 characters with only lower-case letters and hyphens after the
    // dashes: "--nicknam" is repeated, "--Key1" becomes "an argument".
    if (arg.size() < 3 || arg.size() > 40 || arg.substr(0, 2) != "--") return "an argument";
    for (char c : arg.substr(2)) {
        if (!(std::islower(static_cast<unsigned char>(c)) || c == '-')) return "an argument";
    }
    return std::string(arg);
}

std::string absoluteFrom(std::string_view currentDir, const std::string& path) {
    // An empty path stays empty; joined, it would turn into a path made from the current folder.
    if (path.empty() || platform::isAbsolute(path)) return path;
    return platform::joinPath(currentDir, path);
}

// A positive number of seconds with an optional fraction, at most a year.
std::optional<Nanos> parseSeconds(std::string_view text) {
    const std::size_t point = text.find('.');
    std::string_view whole = text.substr(0, point);
    std::string_view fraction = point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
    // Eight whole digits are enough for the limit of 31622400 seconds below and keep the
    // nanosecond sum near 10^17, well inside 64 bits. Nine fraction digits are exactly one
    // nanosecond of resolution.
    if (whole.empty() || whole.size() > 8 || fraction.size() > 9) return std::nullopt;
    // "5" has no point and passes; "5." has a point with nothing after it and is refused.
    if (point != std::string_view::npos && fraction.empty()) return std::nullopt;
    std::int64_t s = 0;
    auto [end, ec] = std::from_chars(whole.data(), whole.data() + whole.size(), s);
    // from_chars stops at the first character it cannot use, so "12x" parses as 12 and only the
    // end check refuses it.
    if (ec != std::errc() || end != whole.data() + whole.size()) return std::nullopt;
    std::int64_t ns = 0;
    // The fraction is padded with zeros to nine digits, which makes it a count of nanoseconds:
    // "1.5" gives s = 1 and ns = 500000000, a total of 1500000000.
    for (std::size_t i = 0; i < 9; ++i) {
        char c = i < fraction.size() ? fraction[i] : '0';
        if (c < '0' || c > '9') return std::nullopt;
        ns = ns * 10 + (c - '0');
    }
    const Nanos total = seconds(s) + ns;
    if (total <= 0 || total > seconds(366LL * 24 * 3600)) return std::nullopt;
    return total;
}

// An https address without credentials, query or fragment; one trailing slash is dropped.
std::optional<std::string> parseSite(std::string_view url) {
    constexpr std::string_view scheme = "https://";
    // At least one character must follow the scheme, or rest.front() below would read an empty
    // view.
    if (url.size() <= scheme.size()) return std::nullopt;
    for (std::size_t i = 0; i < scheme.size(); ++i) {
        // The scheme matches in either case, but the address returned keeps the case it was typed
        // in.
        if (std::tolower(static_cast<unsigned char>(url[i])) != scheme[i]) return std::nullopt;
    }
    for (char c : url) {
        const auto u = static_cast<unsigned char>(c);
        // The whole address is scanned, so an '@' is refused in the path as well as before the
        // host. Spaces and control characters go too; bytes from 0x80 up pass.
        if (u <= 0x20 || u == 0x7f || c == '?' || c == '#' || c == '@' || c == '\\') return std::nullopt;
    }
    std::string_view rest = url.substr(scheme.size());
    if (rest.front() == '/' || rest.front() == ':') return std::nullopt;  // no host
    if (url.back() == '/') url.remove_suffix(1);
    return std::string(url);
}

}  // namespace

std::string_view consoleUsage() { return kUsage; }

Result<consoleOptions> parseConsoleOptions(std::span<const std::string> args, std::string_view currentDir) {
    consoleOptions o;
    // Holds the names from kOptions, not views of the arguments; both the duplicate test and the
    // required test read it.
    std::vector<std::string_view> given;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string_view arg = args[i];
        std::optional<std::string> inlineValue;
        // Only the first '=' splits, so "--game=a=b" gives the value "a=b". Cutting arg here also
        // keeps the value out of the unknown-option error.
        if (const std::size_t eq = arg.find('='); arg.substr(0, 2) == "--" && eq != std::string_view::npos) {
            inlineValue = std::string(arg.substr(eq + 1));
            arg = arg.substr(0, eq);
        }
        const optionInfo* option = nullptr;
        for (const optionInfo& s : kOptions) {
            if (s.name == arg) option = &s;
        }
        if (option == nullptr) return Error("unknown option: " + shown(arg));
        for (std::string_view g : given) {
            if (g == option->name) return Error("option given twice: " + std::string(option->name));
        }
        given.push_back(option->name);

        std::string value;
        if (option->takesValue) {
            if (inlineValue) {
                value = std::move(*inlineValue);
            } else if (i + 1 < args.size()) {
                // The next word is taken whatever it looks like: "--nickname --game" makes
                // "--game" the nickname. Advancing i keeps it from being read as an option again.
                value = args[++i];
            } else {
                return Error("option needs a value: " + std::string(option->name));
            }
        } else if (inlineValue) {
            return Error("option takes no value: " + std::string(option->name));
        }

        const std::string_view name = option->name;
        if (name == "--nickname") {
            o.nickname = std::move(value);
        } else if (name == "--game") {
            o.gameDir = absoluteFrom(currentDir, value);
        } else if (name == "--replays") {
            o.replayDir = absoluteFrom(currentDir, value);
        } else if (name == "--squadron") {
            o.squadron = std::move(value);
        } else if (name == "--launcher-version") {
            o.launcherVersion = std::move(value);
        } else if (name == "--remember-key") {
            o.rememberKey = true;
        } else if (name == "--site") {
            std::optional<std::string> site = parseSite(value);
            if (!site) return Error("--site needs an https address (https://host[:port][/path])");
            o.site = std::move(*site);
        } else if (name == "--ca-file") {
            if (value.empty()) return Error("option needs a value: --ca-file");
            o.caFile = absoluteFrom(currentDir, value);
        } else if (name == "--stop-after") {
            o.stopAfter = parseSeconds(value);
            if (!o.stopAfter) return Error("--stop-after needs a positive number of seconds");
        } else if (name == "--telemetry") {
            if (!flight::loopbackBaseURL(value)) {
                return Error("--telemetry needs an http address on the loopback interface (http://127.0.0.1:PORT)");
            }
            o.telemetry = std::move(value);
        } else if (name == "--help") {
            o.help = true;
        }
    }
    // Help needs no other option, so it returns before the required names are checked. The loop
    // has finished by then, so a bad word after --help is still an error.
    if (o.help) return o;
    for (std::string_view required : {"--nickname", "--game", "--replays"}) {
        bool found = false;
        // This asks whether the name was given, not whether its value has text; an empty nickname
        // gets past this point.
        for (std::string_view g : given) found = found || g == required;
        if (!found) return Error("missing option: " + std::string(required));
    }
    if (!o.caFile.empty() && o.site.empty()) return Error("--ca-file is used only with --site");
    return o;
}

}  // namespace cv::console
