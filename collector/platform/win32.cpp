// The operating-system layer on Windows. Paths are UTF-8 inside the program and UTF-16 at the
// API boundary; absolute paths are passed in the "\\?\" form so that deep state folders are not
// cut off at MAX_PATH.
#include <windows.h>
#include <sddl.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "base/secret_wipe.h"
#include "base/utf8.h"
#include "collector/platform/file_faults.h"
#include "collector/platform/platform.h"
#include "collector/platform/wide_text.h"

namespace cv::platform {

namespace {

// FILETIME counts 100 ns steps since 1601-01-01; this many of them lie before 1970.
constexpr std::int64_t kFiletimeTo1970 = 116444736000000000LL;

std::string lowerAscii(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// The common file-system answers read as on POSIX, so that the tools print the same lines on
// both systems; the rest in the system's own (English) words.
std::string systemText(DWORD code) {
    switch (code) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND: return "no such file or directory";
        case ERROR_ALREADY_EXISTS:
        case ERROR_FILE_EXISTS: return "file exists";
        case ERROR_ACCESS_DENIED: return "permission denied";
        case ERROR_DIRECTORY: return "not a directory";
        case ERROR_DIR_NOT_EMPTY: return "directory not empty";
        default: break;
    }
    wchar_t* buffer = nullptr;
    DWORD n = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
        MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string text;
    if (n != 0 && buffer != nullptr) text = narrow(std::wstring_view(buffer, n));
    if (buffer != nullptr) LocalFree(buffer);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.')) {
        text.pop_back();
    }
    if (text.empty()) text = "error " + std::to_string(code);
    return lowerAscii(text);
}

ErrorKind kindOf(DWORD code) {
    switch (code) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_DIRECTORY:  // a file where a folder was expected, like ENOTDIR
            return ErrorKind::not_exist;
        case ERROR_ALREADY_EXISTS:
        case ERROR_FILE_EXISTS: return ErrorKind::already_exists;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL: return ErrorKind::no_space;
        default: return ErrorKind::other;
    }
}

// "op path: reason", the way every file-system error of the collector reads.
Error sysError(std::string_view op, std::string_view path, DWORD code, ErrorKind kind) {
    std::string text(op);
    text += ' ';
    text += path;
    text += ": ";
    text += systemText(code);
    return Error(std::move(text), kind);
}

Error sysError(std::string_view op, std::string_view path, DWORD code) {
    return sysError(op, path, code, kindOf(code));
}

Error lastError(std::string_view op, std::string_view path) { return sysError(op, path, GetLastError()); }

Error sysError2(std::string_view op, std::string_view from, std::string_view to, DWORD code, ErrorKind kind) {
    std::string both(from);
    both += ' ';
    both += to;
    return sysError(op, both, code, kind);
}

// Another program (an antivirus or backup tool scanning the state folder) may hold a file open
// without sharing deletion for a moment. A rename or removal refused for that alone is tried a
// few more times over about half a second before the refusal is given back. Replacing such a
// file is refused as "access denied", so that answer is tried again too.
bool heldByAnother(DWORD code) {
    return code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION || code == ERROR_ACCESS_DENIED;
}

template <typename Attempt>
bool retryWhileHeld(Attempt attempt) {
    constexpr int kTries = 10;
    for (int i = 0;; ++i) {
        if (attempt()) return true;
        if (i + 1 == kTries || !heldByAnother(GetLastError())) return false;
        Sleep(50);
    }
}

// The error of a call that the test build's fault plan fails (file_faults.h), also set as the
// thread's last error; 0 for every call in other builds, where the seam does not exist. A write
// the plan cuts short gets a smaller `writeBytes`.
DWORD injected(fileCall call, std::string_view path, DWORD* writeBytes = nullptr) {
#ifdef CV_FILE_FAULTS
    std::uint32_t bytes = writeBytes != nullptr ? *writeBytes : 0;
    const std::uint32_t error = fileFault(call, path, writeBytes != nullptr ? &bytes : nullptr);
    if (writeBytes != nullptr) *writeBytes = bytes;
    if (error != 0) SetLastError(error);
    return error;
#else
    (void)call;
    (void)path;
    (void)writeBytes;
    return 0;
#endif
}

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && text.substr(0, prefix.size()) == prefix;
}

