// A long run of collector-console beside game-sim (one battle with its flight about every
// minute) and the site simulator, sampling the console's memory, handles and threads every
// 10 seconds. Not a ctest test: scripts/soak runs it for an hour, natively and under Wine.
//
//   e2e-soak --minutes M --samples FILE [--interval S] [--console EXE] [--game-sim EXE]
//
// Prints what it measured and exits 1 when, after the first battles, a figure grows beyond its
// bound or a battle was not delivered exactly once; 2 for a usage error or a rig that did not
// start.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#include <psapi.h>
#include <tlhelp32.h>
#else
#include <dirent.h>
#endif

#include "tests/e2e/e2e_support.h"
#include "tests/e2e/flight_support.h"

namespace cv::e2e {
namespace {

// The counters must start at zero, because sample() adds handles and threads one at a time on some
// paths. Every member is a double, so one pointer-to-member type can select any of them in
// slopePerHour() and in the table of bounds.
struct figures {
    double memory = 0;    // kB: private bytes on Windows, anonymous resident memory on Linux
    double resident = 0;  // kB: working set / VmRSS
    double handles = 0;   // open handles / file descriptors
    double threads = 0;
};

#ifdef _WIN32
// Wine answers GetProcessHandleCount with 0; the system's handle table (one entry per open
// handle of every process) gives the count there, and on Windows too.
struct handleEntry {
    // Only `process` is read. The other fields keep the entry's size and offsets equal to what the
    // system writes, so none can be dropped or reordered.
    void* object;
    ULONG_PTR process;
    ULONG_PTR handle;
    ULONG access;
    USHORT creatorBackTrace;
    USHORT objectType;
    ULONG attributes;
    ULONG reserved;
};
// Header of a variable-length reply: `entries` is declared with one element, but `count` of them
// follow in the same buffer.
struct handleTable {
    ULONG_PTR count;
    ULONG_PTR reserved;
    handleEntry entries[1];
};
// Counts the entries of the system-wide table that belong to `process`. Gives nullopt when the
// query cannot be found, fails for a reason other than a short buffer, or still does not fit after
// eight tries.
std::optional<double> handlesOf(DWORD process) {
    using query = LONG(WINAPI*)(ULONG, void*, ULONG, ULONG*);
    static const auto ntQuery = reinterpret_cast<query>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQuerySystemInformation")));
    if (ntQuery == nullptr) return std::nullopt;
    constexpr ULONG kExtendedHandleInformation = 64;
    std::vector<unsigned char> buffer(1 << 20);
    // The buffer starts at 1 MiB and at least doubles after each short try, so the eighth try has
    // 128 MiB or more.
    for (int i = 0; i < 8; ++i) {
        ULONG needed = 0;
        const LONG status =
            ntQuery(kExtendedHandleInformation, buffer.data(), static_cast<ULONG>(buffer.size()), &needed);
        if (status == 0) {
            const auto* table = reinterpret_cast<const handleTable*>(buffer.data());
            double n = 0;
            for (ULONG_PTR k = 0; k < table->count; ++k) n += table->entries[k].process == process ? 1 : 0;
            return n;
        }
        if (status != static_cast<LONG>(0xC0000004)) return std::nullopt;  // not "length mismatch"
        // The table can grow between two calls, hence the margin above the reported size. Doubling
        // still makes progress if `needed` was left at 0.
        buffer.resize(std::max<std::size_t>(buffer.size() * 2, needed + 65536));
    }
    return std::nullopt;
}

// Any failed reading gives nullopt instead of a partly filled result, so the caller leaves out the
// row and no false zero enters the medians.
std::optional<figures> sample(const child& c) {
    figures f;
    PROCESS_MEMORY_COUNTERS_EX memory{};
    memory.cb = sizeof memory;
    if (!GetProcessMemoryInfo(c.process, reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&memory), sizeof memory)) {
        return std::nullopt;
    }
    // Wine leaves PrivateUsage at 0 and fills the page-file figure, which is the same there.
    f.memory = static_cast<double>(memory.PrivateUsage != 0 ? memory.PrivateUsage : memory.PagefileUsage) / 1024;
    f.resident = static_cast<double>(memory.WorkingSetSize) / 1024;
    const DWORD id = GetProcessId(c.process);
    DWORD handles = 0;
    // A successful call that reports 0 handles counts as no answer and falls through to the handle
    // table.
    if (GetProcessHandleCount(c.process, &handles) && handles != 0) {
        f.handles = handles;
    } else if (std::optional<double> counted = handlesOf(id)) {
        f.handles = *counted;
    } else {
        return std::nullopt;
    }
    // A thread snapshot covers the whole system whatever process id is passed, so the loop has to
    // filter by owner.
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return std::nullopt;
    THREADENTRY32 entry{};
    // Thread32First fails unless dwSize is set beforehand.
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
        if (entry.th32OwnerProcessID == id) f.threads += 1;
    }
    CloseHandle(snapshot);
    return f;
}
#else
// Takes memory and threads from /proc/PID/status and counts the entries of /proc/PID/fd. Without a
// VmRSS line, as for a process that has exited but was not yet waited for, there is no sample.
std::optional<figures> sample(const child& c) {
    figures f;
    bool seen = false;
    for (const std::string& line : splitLines(readText("/proc/" + std::to_string(c.pid) + "/status"))) {
        // The colon is part of the match, so a key cannot match a longer name that begins with it.
        // atof skips the blanks and stops at the unit: "VmRSS:   5120 kB" gives 5120.
        const auto value = [&](const char* key) -> std::optional<double> {
            const std::string k = std::string(key) + ":";
            if (line.compare(0, k.size(), k) != 0) return std::nullopt;
            return std::atof(line.c_str() + k.size());
        };
        if (auto v = value("VmRSS")) f.resident = *v, seen = true;
        if (auto v = value("RssAnon")) f.memory = *v;
        if (auto v = value("Threads")) f.threads = *v;
    }
    if (!seen) return std::nullopt;
    DIR* fds = opendir(("/proc/" + std::to_string(c.pid) + "/fd").c_str());
    if (fds == nullptr) return std::nullopt;
    while (dirent* e = readdir(fds)) {
        // Skips "." and "..". The descriptor opened here to read the folder belongs to this
        // program, so it does not add to the console's count.
        if (e->d_name[0] != '.') f.handles += 1;
    }
    closedir(fds);
    return f;
}
#endif

