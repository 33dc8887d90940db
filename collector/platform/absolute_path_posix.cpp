#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "collector/platform/absolute_path.h"
#include "collector/platform/platform.h"

namespace cv::platform {

Result<std::string> absolutePath(std::string_view path) {
    if (isAbsolute(path)) return cleanPath(path);
    std::vector<char> buffer(4096);
    while (getcwd(buffer.data(), buffer.size()) == nullptr) {
        if (errno != ERANGE || buffer.size() > (1u << 20)) return Error(std::strerror(errno));
        buffer.resize(buffer.size() * 2);
    }
    return joinPath(buffer.data(), path);
}

}  // namespace cv::platform
