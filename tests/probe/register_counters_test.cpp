// The register's counters in the trace, and render projection, on the shipped stand-in hash
// maps file and the reviewed render schema the build digested.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>

#include "probe_fixture.h"

namespace {

using namespace probe_test;
using json = nlohmann::json;

std::string readText(const char* path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A construct message of the reviewed "ri_gpu_object" template, components in schema order.
Bytes renderObject(std::uint32_t index, bool defineTemplate) {
    cv::testkit::EcsTemplatePlan t;
    t.id = 40;
    if (defineTemplate) {
        t.name = "ri_gpu_object";
        std::istringstream lines(readText(CV_RENDER_SCHEMA_FILE));
        std::string line;
        std::uint64_t i = 200;
        while (std::getline(lines, line)) {
            const auto colon = line.find(':');
            cv::testkit::EcsTemplateComponent c;
            c.index = i++;
            c.nameHash = cv::testkit::ecsNameHash(line.substr(0, colon));
            c.typeHash = cv::testkit::ecsNameHash(line.substr(colon + 1));
            t.components.push_back(c);
        }
        EXPECT_EQ(t.components.size(), 30u);
    }
    cv::testkit::EcsConstructionPlan c;
    c.templateSize = 30;
    return cv::testkit::ecsConstructMessage(index, 0, cv::testkit::ecsBlock(t, c));
}

TEST(CreditTrace, RegisterCountersAndProjection) {
    const std::string maps = readText(CV_PROBE_HASHMAPS);
    for (std::int32_t version : {101431, 101500}) {
        SCOPED_TRACE(version);
        BattleBuilder b;
        b.player(1, 300);
        b.construct({unit(1000, 10, 1, "p-51")});
        b.construct({unit(1000, 11, 1, "p-51")});  // the same id again: a duplicate creation
        b.destroy(1000);
        b.destroy(1000);  // again: counted, first destruction kept
        b.destroy(5555);  // never constructed
        const std::vector<Bytes> render = {renderObject(2000, true), renderObject(2001, false)};
        b.packet(6, cv::testkit::ecsBatchPayload(render));
        ProbeRun run = runProbe(b.replay(version), maps);
        ASSERT_FALSE(run.fatal) << *run.fatal;
        EXPECT_TRUE(run.errors.empty()) << run.errors.front();
        json t = json::parse(run.trace);
        EXPECT_EQ(t["counts"]["duplicate_creation_count"], 1);
        EXPECT_EQ(t["counts"]["destroy_count"], 3);
        EXPECT_EQ(t["counts"]["unknown_destroy_count"], 1);
        EXPECT_EQ(t["counts"]["projected_render_blocks"], version == 101431 ? 2 : 0);
        EXPECT_EQ(t["projection_schema"], version == 101431 ? 1 : 0);
    }
}

}  // namespace
