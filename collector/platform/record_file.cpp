#include "collector/platform/record_file.h"

#include <algorithm>
#include <cstdint>
#include <random>
#include <span>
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
    if (!linked.ok() && !linked.error().alreadyExists()) return linked;
    // The new name must survive a power cut, not only the content. A name that was already there
    // may have been left by a run that died before flushing it; callers take it as saved.
    CV_TRY(platform::syncDir(folder));
    return linked;
}

Result<std::string> readTrackBytes(const std::string& path) {
    const Error invalid("invalid tracking state file");
    Result<platform::FileInfo> info = platform::examine(path);
    if (!info.ok()) return info.error();
    if (info->type != platform::FileType::regular ||
        static_cast<std::uint64_t>(info->size) > kTrackFileLimit) {
        return invalid;
    }
    Result<platform::File> file = platform::openRead(path);
    if (!file.ok()) return file.error();
    // The name could have been replaced by a link or another file since it was examined.
    Result<platform::FileInfo> opened = file->examine();
    if (!opened.ok()) return opened.error();
    if (opened->type != platform::FileType::regular || !(opened->identity == info->identity)) {
        return invalid;
    }
    // Room for the size seen and one byte more, grown while the file turns out longer (it may have
    // grown since), up to one byte past the bound: these files are mostly a few hundred bytes, and
    // reserving the bound for each read kept 64 KiB per record held in memory.
    std::string bytes;
    std::size_t done = 0;
    std::size_t room = std::min<std::size_t>(static_cast<std::size_t>(opened->size), kTrackFileLimit) + 1;
    for (;;) {
        bytes.resize(room);
        Result<std::size_t> n = file->readAt(
            static_cast<std::int64_t>(done),
            std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(bytes.data()) + done, room - done));
        if (!n.ok()) return n.error();
        done += *n;
        if (done < room || room == kTrackFileLimit + 1) break;
        room = std::min(room * 2, kTrackFileLimit + 1);
    }
    bytes.resize(done);
    return bytes;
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
