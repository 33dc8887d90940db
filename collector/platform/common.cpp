// The parts of the operating-system layer that are the same everywhere: path text, comparing
// examinations, unique names.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "collector/platform/platform.h"

namespace cv::platform {

namespace {

bool isSep(char c) {
#ifdef _WIN32
    return c == '/' || c == '\\';
#else
    return c == '/';
#endif
}

[[maybe_unused]] bool isDriveLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Length of the volume part of a path: "C:" or "\\server\share" on Windows, nothing elsewhere.
std::size_t volumeLength(std::string_view path) {
#ifdef _WIN32
    if (path.size() >= 2 && isDriveLetter(path[0]) && path[1] == ':') return 2;
    // UNC: two separators, a server name, a separator, a share name.
    if (path.size() >= 5 && isSep(path[0]) && isSep(path[1]) && !isSep(path[2])) {
        // Index 2 is already known to belong to the server name, so the scan starts after it.
        // "\\srv\share\x" gives 11, the length of "\\srv\share"; the separator that follows stays
        // outside the volume.
        std::size_t i = 3;
        while (i < path.size() && !isSep(path[i])) ++i;
        // A share name needs at least one character: "\\srv\" has none and falls through to 0, so
        // cleanPath treats it as an ordinary rooted path.
        if (i + 1 < path.size() && !isSep(path[i + 1])) {
            std::size_t j = i + 1;
            while (j < path.size() && !isSep(path[j])) ++j;
            return j;
        }
    }
    return 0;
#else
    (void)path;
    return 0;
#endif
}

std::string normalisedVolume(std::string_view volume) {
    std::string v(volume);
    for (char& c : v) {
        if (isSep(c)) c = separator();
    }
    return v;
}

}  // namespace

char separator() {
#ifdef _WIN32
    return '\\';
#else
    return '/';
#endif
}

bool isAbsolute(std::string_view path) {
#ifdef _WIN32
    // "C:x" and a bare "C:" do not pass, because Windows resolves them against the current folder
    // of that drive.
    if (path.size() >= 3 && isDriveLetter(path[0]) && path[1] == ':' && isSep(path[2])) return true;
    std::size_t v = volumeLength(path);
    return v > 2;  // only a UNC volume is longer than a drive
#else
    return !path.empty() && path[0] == '/';
#endif
}

std::string cleanPath(std::string_view path) {
    const std::size_t volLen = volumeLength(path);
    const std::string volume = normalisedVolume(path.substr(0, volLen));
    std::string_view rest = path.substr(volLen);
    // A UNC volume is always rooted.
    const bool rooted = (!rest.empty() && isSep(rest[0])) || volLen > 2;

    std::vector<std::string_view> parts;
    std::size_t i = 0;
    while (i < rest.size()) {
        while (i < rest.size() && isSep(rest[i])) ++i;
        std::size_t start = i;
        while (i < rest.size() && !isSep(rest[i])) ++i;
        std::string_view part = rest.substr(start, i - start);
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            // A kept ".." cannot be cancelled by a later one: in "a/../../b" the first removes
            // "a", the second is kept, and the result is "../b".
            if (!parts.empty() && parts.back() != "..") {
                parts.pop_back();
            } else if (!rooted) {
                parts.push_back(part);
            }
            // ".." at the root stays at the root.
            continue;
        }
        parts.push_back(part);
    }

    std::string out = volume;
    if (rooted) out += separator();
    for (std::size_t k = 0; k < parts.size(); ++k) {
        if (k > 0) out += separator();
        out += parts[k];
    }
    // "a/.." leaves no parts and becomes "."; on Windows "C:" becomes "C:.", which still means the
    // current folder of that drive.
    if (parts.empty() && !rooted) out += '.';
    return out;
}

// `b` is appended even when it starts with a separator: "/a" and "/b" give "/a/b". A ".." in `b`
// can climb out of `a`: "/a" and "../b" give "/b".
std::string joinPath(std::string_view a, std::string_view b) {
    if (a.empty() && b.empty()) return "";
    if (a.empty()) return cleanPath(b);
    if (b.empty()) return cleanPath(a);
    std::string joined(a);
    joined += separator();
    joined += b;
    return cleanPath(joined);
}