// The UTF-16 form handed to the API. Invalid UTF-8 is refused instead of being replaced, so a
// bad name can never reach a different file.
Result<std::wstring> apiPath(std::string_view op, const std::string& path) {
    if (path.empty() || !validUtf8(path) || path.find('\0') != std::string::npos) {
        return Error(std::string(op) + " " + path + ": invalid path");
    }
    if (startsWith(path, "\\\\?\\") || startsWith(path, "\\\\.\\")) return widen(path);
    if (!isAbsolute(path)) return widen(path);
    // The "\\?\" form skips the system's own normalisation, so give it a clean path.
    std::string clean = cleanPath(path);
    if (clean.size() >= 2 && clean[1] == ':') return L"\\\\?\\" + widen(clean);
    return L"\\\\?\\UNC\\" + widen(std::string_view(clean).substr(2));
}

class Handle {
public:
    Handle() = default;
    explicit Handle(HANDLE h) : h_(h) {}
    ~Handle() {
        if (valid()) CloseHandle(h_);
    }
    Handle(Handle&& other) noexcept : h_(other.release()) {}
    Handle& operator=(Handle&&) = delete;
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    bool valid() const { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }
    HANDLE get() const { return h_; }
    HANDLE release() { return std::exchange(h_, INVALID_HANDLE_VALUE); }

private:
    HANDLE h_ = INVALID_HANDLE_VALUE;
};

// A protected DACL that grants the current user and SYSTEM full access and nobody else, for
// every file and folder the collector creates. Without a user token (which does not happen on
// a desktop) the object gets the inherited default, as on systems without permission bits.
class OwnerOnly {
public:
    explicit OwnerOnly(bool folder) {
        HANDLE token = nullptr;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return;
        Handle tokenHandle(token);
        DWORD size = 0;
        GetTokenInformation(token, TokenUser, nullptr, 0, &size);
        if (size == 0) return;
        std::vector<unsigned char> buffer(size);
        if (!GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) return;
        auto* user = reinterpret_cast<TOKEN_USER*>(buffer.data());
        wchar_t* sidText = nullptr;
        if (!ConvertSidToStringSidW(user->User.Sid, &sidText)) return;
        std::wstring sid(sidText);
        LocalFree(sidText);
        // Folders pass the same two entries on to everything created inside them.
        const std::wstring flags = folder ? L"OICI" : L"";
        const std::wstring sddl = L"D:P(A;" + flags + L";FA;;;" + sid + L")(A;" + flags + L";FA;;;SY)";
        if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor_, nullptr)) {
            descriptor_ = nullptr;
            return;
        }
        attributes_.nLength = sizeof attributes_;
        attributes_.lpSecurityDescriptor = descriptor_;
        attributes_.bInheritHandle = FALSE;
    }
    ~OwnerOnly() {
        if (descriptor_ != nullptr) LocalFree(descriptor_);
    }
    OwnerOnly(const OwnerOnly&) = delete;
    OwnerOnly& operator=(const OwnerOnly&) = delete;
    SECURITY_ATTRIBUTES* get() { return descriptor_ != nullptr ? &attributes_ : nullptr; }

private:
    PSECURITY_DESCRIPTOR descriptor_ = nullptr;
    SECURITY_ATTRIBUTES attributes_{};
};

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

Result<FileInfo> infoFrom(HANDLE h, std::string_view path) {
    BY_HANDLE_FILE_INFORMATION bi{};
    if (!GetFileInformationByHandle(h, &bi)) return lastError("stat", path);
    FileInfo info;
    const DWORD attributes = bi.dwFileAttributes;
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        // Symbolic links, junctions, mount points and every other reparse point.
        info.type = FileType::link;
    } else if (attributes & FILE_ATTRIBUTE_DEVICE) {
        info.type = FileType::other;
    } else if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        info.type = FileType::directory;
    } else if (GetFileType(h) == FILE_TYPE_DISK) {
        info.type = FileType::regular;
    } else {
        info.type = FileType::other;
    }
    info.size = static_cast<std::int64_t>((static_cast<std::uint64_t>(bi.nFileSizeHigh) << 32) | bi.nFileSizeLow);
    const std::int64_t ticks = static_cast<std::int64_t>(
        (static_cast<std::uint64_t>(bi.ftLastWriteTime.dwHighDateTime) << 32) | bi.ftLastWriteTime.dwLowDateTime);
    info.modified = (ticks - kFiletimeTo1970) * 100;
    info.identity.volume = bi.dwVolumeSerialNumber;
    info.identity.index = (static_cast<std::uint64_t>(bi.nFileIndexHigh) << 32) | bi.nFileIndexLow;
    return info;
}

