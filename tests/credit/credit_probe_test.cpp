// Running the probe: the pins are checked before anything starts, the replay travels as a
// private copy that is gone afterwards, and every way the probe can misbehave holds the credit
// without leaving a folder or a process behind.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "collector/credit/credit_buffer.h"
#include "collector/credit/credit_file_hash.h"
#include "collector/credit/credit_probe.h"
#include "collector/platform/platform.h"
#include "tests/credit/probe_fixture.h"
#include "tests/credit/process_check.h"
#include "tests/platform/temp_dir.h"

namespace cv::credit {
namespace {

// Enough for the trace decoder. These tests stop at the decoded trace and do not apply the credit
// policy, so it needs no events or updates.
const std::string kTrace = R"({"version": 101431, "lifecycle_schema": 1, "result_score": [0, 0]})";

class CreditProbeTest : public platform::TempDirTest {
protected:
    // The base class has to run first because the fake probe is built inside dir_. That is also
    // why probe is an optional.
    void SetUp() override {
        TempDirTest::SetUp();
        probe.emplace(dir_);
    }
    // Forgets the previous run first, so that ran() and the files read afterwards tell of this
    // one. It passes the fake data file's own hash, which keeps these tests independent of the
    // build's data pin.
    Result<creditTrace> run(const creditProbe& p, Nanos limit = kProbeTimeLimit) {
        probe->forget();
        return runCreditProbe(p, probe->dataSha(), replay, limit);
    }
    Result<creditTrace> run() { return run(probe->probe()); }
    // The private folder the probe was given its copy in.
    std::string copyFolder() const { return platform::parentDir(probe->read("seen-arg")); }
    // The common ending for a misbehaving probe: held, copy folder removed, process gone. The
    // folder and the process id come from files the probe writes, so it must have started before
    // either can be checked.
    void expectHeldAndClean(const Result<creditTrace>& r) {
        ASSERT_FALSE(r.ok());
        EXPECT_TRUE(r.error().is(errReplayCreditHeld)) << r.error().text();
        ASSERT_TRUE(probe->ran());
        // Confirms that the recorded path really is a credit folder; otherwise an empty or
        // unrelated path could pass the next check simply by not existing.
        EXPECT_TRUE(platform::baseName(copyFolder()).rfind(kCreditTempPrefix, 0) == 0) << copyFolder();
        EXPECT_TRUE(platform::examine(copyFolder()).error().notExist()) << copyFolder();
        EXPECT_TRUE(credittest::processGone(std::stoll(probe->read("pid"))));
    }

    std::optional<credittest::fakeProbe> probe;
    // The runner passes the bytes on without reading them as a replay, so a plain fill is enough
    // to compare what arrived.
    std::vector<std::uint8_t> replay = std::vector<std::uint8_t>(5000, 0x5A);
};

TEST_F(CreditProbeTest, TheProbeReadsAPrivateCopyAndTheCopyIsRemoved) {
    probe->trace(kTrace);
    Result<creditTrace> r = run();
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(r->Version, 101431u);
    // The fake probe saves what it read, which shows that the copy was complete before the program
    // opened it.
    EXPECT_EQ(probe->read("seen.wrpl"), std::string(replay.begin(), replay.end()));
    const std::string arg = probe->read("seen-arg");
    EXPECT_EQ(platform::baseName(arg), kCreditReplayName);
    EXPECT_TRUE(platform::isAbsolute(arg)) << arg;
    EXPECT_EQ(platform::parentDir(copyFolder()), platform::cleanPath(platform::tempRoot()));
    EXPECT_TRUE(platform::examine(copyFolder()).error().notExist());
}

TEST_F(CreditProbeTest, APinOffByOneDigitStartsNoProcess) {
    probe->trace(kTrace);
    creditProbe wrong = probe->probe();
    // Swaps the last digit for another hex digit, so the pin keeps its length and alphabet and
    // fails on its value alone.
    wrong.sha.back() = wrong.sha.back() == '0' ? '1' : '0';
    Result<creditTrace> r = run(wrong);
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().is(errReplayCreditHeld));
    EXPECT_FALSE(probe->ran());