struct row {
    double minute;
    int acknowledged;
    figures f;
};

// Takes a copy because sorting reorders it. An even count gives the upper of the two middle
// values: 1, 2, 3, 4 gives 3. An empty list gives 0.
double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Least-squares slope per hour of one figure over the rows.
double slopePerHour(const std::vector<row>& rows, double figures::*which) {
    if (rows.size() < 2) return 0;
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (const row& r : rows) {
        sx += r.minute, sy += r.f.*which, sxx += r.minute * r.minute, sxy += r.minute * r.f.*which;
    }
    const double n = static_cast<double>(rows.size());
    // Zero when all rows share one minute, where no slope exists.
    const double d = n * sxx - sx * sx;
    // Minutes 0 and 1 with values 100 and 102 give d = 2*1 - 1*1 = 1 and (2*102 - 1*202) / 1 = 2
    // per minute, so 120 per hour.
    return d == 0 ? 0 : (n * sxy - sx * sy) / d * 60;
}

// Battles with an accepted battle record at the site.
int acknowledgedBattles(const std::vector<json>& log, const std::vector<json>& battles) {
    const requestGroups groups = groupRequests(log);
    int n = 0;
    for (const json& b : battles) {
        auto it = groups.find({b["session_id"].get<std::string>(), "battles"});
        if (it == groups.end()) continue;
        for (const json& r : it->second) {
            // One accepted request is enough. The break keeps a battle with several accepted
            // requests from counting more than once.
            if (r.value("status", 0) == 200) {
                ++n;
                break;
            }
        }
    }
    return n;
}

