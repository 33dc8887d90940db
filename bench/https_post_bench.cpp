// The cost of one site call: a battle-sized POST over HTTPS to the local site simulator, as the
// worker makes it (one client for the run). Wall time per call and the CPU time of this whole
// process (libcurl and TLS on the collector's side; the simulator is another process). Each call
// opens its own connection, so the figure includes the TCP and TLS handshake.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "collector/platform/https_post.h"
#include "testkit/site_sim.h"

namespace {

using namespace cv;

const std::string kRoute = "/wp-json/cv-wt/v1/member/battles";
const std::string kSiteRoutes = R"({"kinds":[{"kind":"battles","route":")" + kRoute + R"(","server":"battle"}]})";

// One simulator for the program, started before the first timing and stopped at exit.
testkit::SiteSimProcess& site() {
    struct running {
        testkit::SiteSimProcess sim;
        bool ok = false;
        running() {
            std::string why;
            ok = sim.start("cvwtmk", kSiteRoutes, why);
        }
        ~running() { sim.stop(); }
    };
    static running r;
    return r.sim;
}

void battlePost(benchmark::State& state) {
    testkit::SiteSimProcess& sim = site();
    platform::httpsClientPtr client = platform::newHttpsClient(sim.caUnixPath(), seconds(15));
    const std::string url = sim.baseUrl() + kRoute;
    // The headers of a battle upload; the key's form is accepted, so the site runs its checks.
    const std::vector<platform::httpsHeader> headers = {
        {"Content-Type", "application/json"},
        {"Accept", "application/json"},
        {"Cache-Control", "no-store"},
        {"X-CV-WT-Game-Build", "2.63.0.13"},
        {"X-CV-WT-Collector", "cvwtmk.42." + std::string(64, 'a')},
    };
    // About the size of a battle record; one session, so after the first call the site answers
    // "duplicate" and the answer's size stays the same.
    const std::string body = R"({"session_id":"00000000000000b1","note":")" + std::string(1500, 'x') + R"("})";
    std::size_t answered = 0;
    for (auto _ : state) {
        const platform::httpsAnswer a = platform::httpsPost(*client, url, headers, body, 16384);
        answered += a.answered && a.status == 200 && !a.bodyFailed;
        benchmark::DoNotOptimize(a);
    }
    if (answered != static_cast<std::size_t>(state.iterations())) state.SkipWithError("a call was not answered");
}
BENCHMARK(battlePost)->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
