#include "collector/platform/record_file.h"

#include <cstdint>
#include <random>
#include <string>

#include "collector/platform/platform.h"

namespace cv {

namespace {

// ".pending-" and twenty random decimal digits.
std::string pendingName() {
    std::random_device device;
    std::uint64_t value = (static_cast<std::uint64_t>(device()) << 32) ^ device();
    std::string digits(20, '0');
    for (std::size_t i = digits.size(); i > 0; --i) {
        digits[i - 1] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    return ".pending-" + digits;
}

}  // namespace

Status publishTrack(const std::string& folder, const std::string& fileName,
                    std::string_view bytes) {
    std::string tempPath;
    Result<platform::File> temp = Error("no temporary file");
    for (int attempt = 0; attempt < 100; ++attempt) {
        tempPath = platform::joinPath(folder, pendingName());
        temp = platform::createExclusive(tempPath);
        if (temp.ok() || !temp.error().alreadyExists()) break;
    }
    if (!temp.ok()) return temp.error();

    Status written = temp->writeAll(bytes);
    if (written.ok()) written = temp->sync();
    Status closed = temp->close();
    if (written.ok()) written = closed;
    if (!written.ok()) {
        (void)platform::removeFile(tempPath);
        return written;
    }

    Status linked = platform::hardLink(tempPath, platform::joinPath(folder, fileName));
    (void)platform::removeFile(tempPath);
    if (!linked.ok()) return linked;
    // The new name must survive a power cut, not only the content.
    return platform::syncDir(folder);
}

Result<std::string> readTrackBytes(const std::string& path) {
    platform::checkedRead read = platform::readChecked(path, platform::readBounds{.limit = kTrackFileLimit});
    if (read.ok()) return std::move(read.bytes);
    if (platform::systemFault(read.fault)) return read.error;
    return Error("invalid tracking state file");
}

Result<Json> readTrackValue(const std::string& path) {
    Result<std::string> bytes = readTrackBytes(path);
    if (!bytes.ok()) return bytes.error();
    return trackValueOf(*bytes);
}

Result<Json> trackValueOf(std::string_view bytes) {
    Result<FirstJsonValue> first = parseFirstJsonValue(bytes);
    if (!first.ok()) return first.error();
    if (!onlyJsonWhiteSpace(bytes.substr(first->consumed))) return Error("unexpected tracking data");
    return std::move(first->value);
}

}  // namespace cv
