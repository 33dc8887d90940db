// collector-console's own behaviour around the worker: start checks, the saved connection, the
// single-instance lock, stopping, and its command line. Each run is short: no replays, so the
// worker sends nothing.
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <functional>

#include <gtest/gtest.h>

#include "tests/e2e/e2e_support.h"

namespace cv::e2e {
namespace {

namespace fs = std::filesystem;

// Cuts the ten-character prefix that activity lines carry, so the expected texts below hold only
// the words. A line shorter than ten characters comes back whole: substr would throw for a start
// past the end, and this way the odd line shows up in the failed comparison instead.
std::string textOf(const std::string& line) { return line.size() >= 10 ? line.substr(10) : line; }

struct startCase {
    const char* name;
    std::string build;  // game-sim's version file; empty: none
    // Runs after rig.console has built its usual plan, so it edits a complete command. Null leaves
    // that plan as it is, for cases where only the version file differs.
    std::function<void(launchPlan&, const collectorRig&)> change;
    std::string line;
    bool settingsSaved;
};

void withoutKey(launchPlan& plan, const collectorRig&) {
    std::erase_if(plan.env, [](const auto& e) { return e.first == "CV_WT_MEMBER_KEY"; });
}

// Overwrites the argument after each match of the option. Writing the bound as i + 1 < size keeps
// the access in range and also holds for an empty list, where size - 1 would wrap around. An
// option that is not in the plan changes nothing and reports nothing, so use this only for options
// that rig.console already passes.
void setArg(launchPlan& plan, const std::string& option, const std::string& value) {
    for (std::size_t i = 0; i + 1 < plan.args.size(); ++i) {
        if (plan.args[i] == option) plan.args[i + 1] = value;
    }
}

TEST(Console, AFailedStartPrintsItsLineAndExits1) {
    const std::vector<startCase> cases = {
        {"no key", "2.63.0.13", withoutKey, "Check exact nickname, member key and optional squadron tag.", false},
        {"key with a typo", "2.63.0.13",
         [](launchPlan& s, const collectorRig& rig) {
             withoutKey(s, rig);
             // The usual key is removed first, so the environment holds a single entry of this
             // name, one character longer than the real key.
             s.env.emplace_back("CV_WT_MEMBER_KEY", testKey() + "0");
         },
         "Check exact nickname, member key and optional squadron tag.", false},
        {"nickname with a trailing space", "2.63.0.13",
         [](launchPlan& s, const collectorRig&) { setArg(s, "--nickname", "Pilot "); },
         "Check exact nickname, member key and optional squadron tag.", false},
        {"squadron tag without hyphens", "2.63.0.13",
         [](launchPlan& s, const collectorRig&) {
             s.args.insert(s.args.end(), {"--squadron", "ABC"});
         },
         "Check exact nickname, member key and optional squadron tag.", false},
        {"missing Replays folder", "2.63.0.13",
         [](launchPlan& s, const collectorRig& rig) { setArg(s, "--replays", rig.dir / "nowhere"); },
         "Choose valid War Thunder and Replays folders.", false},
        {"unreviewed game version", "2.64.0.1", nullptr, "Game installation/build held: unreviewed game version", false},
        {"no version file and no launcher version", "", nullptr, "Confirm launcher version in the 2.63.0.x family",
         false},
        {"launcher version outside the family", "",
         [](launchPlan& s, const collectorRig&) {
             s.args.insert(s.args.end(), {"--launcher-version", "2.64.0.1"});
         },
         "Confirm launcher version in the 2.63.0.x family", false},
        // No credential protection on this system: the start stops after the folders are saved,
        // as the window does when saving the connection fails.
        {"remember key without credential protection", "2.63.0.13",
         [](launchPlan& s, const collectorRig&) { s.args.push_back("--remember-key"); },
         "Cannot update saved connection securely. No upload.", true},
    };
    for (const startCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new rig for each case: the file checks at the end would otherwise see what an earlier
        // case left behind.
        collectorRig rig(false);
        ASSERT_TRUE(rig.installGame(c.build));
        launchPlan plan = rig.console({}, "console");
        if (c.change) c.change(plan, rig);
        child console = spawn(plan);
        EXPECT_EQ(console.wait(seconds(20)), 1);
        const std::vector<std::string> lines = splitLines(console.out());
        // An assertion, since lines[0] is read next. It also pins that a failed start prints its
        // reason and nothing before it, not even the "Starting local collector..." line.
        ASSERT_EQ(lines.size(), 1u) << console.out();
        EXPECT_TRUE(isActivityLine(lines[0])) << lines[0];
        EXPECT_EQ(textOf(lines[0]), c.line);
        EXPECT_EQ(console.err(), "");
        EXPECT_EQ(fs::exists(rig.stateRoot() + "/settings.json"), c.settingsSaved);
        // This holds for the --remember-key case too: the folders were saved by then, but no key
        // file may remain.
        EXPECT_FALSE(fs::exists(rig.stateRoot() + "/member-connection-v1.dpapi"));
        EXPECT_FALSE(fs::exists(rig.stateRoot() + "/member-v1")) << "nothing tracked before a run";
        expectKeyNowhere(rig);
    }
}

TEST(Console, RunsUntilStopAfterSavesFoldersAndForgetsASavedKey) {
    collectorRig rig(false);
    ASSERT_TRUE(rig.installGame(""));  // no version file: the launcher version decides
    fs::create_directories(rig.stateRoot());
    // Stands in for a key remembered earlier. The plan below has no --remember-key, and the run is
    // expected to delete this file, which is checked after it ends.
    writeText(rig.stateRoot() + "/member-connection-v1.dpapi", "protected bytes of an earlier run");

    // Folders relative to the current folder, the launcher version with a trailing space.
    launchPlan plan{consoleProgram(),
                    {"--nickname", "Pilot", "--game", "War Thunder", "--replays", "War Thunder/Replays",
                     "--launcher-version", "2.63.0.13 ", "--squadron", " -ABC- ", "--stop-after", "1.5"},
                    {{"LOCALAPPDATA", rig.appData}, {"CV_WT_MEMBER_KEY", " " + testKey() + "\n"}},
                    rig.dir / "console.out",
                    rig.dir / "console.err",
                    rig.dir.path};
    const auto begun = std::chrono::steady_clock::now();
    child console = spawn(plan);
    EXPECT_EQ(console.wait(seconds(30)), 0) << console.out() << console.err();
    EXPECT_LT(std::chrono::steady_clock::now() - begun, seconds(15));

    const std::vector<std::string> lines = splitLines(console.out());
    // Three opening lines and two closing ones make five, so the indexes below stay in range and
    // the two groups cannot overlap. More lines may come between them; those are checked for their
    // form only, which is why the closing pair is counted from the end.
    ASSERT_GE(lines.size(), 5u) << console.out();
    for (const std::string& line : lines) EXPECT_TRUE(isActivityLine(line)) << line;
    EXPECT_EQ(textOf(lines[0]), "Starting local collector...");
    EXPECT_EQ(textOf(lines[1]), "Watching local replays and telemetry. Server not yet confirmed for this run.");
    EXPECT_EQ(textOf(lines[2]), "Play normally. Only post-battle private observations are uploaded.");
    EXPECT_EQ(textOf(lines[lines.size() - 2]), "Stopping safely; waiting for current work to finish...");
    EXPECT_EQ(textOf(lines.back()), "Stopped. Pending data retained.");
    EXPECT_EQ(console.err(), "");

    EXPECT_FALSE(fs::exists(rig.stateRoot() + "/member-connection-v1.dpapi")) << "saved key not forgotten";
    // With exceptions off, malformed JSON gives a discarded value, which is not an object, so the
    // next assertion fails instead of the parse throwing.
    json settings = json::parse(readText(rig.stateRoot() + "/settings.json"), nullptr, false);
    ASSERT_TRUE(settings.is_object());
    // weakly_canonical resolves a relative path against the test's own current folder, not the one
    // the collector was started in. A setting saved as "War Thunder/Replays" would therefore not
    // match unless the two folders were the same.
    EXPECT_EQ(fs::weakly_canonical(settings.value("replay_dir", "")), fs::weakly_canonical(rig.replays));
    EXPECT_EQ(fs::weakly_canonical(settings.value("game_dir", "")), fs::weakly_canonical(rig.game));
    EXPECT_TRUE(fs::exists(rig.stateRoot() + "/member-v1/42")) << "the run opened its member queue";
    expectKeyNowhere(rig);
}

TEST(Console, ASecondCollectorIsRefusedWhileOneRuns) {
    collectorRig rig(false);
    ASSERT_TRUE(rig.installGame());
    child first = spawn(rig.console({}, "first"));
    // The second start must wait for this line: launched at once, it could take the lock first and
    // the roles would be swapped.
    ASSERT_TRUE(waitFor([&] { return first.out().find("Play normally.") != std::string::npos; }, seconds(20)))
        << first.out() << first.err();

    child second = spawn(rig.console({}, "second"));
    EXPECT_EQ(second.wait(seconds(20)), 1);
    // A refused second collector reports on the error stream and prints no activity line, unlike
    // the failed starts above, though both exit with 1.
    EXPECT_EQ(second.out(), "");
    EXPECT_EQ(second.err(),
              "collector-console: Another member collector is running or the local lock is unavailable.\n");

    // Checked before the signal, so that the exit code 0 below comes from an orderly stop on
    // SIGINT and not from a run that had already ended.
    ASSERT_TRUE(first.running()) << "the first collector keeps running";
    first.signal(SIGINT);
    EXPECT_EQ(first.wait(seconds(30)), 0);
    const std::vector<std::string> lines = splitLines(first.out());
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(textOf(lines.back()), "Stopped. Pending data retained.");
    expectKeyNowhere(rig);
}

TEST(Console, ARunThatEndsByItselfExits1WithItsReason) {
    collectorRig rig(false);
    ASSERT_TRUE(rig.installGame());
    child console = spawn(rig.console({}, "console"));
    // The version file may be touched only once the run is under way. Written earlier, it would
    // simply be the file the run starts with, and there would be no change to notice.
    ASSERT_TRUE(waitFor([&] { return console.out().find("Play normally.") != std::string::npos; }, seconds(20)));
    // A game update: the version file is written again.
    writeText(rig.game + "/version", "2.63.0.13\n");
    EXPECT_EQ(console.wait(seconds(30)), 1);
    const std::vector<std::string> lines = splitLines(console.out());
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(textOf(lines.back()), "Game build changed; queue retained.");
    expectKeyNowhere(rig);
}

TEST(Console, CommandLineFaultsAreUsageErrorsThatNeverEchoAValue) {
    // The arguments are added to the otherwise valid command of rig.console, so each row has one
    // fault. "--nickname" counts as given twice because that command already has it. The message
    // needs to be only a part of the error output.
    struct usageCase {
        std::vector<std::string> args;
        std::string message;
    };
    // The key is put on the command line in three ways. After "--key" the option's name is
    // reported; bare or behind two hyphens, it is described only as "an argument".
    // expectKeyNowhere then checks these rows as well.
    const std::string key = testKey();
    const std::vector<usageCase> cases = {
        {{"--site", "http://localhost:1"}, "--site needs an https address"},
        {{"--site", "https://user@localhost:1"}, "--site needs an https address"},
        {{"--ca-file", "/etc/hostname"}, "--ca-file is used only with --site"},
        {{"--site", "https://localhost:1", "--ca-file", "/nonexistent/ca.pem"}, "--ca-file is not a readable file"},
        {{"--stop-after", "0"}, "--stop-after needs a positive number of seconds"},
        {{"--stop-after", "soon"}, "--stop-after needs a positive number of seconds"},
        {{"--nickname", "Again"}, "option given twice: --nickname"},
        {{"--key", key}, "unknown option: --key"},
        {{key}, "unknown option: an argument"},
        {{"--" + key}, "unknown option: an argument"},
        {{"--remember-key=yes"}, "option takes no value: --remember-key"},
    };
    for (const usageCase& c : cases) {
        SCOPED_TRACE(c.message);
        collectorRig rig(false);
        child console = spawn(rig.console(c.args, "console"));
        // Usage errors exit with 2, which sets them apart from the 1 of a failed start or a run
        // that ended by itself.
        EXPECT_EQ(console.wait(seconds(20)), 2);
        EXPECT_EQ(console.out(), "");
        EXPECT_NE(console.err().find(c.message), std::string::npos) << console.err();
        EXPECT_FALSE(fs::exists(rig.appData + "/CORVANTIS")) << "nothing written";
        expectKeyNowhere(rig);
    }

    collectorRig rig(false);
    // Built by hand, since rig.console would supply the nickname that has to be absent here.
    child missing = spawn({consoleProgram(),
                           {"--game", rig.game, "--replays", rig.replays},
                           {},
                           rig.dir / "missing.out",
                           rig.dir / "missing.err",
                           ""});
    EXPECT_EQ(missing.wait(seconds(20)), 2);
    EXPECT_NE(missing.err().find("missing option: --nickname"), std::string::npos) << missing.err();

    // Help is asked for without any of the required options and still exits with 0, so it must be
    // handled before the check for missing ones. Its text goes to standard output.
    child help = spawn({consoleProgram(), {"--help"}, {}, rig.dir / "help.out", rig.dir / "help.err", ""});
    EXPECT_EQ(help.wait(seconds(20)), 0);
    EXPECT_NE(help.out().find("CV_WT_MEMBER_KEY"), std::string::npos);
}

}  // namespace
}  // namespace cv::e2e
