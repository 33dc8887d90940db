// The accelerated soak: the member worker, as the console runs it (its parts, its activity view),
// on the simulated clock beside the site simulator over real HTTPS, fed battles in waves. Each
// wave's replays are written at once; the next wave comes when every battle of this one has been
// accepted with its lineup. Hours of play take seconds, so the slopes after the warm-up show what
// each delivered battle leaves behind and whether later battles cost more.
//
//   e2e-battle-soak [--battles N] [--wave W] [--warm-up B] [--check] [--closing] [--lines]
//                   [--exit-in-run] [--samples FILE]
//
// Without telemetry no battle gets its flight, so none closes; --closing runs the worker with only
// the battle and lineup kinds, so that each battle closes once delivered, as a complete one does.
// --lines prints the worker's activity lines on standard error. --exit-in-run ends the process
// inside the run after the last wave, so that a heap profiler lists what the run still holds as
// not freed.
//
// After each wave it samples the heap in use (glibc's own count on Linux, the busy blocks of the
// process heaps on Windows), what the heaps hold from the system (their free blocks too), the
// anonymous resident or private memory, the resident set and the process's CPU time. It prints the heap's least-squares
// slope per battle after the warm-up, the CPU per delivered battle over the first and last third of the waves after it,
// and the steady resident set. With --check it exits 1 when the heap grows more than 1 kB a battle, the last third's
// CPU per battle is more than 1.2 times the first's, or (on Linux) the resident set passes 15 MB; 2 when the rig does
// not start or a wave is not delivered.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#include <psapi.h>
#else
#include <malloc.h>
#include <sys/resource.h>
#endif

#include "base/clock.h"
#include "base/rfc3339.h"
#include "collector/desktop/member_parts.h"
#include "collector/desktop/member_ui.h"
#include "collector/desktop/member_worker.h"
#include "collector/flight/flight_evidence.h"
#include "collector/member/guard.h"
#include "collector/member/member_key.h"
#include "collector/platform/platform.h"
#include "testkit/replay_builder.h"
#include "testkit/site_sim.h"
#include "tests/desktop/stepped_clock.h"
#include "tests/product_kinds.h"
#include "tests/replay/battle_fixture.h"

