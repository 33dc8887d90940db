// Targets whose reader takes a path: the input is written to files in a scratch folder first.
#pragma once

#include <string>

#include "collector/platform/platform.h"
#include "fuzz/harness/harness.h"

namespace cv::fuzz {

struct ScratchFolder {
    std::string path = *platform::makeTempDir(platform::tempRoot(), "cv-fuzz-");
    ~ScratchFolder() { (void)platform::removeTree(path); }
};

inline std::string writeScratch(const ScratchFolder& folder, const std::string& name, std::string_view bytes) {
    const std::string path = platform::joinPath(folder.path, name);
    (void)platform::removeFile(path);
    Result<platform::File> file = platform::createExclusive(path);
    check(file.ok(), "scratch file created");
    check(file->writeAll(bytes).ok() && file->close().ok(), "scratch file written");
    return path;
}

}  // namespace cv::fuzz
