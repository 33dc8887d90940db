#include "collector/platform/record_file.h"

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>

#include "collector/platform/platform.h"

namespace cv {

namespace {

constexpr std::string_view kPendingPrefix = ".pending-";
constexpr std::size_t kPendingDigits = 20;

// ".pending-" and twenty random decimal digits.
std::string pendingName() {
    std::random_device device;
    std::uint64_t value = (static_cast<std::uint64_t>(device()) << 32) ^ device();
    std::string digits(kPendingDigits, '0');
    for (std::size_t i = digits.size(); i > 0; --i) {
        digits[i - 1] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    return std::string(kPendingPrefix) + digits;
}

bool pendingTemporaryName(std::string_view name) {
    if (name.size() != kPendingPrefix.size() + kPendingDigits || !name.starts_with(kPendingPrefix)) return false;
    return std::all_of(name.begin() + kPendingPrefix.size(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

void removePublishLeftovers(const std::string& folder) {
    std::vector<std::string> temporaries, folders;
    // The folders of a history hold several records per battle; only names without a dot (the
    // record folders' names have none, record files all do) are looked at as possible folders.
    (void)platform::eachDirEntry(folder, [&](std::string_view name) {
        if (pendingTemporaryName(name)) temporaries.emplace_back(name);
        else if (name.find('.') == std::string_view::npos) folders.emplace_back(name);
    });
    for (const std::string& name : temporaries) {
        const std::string path = platform::joinPath(folder, name);
        Result<platform::FileInfo> info = platform::examine(path);
        if (info.ok() && info->type == platform::FileType::regular) (void)platform::removeFile(path);
    }
    for (const std::string& name : folders) {
        const std::string path = platform::joinPath(folder, name);
        Result<platform::FileInfo> info = platform::examine(path);
        if (info.ok() && info->type == platform::FileType::directory) removePublishLeftovers(path);
    }
}

Status publishRecord(const std::string& folder, const std::string& fileName, std::string_view bytes) {
    // A name already there is left alone without a temporary file beside it: the folder's look,
    // by which the worker tells that no name came or went, stays as it is.
    const std::string target = platform::joinPath(folder, fileName);
    if (platform::examine(target).ok()) {
        CV_TRY(platform::syncDir(folder));
        return Error("publish " + target + ": file exists", ErrorKind::already_exists);
    }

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

    Status linked = platform::hardLink(tempPath, target);
    (void)platform::removeFile(tempPath);
    if (!linked.ok() && !linked.error().alreadyExists()) return linked;
    // The new name must survive a power cut, not only the content. A name that was already there
    // may have been left by a run that died before flushing it; callers take it as saved.
    CV_TRY(platform::syncDir(folder));
    return linked;
}

Result<std::string> readRecordBytes(const std::string& path) {
    platform::checkedRead read = platform::readChecked(path, platform::readBounds{.limit = kRecordFileLimit});
    if (read.ok()) return std::move(read.bytes);
    if (platform::systemFault(read.fault)) return read.error;
    return Error("invalid tracking state file");
}

Result<Json> readRecordValue(const std::string& path) {
    Result<std::string> bytes = readRecordBytes(path);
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