namespace cv {
namespace {

const Nanos kStart = *parseRfc3339("2026-12-20T10:00:00Z");

struct sample {
    int battles = 0;         // delivered with their lineups
    double heapKB = 0;       // allocated and not freed
    double heapHeldKB = 0;   // what the heaps hold from the system, free blocks among it
    double committedKB = 0;  // Windows: every committed private page of the address space
    double privateKB = 0;    // anonymous resident memory (Linux), private bytes (Windows)
    double residentKB = 0;
    double cpuMs = 0;   // the whole process's, user and system
    double userMs = 0;  // of which in user mode
};

#ifdef _WIN32
// The busy blocks of every process heap, and what the heaps have committed.
void heapKB(double& inUse, double& held) {
    std::vector<HANDLE> heaps(64);
    DWORD n = GetProcessHeaps(static_cast<DWORD>(heaps.size()), heaps.data());
    if (n > heaps.size()) {
        heaps.resize(n);
        n = GetProcessHeaps(n, heaps.data());
    }
    double busy = 0, committed = 0;
    for (DWORD i = 0; i < n && i < heaps.size(); ++i) {
        if (!HeapLock(heaps[i])) continue;
        PROCESS_HEAP_ENTRY entry{};
        while (HeapWalk(heaps[i], &entry)) {
            if (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) busy += entry.cbData;
            if (entry.wFlags & PROCESS_HEAP_REGION) committed += entry.Region.dwCommittedSize;
        }
        HeapUnlock(heaps[i]);
    }
    inUse = busy / 1024;
    held = committed / 1024;
}

// Committed private memory as the address space shows it: the heaps, stacks and every other
// private allocation, but not what Wine's own Unix side allocates.
double committedPrivateKB() {
    double bytes = 0;
    MEMORY_BASIC_INFORMATION info{};
    for (const char* at = nullptr; VirtualQuery(at, &info, sizeof info) == sizeof info;
         at = static_cast<const char*>(info.BaseAddress) + info.RegionSize) {
        if (info.State == MEM_COMMIT && info.Type == MEM_PRIVATE) bytes += static_cast<double>(info.RegionSize);
        if (info.RegionSize == 0) break;
    }
    return bytes / 1024;
}

sample measure() {
    sample s;
    heapKB(s.heapKB, s.heapHeldKB);
    s.committedKB = committedPrivateKB();
    PROCESS_MEMORY_COUNTERS_EX memory{};
    memory.cb = sizeof memory;
    if (GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&memory), sizeof memory)) {
        // Wine leaves PrivateUsage at 0 and fills the page-file figure, which is the same there.
        s.privateKB = static_cast<double>(memory.PrivateUsage != 0 ? memory.PrivateUsage : memory.PagefileUsage) / 1024;
        s.residentKB = static_cast<double>(memory.WorkingSetSize) / 1024;
    }
    FILETIME created, exited, kernel, user;
    if (GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) {
        const auto ticks = [](const FILETIME& f) {
            return static_cast<double>((static_cast<unsigned long long>(f.dwHighDateTime) << 32) | f.dwLowDateTime);
        };
        s.cpuMs = (ticks(kernel) + ticks(user)) / 10'000;
        s.userMs = ticks(user) / 10'000;
    }
    return s;
}
#else
sample measure() {
    sample s;
    const struct mallinfo2 m = mallinfo2();
    s.heapKB = static_cast<double>(m.uordblks + m.hblkhd) / 1024;
    s.heapHeldKB = static_cast<double>(m.arena + m.hblkhd) / 1024;
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("RssAnon:", 0) == 0) s.privateKB = std::atof(line.c_str() + 8);
        if (line.rfind("VmRSS:", 0) == 0) s.residentKB = std::atof(line.c_str() + 6);
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto ms = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1000 + t.tv_usec / 1000.0; };
    s.userMs = ms(usage.ru_utime);
    s.cpuMs = s.userMs + ms(usage.ru_stime);
    return s;
}
#endif

// Least-squares slope of the heap per battle.
double heapSlope(const std::vector<sample>& rows) {
    if (rows.size() < 2) return 0;
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (const sample& r : rows) {
        sx += r.battles, sy += r.heapKB, sxx += static_cast<double>(r.battles) * r.battles, sxy += r.battles * r.heapKB;
    }
    const double n = static_cast<double>(rows.size());
    const double d = n * sxx - sx * sx;
    return d == 0 ? 0 : (n * sxy - sx * sy) / d;
}

// CPU per battle over the waves from `from` to `to` (indexes into the samples, `from` < `to`).
double cpuPerBattle(const std::vector<sample>& rows, std::size_t from, std::size_t to, double sample::*which) {
    const int battles = rows[to].battles - rows[from].battles;
    return battles == 0 ? 0 : (rows[to].*which - rows[from].*which) / battles;
}

struct options {
    int battles = 200, wave = 10, warmUp = 40;
    bool check = false, lines = false, exitInRun = false, closing = false;
    std::string samples;
};

