// A stand-in probe laid out like the real one: "replay-probe/creditscan(.exe)" (a copy of the
// test's fake probe) with "data/ecshashes.json" (the build's pinned data file when the build
// has one), and the file "mode" telling it what to do.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "collector/credit/credit_file_hash.h"
#include "collector/credit/credit_probe.h"
#include "collector/platform/platform.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace cv::credittest {

class fakeProbe {
public:
    explicit fakeProbe(const std::string& parent) : dir_(platform::joinPath(parent, credit::kProbeFolder)) {
        EXPECT_TRUE(platform::createDirs(platform::joinPath(dir_, credit::kProbeDataFolder)).ok());
        Result<std::string> program = platform::readFile(CV_FAKE_PROBE, 64 << 20);
        EXPECT_TRUE(program.ok());
        put(programPath(), *program);
#ifndef _WIN32
        EXPECT_EQ(::chmod(programPath().c_str(), 0700), 0);
#endif
#ifdef CV_PINNED_PROBE_DATA
        Result<std::string> data = platform::readFile(CV_PINNED_PROBE_DATA, 4 << 20);
        EXPECT_TRUE(data.ok());
        put(dataPath(), *data);
#else
        put(dataPath(), R"({"component_types":{}})");
#endif
    }

    std::string dir() const { return dir_; }
    std::string programPath() const { return platform::joinPath(dir_, credit::kProbeProgram); }
    std::string dataPath() const { return platform::joinPath(dir_, credit::kProbeDataFolder, credit::kProbeDataFile); }
    std::string file(std::string_view name) const { return platform::joinPath(dir_, name); }

    credit::creditProbe probe() const { return credit::creditProbe{programPath(), *credit::creditFileHash(programPath(), 64 << 20)}; }
    std::string dataSha() const { return *credit::creditFileHash(dataPath(), 1 << 20); }

    // What the next run does (see fake_probe.cpp).
    void mode(std::string_view text) const { put(file("mode"), text); }
    // Prints this trace text on the next run.
    void trace(std::string_view text) const {
        put(file("trace.json"), text);
        mode("trace " + file("trace.json"));
    }
    // Whether the stand-in passes the build's data pin, so that run() can start it.
    bool pinnedData() const { return !credit::pinnedDataSha().empty() && dataSha() == credit::pinnedDataSha(); }
    bool ran() const { return platform::examine(file("pid")).ok(); }
    std::string read(std::string_view name) const {
        Result<std::string> bytes = platform::readFile(file(name), 64 << 20);
        return bytes.ok() ? *bytes : std::string();
    }
    void forget() const {
        for (const char* name : {"pid", "seen-arg", "seen.wrpl"}) (void)platform::removeFile(file(name));
    }

    static void put(const std::string& path, std::string_view bytes) {
        (void)platform::removeFile(path);
        Result<platform::File> f = platform::createExclusive(path);
        ASSERT_TRUE(f.ok()) << path;
        ASSERT_TRUE(f->writeAll(bytes).ok());
        ASSERT_TRUE(f->close().ok());
    }

private:
    std::string dir_;
};

}  // namespace cv::credittest
