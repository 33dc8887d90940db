// The operating-system layer of the collector. posix.cpp and win32.cpp implement this header;
// the other headers of this directory give the rest (HTTP clients, child processes, data
// protection, system libraries). Nothing above this directory talks to the operating system
// directly; scripts/check-layers keeps it so.
//
// Paths are UTF-8 text. On Windows they are converted to UTF-16 at the API boundary.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/result.h"

namespace cv::platform {

enum class FileType {
    regular,
    directory,
    link,   // symbolic link, junction, mount point or any other reparse point
    other,  // pipe, socket, device, ...
};

// Identity of a file within the file system: device and inode on POSIX, volume serial number
// and file index on Windows.
struct FileIdentity {
    std::uint64_t volume = 0;
    std::uint64_t index = 0;
    bool operator==(const FileIdentity&) const = default;
};

struct FileInfo {
    FileType type = FileType::other;
    std::int64_t size = 0;
    Nanos modified = 0;  // nanoseconds since 1970 UTC
    FileIdentity identity;
};

// True only when both are regular files with the same identity, size and modification time.
bool same(const FileInfo& a, const FileInfo& b);

// Examines a path without following links. A missing path gives an error whose notExist() holds.
Result<FileInfo> examine(const std::string& path);

// The folder test applied before a path is trusted: absolute, examinable without following
// links, and a folder that is not a link.
bool validDir(const std::string& path);

// --- paths ---------------------------------------------------------------------------------

bool isAbsolute(std::string_view path);
// Joins with the platform's separator and cleans the result; empty parts are skipped.
std::string joinPath(std::string_view a, std::string_view b);
template <typename... More>
std::string joinPath(std::string_view a, std::string_view b, More... more) {
    return joinPath(joinPath(a, b), more...);
}
// Removes redundant separators and "." elements, resolves ".." lexically.
std::string cleanPath(std::string_view path);
std::string baseName(std::string_view path);
std::string parentDir(std::string_view path);
char separator();

// --- files ---------------------------------------------------------------------------------

// An open file; closed when destroyed.
class File {
public:
    File() = default;
    ~File();
    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    bool isOpen() const;
    Result<FileInfo> examine() const;
    // Reads up to buffer.size() bytes at offset; returns the count (0 at the end).
    Result<std::size_t> readAt(std::int64_t offset, std::span<std::uint8_t> buffer) const;
    // Reads exactly buffer.size() bytes at offset; a short read is an error ("unexpected end of file").
    Status readExactAt(std::int64_t offset, std::span<std::uint8_t> buffer) const;
    // Sequential read from the current position.
    Result<std::size_t> read(std::span<std::uint8_t> buffer);
    Status writeAll(std::span<const std::uint8_t> bytes);
    Status writeAll(std::string_view bytes);
    // Flushes the file's data to stable storage.
    Status sync();
    Status close();

#ifdef _WIN32
    using Handle = void*;
#else
    using Handle = int;
#endif
    explicit File(Handle handle) : handle_(handle) {}
    // `path` is kept for error texts only.
    File(Handle handle, std::string path) : handle_(handle), path_(std::move(path)) {}
    Handle handle() const { return handle_; }
    const std::string& path() const { return path_; }

private:
#ifdef _WIN32
    Handle handle_ = nullptr;
#else
    Handle handle_ = -1;
#endif
    std::string path_;
};

// Opens for reading. Links are followed; callers that refuse links examine the path first and
// compare identities. Opening never blocks on a pipe.
Result<File> openRead(const std::string& path);
// Creates a new file that must not exist yet, owner-only (0600); an existing name gives an
// error whose alreadyExists() holds.
Result<File> createExclusive(const std::string& path);

// --- checked reads -------------------------------------------------------------------------
//
// A file the collector trusts is read in one way: examined without following links, opened,
// checked to be the file examined, and read up to one byte past its bound, so that a link or
// another file swapped in meanwhile, or a file that grew, is never taken for the one examined.
// Each fault is told apart so that a caller can give it its own text.

enum class readFault {
    none,
    examine,      // the path could not be examined; `error` says why (notExist() for a missing path)
    notRegular,   // a folder, link, pipe, device or other special file
    tooLarge,     // larger than the limit when examined
    empty,        // empty when examined, where an empty file is refused
    open,         // the path could not be opened; `error` says why
    examineOpen,  // the opened file could not be examined; `error` says why
    changed,      // the file opened is not the one examined, or (unchanged) it changed while read
    read,         // reading or closing failed; `error` says why
    resized,      // more than the limit was read, or a digest saw another size than examined
};

// True for the faults whose error is the system's own.
bool systemFault(readFault fault);

struct readBounds {
    std::int64_t limit = 0;    // largest size accepted
    bool refuseEmpty = false;  // an empty file is the fault `empty`
    // The file must also keep its size and modification time (same), from the examination to
    // the end of the read, instead of only being the same file.
    bool unchanged = false;
};

struct checkedRead {
    readFault fault = readFault::none;
    Error error;        // with every fault: the system's error, or a short text naming the fault
    std::string bytes;  // readChecked: the content; digestChecked: its SHA-256 in hex
    bool ok() const { return fault == readFault::none; }
};

// The whole content of a regular file within `bounds`.
checkedRead readChecked(const std::string& path, const readBounds& bounds);
// The SHA-256 of the same bytes that readChecked would give, read in pieces (for large files).
checkedRead digestChecked(const std::string& path, const readBounds& bounds);
// The same bytes given to `visit` in pieces of at most 64 KiB, in order, without holding them;
// `bytes` stays empty. A fault after some pieces were given makes them void.
checkedRead eachPieceChecked(const std::string& path, const readBounds& bounds,
                             const std::function<void(std::string_view piece)>& visit);

// A file opened after it was examined as `examined`, and found to be that regular file (with
// `unchanged`, also of the same size and modification time).
struct checkedFile {
    readFault fault = readFault::none;
    Error error;
    File file;
    bool ok() const { return fault == readFault::none; }
};
checkedFile openExamined(const std::string& path, const FileInfo& examined, bool unchanged);

// readChecked with every fault as its error; for tools and tests.
Result<std::string> readFile(const std::string& path, std::size_t maxBytes);

// Creates a folder and its missing parents, owner-only (0700) where the platform allows.
Status createDirs(const std::string& path);
// Creates one folder, owner-only; an existing name gives alreadyExists().
Status createDir(const std::string& path);

// Links `existing` under the new name `target`; fails with alreadyExists() when the target name
// is taken, and never replaces it.
Status hardLink(const std::string& existing, const std::string& target);
// Renames `from` over `to`, replacing it.
Status renameOver(const std::string& from, const std::string& to);
Status removeFile(const std::string& path);
Status removeDir(const std::string& path);
// Removes a folder tree that this program created; links inside are removed, never followed.
// A missing path is not an error.
Status removeTree(const std::string& path);
// Flushes a folder's entries to stable storage so that a link or rename survives a power cut.
// A no-op where the platform has no such operation.
Status syncDir(const std::string& path);

// Entry names of a folder ("." and ".." left out), sorted by name (byte order).
Result<std::vector<std::string>> listDir(const std::string& path);
// The same entries in the folder's own order, one at a time, none kept: a folder of a long
// history is walked without holding its names.
Status eachDirEntry(const std::string& path, const std::function<void(std::string_view name)>& visit);

// A name of the form prefix + random + suffix, for createExclusive (which refuses a name that
// already exists, so a caller retries on alreadyExists()). The random part is 16 lowercase
// hexadecimal digits from the system's random source.
std::string uniqueName(std::string_view prefix, std::string_view suffix);
// Replaces folder/fileName whole with `bytes`: they go to a new temporary file in the folder
// (prefix + random + suffix), which is flushed and renamed over the name, so a reader sees the old
// content or the new, never a mix. The temporary is removed on failure. The folder is not flushed:
// each caller decides what a failed folder flush means for it.
Status replaceWhole(const std::string& folder, std::string_view fileName, std::string_view tempPrefix,
                    std::string_view tempSuffix, std::string_view bytes);
// The same with the bytes given in pieces: `produce` calls `write` with each piece in order, and
// its error (or the first failed write's) fails the whole replacement.
Status replaceWholeWith(const std::string& folder, std::string_view fileName, std::string_view tempPrefix,
                        std::string_view tempSuffix,
                        const std::function<Status(const std::function<Status(std::string_view)>& write)>& produce);
// Creates a new owner-only folder with a unique name under `parent`.
Result<std::string> makeTempDir(const std::string& parent, std::string_view prefix);
// The system's folder for temporary files.
std::string tempRoot();

// An exclusive lock on a file, taken without waiting; released when destroyed.
class FileLock {
public:
    FileLock() = default;
    ~FileLock();
    FileLock(FileLock&& other) noexcept;
    FileLock& operator=(FileLock&& other) noexcept;

private:
    friend Result<FileLock> lockExclusive(const std::string& path);
    File file_;
};

// Creates the lock file if needed and locks it; held elsewhere gives an error ("lock held").
Result<FileLock> lockExclusive(const std::string& path);

// --- environment ---------------------------------------------------------------------------

std::optional<std::string> getEnv(const std::string& name);

// --- memory --------------------------------------------------------------------------------

// Gives memory that was freed back to the system where the allocator keeps it for reuse (glibc
// keeps a large freed heap resident); nothing where it does not.
void releaseFreedMemory();

}  // namespace cv::platform
