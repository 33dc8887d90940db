/*
 * Takes a snapshot of the game folder and later tells whether the disk still matches it. makeGuard
 * examines the executables, then the version files, and records path, metadata and build text for
 * each one found; gameGuard::unchanged builds a second snapshot the same way and compares the two.
 * Version text takes one path whether it comes from a file or from bytes: size limit, byte order
 * mark, trimming, then the pattern. The remaining functions derive from a build and the time which
 * battles and replays are accepted, and format time stamps.
 */
#include "collector/member/guard.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <vector>

#include "base/unicode.h"
#include "base/utf8.h"
#include "collector/platform/local_time.h"

namespace cv::member {

namespace {

constexpr std::int64_t kMaxVersionFileBytes = 128;

constexpr Nanos utcInstant(int y, unsigned m, unsigned d, int hour) {
    using namespace std::chrono;
    // Whole days since 1970-01-01: 2026-12-15 is day 20802, and (20802 * 24 + 22) * 3600 gives
    // 1797372000 seconds.
    const auto days = sys_days{year{y} / month{m} / day{d}}.time_since_epoch().count();
    return seconds((static_cast<std::int64_t>(days) * 24 + hour) * 3600);
}

// The fixed instants from which the two named builds accept replays.
constexpr Nanos kRecovery9 = utcInstant(2026, 12, 15, 22);
constexpr Nanos kRecovery13 = utcInstant(2026, 12, 16, 22);
// Checks the calendar arithmetic at compile time against a value written out by hand.
static_assert(kRecovery9 == 1797372000LL * kNanosPerSecond);

// The % operator truncates toward zero, so a time before 1970 leaves a negative remainder; adding
// a second makes it round down as well, and -1 ns becomes -1 s, not 0.
Nanos floorToSecond(Nanos t) {
    Nanos rem = t % kNanosPerSecond;
    if (rem < 0) rem += kNanosPerSecond;
    return t - rem;
}

// Drops Unicode white space from both ends; bytes that are not valid UTF-8 are kept.
std::string trimSpace(std::string_view text) {
    // `begin` at the text's size means no character to keep has been seen yet. Text of white space
    // alone leaves it there with `end` at 0, which gives the empty result below; white space
    // between kept characters stays.
    std::size_t begin = text.size();
    std::size_t end = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t start = pos;
        char32_t cp = 0;
        const bool valid = decodeNextUtf8(text, pos, cp);
        if (!valid || !isWhiteSpace(cp)) {
            if (begin == text.size()) begin = start;
            end = pos;
        }
    }
    if (begin >= end) return {};
    return std::string(text.substr(begin, end - begin));
}

// The version file's text, for metadata already examined.
Result<std::string> versionTextOf(const std::string& path, const platform::FileInfo& info) {
    if (info.type != platform::FileType::regular || info.size > kMaxVersionFileBytes) {
        return Error("unsupported version file");
    }
    // The file opened must be the one examined, with the same size and time: the guard keeps
    // that examination as the file whose text it read.
    platform::checkedFile file = platform::openExamined(path, info, true);
    if (!file.ok()) return file.error;
    // One byte more than allowed tells a file that grew since it was examined.
    std::array<std::uint8_t, kMaxVersionFileBytes + 1> buffer{};
    std::size_t have = 0;
    // A read may return fewer bytes than asked for, so reading goes on until end of file or a full
    // buffer. A full buffer holds 129 bytes, which versionOf refuses.
    while (have < buffer.size()) {
        auto n = file.file.read(std::span<std::uint8_t>(buffer.data() + have, buffer.size() - have));
        if (!n.ok()) return n.error();
        if (*n == 0) break;
        have += *n;
    }
    return versionOf(std::string_view(reinterpret_cast<const char*>(buffer.data()), have));
}

}  // namespace

Result<std::string> versionOf(std::string_view text) {
    if (text.size() > static_cast<std::size_t>(kMaxVersionFileBytes)) return Error("unsupported version file");
    // The mark has to go before trimming because U+FEFF is not Unicode white space. It still
    // counts toward the 128 bytes checked above.
    if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    std::string trimmed = trimSpace(text);
    if (!versionRE().matches(trimmed)) return Error("unrecognized version file");
    return trimmed;
}

const WholeTextPattern& versionRE() {
    static const WholeTextPattern pattern("^[0-9]+(?:\\.[0-9]+){2,4}$");
    return pattern;
}

