// creditscan REPLAY: prints the credit trace of one replay on standard output.
#include <cstdio>
#include <string>

#include "creditscan/main/console.h"
#include "creditscan/main/probe.h"
#include "creditscan/wrpl/replay_file.h"

namespace {

// Returns the exit status, so that main can report and leave in one statement.
int fail(const std::string& message) {
    std::fputs(message.c_str(), stderr);
    std::fputc('\n', stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    cs::probe::binaryStandardStreams();
    const std::vector<std::string> args = cs::probe::commandLineArguments(argc, argv);
    // Further arguments are ignored; a missing one gets the same message as a file that cannot be
    // opened.
    if (args.empty()) return fail("replay unavailable");
    auto file = cs::wrpl::OsReplayFile::Open(args[0]);
    if (!file.ok()) return fail("replay unavailable");

    cs::probe::ProbeEnvironment env;
    // Only stored here and run inside RunProbe, so a replay that fails the earlier checks never
    // touches the hash maps file.
    env.openHashMaps = [&]() -> cv::Result<std::unique_ptr<cs::ByteSource>> {
        auto f = cs::wrpl::OsReplayFile::Open(std::string(cs::probe::kHashMapsPath));
        if (!f.ok()) return f.error();
        return std::unique_ptr<cs::ByteSource>(std::move(*f));
    };
    env.errorLine = [](std::string_view line) { std::fwrite(line.data(), 1, line.size(), stderr); };

    cs::probe::ProbeOutcome out = cs::probe::RunProbe(**file, env);
    (void)(*file)->Close();
    if (out.fatal) return fail(out.fatal->text());
    // The flush is checked too, because fwrite may only have filled the buffer and a full disk
    // would show up first here.
    if (std::fwrite(out.trace.data(), 1, out.trace.size(), stdout) != out.trace.size() || std::fflush(stdout) != 0) {
        return fail("writing trace failed");
    }
    return 0;
}
