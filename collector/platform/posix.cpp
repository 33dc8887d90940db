// The operating-system layer on POSIX systems.
#include <dirent.h>
#include <fcntl.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "collector/platform/platform.h"

namespace cv::platform {

namespace {

// strerror_r comes in a GNU form (returns the text) and a POSIX form (fills the buffer).
[[maybe_unused]] std::string strerrorText(int result, const char* buffer) {
    return result == 0 ? std::string(buffer) : std::string("unknown error");
}
// The GNU form may return a constant text and leave the buffer untouched, so only the returned
// pointer counts. The type strerror_r returns selects the overload at compile time.
[[maybe_unused]] std::string strerrorText(const char* result, const char*) { return result; }

std::string errnoText(int err) {
    char buffer[256] = {};
    std::string text = strerrorText(strerror_r(err, buffer, sizeof buffer), buffer);
    // Only ASCII capitals are lowered, by hand, so the result does not depend on the locale: "No
    // such file or directory" becomes "no such file or directory".
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

ErrorKind kindOf(int err) {
    switch (err) {
        case ENOENT:
        // ENOTDIR means that a parent in the path is not a folder, so nothing can exist under that
        // path; callers see it as a missing path.
        case ENOTDIR: return ErrorKind::not_exist;
        case EEXIST: return ErrorKind::already_exists;
        case ENOSPC:
        case EDQUOT: return ErrorKind::no_space;
        default: return ErrorKind::other;
    }
}

// "op path: reason", the way every file-system error of the collector reads.
Error sysError(std::string_view op, std::string_view path, int err) {
    std::string text(op);
    text += ' ';
    text += path;
    text += ": ";
    text += errnoText(err);
    return Error(std::move(text), kindOf(err));
}

// Both paths go in the path position, so a failed rename reads "rename a b: reason".
Error sysError2(std::string_view op, std::string_view from, std::string_view to, int err) {
    std::string both(from);
    both += ' ';
    both += to;
    return sysError(op, both, err);
}

// Whether a link can show up here depends on the caller: lstat reports the link itself, while
// fstat describes the file that was opened.
FileInfo infoFrom(const struct stat& st) {
    FileInfo info;
    if (S_ISREG(st.st_mode)) {
        info.type = FileType::regular;
    } else if (S_ISDIR(st.st_mode)) {
        info.type = FileType::directory;
    } else if (S_ISLNK(st.st_mode)) {
        info.type = FileType::link;
    } else {
        info.type = FileType::other;
    }
    info.size = static_cast<std::int64_t>(st.st_size);
    // Seconds and nanoseconds are joined into one count: 2 s and 5 ns give 2000000005. Keeping the
    // nanoseconds lets a comparison notice two changes within one second.
    info.modified = static_cast<Nanos>(st.st_mtim.tv_sec) * kNanosPerSecond + st.st_mtim.tv_nsec;
    info.identity.volume = static_cast<std::uint64_t>(st.st_dev);
    info.identity.index = static_cast<std::uint64_t>(st.st_ino);
    return info;
}

// "a/b//" becomes "a/b", while "/" keeps its one character and an empty path stays empty.
std::string withoutTrailingSeparators(const std::string& path) {
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    return p;
}

}  // namespace

Result<FileInfo> examine(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return sysError("lstat", path, errno);
    return infoFrom(st);
}

// --- File ----------------------------------------------------------------------------------

File::~File() {
    // An error from this close is lost; a writer that must know about it calls close() first.
    if (handle_ >= 0) ::close(handle_);
}

// The source is left with -1, so exactly one of the two objects closes the descriptor.
File::File(File&& other) noexcept : handle_(std::exchange(other.handle_, -1)), path_(std::move(other.path_)) {}

File& File::operator=(File&& other) noexcept {
    // Without this test a self-move would close the descriptor that the object goes on holding.
    if (this != &other) {
        if (handle_ >= 0) ::close(handle_);
        handle_ = std::exchange(other.handle_, -1);
        path_ = std::move(other.path_);
    }
    return *this;
}

bool File::isOpen() const { return handle_ >= 0; }

Result<FileInfo> File::examine() const {
    struct stat st {};
    if (::fstat(handle_, &st) != 0) return sysError("stat", path_, errno);
    return infoFrom(st);
}

Result<std::size_t> File::readAt(std::int64_t offset, std::span<std::uint8_t> buffer) const {
    std::size_t done = 0;
    // pread may return less than asked, so the loop goes on until the buffer is full or the file
    // ends. With offset 100 and a buffer of 100, a first read of 40 makes the next one ask for 60
    // bytes at 140. A count below the buffer's size therefore means the end of the file was
    // reached.
    while (done < buffer.size()) {
        ssize_t n = ::pread(handle_, buffer.data() + done, buffer.size() - done,
                            static_cast<off_t>(offset + static_cast<std::int64_t>(done)));
        if (n < 0) {
            // A signal arrived before any byte was moved; `done` is unchanged and the same piece
            // is asked for again.
            if (errno == EINTR) continue;
            return sysError("read", path_, errno);
        }
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

// Fills the buffer as readAt does, but moves the descriptor's own position, so successive calls
// continue where the last one ended.
Result<std::size_t> File::read(std::span<std::uint8_t> buffer) {
    std::size_t done = 0;
    while (done < buffer.size()) {
        ssize_t n = ::read(handle_, buffer.data() + done, buffer.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return sysError("read", path_, errno);
        }
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

// A write may take only part of the bytes, so the rest is offered again from `done`. On an error
// the part already written stays in the file.
Status File::writeAll(std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(handle_, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return sysError("write", path_, errno);
        }
        done += static_cast<std::size_t>(n);
    }
    return okStatus();
}

Status File::writeAll(std::string_view bytes) {
    return writeAll(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

Status File::sync() {
    while (::fsync(handle_) != 0) {
        if (errno != EINTR) return sysError("sync", path_, errno);
    }
    return okStatus();
}

Status File::close() {
    // Closing twice is harmless: the first call sets the handle to -1, also when it reports an
    // error, and the destructor then has nothing left to close.
    if (handle_ < 0) return okStatus();
    int fd = std::exchange(handle_, -1);
    // The descriptor is gone after close even when it reports EINTR; retrying could close
    // another thread's new descriptor.
    if (::close(fd) != 0 && errno != EINTR) return sysError("close", path_, errno);
    return okStatus();
}

Result<File> openRead(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return sysError("open", path, errno);
    // The File owns the descriptor from here on, so the error return below closes it too.
    File file(fd, path);
    // O_NONBLOCK only keeps the open from hanging on a pipe; reads block as usual.
    int flags = ::fcntl(fd, F_GETFL);
    // Only the one flag is cleared; the other status flags are written back as they were read.
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        return sysError("open", path, errno);
    }
    return file;
}

Result<File> createExclusive(const std::string& path) {
    // O_EXCL makes the test for the name and its creation one step, so of two programs using the
    // same name just one succeeds and the other gets EEXIST. A link at that name, even a dangling
    // one, counts as taken.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return sysError("open", path, errno);
    return File(fd, path);
}

// --- folders -------------------------------------------------------------------------------

namespace {

// A new folder's name is an entry of its parent: flushed with it, so that what is later saved in
// the folder is not lost with the folder at a power cut.
Status syncParent(const std::string& path) { return syncDir(parentDir(path)); }

}  // namespace

Status createDir(const std::string& path) {
    if (::mkdir(path.c_str(), 0700) != 0) return sysError("mkdir", path, errno);
    // When this flush fails the error is returned although the folder now exists, so a second call
    // would report alreadyExists().
    return syncParent(path);
}

Status createDirs(const std::string& path) {
    const std::string p = withoutTrailingSeparators(path);
    if (p.empty()) return Error("mkdir: empty path");
    // The full path is tried first and parents are visited only on ENOENT. For "/a/b/c" with only
    // "/a" present, the call recurses to create "/a/b", then makes "c".
    if (::mkdir(p.c_str(), 0700) == 0) return syncParent(p);
    int err = errno;
    if (err == ENOENT) {
        std::string parent = parentDir(p);
        // Ends the recursion at a path that is its own parent, and at "." for a relative name with
        // no folder part.
        if (parent != p && parent != ".") {
            CV_TRY(createDirs(parent));
            if (::mkdir(p.c_str(), 0700) == 0) return syncParent(p);
            // Another program may have created the folder since the first attempt; the EEXIST then
            // kept here is handled below like any existing folder.
            err = errno;
        }
    }
    if (err == EEXIST) {
        // An existing folder, or a link to one, is fine; anything else is in the way.
        struct stat st {};
        // stat, unlike lstat, follows a link, which is how a link to a folder passes.
        if (::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            // A folder left by a run that died before flushing its name is flushed now; a
            // parent this program may not read is not its own, and that flush is left out.
            (void)syncParent(p);
            return okStatus();
        }
        // The error carries ENOTDIR instead of EEXIST, so a caller does not see alreadyExists()
        // when something other than a folder has the name.
        return sysError("mkdir", p, ENOTDIR);
    }
    return sysError("mkdir", p, err);
}

Status hardLink(const std::string& existing, const std::string& target) {
    // linkat without AT_SYMLINK_FOLLOW links a link itself, never what it points at.
    if (::linkat(AT_FDCWD, existing.c_str(), AT_FDCWD, target.c_str(), 0) != 0) {
        return sysError2("link", existing, target, errno);
    }
    return okStatus();
}

Status renameOver(const std::string& from, const std::string& to) {
    // rename swaps the name in one step, so a reader finds the old file or the new one. It works
    // only within one file system; across two it fails with EXDEV, and nothing is copied.
    if (::rename(from.c_str(), to.c_str()) != 0) return sysError2("rename", from, to, errno);
    return okStatus();
}

Status removeFile(const std::string& path) {
    if (::unlink(path.c_str()) != 0) return sysError("remove", path, errno);
    return okStatus();
}

Status removeDir(const std::string& path) {
    if (::rmdir(path.c_str()) != 0) return sysError("remove", path, errno);
    return okStatus();
}

Status removeTree(const std::string& path) {
    struct stat st {};
    // lstat makes a link to a folder count as a link, so it is unlinked below and the folder it
    // points at keeps its content.
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return okStatus();
        return sysError("lstat", path, errno);
    }
    if (!S_ISDIR(st.st_mode)) return removeFile(path);
    // The names are collected before anything is removed, so the folder is not changed while it is
    // being walked, and its descriptor is closed before the recursion goes deeper.
    Result<std::vector<std::string>> names = listDir(path);
    if (!names.ok()) return names.error();
    for (const std::string& name : *names) CV_TRY(removeTree(joinPath(path, name)));
    // rmdir accepts only an empty folder, so an entry added since the listing makes this fail
    // instead of being lost.
    return removeDir(path);
}

Status syncDir(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return sysError("open", path, errno);
    int result = 0;
    while ((result = ::fsync(fd)) != 0 && errno == EINTR) {
    }
    // Saved before the close below, which may overwrite errno. It is meaningful only when `result`
    // is not 0.
    int err = errno;
    ::close(fd);
    // Some file systems cannot flush a folder and say so with EINVAL; nothing more can be done.
    if (result != 0 && err != EINVAL) return sysError("sync", path, err);
    return okStatus();
}

Status eachDirEntry(const std::string& path, const std::function<void(std::string_view name)>& visit) {
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return sysError("open", path, errno);
    // On success the stream owns the descriptor and closedir closes it; on failure it still
    // belongs to this function and is closed by hand.
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        int err = errno;
        ::close(fd);
        return sysError("open", path, err);
    }
    for (;;) {
        // readdir returns null both at the end and on an error, and only errno tells them apart.
        // It is cleared on each turn because `visit` may have left a value in it.
        errno = 0;
        struct dirent* entry = ::readdir(dir);
        if (entry == nullptr) {
            int err = errno;
            ::closedir(dir);
            if (err != 0) return sysError("readdir", path, err);
            return okStatus();
        }
        // The view points into the entry that the next readdir may overwrite, so a visitor that
        // keeps a name must copy it.
        std::string_view name(entry->d_name);
        if (name == "." || name == "..") continue;
        visit(name);
    }
}

std::string tempRoot() {
    std::optional<std::string> dir = getEnv("TMPDIR");
    // An empty TMPDIR counts as unset; otherwise paths joined to it would lose their folder.
    if (dir && !dir->empty()) return *dir;
    return "/tmp";
}

// --- lock ----------------------------------------------------------------------------------

FileLock::~FileLock() = default;  // closing the file releases the lock
FileLock::FileLock(FileLock&& other) noexcept = default;
FileLock& FileLock::operator=(FileLock&& other) noexcept = default;

Result<FileLock> lockExclusive(const std::string& path) {
    // The file is created if missing and stays after the lock is released; its existence says
    // nothing about whether the lock is held. A link at this name is refused.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return sysError("open", path, errno);
    File file(fd, path);
    // flock locks belong to the open file description, so a second open conflicts even within
    // this process, unlike fcntl record locks.
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        // Another open of the file holds the lock. The descriptor opened here is closed on return,
        // which leaves the holder's lock untouched.
        if (errno == EWOULDBLOCK) return Error("lock held");
        return sysError("lock", path, errno);
    }
    FileLock lock;
    // The lock lasts as long as this descriptor is open, so the File moves into the result instead
    // of being closed at the end of this function.
    lock.file_ = std::move(file);
    return lock;
}

// --- environment ---------------------------------------------------------------------------

std::optional<std::string> getEnv(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) return std::nullopt;
    // Copied at once, because a later change to the environment may invalidate the pointer. A
    // variable set to nothing gives an empty string, not nullopt.
    return std::string(value);
}

// --- memory --------------------------------------------------------------------------------

void releaseFreedMemory() {
#ifdef __GLIBC__
    (void)::malloc_trim(0);
#endif
}

}  // namespace cv::platform