// Opens the path itself, never what a link points at, for looking at it only.
Result<Handle> openNoFollow(const std::string& path, std::string_view op) {
    Result<std::wstring> w = apiPath(op, path);
    if (!w.ok()) return w.error();
    HANDLE h = CreateFileW(w->c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return lastError(op, path);
    return Result<Handle>(Handle(h));
}

// Reads of at most this many bytes per call (ReadFile and WriteFile take a DWORD).
constexpr std::size_t kChunk = 1u << 30;

Result<std::size_t> positionedRead(HANDLE handle, const std::string& path, std::int64_t offset,
                                   std::span<std::uint8_t> buffer) {
    std::size_t done = 0;
    while (done < buffer.size()) {
        const std::uint64_t at = static_cast<std::uint64_t>(offset) + done;
        OVERLAPPED position{};
        position.Offset = static_cast<DWORD>(at & 0xFFFFFFFFu);
        position.OffsetHigh = static_cast<DWORD>(at >> 32);
        const DWORD want = static_cast<DWORD>(std::min(buffer.size() - done, kChunk));
        DWORD got = 0;
        if (injected(fileCall::read, path) != 0 || !ReadFile(handle, buffer.data() + done, want, &got, &position)) {
            const DWORD code = GetLastError();
            if (code == ERROR_HANDLE_EOF) break;
            return sysError("read", path, code);
        }
        if (got == 0) break;
        done += got;
    }
    return done;
}

}  // namespace

Result<FileInfo> examine(const std::string& path) {
    Result<Handle> h = openNoFollow(path, "lstat");
    if (!h.ok()) return h.error();
    return infoFrom(h->get(), path);
}

// --- File ----------------------------------------------------------------------------------

File::~File() {
    if (handle_ != nullptr) CloseHandle(handle_);
}

File::File(File&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)), path_(std::move(other.path_)) {}

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        if (handle_ != nullptr) CloseHandle(handle_);
        handle_ = std::exchange(other.handle_, nullptr);
        path_ = std::move(other.path_);
    }
    return *this;
}

bool File::isOpen() const { return handle_ != nullptr; }

Result<FileInfo> File::examine() const { return infoFrom(handle_, path_); }

Result<std::size_t> File::readAt(std::int64_t offset, std::span<std::uint8_t> buffer) const {
    // A positioned ReadFile moves the file pointer too; put it back afterwards so that readAt
    // leaves sequential reads where they were, as pread does.
    LARGE_INTEGER zero{};
    LARGE_INTEGER position{};
    if (!SetFilePointerEx(handle_, zero, &position, FILE_CURRENT)) return lastError("read", path_);
    Result<std::size_t> n = positionedRead(handle_, path_, offset, buffer);
    if (!SetFilePointerEx(handle_, position, nullptr, FILE_BEGIN) && n.ok()) return lastError("read", path_);
    return n;
}

Result<std::size_t> File::read(std::span<std::uint8_t> buffer) {
    std::size_t done = 0;
    while (done < buffer.size()) {
        const DWORD want = static_cast<DWORD>(std::min(buffer.size() - done, kChunk));
        DWORD got = 0;
        if (injected(fileCall::read, path_) != 0 || !ReadFile(handle_, buffer.data() + done, want, &got, nullptr)) {
            const DWORD code = GetLastError();
            // The writer of a pipe closed its end: the end of the data.
            if (code == ERROR_HANDLE_EOF || code == ERROR_BROKEN_PIPE) break;
            return sysError("read", path_, code);
        }
        if (got == 0) break;
        done += got;
    }
    return done;
}

Status File::writeAll(std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        DWORD want = static_cast<DWORD>(std::min(bytes.size() - done, kChunk));
        DWORD wrote = 0;
        if (injected(fileCall::write, path_, &want) != 0) return lastError("write", path_);
        if (!WriteFile(handle_, bytes.data() + done, want, &wrote, nullptr)) return lastError("write", path_);
        if (wrote == 0) return sysError("write", path_, ERROR_WRITE_FAULT);
        done += wrote;
    }
    return okStatus();
}

