#include <windows.h>
#include <winioctl.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "base/utf8.h"
#include "testkit/links.h"
#include "testkit/wide_text_win32.h"

namespace cv::testkit {

namespace {

// Wine's CreateSymbolicLinkW answers success without making anything, so every link is
// checked: the name must exist and be a reparse point.
bool isReparsePoint(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

Status symbolicLink(const std::string& target, const std::string& link, DWORD flags) {
    const std::wstring to = wide(target);
    const std::wstring at = wide(link);
    if (!CreateSymbolicLinkW(at.c_str(), to.c_str(), flags | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE)) {
        return Error("symbolic links cannot be made here (CreateSymbolicLinkW error " + std::to_string(GetLastError()) +
                     ")");
    }
    if (!isReparsePoint(at)) {
        if (flags & SYMBOLIC_LINK_FLAG_DIRECTORY) RemoveDirectoryW(at.c_str());
        else DeleteFileW(at.c_str());
        return Error(
            "symbolic links cannot be made here (CreateSymbolicLinkW reported success but made no link, "
            "as under Wine)");
    }
    return okStatus();
}

// The layout of a mount point's reparse data (REPARSE_DATA_BUFFER, which MinGW declares only
// for kernel code).
struct MountPointData {
    DWORD tag;
    WORD dataLength;
    WORD reserved;
    WORD substituteOffset;
    WORD substituteLength;
    WORD printOffset;
    WORD printLength;
};

Status junction(const std::string& target, const std::string& link) {
    const std::wstring at = wide(link);
    const std::wstring printName = wide(target);
    const std::wstring substitute = L"\\??\\" + printName;
    if (!CreateDirectoryW(at.c_str(), nullptr)) {
        return Error("junction " + link + ": CreateDirectoryW error " + std::to_string(GetLastError()));
    }
    // Backup semantics are required to open a folder, and the reparse flag opens the folder
    // itself.
    HANDLE h = CreateFileW(at.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        RemoveDirectoryW(at.c_str());
        return Error("junction " + link + ": open error " + std::to_string(code));
    }
    const std::size_t names = (substitute.size() + 1 + printName.size() + 1) * sizeof(wchar_t);
    std::vector<unsigned char> buffer(sizeof(MountPointData) + names);
    MountPointData header{};
    header.tag = IO_REPARSE_TAG_MOUNT_POINT;
    // dataLength leaves out the first three fields and counts the four offset and length words
    // (the 8 here) plus both names with their NULs. For C:\t the names take (8 + 1 + 4 + 1) * 2 =
    // 28 bytes, so it is 36, and the print name starts at (8 + 1) * 2 = 18.
    header.dataLength = static_cast<WORD>(8 + names);
    header.substituteOffset = 0;
    // The name lengths exclude the NUL, while the print offset has to step over it.
    header.substituteLength = static_cast<WORD>(substitute.size() * sizeof(wchar_t));
    header.printOffset = static_cast<WORD>((substitute.size() + 1) * sizeof(wchar_t));
    header.printLength = static_cast<WORD>(printName.size() * sizeof(wchar_t));
    std::memcpy(buffer.data(), &header, sizeof header);
    std::memcpy(buffer.data() + sizeof header, substitute.c_str(), (substitute.size() + 1) * sizeof(wchar_t));
    std::memcpy(buffer.data() + sizeof header + header.printOffset, printName.c_str(),
                (printName.size() + 1) * sizeof(wchar_t));
    DWORD returned = 0;
    const BOOL set = DeviceIoControl(h, FSCTL_SET_REPARSE_POINT, buffer.data(), static_cast<DWORD>(buffer.size()),
                                     nullptr, 0, &returned, nullptr);
    // Read before CloseHandle, which may overwrite the last error.
    const DWORD code = GetLastError();
    CloseHandle(h);
    if (!set || !isReparsePoint(at)) {
        RemoveDirectoryW(at.c_str());
        return Error("junctions cannot be made here (FSCTL_SET_REPARSE_POINT error " + std::to_string(code) + ")");
    }
    return okStatus();
}

}  // namespace

Status makeFileLink(const std::string& target, const std::string& link) { return symbolicLink(target, link, 0); }

// A junction needs no symbolic link privilege, hence the second try. If both fail, the caller gets
// both reasons in one text.
Status makeDirLink(const std::string& target, const std::string& link) {
    Status symbolic = symbolicLink(target, link, SYMBOLIC_LINK_FLAG_DIRECTORY);
    if (symbolic.ok()) return symbolic;
    Status joined = junction(target, link);
    if (joined.ok()) return joined;
    return Error(symbolic.error().text() + "; " + joined.error().text());
}

}  // namespace cv::testkit