// Works on the text as given, without cleanPath: "a/b/" gives "b", "/" gives the separator, and
// "a/.." gives "..".
std::string baseName(std::string_view path) {
    if (path.empty()) return ".";
    path = path.substr(volumeLength(path));
    while (!path.empty() && isSep(path.back())) path.remove_suffix(1);
    if (path.empty()) return std::string(1, separator());
    std::size_t i = path.size();
    while (i > 0 && !isSep(path[i - 1])) --i;
    return std::string(path.substr(i));
}

// Cuts after the last separator and lets cleanPath drop it: "/a/b" becomes "/a/", then "/a"; a
// bare "b" leaves nothing and gives ".". A trailing separator is not stripped first, so "/a/"
// gives "/a", unlike baseName, which ignores it.
std::string parentDir(std::string_view path) {
    const std::size_t volLen = volumeLength(path);
    std::size_t i = path.size();
    while (i > volLen && !isSep(path[i - 1])) --i;
    return cleanPath(path.substr(0, i));
}

bool same(const FileInfo& a, const FileInfo& b) {
    return a.type == FileType::regular && b.type == FileType::regular && a.identity == b.identity && a.size == b.size &&
           a.modified == b.modified;
}

bool validDir(const std::string& path) {
    if (!isAbsolute(path)) return false;
    Result<FileInfo> info = examine(path);
    return info.ok() && info->type == FileType::directory;
}

std::string uniqueName(std::string_view prefix, std::string_view suffix) {
    // A fresh device per call: no shared generator between threads.
    std::random_device device;
    const std::uint64_t value = (static_cast<std::uint64_t>(device()) << 32) ^ device();
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out(prefix);
    // Sixteen steps from the highest four bits down, so leading zeros are kept and the random part
    // has a fixed length: 0x1f ends in "1f" after fourteen zeros.
    for (int shift = 60; shift >= 0; shift -= 4) out += kHex[(value >> shift) & 0xf];
    out += suffix;
    return out;
}

Result<std::string> makeTempDir(const std::string& parent, std::string_view prefix) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string path = joinPath(parent, uniqueName(prefix, ""));
        // Creating the folder is itself the test for a free name, which leaves no gap between a
        // check and the creation. Only a taken name is worth another try; other errors end the
        // loop.
        Status made = createDir(path);
        if (made.ok()) return path;
        if (!made.error().alreadyExists()) return made.error();
    }
    return Error("mkdir " + parent + ": no unique temporary folder name found");
}

Status File::readExactAt(std::int64_t offset, std::span<std::uint8_t> buffer) const {
    Result<std::size_t> n = readAt(offset, buffer);
    if (!n.ok()) return n.error();
    if (*n != buffer.size()) return Error("unexpected end of file");
    return okStatus();
}

Result<std::vector<std::string>> listDir(const std::string& path) {
    std::vector<std::string> names;
    Status listed = eachDirEntry(path, [&names](std::string_view name) { names.emplace_back(name); });
    if (!listed.ok()) return listed.error();
    std::sort(names.begin(), names.end());
    return names;
}

Status replaceWhole(const std::string& folder, std::string_view fileName, std::string_view tempPrefix,
                    std::string_view tempSuffix, std::string_view bytes) {
    return replaceWholeWith(folder, fileName, tempPrefix, tempSuffix,
                            [&](const std::function<Status(std::string_view)>& write) { return write(bytes); });
}

Status replaceWholeWith(const std::string& folder, std::string_view fileName, std::string_view tempPrefix,
                        std::string_view tempSuffix,
                        const std::function<Status(const std::function<Status(std::string_view)>& write)>& produce) {
    // A clash with a leftover temporary name is retried with a fresh random part.
    std::string temp;
    Result<File> file = Error("no temporary file");
    for (int attempt = 0; attempt < 100; ++attempt) {
        temp = joinPath(folder, uniqueName(tempPrefix, tempSuffix));
        file = createExclusive(temp);
        if (file.ok() || !file.error().alreadyExists()) break;
    }
    if (!file.ok()) return file.error();
    Status written = produce([&](std::string_view piece) { return file->writeAll(piece); });
    if (written.ok()) written = file->sync();
    const Status closed = file->close();
    if (written.ok()) written = closed;
    if (written.ok()) written = renameOver(temp, joinPath(folder, fileName));
    if (!written.ok()) (void)removeFile(temp);
    return written;
}

}  // namespace cv::platform
