// The credit policy on a large battle: 400 kills and 100 losses by the member, each step
// explained by one message among 3000 kill messages of the whole battle, with severe damage
// before each kill. Up to thirteen correlation runs are made per battle.
#include <benchmark/benchmark.h>

#include <string>

#include "collector/credit/credit_policy.h"
#include "tests/credit/trace_fixture.h"

namespace {

cv::credit::creditTrace bigTrace() {
    using namespace cv::credittest;
    cv::credit::creditTrace t = cleanTrace(400, 100);
    t.Slots.push_back(stats(1, 10, 0, 0));
    std::uint64_t seq = 2;
    std::uint32_t kills = 0, deaths = 0;
    for (std::uint32_t step = 1; step <= 500; ++step) {
        const std::uint32_t at = 3000 * step;
        // Other players' kills around the member's.
        for (int other = 0; other < 5; ++other) {
            cv::credit::creditTraceEvent e = directKill(seq++, at - 900 + other * 100, "la_5", 90 + other, 300);
            e.OwnerKiller = false;
            t.Events.push_back(e);
        }
        cv::credit::creditSevereEvent s{seq++, at - 80, 0, true, "p_51d", "p_51d", true, true};
        if (step % 5 == 0) {
            t.Events.push_back(death(seq++, at - 30, "p_51d"));
            ++deaths;
        } else {
            t.Events.push_back(directKill(seq++, at - 40, "p_51d", 5 + step / 5, 17));
            s.VictimLife = t.Events.back().VictimLife;
            ++kills;
        }
        t.Severe.push_back(s);
        t.Slots.push_back(stats(seq++, at, kills, deaths));
    }
    return t;
}

void BM_StableReplayCredits(benchmark::State& state) {
    const cv::credit::creditTrace trace = bigTrace();
    for (auto _ : state) {
        auto r = cv::credit::stableReplayCredits(trace);
        if (!r.ok() || r->size() != 500) state.SkipWithError("the trace was not credited");
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_StableReplayCredits)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