int run(int argc, char** argv) {
    double minutes = 0, interval = 62;
    std::string samplesPath, consolePath = consoleProgram(), gameSimPath = gameSimProgram();
    // Options are read in pairs. A last option without its value is not seen by this loop; the
    // parity test below catches it, since argc counts the program name and is odd when all pairs
    // are complete.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i], v = argv[i + 1];
        if (a == "--minutes") minutes = std::atof(v.c_str());
        else if (a == "--interval") interval = std::atof(v.c_str());
        else if (a == "--samples") samplesPath = v;
        else if (a == "--console") consolePath = v;
        else if (a == "--game-sim") gameSimPath = v;
        else return std::fprintf(stderr, "e2e-soak: unknown option %s\n", a.c_str()), 2;
    }
    // atof turns text that is not a number into 0, which the lower limits reject.
    if (minutes < 1 || interval < 10 || samplesPath.empty() || argc % 2 == 0) {
        std::fprintf(stderr,
                     "usage: e2e-soak --minutes M --samples FILE [--interval S] [--console EXE] [--game-sim EXE]\n");
        return 2;
    }
    // 60 minutes at the default interval give 3600 / 62, cut to 58 battles. A run shorter than one
    // interval still gets one.
    const int count = std::max(1, static_cast<int>(minutes * 60 / interval));

    collectorRig rig(true);
    if (!rig.site->ready()) return std::fprintf(stderr, "e2e-soak: the site simulator did not start\n"), 2;
    if (!rig.installGame()) return std::fprintf(stderr, "e2e-soak: game-sim could not make the game folder\n"), 2;
    launchPlan gamePlan = flightBattles(rig, count, interval, 12, {}, "battles");
    gamePlan.program = gameSimPath;
    // The game has to run before the console, whose command line needs the telemetry address that
    // the game reports.
    child game = spawn(gamePlan);
    const std::string telemetry = telemetryBase(game);
    if (telemetry.empty())
        return std::fprintf(stderr, "e2e-soak: game-sim did not serve telemetry\n%s", game.err().c_str()), 2;
    launchPlan consolePlan = rig.console({"--telemetry", telemetry}, "console");
    consolePlan.program = consolePath;
    child console = spawn(consolePlan);

    std::ofstream samples(samplesPath, std::ios::trunc);
    samples << "minute\tbattles_acknowledged\tmemory_kB\tresident_kB\thandles\tthreads\n";
    std::vector<row> rows;
    const auto started = std::chrono::steady_clock::now();
    // Ends a run whose battles are never all acknowledged: 60 minutes stop at the latest around
    // 4200 s.
    const auto limit = started + std::chrono::seconds(static_cast<long long>(minutes * 60 + 600));
    std::vector<json> battles;
    int acknowledged = 0;
    // Once every battle is acknowledged the run goes on for 70 s, for the companion evidence of
    // the last battle, which is sent on later scans.
    std::optional<std::chrono::steady_clock::time_point> tailEnd;
    for (;;) {
        const double minute = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count() / 60;
        // A console that ended by itself stops the sampling at once; the rows gathered so far are
        // still evaluated.
        if (!console.running()) break;
        battles = gameSimBattles(game.out());
        acknowledged = acknowledgedBattles(rig.site->log(), battles);
        if (std::optional<figures> f = sample(console)) {
            rows.push_back({minute, acknowledged, *f});
            char line[160];
            std::snprintf(line, sizeof line, "%.2f\t%d\t%.0f\t%.0f\t%.0f\t%.0f\n", minute, acknowledged, f->memory,
                          f->resident, f->handles, f->threads);
            // Flushed line by line, so the samples survive if the run is killed.
            samples << line << std::flush;
        }
        const bool gameDone = !game.running();
        // While the game still runs, equal counts only mean that the site has caught up so far.
        // The empty test is needed because 0 acknowledged of 0 battles would also match. Once set,
        // the end of the tail is not moved.
        if (!tailEnd && gameDone && acknowledged == static_cast<int>(battles.size()) && !battles.empty()) {
            tailEnd = std::chrono::steady_clock::now() + std::chrono::seconds(70);
        }
        if (tailEnd && std::chrono::steady_clock::now() >= *tailEnd) break;
        if (std::chrono::steady_clock::now() >= limit) break;
        std::this_thread::sleep_for(std::chrono::seconds(10));
    }
    // Must be read before askToStop(), after which an ended console no longer tells whether it
    // stopped by itself.
    const bool consoleRan = console.running();
    console.askToStop();
    const int status = console.wait(std::chrono::seconds(60));
    // Read again, as the game may have written battles since the last pass of the loop.
    battles = gameSimBattles(game.out());

    // Duplicates: a record stored more than once, or one session's battle sent with other bytes.
    const requestGroups groups = groupRequests(rig.site->log());
    int storedTwice = 0, requests = 0;
    std::map<std::string, int> acceptedByKind;
    // Each group holds the requests of one session and kind. A group with three stored answers
    // adds 1 to storedTwice, not 2, and repeated accepted requests add 1 to their kind.
    for (const auto& [key, list] : groups) {
        int stored = 0;
        bool accepted = false;
        for (const json& r : list) {
            ++requests;
            // The null default makes an answer without a disposition compare unequal to "stored".
            stored += r.value("disposition", json()) == "stored" ? 1 : 0;
            accepted = accepted || r.value("status", 0) == 200;
        }
        storedTwice += stored > 1 ? 1 : 0;
        if (accepted) ++acceptedByKind[key.second];
    }
    acknowledged = acknowledgedBattles(rig.site->log(), battles);

    std::printf("run: %.1f minutes, %zu battles written, %d battles acknowledged, %d requests, console exit %d%s\n",
                rows.empty() ? 0.0 : rows.back().minute, battles.size(), acknowledged, requests, status,
                consoleRan ? "" : " (ended by itself)");
    std::printf("accepted per kind:");
    for (const auto& [kind, n] : acceptedByKind) std::printf(" %s %d", kind.c_str(), n);
    std::printf("\nrecords stored more than once: %d\n", storedTwice);

    // After the first battles: the first quarter of the run (at most 5 minutes) is warm-up.
    const double total = rows.empty() ? 0 : rows.back().minute;
    // With a last row at minute 60, warm is 5 and window is 7.5: early covers minutes 5 to 12.5
    // and late covers 52.5 to 60. At minute 12 they are 3 and 1.5.
    const double warm = std::min(5.0, total / 4);
    const double window = std::max(1.0, total / 8);
    std::vector<row> after, early, late;
    for (const row& r : rows) {
        if (r.minute < warm) continue;
        after.push_back(r);
        // The two tests are independent: in a very short run the windows overlap and a row can be
        // in both.
        if (r.minute < warm + window) early.push_back(r);
        if (r.minute >= total - window) late.push_back(r);
    }
    bool grew = false;
    struct measure {
        const char* name;
        double figures::*which;
        double allowedAbsolute, allowedShare;
    };
    // The larger of the fixed amount and the share of the base applies. For 4096 and 0.10, a base
    // of 20000 kB allows 4096 kB and one of 60000 kB allows 6000 kB. A share of 0 leaves the fixed
    // amount alone.
    const measure measures[] = {
#ifdef _WIN32
        {"private bytes kB", &figures::memory, 4096, 0.10},
        {"working set kB", &figures::resident, 8192, 0.15},
#else
        {"anonymous resident kB", &figures::memory, 4096, 0.10},
        {"resident kB (VmRSS)", &figures::resident, 4096, 0.10},
#endif
        {"handles", &figures::handles, 16, 0},
        {"threads", &figures::threads, 2, 0},
    };
    std::printf("%-24s %10s %10s %10s %10s %12s %8s\n", "figure", "at start", "after warm", "at end", "peak",
                "slope/hour", "bound");
    for (const measure& m : measures) {
        std::vector<double> e, l, all;
        for (const row& r : early) e.push_back(r.f.*m.which);
        for (const row& r : late) l.push_back(r.f.*m.which);
        for (const row& r : after) all.push_back(r.f.*m.which);
        const double base = median(e), end = median(l);
        const double peak = all.empty() ? 0 : *std::max_element(all.begin(), all.end());
        const double bound = std::max(m.allowedAbsolute, base * m.allowedShare);
        // Compares medians, so a brief spike does not fail the run. The peak and the slope are
        // printed but decide nothing.
        const bool over = end - base > bound;
        grew = grew || over;
        std::printf("%-24s %10.0f %10.0f %10.0f %10.0f %12.1f %8.0f%s\n", m.name,
                    rows.empty() ? 0 : rows.front().f.*m.which, base, end, peak, slopePerHour(after, m.which), bound,
                    over ? "  GREW" : "");
    }
    std::printf(
        "warm-up %.1f minutes; \"after warm\" is the median of minutes %.1f-%.1f, \"at end\" of the last %.1f\n", warm,
        warm, warm + window, window);
    // The empty test keeps a run without battles from passing as 0 of 0.
    const bool delivered = !battles.empty() && acknowledged == static_cast<int>(battles.size()) && storedTwice == 0;
    if (!delivered) std::printf("NOT every battle was delivered exactly once\n");
    if (rows.size() < 6) std::printf("too few samples\n");
    std::fflush(stdout);
    // With no rows the medians are all 0 and nothing appears to grow, so the row count must fail
    // the run itself. At one sample every 10 s, six rows take about 50 s.
    return grew || !delivered || rows.size() < 6 ? 1 : 0;
}

}  // namespace
}  // namespace cv::e2e

int main(int argc, char** argv) { return cv::e2e::run(argc, argv); }
