// Shared pieces of the desktop tests: a fresh state folder per test, a reversible stand-in for
// the protection service, and a look into every file under a folder.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "collector/desktop/member_credentials.h"
#include "collector/member/member_key.h"
#include "collector/platform/platform.h"
#include "testkit/replay_builder.h"

namespace cv::desktop::test {

// A well-formed member key for member 42 under the build's scheme prefix.
inline std::string memberKey(std::string_view number = "42", char fill = 'c') {
    std::string key(memberKeyPrefix());
    key += '.';
    key += number;
    key += '.';
    for (int i = 0; i < 64; ++i) key += "0123456789abcdef"[(i * 7 + fill) % 16];
    return key;
}

// Not the identity, and reversible: a magic header, then the bytes reversed and flipped. Any
// input without the header is refused, as the real service refuses a foreign blob.
inline constexpr std::string_view kFakeMagic = "FAKE-SEALED:";
inline Result<std::vector<std::uint8_t>> fakeProtect(std::span<const std::uint8_t> in) {
    std::vector<std::uint8_t> out(kFakeMagic.begin(), kFakeMagic.end());
    for (auto it = in.rbegin(); it != in.rend(); ++it) out.push_back(static_cast<std::uint8_t>(*it ^ 0xA5));
    return out;
}
inline Result<std::vector<std::uint8_t>> fakeUnprotect(std::span<const std::uint8_t> in) {
    if (in.size() < kFakeMagic.size() || !std::equal(kFakeMagic.begin(), kFakeMagic.end(), in.begin())) {
        return Error("fake service refused the blob");
    }
    std::vector<std::uint8_t> out;
    for (auto it = in.rbegin(); it != in.rend() - static_cast<std::ptrdiff_t>(kFakeMagic.size()); ++it) {
        out.push_back(static_cast<std::uint8_t>(*it ^ 0xA5));
    }
    return out;
}
inline std::vector<std::uint8_t> sealText(std::string_view plain) {
    return *fakeProtect(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(plain.data()), plain.size()));
}

class StateFolder : public ::testing::Test {
protected:
    void SetUp() override {
        auto made = platform::makeTempDir(platform::tempRoot(), "cv-desktop-test-");
        ASSERT_TRUE(made.ok()) << made.error().text();
        dir_ = *made;
    }
    void TearDown() override {
        if (!dir_.empty()) {
            EXPECT_TRUE(platform::removeTree(dir_).ok());
        }
    }
    std::string path(std::string_view name) const { return platform::joinPath(dir_, name); }
    std::string connectionPath() const { return path(kConnectionFile); }

    void write(const std::string& p, std::span<const std::uint8_t> bytes) {
        ASSERT_TRUE(platform::createDirs(platform::parentDir(p)).ok());
        Status s = testkit::writeFileBytes(p, bytes);
        ASSERT_TRUE(s.ok()) << s.error().text();
    }
    void write(const std::string& p, std::string_view text) {
        write(p, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    }

    // Every regular file under `root`, with its bytes.
    struct fileBytes {
        std::string path;
        std::string bytes;
    };
    std::vector<fileBytes> allFiles(const std::string& root) const {
        std::vector<fileBytes> out;
        auto names = platform::listDir(root);
        EXPECT_TRUE(names.ok());
        if (!names.ok()) return out;
        for (const std::string& name : *names) {
            const std::string p = platform::joinPath(root, name);
            auto info = platform::examine(p);
            if (!info.ok()) continue;
            if (info->type == platform::FileType::directory) {
                auto inner = allFiles(p);
                out.insert(out.end(), inner.begin(), inner.end());
            } else if (info->type == platform::FileType::regular) {
                auto bytes = platform::readFile(p, 1 << 24);
                EXPECT_TRUE(bytes.ok()) << p;
                out.push_back({p, bytes.ok() ? *bytes : std::string()});
            }
        }
        return out;
    }
    std::vector<std::string> names() const {
        auto list = platform::listDir(dir_);
        return list.ok() ? *list : std::vector<std::string>{};
    }

    std::string dir_;
};

}  // namespace cv::desktop::test