const WholeTextPattern& spectrePatchRE() {
    static const WholeTextPattern pattern("^2\\.63\\.0\\.(0|[1-9][0-9]{0,5})$");
    return pattern;
}

bool inSpectreFamily(std::string_view build) { return spectrePatchRE().matches(build); }

Result<std::string> versionText(const std::string& path) {
    auto info = platform::examine(path);
    if (!info.ok()) return info.error();
    return versionTextOf(path, *info);
}

guardResult makeGuard(const std::string& root) {
    guardResult out;
    gameGuard& g = out.guard;
    g.root = root;
    const std::array<std::string, 2> executables{
        platform::joinPath(root, "aces.exe"),
        platform::joinPath(root, "win64", "aces.exe"),
    };
    for (const std::string& path : executables) {
        auto info = platform::examine(path);
        // One executable is enough, so an absent one is skipped; any other failure, or a path that
        // is not a regular file, ends the snapshot.
        if (!info.ok() && info.error().notExist()) continue;
        if (!info.ok() || info->type != platform::FileType::regular) {
            out.error = Error("game executable unavailable");
            return out;
        }
        g.files.push_back(guardFile{path, *info, false, {}});
    }
    if (g.files.empty()) {
        out.error = Error(errNoExecutable);
        return out;
    }
    // Both files may be absent, which leaves `observed` empty and is no error. When both exist,
    // each must pass, and version.txt, read last, sets `observed`.
    for (const char* name : {"version", "version.txt"}) {
        const std::string path = platform::joinPath(root, name);
        auto info = platform::examine(path);
        if (!info.ok()) {
            if (info.error().notExist()) continue;
            out.error = info.error();
            return out;
        }
        auto text = versionTextOf(path, *info);
        if (!text.ok()) {
            out.error = text.error();
            return out;
        }
        if (!inSpectreFamily(*text)) {
            out.error = Error("unreviewed game version");
            return out;
        }
        g.files.push_back(guardFile{path, *info, true, *text});
        g.observed = *text;
    }
    return out;
}

bool gameGuard::unchanged() const {
    const guardResult fresh = makeGuard(root);
    // Failing to build a fresh snapshot counts as a change, so a passing read error also gives
    // false.
    if (!fresh.ok()) return false;
    const gameGuard& now = fresh.guard;
    if (now.files.size() != files.size() || now.observed != observed) return false;
    // Comparing by index works because makeGuard adds files in a fixed order. `memberBuild` is
    // left out, as makeGuard does not fill it.
    for (std::size_t i = 0; i < files.size(); ++i) {
        const guardFile& a = files[i];
        const guardFile& b = now.files[i];
        if (a.path != b.path || a.version != b.version || a.value != b.value) return false;
        if (!platform::same(a.info, b.info)) return false;
    }
    return true;
}

Nanos spectreRecoveryCutoff(Nanos now) { return now >= kRecovery9 ? kRecovery9 : now; }

Nanos memberTrackingCutoff(std::string_view build, Nanos now) {
    if (build == "2.63.0.13") return now >= kRecovery13 ? kRecovery13 : now;
    if (build == "2.63.0.9") return spectreRecoveryCutoff(now);
    // The start of the next second, even when now is a whole second: 10.25 s and 10 s both give 11
    // s, so a battle stamped with the current second falls before the cutoff.
    return floorToSecond(now) + kNanosPerSecond;
}

bool reviewedReplayBuild(std::string_view build, std::uint32_t headerVersion) {
    if (build == "2.61.0.71" && headerVersion == 101421) return true;
    return headerVersion == 101431 && inSpectreFamily(build);
}

std::string formatStamp(int year, int month, int day, int hour, int minute, int second, std::int64_t nanos) {
    char buffer[64];
    // Zero padding keeps the fields at a fixed width for four-digit years, so stamps sort as text
    // in time order; 5 nanoseconds print as ".000000005".
    std::snprintf(buffer, sizeof buffer, "%04d%02d%02d-%02d%02d%02d.%09lld", year, month, day, hour, minute, second,
                  static_cast<long long>(nanos));
    return buffer;
}

std::string nowStamp() {
    const platform::LocalTime t = platform::localTime(RealClock().now());
    return formatStamp(t.year, t.month, t.day, t.hour, t.minute, t.second, t.nanos);
}

}  // namespace cv::member
