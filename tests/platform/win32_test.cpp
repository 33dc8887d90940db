// What only the Windows layer has to get right: UTF-16 names, paths past MAX_PATH, and the
// owner-only DACL of everything it creates.
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/utf8.h"
#include "collector/platform/platform.h"
#include "collector/platform/record_file.h"
#include "tests/platform/temp_dir.h"

namespace cv::platform {
namespace {

using Win32 = TempDirTest;

// wchar_t is 16 bits wide on Windows, so the UTF-16 units copy one to one and a surrogate pair
// stays two units.
std::wstring wide(const std::string& text) {
    std::u16string u = utf8ToUtf16(text);
    return std::wstring(u.begin(), u.end());
}

TEST_F(Win32, NamesOutsideAsciiRoundTrip) {
    // Greek, CJK and a character outside the BMP (a surrogate pair in UTF-16).
    const std::vector<std::string> names = {"\xce\xb1\xce\xb2\xce\xb3.wrpl", "\xe6\x97\xa5\xe6\x9c\xac",
                                            "\xf0\x9f\x9b\xa9-plane"};
    // Each file holds its own name, so reading it back also proves that the name opened the right
    // file.
    for (const std::string& name : names) write(name, name);
    Result<std::vector<std::string>> listed = listDir(dir_);
    ASSERT_TRUE(listed.ok()) << listed.error().text();
    // The listing is expected in byte order of the UTF-8 names.
    std::vector<std::string> sorted = names;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(*listed, sorted);
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        Result<FileInfo> info = examine(path(name));
        ASSERT_TRUE(info.ok()) << info.error().text();
        EXPECT_EQ(info->type, FileType::regular);
        EXPECT_EQ(contents(name), name);
        // The name on disk is the UTF-16 form of the UTF-8 text, not a byte-wise copy.
        EXPECT_NE(GetFileAttributesW(wide(path(name)).c_str()), INVALID_FILE_ATTRIBUTES);
    }
}

TEST_F(Win32, InvalidUtf8PathsAreRefused) {
    // The byte 0xff occurs in no valid UTF-8 text. A lenient conversion would put a replacement
    // character in its place and create a file under a name the caller never gave.
    const std::string bad = path("bad\xff.wrpl");
    Result<File> created = createExclusive(bad);
    ASSERT_FALSE(created.ok());
    // "Already exists" would tell a caller that the name is taken, when in fact it can't exist.
    EXPECT_FALSE(created.error().alreadyExists());
    EXPECT_FALSE(examine(bad).ok());
    Result<std::vector<std::string>> listed = listDir(dir_);
    ASSERT_TRUE(listed.ok());
    EXPECT_TRUE(listed->empty()) << "a replacement name was created";
}

TEST_F(Win32, PathsLongerThanMaxPath) {
    // A state folder several levels deep passes 260 characters with ordinary names.
    std::string deep = dir_;
    // Six names of 50 letters make 300 characters even before dir_ and the separators, against a
    // MAX_PATH of 260, while each single name stays well within the limit for one element.
    for (int i = 0; i < 6; ++i) deep = joinPath(deep, std::string(50, static_cast<char>('a' + i)));
    ASSERT_GT(deep.size(), static_cast<std::size_t>(MAX_PATH));
    ASSERT_TRUE(createDirs(deep).ok());
    EXPECT_TRUE(validDir(deep));
    // Forward slashes and "." elements are accepted as in short paths.
    std::string mixed = deep + "/./sub";
    // Windows resolves neither "/" nor "." in a path with the long-path prefix, so such elements
    // have to be cleaned up before the call. The folder must then be found under its plain name.
    ASSERT_TRUE(createDirs(mixed).ok());
    EXPECT_TRUE(validDir(joinPath(deep, "sub")));

    ASSERT_TRUE(publishTrack(deep, "record.json", "{\"a\":1}").ok());
    Result<std::string> back = readTrackBytes(joinPath(deep, "record.json"));
    ASSERT_TRUE(back.ok()) << back.error().text();
    EXPECT_EQ(*back, "{\"a\":1}");
    Status again = publishTrack(deep, "record.json", "{\"a\":2}");
    ASSERT_FALSE(again.ok());
    EXPECT_TRUE(again.error().alreadyExists());

    Result<std::vector<std::string>> listed = listDir(deep);
    ASSERT_TRUE(listed.ok());
    EXPECT_EQ(*listed, (std::vector<std::string>{"record.json", "sub"}));
    // A rename takes two paths, and here both are past the limit.
    ASSERT_TRUE(renameOver(joinPath(deep, "record.json"), joinPath(deep, "moved.json")).ok());
    EXPECT_TRUE(examine(joinPath(deep, "record.json")).error().notExist());
    // Starts at the topmost of the six folders, whose own path may be short, so the deletion has
    // to cope with paths that grow too long as it descends.
    ASSERT_TRUE(removeTree(joinPath(dir_, std::string(50, 'a'))).ok());
    EXPECT_TRUE(examine(deep).error().notExist());
}

// The DACL of a path: whether it is protected from inheritance, and the SIDs it allows.
struct Dacl {
    bool protectedFromInheritance = false;
    // SIDs in their string form, in the order of the entries. An entry of another type adds a text
    // that equals no SID, so a comparison with the expected SIDs fails.
    std::vector<std::string> allowed;
};

// acl points into the descriptor that the call allocates, so freeing sd releases both and has to
// wait until the entries have been read. EXPECT is used because ASSERT can't leave a function that
// returns a value.
Dacl daclOf(const std::string& p) {
    Dacl out;
    PACL acl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    std::wstring w = wide(p);
    DWORD rc = GetNamedSecurityInfoW(w.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &acl,
                                     nullptr, &sd);
    EXPECT_EQ(rc, static_cast<DWORD>(ERROR_SUCCESS)) << p;
    if (rc != ERROR_SUCCESS) return out;
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    if (GetSecurityDescriptorControl(sd, &control, &revision)) out.protectedFromInheritance = (control & SE_DACL_PROTECTED) != 0;
    // A null DACL grants everyone full access. It gives an empty list here, which does not match
    // the two SIDs the test wants.
    for (DWORD i = 0; acl != nullptr && i < acl->AceCount; ++i) {
        void* ace = nullptr;
        if (!GetAce(acl, i, &ace)) continue;
        auto* header = static_cast<ACE_HEADER*>(ace);
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) {
            out.allowed.push_back("not an allow entry");
            continue;
        }
        auto* allow = static_cast<ACCESS_ALLOWED_ACE*>(ace);
        wchar_t* text = nullptr;
        // SidStart is the first part of a SID of variable length stored inside the entry, so its
        // address serves as the SID pointer. The text is allocated by the call and is copied
        // before LocalFree.
        if (ConvertSidToStringSidW(reinterpret_cast<PSID>(&allow->SidStart), &text)) {
            std::wstring s(text);
            LocalFree(text);
            out.allowed.push_back(utf16ToUtf8(std::u16string(s.begin(), s.end())));
        }
    }
    LocalFree(sd);
    return out;
}