    std::string data = probe->dataSha();
    // The same change at the other end of the data pin, so a comparison that skipped the first or
    // the last digit would be noticed by one of the two halves.
    data.front() = data.front() == 'a' ? 'b' : 'a';
    // Called directly because the run helper supplies the correct data hash.
    Result<creditTrace> wrongData = runCreditProbe(probe->probe(), data, replay, kProbeTimeLimit);
    ASSERT_FALSE(wrongData.ok());
    EXPECT_TRUE(wrongData.error().is(errReplayCreditHeld));
    EXPECT_FALSE(probe->ran());

}

TEST_F(CreditProbeTest, RunChecksTheBuildsDataPin) {
    probe->trace(kTrace);
    probe->forget();
    // This entry point takes no data hash and uses the build's pin. With the pinned file present
    // the run succeeds, and the file is then replaced to force the mismatch; without it the first
    // run is already held. Both paths end at the same checks.
    Result<creditTrace> pinned = probe->probe().run(replay);
    if (probe->pinnedData()) {
        EXPECT_TRUE(pinned.ok());
        credittest::fakeProbe::put(probe->dataPath(), "{}");
        probe->forget();
        pinned = probe->probe().run(replay);
    }
    ASSERT_FALSE(pinned.ok());
    EXPECT_TRUE(pinned.error().is(errReplayCreditHeld));
    EXPECT_FALSE(probe->ran());
}

TEST_F(CreditProbeTest, AMissingProgramOrDataFileStartsNoProcess) {
    probe->trace(kTrace);
    // Taken while both files are in place, so its program hash is valid and can be reused below.
    const creditProbe good = probe->probe();
    ASSERT_TRUE(platform::removeFile(probe->dataPath()).ok());
    // Any well-formed hash serves here, since there is no data file to compare it with.
    Result<creditTrace> noData = runCreditProbe(good, std::string(64, 'a'), replay, kProbeTimeLimit);
    EXPECT_TRUE(!noData.ok() && noData.error().is(errReplayCreditHeld));
    EXPECT_FALSE(probe->ran());

    Result<creditTrace> noProgram =
        runCreditProbe(creditProbe{probe->file("absent"), good.sha}, std::string(64, 'a'), replay, kProbeTimeLimit);
    EXPECT_TRUE(!noProgram.ok() && noProgram.error().is(errReplayCreditHeld));
}

TEST_F(CreditProbeTest, OutputBeyondEightMebibytesIsHeld) {
    // One byte over the limit; the buffer test below covers the exact limit.
    probe->mode("bytes " + std::to_string(kCreditOutputLimit + 1));
    expectHeldAndClean(run());
}

TEST_F(CreditProbeTest, ABadExitOrABadTraceIsHeld) {
    for (const std::string& mode : {std::string("exit 2"), std::string("exit 1")}) {
        probe->mode(mode);
        expectHeldAndClean(run());
    }
    // Two traces in a row, text in front of one, a version given as text, and no output at all.
    // Each comes from a probe that runs normally, so the decoder is what refuses it.
    for (const std::string& text : {kTrace + kTrace, "creditscan " + kTrace, std::string("{\"version\": \"1\"}"),
                                    std::string("")}) {
        probe->trace(text);
        expectHeldAndClean(run());
    }
    // The counterpart of the refusals: an unknown member and blank lines after the document do no
    // harm.
    probe->trace(R"({"version": 101431, "something_new": [1, 2, {"x": null}]})" "\n\n");
    EXPECT_TRUE(run().ok());
}

TEST_F(CreditProbeTest, AProbeRunningPastThirtySecondsIsKilled) {
    // The sleep of 45 seconds outlasts the upper bound of 40, so returning in time shows that the
    // probe was stopped and not waited for. The lower bound of 29 leaves a second of slack under
    // the limit of 30.
    probe->mode("sleep 45000");
    const auto started = std::chrono::steady_clock::now();
    expectHeldAndClean(run());
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_GE(took, std::chrono::seconds(29));
    EXPECT_LT(took, std::chrono::seconds(40));
}

TEST_F(CreditProbeTest, WhatTheProbeStartsDiesWithIt) {
    // The probe starts a process of its own and hangs. Stopping the direct child alone would leave
    // that process running, so its id is checked separately. The limit of two seconds keeps the
    // test short.
    probe->mode("spawn-hang grandchild");
    expectHeldAndClean(run(probe->probe(), seconds(2)));
    EXPECT_TRUE(credittest::processGone(std::stoll(probe->read("grandchild"))));
}

TEST(CreditBuffer, HoldsEightMebibytesAndNotOneByteMore) {
    creditBuffer b;
    // Two halves fill the buffer exactly, which proves that the limit itself is allowed.
    std::vector<std::uint8_t> chunk(kCreditOutputLimit / 2, 'x');
    EXPECT_TRUE(b.write(chunk).ok());
    EXPECT_TRUE(b.write(chunk).ok());
    EXPECT_EQ(b.size(), kCreditOutputLimit);
    std::vector<std::uint8_t> one(1, 'y');
    Status over = b.write(one);
    ASSERT_FALSE(over.ok());
    EXPECT_TRUE(over.error().is(errReplayCreditHeld));
    // A refused write leaves the contents as they were; nothing is stored in part.
    EXPECT_EQ(b.size(), kCreditOutputLimit);
}

class CreditFileHashTest : public platform::TempDirTest {};

TEST_F(CreditFileHashTest, HashesRegularFilesWithinTheLimit) {
    write("f", "abc");
    // The limit is inclusive: three bytes pass a limit of 3 and are refused below at 2.
    Result<std::string> h = creditFileHash(path("f"), 3);
    ASSERT_TRUE(h.ok());
    EXPECT_EQ(*h, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    for (const auto& [name, limit] : std::vector<std::pair<std::string, std::int64_t>>{{"f", 2}, {"missing", 10}}) {
        Result<std::string> refused = creditFileHash(path(name), limit);
        EXPECT_TRUE(!refused.ok() && refused.error().is(errReplayCreditHeld)) << name;
    }
    write("empty", "");
    // An empty file does have a SHA-256, but it is refused as if it were missing.
    Result<std::string> empty = creditFileHash(path("empty"), 10);
    EXPECT_TRUE(!empty.ok() && empty.error().is(errReplayCreditHeld));
    // A generous limit, so the folder is refused for not being a regular file and not for its
    // size.
    Result<std::string> folder = creditFileHash(dir_, 1 << 20);
    EXPECT_TRUE(!folder.ok() && folder.error().is(errReplayCreditHeld));
}

}  // namespace
}  // namespace cv::credit
