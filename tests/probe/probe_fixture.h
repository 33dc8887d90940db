// Replays for whole-probe tests: a results block, a packet stream and the probe run on them in
// memory, with the hash maps of the unit entities.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "creditscan/main/probe.h"
#include "creditscan/wrpl/replay_file.h"
#include "testkit/battle.h"
#include "testkit/blk_writer.h"
#include "testkit/packet_writer.h"
#include "testkit/replay_builder.h"

namespace probe_test {

using Bytes = std::vector<std::uint8_t>;

class BytesSource : public cs::ByteSource {
public:
    explicit BytesSource(std::string bytes) : bytes_(std::move(bytes)) {}
    cv::Result<std::size_t> Read(std::span<std::uint8_t> dst) override {
        if (pos_ >= bytes_.size()) return cs::eofError();
        const std::size_t n = std::min(dst.size(), bytes_.size() - pos_);
        std::copy_n(bytes_.data() + pos_, n, dst.data());
        pos_ += n;
        return n;
    }

private:
    std::string bytes_;
    std::size_t pos_ = 0;
};

// A results block with the owner and one player block per (userId, kills, deaths).
struct ResultPlayer {
    std::string userId;
    std::string kills = "0";
    std::string deaths = "0";
};

inline Bytes resultsBlk(const std::string& author, const std::vector<ResultPlayer>& players) {
    cv::testkit::BlkWriter w;
    w.text(cv::testkit::BlkWriter::root, "authorUserId", author);
    for (const ResultPlayer& p : players) {
        const std::size_t b = w.addBlock(cv::testkit::BlkWriter::root, "player");
        w.text(b, "userId", p.userId).text(b, "kills", p.kills).text(b, "deaths", p.deaths);
    }
    return w.encodeFat();
}

inline Bytes replayBytes(const Bytes& stream, const Bytes& results, std::int32_t version = 101431,
                         bool compress = true) {
    cv::testkit::ReplayBuilder b;
    b.set("Version", static_cast<std::uint32_t>(version));
    b.packets(compress ? cv::testkit::zstdCompress(stream) : stream);
    if (!results.empty()) b.results(results);
    return b.bytes();
}

struct ProbeRun {
    std::optional<std::string> fatal;
    std::string trace;
    std::vector<std::string> errors;
};

inline ProbeRun runProbe(const Bytes& replay, std::string hashMaps = cv::testkit::unitHashMapsJson(),
                    cs::probe::ProbeSettings settings = {}) {
    cs::wrpl::MemoryReplayFile file(replay);
    ProbeRun run;
    cs::probe::ProbeEnvironment env;
    env.openHashMaps = [&]() -> cv::Result<std::unique_ptr<cs::ByteSource>> {
        if (hashMaps.empty()) return cv::Error("open data/ecshashes.json: No such file or directory");
        return std::unique_ptr<cs::ByteSource>(std::make_unique<BytesSource>(hashMaps));
    };
    env.errorLine = [&](std::string_view line) { run.errors.emplace_back(line); };
    env.settings = std::move(settings);
    cs::probe::ProbeOutcome out = cs::probe::RunProbe(file, env);
    if (out.fatal) run.fatal = out.fatal->text();
    run.trace = std::move(out.trace);
    return run;
}

}  // namespace probe_test