// Returns an empty string on any failure, which the caller has to check before comparing.
std::string currentUserSid() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return "";
    DWORD size = 0;
    // Called without a buffer just to learn the size; it fails as expected and fills in size for
    // the second call.
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size);
    std::string out;
    if (GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
        wchar_t* text = nullptr;
        // The Sid pointer leads back into buffer, so the conversion has to happen while the buffer
        // is alive.
        if (ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text)) {
            std::wstring s(text);
            LocalFree(text);
            out = utf16ToUtf8(std::u16string(s.begin(), s.end()));
        }
    }
    CloseHandle(token);
    return out;
}

bool underWine() {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// Everything the layer creates, in a fresh "state" folder.
std::vector<std::string> createEveryKind(Win32& t, std::vector<FileLock>& locks) {
    // Creates "state" as well, on the way to the inner folder, so both appear in the returned
    // list; the later steps need "state" to exist.
    EXPECT_TRUE(createDirs(t.path("state/member-v1")).ok());
    EXPECT_TRUE(createDir(t.path("state/one")).ok());
    t.write("state/file", "x");
    EXPECT_TRUE(publishTrack(t.path("state"), "record.json", "{}").ok());
    Result<FileLock> lock = lockExclusive(t.path("state/app.lock"));
    EXPECT_TRUE(lock.ok());
    // Handing the lock to the caller keeps it held while the caller reads the DACLs; a local one
    // would end with this function.
    if (lock.ok()) locks.push_back(std::move(*lock));
    return {"state", "state/member-v1", "state/one", "state/file", "state/record.json", "state/app.lock"};
}

TEST_F(Win32, CreatedFilesAndFoldersAllowOnlyTheUserAndSystem) {
    const std::string user = currentUserSid();
    ASSERT_FALSE(user.empty());
    std::vector<FileLock> locks;
    for (const std::string& name : createEveryKind(*this, locks)) {
        SCOPED_TRACE(name);
        std::vector<std::string> allowed = daclOf(path(name)).allowed;
        std::sort(allowed.begin(), allowed.end());
        // S-1-5-18 is the LocalSystem account. Both lists are sorted because the order of the
        // entries does not matter, but an extra or repeated entry still fails the comparison.
        std::vector<std::string> want = {user, "S-1-5-18"};
        std::sort(want.begin(), want.end());
        EXPECT_EQ(allowed, want);
    }
}

// A protected DACL takes on no inheritable entries from the parent folder, even if those change
// later. Checked apart from the SIDs so that the skip under Wine does not lose that test.
TEST_F(Win32, CreatedFilesAndFoldersInheritNothing) {
    if (underWine()) {
        GTEST_SKIP() << "Wine keeps a file's DACL only as Unix permission bits and drops its protected flag";
    }
    std::vector<FileLock> locks;
    for (const std::string& name : createEveryKind(*this, locks)) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(daclOf(path(name)).protectedFromInheritance);
    }
}

TEST_F(Win32, VolumeAndIndexIdentifyTheFile) {
    write("a", "1");
    // Same content as "a" but a separate file, so equal bytes must not make equal identities; the
    // hard link "a2" is a second name for the file of "a".
    write("b", "1");
    ASSERT_TRUE(hardLink(path("a"), path("a2")).ok());
    Result<FileInfo> a = examine(path("a"));
    Result<FileInfo> a2 = examine(path("a2"));
    Result<FileInfo> b = examine(path("b"));
    ASSERT_TRUE(a.ok() && a2.ok() && b.ok());
    EXPECT_EQ(a->identity, a2->identity);
    EXPECT_FALSE(a->identity == b->identity);
    // Both files lie in one folder, so the volume agrees and the index alone tells them apart.
    EXPECT_EQ(a->identity.volume, b->identity.volume);
    EXPECT_NE(a->identity.index, 0u);
    // Opened by the other name: a look through the handle must agree with the earlier look by path
    // at "a".
    Result<File> open = openRead(path("a2"));
    ASSERT_TRUE(open.ok());
    Result<FileInfo> handle = open->examine();
    ASSERT_TRUE(handle.ok());
    EXPECT_TRUE(same(*a, *handle));
}

}  // namespace
}  // namespace cv::platform
