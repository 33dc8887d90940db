/*
 * Makes file and folder links with the same symlink call, since POSIX does not record which kind a
 * link points to, and returns the text of errno on failure.
 */
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "testkit/links.h"

namespace cv::testkit {

namespace {
Status symlinkTo(const std::string& target, const std::string& link) {
    if (::symlink(target.c_str(), link.c_str()) != 0) {
        return Error("symlink " + link + ": " + std::strerror(errno));
    }
    return okStatus();
}
}  // namespace

Status makeFileLink(const std::string& target, const std::string& link) { return symlinkTo(target, link); }
Status makeDirLink(const std::string& target, const std::string& link) { return symlinkTo(target, link); }

}  // namespace cv::testkit
