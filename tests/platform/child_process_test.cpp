// The child runner against a real stand-in program: output, exit status, working folder, the
// argument as the program reads it, the time limit, an output refusal, and that nothing it
// started outlives the run.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "collector/platform/child_process.h"
#include "collector/platform/platform.h"
#include "tests/credit/process_check.h"
#include "tests/platform/temp_dir.h"

namespace cv::platform {
namespace {

// Shared base of the runner tests. The mode travels in a file in the test folder, which is also
// the child's working folder, so the command-line argument stays free for testing. Each run
// replaces both the mode and the collected output.
class ChildProcessTest : public TempDirTest {
protected:
    childOutcome run(std::string_view mode, std::string argument = "arg", Nanos limit = seconds(20)) {
        // The first run of a test has no mode file to remove, so a failure here is expected and
        // dropped.
        Status removed = removeFile(path("mode"));
        (void)removed;
        write("mode", mode);
        // Keeps a second run in the same test apart from the first: after 3000000 bytes, the "exit
        // 7" run must show an empty output.
        output.clear();
        Result<childOutcome> ran = runChild(childLaunch{CV_FAKE_PROBE, std::move(argument), dir_, limit},
                                            [this](std::span<const std::uint8_t> bytes) -> Status {
                                                // Checked before the append, so output never grows
                                                // past cap. A piece that would cross it is refused
                                                // whole: with cap 1048576 and 1048000 bytes held, a
                                                // piece of 4096 adds nothing.
                                                if (output.size() + bytes.size() > cap) return Error("too much");
                                                output.append(bytes.begin(), bytes.end());
                                                return okStatus();
                                            });
        EXPECT_TRUE(ran.ok()) << ran.error().text();
        return ran.ok() ? *ran : childOutcome{};
    }
    // std::stoll throws when the file does not start with a number, which fails the test before a
    // wrong process is looked up.
    long long pidFrom(std::string_view name) { return std::stoll(contents(name)); }