int run(const options& o) {
    testfix::ScratchDir dir;
    testkit::SiteSimProcess site;
    std::string why;
    if (!site.start(std::string(memberKeyPrefix()), testfix::productKindsJson(), why) || !site.trustCa()) {
        std::fprintf(stderr, "e2e-battle-soak: the site simulator did not start: %s\n", why.c_str());
        return 2;
    }
    for (const char* sub : {"Game", "Replays", "state"}) (void)platform::createDirs(dir / sub);
    const auto write = [](const std::string& path, std::string_view text) {
        std::vector<std::uint8_t> bytes(text.begin(), text.end());
        return testkit::writeFileBytes(path, bytes, kStart - seconds(3600)).ok();
    };
    if (!write(dir / "Game/version", "2.63.0.13") || !write(dir / "Game/aces.exe", "MZ")) return 2;
    member::guardResult made = member::makeGuard(dir / "Game");
    if (made.error) return std::fprintf(stderr, "e2e-battle-soak: %s\n", made.error->text().c_str()), 2;
    member::gameGuard guard = made.guard;
    guard.memberBuild = "2.63.0.13";
    const desktop::memberConnection connection{"Pilot", std::string(memberKeyPrefix()) + ".42." + std::string(64, 'c'),
                                               ""};

    workertest::steppedClock clock(kStart);
    desktop::memberView view(clock);
    flight::memberFlightEvidence flights;
    member::workerParts parts = desktop::memberWorkerParts(clock, "http://127.0.0.1:8111", flights);
    parts.startRolling = nullptr;  // no telemetry: the game's service is not running
    if (o.closing) {
        parts.kinds.clear();
        parts.retire = nullptr;
    }
#ifdef _WIN32
    const std::string caFile;  // the CA was imported into the user's store
#else
    const std::string caFile = site.caUnixPath();
#endif
    desktop::workerContext context{clock, desktop::workerSite{site.baseUrl(), caFile, seconds(15)}, parts};
    member::Settings settings{dir / "Replays", dir / "Game"};

    int written = 0, battlesAccepted = 0, lineupsAccepted = 0;
    bool failed = false;
    StopSignal stop;
    const auto report = [&](std::string_view line) {
        if (line.find(": accepted by site (") != std::string_view::npos) {
            if (line.rfind("Battle ", 0) == 0) ++battlesAccepted;
            if (line.rfind("Lineup ", 0) == 0) ++lineupsAccepted;
        }
        if (o.lines) std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
        view.publish(line);
    };
    std::vector<sample> rows;
    Nanos waveStarted = kStart;
    std::uint64_t session = 0x00000000000a0000ULL;
    clock.onWait = [&](Nanos now) {
        const bool delivered = battlesAccepted == written && lineupsAccepted == written;
        if (!delivered) {
            // A wave takes two ticks a battle; far more means something is stuck.
            if (now - waveStarted > seconds(60) * o.wave + seconds(600)) {
                std::fprintf(stderr, "e2e-battle-soak: wave not delivered: %d of %d battles, %d lineups\n",
                             battlesAccepted, written, lineupsAccepted);
                failed = true;
                stop.requestStop();
            }
            return;
        }
        sample s = measure();
        s.battles = written;
        rows.push_back(s);
        if (written >= o.battles) {
            if (o.exitInRun) std::_Exit(0);
            stop.requestStop();
            return;
        }
        for (int i = 0; i < o.wave && written < o.battles; ++i, ++written) {
            testfix::Battle b;
            b.session = session++;
            b.startTime = static_cast<std::uint32_t>((now - seconds(900)) / kNanosPerSecond);
            char name[64];
            std::snprintf(name, sizeof name, "%016llx.wrpl", static_cast<unsigned long long>(b.session));
            if (!b.replay().writeTo(platform::joinPath(dir / "Replays", name), now - seconds(60)).ok()) {
                failed = true;
                stop.requestStop();
                return;
            }
        }
        waveStarted = now;
    };
    const std::string final =
        desktop::runMemberWorker(dir / "state", settings, guard, connection, stop, report, &view, context);
    site.stop();
    if (failed || written < o.battles || rows.size() < 2) {
        std::fprintf(stderr, "e2e-battle-soak: the run ended early (%s)\n", final.c_str());
        return 2;
    }

    if (!o.samples.empty()) {
        std::ofstream out(o.samples, std::ios::trunc);
        out << "battles\theap_kB\tprivate_kB\tresident_kB\tcpu_ms\tuser_ms\theap_held_kB\tcommitted_kB\n";
        for (const sample& r : rows) {
            out << r.battles << '\t' << r.heapKB << '\t' << r.privateKB << '\t' << r.residentKB << '\t' << r.cpuMs
                << '\t' << r.userMs << '\t' << r.heapHeldKB << '\t' << r.committedKB << '\n';
        }
    }
    std::vector<sample> after;
    for (const sample& r : rows) {
        if (r.battles >= o.warmUp) after.push_back(r);
    }
    if (after.size() < 4) {
        std::fprintf(stderr, "e2e-battle-soak: too few waves after the warm-up of %d battles\n", o.warmUp);
        return 2;
    }
    const std::size_t third = (after.size() - 1) / 3;
    const double first = cpuPerBattle(after, 0, third, &sample::cpuMs);
    const double last = cpuPerBattle(after, after.size() - 1 - third, after.size() - 1, &sample::cpuMs);
    const double firstUser = cpuPerBattle(after, 0, third, &sample::userMs);
    const double lastUser = cpuPerBattle(after, after.size() - 1 - third, after.size() - 1, &sample::userMs);
    const double slope = heapSlope(after);
    double peakResident = 0;
    for (const sample& r : after) peakResident = std::max(peakResident, r.residentKB);
    const sample& a = after.front();
    const sample& z = after.back();
    std::printf("%d battles in waves of %d, %zu samples after a warm-up of %d battles\n", o.battles, o.wave,
                after.size(), o.warmUp);
    std::printf("heap in use kB:        %9.0f at %d battles, %9.0f at %d, slope %.2f kB a battle\n", a.heapKB,
                a.battles, z.heapKB, z.battles, slope);
    std::printf("heap held kB:          %9.0f at %d battles, %9.0f at %d, %.2f kB a battle\n", a.heapHeldKB, a.battles,
                z.heapHeldKB, z.battles, (z.heapHeldKB - a.heapHeldKB) / (z.battles - a.battles));
    std::printf("private memory kB:     %9.0f at %d battles, %9.0f at %d, %.2f kB a battle\n", a.privateKB, a.battles,
                z.privateKB, z.battles, (z.privateKB - a.privateKB) / (z.battles - a.battles));
    std::printf("resident kB:           %9.0f at %d battles, %9.0f at %d, highest %.0f\n", a.residentKB, a.battles,
                z.residentKB, z.battles, peakResident);
    std::printf("CPU ms a battle:       %9.2f first third, %9.2f last third (x%.2f)\n", first, last,
                first > 0 ? last / first : 0);
    std::printf("  of which user mode:  %9.2f first third, %9.2f last third (x%.2f)\n", firstUser, lastUser,
                firstUser > 0 ? lastUser / firstUser : 0);
    if (!o.check) return 0;
    bool bad = false;
    if (slope > 1.0) bad = true, std::printf("FAIL: the heap grows %.2f kB a battle (at most 1)\n", slope);
    if (first > 0 && last > first * 1.2) bad = true, std::printf("FAIL: later battles cost more CPU\n");
#ifndef _WIN32
    // Under Wine the working set also counts Wine's own libraries; only the Linux figure is bound.
    if (peakResident > 15 * 1024) bad = true, std::printf("FAIL: resident set above 15 MB\n");
#endif
    return bad ? 1 : 0;
}

}  // namespace
}  // namespace cv

int main(int argc, char** argv) {
    cv::options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool valued = i + 1 < argc;
        if (a == "--check") o.check = true;
        else if (a == "--lines") o.lines = true;
        else if (a == "--closing") o.closing = true;
        else if (a == "--exit-in-run") o.exitInRun = true;
        else if (a == "--battles" && valued) o.battles = std::atoi(argv[++i]);
        else if (a == "--wave" && valued) o.wave = std::atoi(argv[++i]);
        else if (a == "--warm-up" && valued) o.warmUp = std::atoi(argv[++i]);
        else if (a == "--samples" && valued) o.samples = argv[++i];
        else {
            std::fprintf(
                stderr,
                "usage: e2e-battle-soak [--battles N] [--wave W] [--warm-up B] [--check] [--closing] [--lines] "
                "[--exit-in-run] [--samples FILE]\n");
            return 2;
        }
    }
    if (o.battles < 1 || o.wave < 1 || o.warmUp < 0) return std::fprintf(stderr, "e2e-battle-soak: bad numbers\n"), 2;
    return cv::run(o);
}