Status File::writeAll(std::string_view bytes) {
    return writeAll(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

Status File::sync() {
    if (injected(fileCall::flush, path_) != 0 || !FlushFileBuffers(handle_)) return lastError("sync", path_);
    return okStatus();
}

Status File::close() {
    if (handle_ == nullptr) return okStatus();
    HANDLE h = std::exchange(handle_, nullptr);
    const DWORD fault = injected(fileCall::close, path_);
    const BOOL closed = CloseHandle(h);
    if (fault != 0) return sysError("close", path_, fault);
    if (!closed) return lastError("close", path_);
    return okStatus();
}

Result<File> openRead(const std::string& path) {
    Result<std::wstring> w = apiPath("open", path);
    if (!w.ok()) return w.error();
    // Shared for writing and deleting: the game may still be writing a replay, and readers must
    // never stand in the way of a rename or removal. Folders open too (readers check the type).
    if (injected(fileCall::open, path) != 0) return lastError("open", path);
    HANDLE h = CreateFileW(w->c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return lastError("open", path);
    return File(h, path);
}

Result<File> createExclusive(const std::string& path) {
    Result<std::wstring> w = apiPath("open", path);
    if (!w.ok()) return w.error();
    OwnerOnly security(false);
    // CREATE_NEW fails on any existing name, a link included, and never follows one.
    if (injected(fileCall::open, path) != 0) return lastError("open", path);
    HANDLE h = CreateFileW(w->c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, security.get(), CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return lastError("open", path);
    return File(h, path);
}

// --- folders -------------------------------------------------------------------------------

namespace {

// The answers of a file system that has no folder flush.
bool folderFlushRefused(DWORD code) {
    return code == ERROR_INVALID_FUNCTION || code == ERROR_ACCESS_DENIED || code == ERROR_INVALID_PARAMETER ||
           code == ERROR_NOT_SUPPORTED;
}

// Flushes a folder through a handle opened for writing. NTFS accepts this, and a flush there
// writes the volume's metadata journal through the latest change, so the folder's new, renamed
// and removed entries survive a power cut. Where a file system (or Wine) refuses the open or
// the flush, its own journal orders the entries and nothing more can be done: not an error.
Status flushFolder(const std::string& path) {
    Result<std::wstring> w = apiPath("sync", path);
    if (!w.ok()) return w.error();
    HANDLE h = injected(fileCall::open, path) != 0
                   ? INVALID_HANDLE_VALUE
                   : CreateFileW(w->c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        // Refused: this file system (or Wine) does not open folders for writing. Any other
        // failure is the folder's or the disk's and is reported.
        const DWORD code = GetLastError();
        if (folderFlushRefused(code) || code == ERROR_SHARING_VIOLATION) return okStatus();
        return sysError("sync", path, code);
    }
    const BOOL flushed = injected(fileCall::flush, path) == 0 && FlushFileBuffers(h);
    const DWORD code = GetLastError();
    CloseHandle(h);
    if (!flushed && !folderFlushRefused(code)) return sysError("sync", path, code);
    return okStatus();
}

// A new folder's name is an entry of its parent, flushed with it as on POSIX.
Status flushParent(const std::string& path) { return flushFolder(parentDir(path)); }

}  // namespace

Status createDir(const std::string& path) {
    Result<std::wstring> w = apiPath("mkdir", path);
    if (!w.ok()) return w.error();
    OwnerOnly security(true);
    if (injected(fileCall::mkdir, path) != 0 || !CreateDirectoryW(w->c_str(), security.get())) {
        return lastError("mkdir", path);
    }
    return flushParent(path);
}

Status createDirs(const std::string& path) {
    if (path.empty()) return Error("mkdir: empty path");
    const std::string p = isAbsolute(path) ? cleanPath(path) : path;
    Result<std::wstring> w = apiPath("mkdir", p);
    if (!w.ok()) return w.error();
    OwnerOnly security(true);
    if (injected(fileCall::mkdir, p) == 0 && CreateDirectoryW(w->c_str(), security.get())) return flushParent(p);
    DWORD code = GetLastError();
    if (code == ERROR_PATH_NOT_FOUND) {
        std::string parent = parentDir(p);
        if (parent != p && parent != "." && !parent.empty()) {
            CV_TRY(createDirs(parent));
            if (injected(fileCall::mkdir, p) == 0 && CreateDirectoryW(w->c_str(), security.get())) {
                return flushParent(p);
            }
            code = GetLastError();
        }
    }
    // A drive or share root answers "access denied" rather than "exists".
    if (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS || code == ERROR_ACCESS_DENIED) {
        // An existing folder, or a link to one, is fine; anything else is in the way. A folder
        // left by a run that died before its name was flushed is flushed now.
        const DWORD attributes = GetFileAttributesW(w->c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
            return code == ERROR_ACCESS_DENIED ? okStatus() : flushParent(p);
        }
        if (code != ERROR_ACCESS_DENIED) return sysError("mkdir", p, ERROR_DIRECTORY, ErrorKind::other);
    }
    return sysError("mkdir", p, code);
}

Status hardLink(const std::string& existing, const std::string& target) {
    Result<std::wstring> from = apiPath("link", existing);
    if (!from.ok()) return from.error();
    Result<std::wstring> to = apiPath("link", target);
    if (!to.ok()) return to.error();
    // CreateHardLinkW never replaces an existing name.
    if (injected(fileCall::link, existing) == 0 && CreateHardLinkW(to->c_str(), from->c_str(), nullptr)) {
        // The new name is recorded in the file's own record as well as in the folder: flushing
        // the file writes both through NTFS's journal, the way a folder flush does on POSIX.
        HANDLE h = injected(fileCall::open, target) != 0
                       ? INVALID_HANDLE_VALUE
                       : CreateFileW(to->c_str(), GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING,
                                     FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            // Another program (a scanner, a backup tool) may already hold the new file without
            // sharing writes; a flush of the folder commits the same journal.
            const DWORD open = GetLastError();
            if (open == ERROR_SHARING_VIOLATION || open == ERROR_LOCK_VIOLATION || open == ERROR_ACCESS_DENIED) {
                return flushFolder(parentDir(target));
            }
            return sysError("sync", target, open);
        }
        const BOOL flushed = injected(fileCall::flush, target) == 0 && FlushFileBuffers(h);
        const DWORD code = GetLastError();
        CloseHandle(h);
        if (!flushed) return sysError("sync", target, code);
        return okStatus();
    }
    const DWORD code = GetLastError();
    ErrorKind kind = kindOf(code);
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) {
        // Wine answers ERROR_FILE_NOT_FOUND where Windows answers ERROR_ALREADY_EXISTS for a taken
        // target name. The link was refused either way; only the meaning of the answer is settled
        // here, by looking at the target name.
        Result<FileInfo> taken = examine(target);
        if (taken.ok()) kind = ErrorKind::already_exists;
    }
    return sysError2("link", existing, target, code, kind);
}

Status renameOver(const std::string& from, const std::string& to) {
    Result<std::wstring> a = apiPath("rename", from);
    if (!a.ok()) return a.error();
    Result<std::wstring> b = apiPath("rename", to);
    if (!b.ok()) return b.error();
    const auto move = [&] {
        return injected(fileCall::rename, from) == 0 &&
               MoveFileExW(a->c_str(), b->c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
    };
    if (!retryWhileHeld(move)) {
        const DWORD code = GetLastError();
        return sysError2("rename", from, to, code, kindOf(code));
    }
    return okStatus();
}

Status removeFile(const std::string& path) {
    Result<std::wstring> w = apiPath("remove", path);
    if (!w.ok()) return w.error();
    if (retryWhileHeld([&] { return injected(fileCall::remove, path) == 0 && DeleteFileW(w->c_str()) != 0; })) {
        return okStatus();
    }
    const DWORD code = GetLastError();
    // A link to a folder is removed as a folder entry; the folder it points at stays.
    const DWORD attributes = GetFileAttributesW(w->c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
        (attributes & FILE_ATTRIBUTE_DIRECTORY) && RemoveDirectoryW(w->c_str())) {
        return okStatus();
    }
    return sysError("remove", path, code);
}

Status removeDir(const std::string& path) {
    Result<std::wstring> w = apiPath("remove", path);
    if (!w.ok()) return w.error();
    if (!retryWhileHeld([&] { return injected(fileCall::removeDir, path) == 0 && RemoveDirectoryW(w->c_str()) != 0; })) {
        return lastError("remove", path);
    }
    return okStatus();
}

Status removeTree(const std::string& path) {
    Result<FileInfo> info = examine(path);
    if (!info.ok()) {
        if (info.error().notExist()) return okStatus();
        return info.error();
    }
    // Links (to folders too) are removed themselves, never entered.
    if (info->type != FileType::directory) return removeFile(path);
    Result<std::vector<std::string>> names = listDir(path);
    if (!names.ok()) return names.error();
    for (const std::string& name : *names) CV_TRY(removeTree(joinPath(path, name)));
    return removeDir(path);
}

Status syncDir(const std::string& path) {
    // Renames are made with MOVEFILE_WRITE_THROUGH and links flush their file; this covers
    // created folders and removed names. The folder must still be there.
    Result<FileInfo> info = examine(path);
    if (!info.ok()) return info.error();
    return flushFolder(path);
}

Status eachDirEntry(const std::string& path, const std::function<void(std::string_view name)>& visit) {
    Result<std::wstring> w = apiPath("open", path);
    if (!w.ok()) return w.error();
    std::wstring pattern = *w;
    if (!pattern.empty() && pattern.back() != L'\\' && pattern.back() != L'/') pattern += L'\\';
    pattern += L'*';
    WIN32_FIND_DATAW entry{};
    HANDLE find = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &entry, FindExSearchNameMatch, nullptr,
                                   FIND_FIRST_EX_LARGE_FETCH);
    if (find == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        if (code == ERROR_FILE_NOT_FOUND) {
            Result<FileInfo> info = examine(path);
            if (info.ok() && info->type == FileType::directory) return okStatus();
        }
        return sysError("open", path, code);
    }
    for (;;) {
        std::wstring_view name(entry.cFileName);
        if (name != L"." && name != L"..") visit(narrow(name));
        if (!FindNextFileW(find, &entry)) {
            const DWORD code = GetLastError();
            FindClose(find);
            if (code != ERROR_NO_MORE_FILES) return sysError("readdir", path, code);
            return okStatus();
        }
    }
}

std::string tempRoot() {
    wchar_t buffer[MAX_PATH + 2] = {};
    DWORD n = GetTempPathW(MAX_PATH + 1, buffer);
    if (n == 0 || n > MAX_PATH + 1) return "C:\\Windows\\Temp";
    std::wstring dir(buffer, n);
    while (dir.size() > 3 && (dir.back() == L'\\' || dir.back() == L'/')) dir.pop_back();
    return narrow(dir);
}

// --- lock ----------------------------------------------------------------------------------

namespace {
void unlockByteZero(File& file) {
    if (!file.isOpen()) return;
    OVERLAPPED at{};
    UnlockFileEx(file.handle(), 0, 1, 0, &at);
}
}  // namespace

FileLock::~FileLock() { unlockByteZero(file_); }
FileLock::FileLock(FileLock&& other) noexcept = default;
FileLock& FileLock::operator=(FileLock&& other) noexcept {
    if (this != &other) {
        unlockByteZero(file_);
        file_ = std::move(other.file_);
    }
    return *this;
}

Result<FileLock> lockExclusive(const std::string& path) {
    Result<std::wstring> w = apiPath("open", path);
    if (!w.ok()) return w.error();
    OwnerOnly security(false);
    HANDLE h = CreateFileW(w->c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, security.get(), OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return lastError("open", path);
    File file(h, path);
    // The lock belongs to this handle, so a second open conflicts even within this process.
    OVERLAPPED at{};
    if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
        const DWORD code = GetLastError();
        if (code == ERROR_LOCK_VIOLATION || code == ERROR_IO_PENDING) return Error("lock held");
        return sysError("lock", path, code);
    }
    FileLock lock;
    lock.file_ = std::move(file);
    return lock;
}

// --- environment ---------------------------------------------------------------------------

std::optional<std::string> getEnv(const std::string& name) {
    if (name.empty() || !validUtf8(name)) return std::nullopt;
    const std::wstring wname = widen(name);
    // A value may be a secret (the console's member key): its wide copy is wiped on the way out.
    std::wstring buffer(256, L'\0');
    for (;;) {
        SetLastError(ERROR_SUCCESS);
        DWORD n = GetEnvironmentVariableW(wname.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) {
            const bool missing = GetLastError() == ERROR_ENVVAR_NOT_FOUND;
            wipeText(buffer);
            if (missing) return std::nullopt;
            return std::string();
        }
        if (n < buffer.size()) {
            std::string value = narrow(std::wstring_view(buffer.data(), n));
            wipeText(buffer);
            return value;
        }
        buffer.resize(n);
    }
}

// --- memory --------------------------------------------------------------------------------

// The process heap gives large freed blocks back by itself.
void releaseFreedMemory() {}

}  // namespace cv::platform