    std::string output;
    // 64 MiB, well above the 3000000 bytes of the largest accepted run.
    std::size_t cap = std::size_t(1) << 26;
};

TEST_F(ChildProcessTest, OutputAndExitStatusComeBack) {
    childOutcome big = run("bytes 3000000");
    EXPECT_EQ(big.end, childEnd::exited);
    EXPECT_EQ(big.exitCode, 0);
    EXPECT_EQ(output.size(), 3000000u);

    childOutcome failed = run("exit 7");
    // A nonzero status is still a normal end: the end stays exited and the status comes
    // separately.
    EXPECT_EQ(failed.end, childEnd::exited);
    EXPECT_EQ(failed.exitCode, 7);
    EXPECT_TRUE(output.empty());
}

TEST_F(ChildProcessTest, RunsInItsWorkingFolderWithStandardErrorDiscarded) {
    childOutcome cwd = run("cwd");
    EXPECT_EQ(cwd.exitCode, 0);
    // The same folder, however the system spells it.
    Result<FileInfo> seen = examine(output);
    Result<FileInfo> expected = examine(dir_);
    ASSERT_TRUE(seen.ok()) << output;
    ASSERT_TRUE(expected.ok());
    EXPECT_EQ(seen->identity, expected->identity);

    // More than any pipe buffer on standard error: a program whose errors were piped and never
    // read would block here until the limit.
    childOutcome noisy = run("stderr 4000000", "arg", seconds(10));
    EXPECT_EQ(noisy.end, childEnd::exited);
    // Exactly the standard output, with nothing from standard error mixed in.
    EXPECT_EQ(output, "{}");
}

TEST_F(ChildProcessTest, TheArgumentArrivesUnchanged) {
    // Spaces, quotes, backslashes at the end or before a quote, and an empty argument are where
    // joining arguments into one command line can change them.
    for (const std::string& argument : {std::string("plain"), std::string("C:\\Program Files\\War Thunder\\x.wrpl"),
                                       std::string("with \"quotes\" inside"), std::string("trailing\\"),
                                       std::string("trailing space\\\\"), std::string("a\\\\\"b"), std::string("")}) {
        childOutcome echoed = run("echo", argument);
        EXPECT_EQ(echoed.exitCode, 0) << argument;
        EXPECT_EQ(output, argument);
    }
}

TEST_F(ChildProcessTest, TheTimeLimitKillsTheProgram) {
    const auto started = std::chrono::steady_clock::now();
    childOutcome slow = run("sleep 60000", "arg", milliseconds(1500));
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(slow.end, childEnd::timedOut);
    EXPECT_LT(took, std::chrono::seconds(10));
    // The lower bound sits 100 ms under the limit, leaving room for clock differences while still
    // catching an early kill.
    EXPECT_GE(took, std::chrono::milliseconds(1400));
    EXPECT_TRUE(credittest::processGone(pidFrom("pid")));
}

TEST_F(ChildProcessTest, ARefusedOutputKillsTheProgram) {
    cap = 1 << 20;
    childOutcome flood = run("bytes 100000000");
    // The error returned by the callback ends the run, and that same error comes back as the
    // refusal.
    EXPECT_EQ(flood.end, childEnd::refused);
    ASSERT_TRUE(flood.refusal.has_value());
    EXPECT_EQ(flood.refusal->text(), "too much");
    EXPECT_LE(output.size(), cap);
    EXPECT_TRUE(credittest::processGone(pidFrom("pid")));
}

TEST_F(ChildProcessTest, NothingItStartedOutlivesTheRun) {
    // The program ends at once but leaves a sleeper holding its output pipe.
    const auto started = std::chrono::steady_clock::now();
    childOutcome leftBehind = run("spawn-exit grandchild", "arg", seconds(20));
    EXPECT_EQ(leftBehind.end, childEnd::exited);
    EXPECT_EQ(leftBehind.exitCode, 0);
    // Half the run's limit: a runner waiting for the output pipe to close would be held up by the
    // sleeper.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    EXPECT_TRUE(credittest::processGone(pidFrom("grandchild")));

    // The program and its sleeper both run past the limit.
    childOutcome hanging = run("spawn-hang grandchild2", "arg", milliseconds(1500));
    EXPECT_EQ(hanging.end, childEnd::timedOut);
    EXPECT_TRUE(credittest::processGone(pidFrom("pid")));
    EXPECT_TRUE(credittest::processGone(pidFrom("grandchild2")));
}

TEST_F(ChildProcessTest, AMissingProgramDoesNotStart) {
    // Calls runChild directly, because run would count the failed launch as a test failure.
    Result<childOutcome> ran = runChild(childLaunch{path("missing-program"), "x", dir_, seconds(5)},
                                        [](std::span<const std::uint8_t>) { return okStatus(); });
    EXPECT_FALSE(ran.ok());
}

TEST(WindowsArgumentQuoting, FollowsTheCommandLineRules) {
    struct quoteCase {
        std::string in;
        std::string out;
    };
    for (const quoteCase& c : {
             quoteCase{"plain", "plain"},
             quoteCase{"", "\"\""},
             quoteCase{"C:\\Program Files\\a.wrpl", "\"C:\\Program Files\\a.wrpl\""},
             quoteCase{"C:\\dir\\", "C:\\dir\\"},
             quoteCase{"C:\\my dir\\", "\"C:\\my dir\\\\\""},
             quoteCase{"say \"hi\"", "\"say \\\"hi\\\"\""},
             quoteCase{"a\\\"b", "\"a\\\\\\\"b\""},
             quoteCase{"tab\there", "\"tab\there\""},
         }) {
        EXPECT_EQ(quoteWindowsArgument(c.in), c.out) << c.in;
    }
}

TEST(ExecutablePath, NamesThisTestProgram) {
    Result<std::string> self = executablePath();
    ASSERT_TRUE(self.ok()) << self.error().text();
    // An absolute path still names the program after a change of working folder.
    EXPECT_TRUE(isAbsolute(*self)) << *self;
    Result<FileInfo> info = examine(*self);
    ASSERT_TRUE(info.ok()) << *self;
    EXPECT_EQ(info->type, FileType::regular);
}

}  // namespace
}  // namespace cv::platform
