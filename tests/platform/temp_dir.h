// A fresh folder per test, removed afterwards.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "collector/platform/platform.h"

namespace cv::platform {

// SetUp creates the folder before the test body and TearDown removes the whole tree. The helpers
// take names relative to dir_.
class TempDirTest : public ::testing::Test {
protected:
    void SetUp() override {
        Result<std::string> made = makeTempDir(tempRoot(), "cv-platform-test-");
        ASSERT_TRUE(made.ok()) << made.error().text();
        dir_ = *made;
    }
    void TearDown() override {
        // GoogleTest calls TearDown even after a failed SetUp; dir_ is then still empty and there
        // is nothing to remove.
        if (!dir_.empty()) {
            Status removed = removeTree(dir_);
            EXPECT_TRUE(removed.ok()) << removed.error().text();
        }
    }

public:
    std::string path(std::string_view name) const { return joinPath(dir_, name); }

    // Writes a new file through the layer itself.
    void write(std::string_view name, std::string_view bytes) const {
        // The name must be new. A failed ASSERT returns from this helper, not from the test.
        Result<File> file = createExclusive(path(name));
        ASSERT_TRUE(file.ok()) << file.error().text();
        ASSERT_TRUE(file->writeAll(bytes).ok());
        ASSERT_TRUE(file->close().ok());
    }

    std::string contents(std::string_view name) const {
        // Reads with a bound of 16 MiB; a failed read marks the test as failed and yields an empty
        // string.
        Result<std::string> bytes = readFile(path(name), 1 << 24);
        EXPECT_TRUE(bytes.ok()) << bytes.error().text();
        return bytes.ok() ? *bytes : std::string();
    }

    std::string dir_;
};

}  // namespace cv::platform
