// Making symbolic links and junctions in tests. Windows may refuse them (no privilege) and Wine
// cannot make them at all, so a failure is returned with the reason; a test that needs a link
// skips with that reason:
//   if (Status made = testkit::makeFileLink(target, link); !made.ok()) GTEST_SKIP() << made.error().text();
#pragma once

#include <string>

#include "base/result.h"

namespace cv::testkit {

// A symbolic link to a file (which need not exist) at `link`.
Status makeFileLink(const std::string& target, const std::string& link);
// A link to a folder at `link`: a symbolic link, or on Windows a junction when symbolic links
// are not allowed.
Status makeDirLink(const std::string& target, const std::string& link);

}  // namespace cv::testkit
