/*
 * Checks how a member connection (nickname, key and optional squadron tag) is validated, saved,
 * loaded and forgotten. The first tests work on plain values; those on ConnectionStore use a
 * folder, dir_, and go through the whole path: validate, turn into JSON, hand the text to a
 * protect function, write one file, then read it back through the matching unprotect function. The
 * tests pass that function in, so they can record what it receives, make it fail or choose the
 * size of its answer. Error texts are compared exactly, so rewording one in the code under test
 * breaks these tests.
 */
#include "collector/desktop/member_credentials.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "collector/desktop/member_ui.h"
#include "collector/member/member_key.h"
#include "collector/desktop/connection_json.h"
#include "desktop_fixture.h"
#include "testkit/links.h"

namespace cv::desktop {
namespace {

using test::fakeProtect;
using test::fakeUnprotect;
using test::memberKey;
using test::sealText;

// The rows are mostly pairs on either side of one limit, so a changed limit shows up as a single
// failing row. A key is the prefix, a dot, a decimal owner number, a dot and lower-case hex; the
// pieces cut out here let the rows below rebuild a key with just one part wrong.
TEST(MemberConnection, ValidationOfEachField) {
    const std::string key = memberKey();
    const std::string hex = key.substr(key.rfind('.') + 1);
    const std::string prefix(memberKeyPrefix());
    // Only the last character differs from the valid key, so the refusal of this one proves that
    // upper-case hex is not accepted.
    std::string upper = key;
    upper.back() = 'A';
    struct Case {
        std::string player, key, tag;
        bool valid;
    };
    // A tag is empty or has 1 to 16 characters between two hyphens: 16 pass, 17 fail, and "--"
    // fails for having none. The nickname limit counts 191 as valid and 192 as too long. The owner
    // number may not start with a zero, and 9223372036854775807, the largest signed 64-bit value,
    // passes while one more fails. Validation does not trim: a key with spaces around it is
    // refused until trimWhiteSpace has been applied.
    const std::vector<Case> cases = {
        {"Nick", key, "", true},
        {"Nick", key, "-ABC-", true},
        {"Nick", key, "-a_1-", true},
        {"Nick", key, "-" + std::string(16, 'x') + "-", true},
        {"Nick", key, "ABC", false},
        {"Nick", key, "-A B-", false},
        {"Nick", key, "--", false},
        {"Nick", key, "-" + std::string(17, 'x') + "-", false},
        {"Nick", key, "-ABC-\n", false},
        {" Nick", key, "", false},
        {"Nick ", key, "", false},
        {"Ni\tck", key, "", false},
        {"Ni\xE2\x80\x8D"
         "ck",
         key, "", false},  // zero-width joiner
        {std::string(192, 'n'), key, "", false},
        {std::string(191, 'n'), key, "", true},
        {"Πιλότος", key, "", true},
        {"", key, "", false},
        {"Nick", prefix + ".042." + hex, "", false},
        {"Nick", upper, "", false},
        {"Nick", key.substr(0, key.size() - 1), "", false},
        {"Nick", " " + key + " ", "", false},
        {"Nick", std::string(trimWhiteSpace(" " + key + "\t")), "", true},
        {"Nick", prefix + "x.42." + hex, "", false},
        {"Nick", prefix + ".9223372036854775807." + hex, "", true},
        {"Nick", prefix + ".9223372036854775808." + hex, "", false},
    };
    // Each row goes through both overloads, the one taking three strings and the one taking a
    // memberConnection, so the two cannot drift apart.
    for (const Case& c : cases) {
        EXPECT_EQ(validMemberConnection(c.player, c.key, c.tag), c.valid)
            << "player [" << c.player << "] tag [" << c.tag << "]";
        EXPECT_EQ(validMemberConnection(memberConnection(c.player, c.key, c.tag)), c.valid);
    }
    // The two refusals have different texts. A key whose shape is right but whose number does not
    // fit 64 bits is an invalid owner; a key with a wrong character is an invalid key.
    auto owner = memberOwner(prefix + ".9223372036854775808." + hex);
    ASSERT_FALSE(owner.ok());
    EXPECT_EQ(owner.error().text(), "invalid member owner");
    EXPECT_EQ(memberOwner(upper).error().text(), "invalid member key");
}

// One space joins tag and nickname. Without a tag the alias is the bare nickname, with no leading
// space.
TEST(MemberConnection, HudAlias) {
    EXPECT_EQ(memberConnection("Nick", memberKey(), "-ABC-").hudAlias(), "-ABC- Nick");
    EXPECT_EQ(memberConnection("Nick", memberKey(), "").hudAlias(), "Nick");
}

using ConnectionStore = test::StateFolder;

TEST_F(ConnectionStore, SaveAndLoadKeepTheKeyOutOfEveryFile) {
    const memberConnection saved("Pilot <&> \"one\"", memberKey(), "-ABC-");
    std::string sealedInput;
    // Records the plain text before passing it on. Each save overwrites sealedInput, so the checks
    // below see the latest save only.
    auto protect = [&](std::span<const std::uint8_t> in) {
        sealedInput.assign(reinterpret_cast<const char*>(in.data()), in.size());
        return fakeProtect(in);
    };
    Status s = saveMemberConnection(dir_, saved, protect);
    ASSERT_TRUE(s.ok()) << s.error().text();

    // The plain text handed to the service is the compact JSON form, HTML-safe, no line feed.
    EXPECT_EQ(sealedInput, "{\"player\":\"Pilot \\u003c\\u0026\\u003e \\\"one\\\"\",\"key\":\"" + saved.Key +
                               "\",\"hud_tag\":\"-ABC-\"}");
    // Nothing but the protected file is left, and its bytes are exactly the service's output.
    EXPECT_EQ(names(), std::vector<std::string>{std::string(kConnectionFile)});
    // Comparing with sealText of the recorded input shows that the file holds the service's answer
    // and nothing added, such as a header or a line feed.
    auto files = allFiles(dir_);
    ASSERT_EQ(files.size(), 1u);
    const std::vector<std::uint8_t> expected = sealText(sealedInput);
    EXPECT_EQ(files[0].bytes, std::string(expected.begin(), expected.end()));
    // The part after the last dot is searched for by itself as well, because a file holding only
    // that part would not match a search for the whole key.
    const std::string secret = saved.Key.substr(saved.Key.rfind('.') + 1);
    for (const auto& f : allFiles(dir_)) {
        EXPECT_EQ(f.bytes.find(secret), std::string::npos) << f.path;
        EXPECT_EQ(f.bytes.find(saved.Key), std::string::npos) << f.path;
    }

    auto loaded = loadMemberConnection(dir_, fakeUnprotect);
    ASSERT_TRUE(loaded.ok()) << loaded.error().text();
    EXPECT_EQ(*loaded, saved);

    // Saving again without a tag replaces the file whole; the tag member is left out.
    const memberConnection second("Pilot", memberKey("7", 'e'), "");
    ASSERT_TRUE(saveMemberConnection(dir_, second, protect).ok());
    EXPECT_EQ(sealedInput, "{\"player\":\"Pilot\",\"key\":\"" + second.Key + "\"}");
    // Still one name after the second save, so neither a temporary file nor a second copy stays
    // behind.
    EXPECT_EQ(names().size(), 1u);
    loaded = loadMemberConnection(dir_, fakeUnprotect);
    ASSERT_TRUE(loaded.ok());
    EXPECT_EQ(*loaded, second);
}

TEST_F(ConnectionStore, LoadRefusesWhatIsNotAProtectedConnectionFile) {
    // A missing file has to be told apart from a damaged one: callers test notExist() to see that
    // nothing was saved, while the other cases here share one error text.
    auto missing = loadMemberConnection(dir_, fakeUnprotect);
    ASSERT_FALSE(missing.ok());
    EXPECT_TRUE(missing.error().notExist()) << missing.error().text();

    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
    };
    // The two sizes just outside the accepted range, 0 and kMaxProtectedBytes + 1. The text
    // expected is the loader's own, not the refusal of the fake service, so the size is judged by
    // the loader.
    const std::vector<Case> cases = {
        {"empty", {}},
        {"one byte over the bound", std::vector<std::uint8_t>(kMaxProtectedBytes + 1, 'x')},
    };
    for (const Case& c : cases) {
        write(connectionPath(), c.bytes);
        auto r = loadMemberConnection(dir_, fakeUnprotect);
        ASSERT_FALSE(r.ok()) << c.name;
        EXPECT_EQ(r.error().text(), "invalid encrypted connection") << c.name;
    }
    // The path must be free before a folder, and later a link, can take the same name; that is why
    // each step cleans up after itself.
    ASSERT_TRUE(platform::removeFile(connectionPath()).ok());

    ASSERT_TRUE(platform::createDir(connectionPath()).ok());
    auto folder = loadMemberConnection(dir_, fakeUnprotect);
    ASSERT_FALSE(folder.ok());
    EXPECT_EQ(folder.error().text(), "invalid encrypted connection");
    ASSERT_TRUE(platform::removeDir(connectionPath()).ok());

    // A link to a valid blob is refused, not followed.
    const std::string elsewhere = path("elsewhere.bin");
    // The target would load if it were read, so the refusal below can only come from the path
    // being a link.
    write(elsewhere, sealText("{\"player\":\"Nick\",\"key\":\"" + memberKey() + "\"}"));
    // Some systems or accounts may not create links. The test is then skipped, but the checks
    // above have already run.
    if (Status made = testkit::makeFileLink(elsewhere, connectionPath()); !made.ok()) {
        GTEST_SKIP() << made.error().text();
    }
    auto linked = loadMemberConnection(dir_, fakeUnprotect);
    ASSERT_FALSE(linked.ok());
    EXPECT_EQ(linked.error().text(), "invalid encrypted connection");
}

// The blob is always one that the fake service opens, so each refusal in the table comes from the
// checks on the decrypted text.
TEST_F(ConnectionStore, LoadChecksThePlainText) {
    const std::string key = memberKey();
    struct Case {
        const char* name;
        std::string plain;
        bool loads;
        memberConnection want;
    };
    // White space after the object is legal JSON, so padding sets the length without changing the
    // meaning. An object of 120 bytes, for instance, gets 904 spaces to reach 1024; the row after
    // it adds one more and must fail.
    std::string padded = "{\"player\":\"Nick\",\"key\":\"" + key + "\"}";
    padded += std::string(kMaxConnectionPlainBytes - padded.size(), ' ');
    const std::vector<Case> cases = {
        {"extra member of any type",
         "{\"player\":\"Nick\",\"extra\":{\"a\":[1,-2.5e3,true,null,\"x\"]},\"key\":\"" + key + "\"}",
         true,
         {"Nick", key, ""}},
        {"white space and escapes",
         " {\n\"player\" : \"N\\u0069ck\\u00e9\", \"key\":\"" + key + "\", \"hud_tag\":\"-A\\u005f-\" } ",
         true,
         {"Nické", key, "-A_-"}},
        {"exactly 1024 bytes", padded, true, {"Nick", key, ""}},
        {"1025 bytes", padded + " ", false, {}},
        {"not JSON", "player=Nick", false, {}},
        {"an array", "[\"Nick\"]", false, {}},
        {"trailing data", "{\"player\":\"Nick\",\"key\":\"" + key + "\"}x", false, {}},
        {"two objects", "{\"player\":\"Nick\",\"key\":\"" + key + "\"}{}", false, {}},
        {"key repeated", "{\"player\":\"Nick\",\"key\":\"" + key + "\",\"key\":\"" + key + "\"}", false, {}},
        {"key not text", "{\"player\":\"Nick\",\"key\":42}", false, {}},
        {"key missing", "{\"player\":\"Nick\"}", false, {}},
        {"invalid tag", "{\"player\":\"Nick\",\"key\":\"" + key + "\",\"hud_tag\":\"ABC\"}", false, {}},
        {"invalid nickname", "{\"player\":\" Nick\",\"key\":\"" + key + "\"}", false, {}},
        {"lone surrogate", "{\"player\":\"N\\ud800\",\"key\":\"" + key + "\"}", false, {}},
        {"raw control in text", "{\"player\":\"N\x01\",\"key\":\"" + key + "\"}", false, {}},
        {"invalid UTF-8", "{\"player\":\"N\xff\",\"key\":\"" + key + "\"}", false, {}},
        {"unfinished", "{\"player\":\"Nick\",\"key\":\"" + key, false, {}},
        {"bad number in extra", "{\"x\":01,\"player\":\"Nick\",\"key\":\"" + key + "\"}", false, {}},
        {"deep nesting",
         "{\"x\":" + std::string(100, '[') + std::string(100, ']') + ",\"player\":\"Nick\",\"key\":\"" + key + "\"}",
         false,
         {}},
    };
    // Every write replaces the blob of the previous row. All refusals share one text, whatever the
    // cause.
    for (const Case& c : cases) {
        write(connectionPath(), sealText(c.plain));
        auto r = loadMemberConnection(dir_, fakeUnprotect);
        if (c.loads) {
            ASSERT_TRUE(r.ok()) << c.name << ": " << r.error().text();
            EXPECT_EQ(*r, c.want) << c.name;
        } else {
            ASSERT_FALSE(r.ok()) << c.name;
            EXPECT_EQ(r.error().text(), "invalid member connection") << c.name;
            // Error texts can end up on screen or in a log, so the key must not appear in them.
            EXPECT_EQ(r.error().text().find(key), std::string::npos);
        }
    }

    // The service's own refusal passes through unchanged.
    write(connectionPath(), "not sealed by the fake service");
    auto refused = loadMemberConnection(dir_, fakeUnprotect);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().text(), "fake service refused the blob");
}

// Saves are refused at different stages: before the service is called, by the service, and after
// it has answered. The file system stage has its own test below.
TEST_F(ConnectionStore, FailedSavesLeaveThePreviousFile) {
    const memberConnection good("Nick", memberKey(), "-ABC-");
    ASSERT_TRUE(saveMemberConnection(dir_, good, fakeProtect).ok());
    auto before = allFiles(dir_);

    // The counter shows how far a save got. Zero calls means the connection was turned down before
    // any plain text reached the service.
    int calls = 0;
    auto counting = [&](std::span<const std::uint8_t> in) {
        ++calls;
        return fakeProtect(in);
    };
    Status invalid = saveMemberConnection(dir_, memberConnection("", memberKey(), ""), counting);
    ASSERT_FALSE(invalid.ok());
    EXPECT_EQ(invalid.error().text(), "invalid member connection");
    EXPECT_EQ(calls, 0);

    auto failing = [](std::span<const std::uint8_t>) -> Result<std::vector<std::uint8_t>> {
        return Error("service down");
    };
    // A valid nickname whose escaped form would make the plain text longer than loading accepts
    // (191 bytes of & and <, six bytes each once escaped) is refused before the service sees it.
    const std::string escaped = std::string(95, '&') + "-" + std::string(95, '<');
    // The nickname itself is valid: 95 + 1 + 95 = 191 bytes. Its 190 special characters take six
    // bytes each once escaped, so it needs 190 * 6 + 1 = 1141 bytes, already over the 1024 allowed
    // for the whole text.
    ASSERT_TRUE(validMemberConnection(escaped, memberKey(), "-ABC-"));
    Status tooLong = saveMemberConnection(dir_, memberConnection(escaped, memberKey(), "-ABC-"), counting);
    ASSERT_FALSE(tooLong.ok());
    EXPECT_EQ(tooLong.error().text(), "invalid member connection");
    EXPECT_EQ(calls, 0);
    // The longest form that loading accepts is saved and loads back.
    std::string longest = "Pilot";
    // Each further & adds six bytes to the JSON. The loop tries one more before keeping it, so it
    // ends with the longest name that still fits, less than six bytes below the limit.
    while (connectionJson(memberConnection(longest + "&", memberKey(), "-ABC-")).size() <= kMaxConnectionPlainBytes) {
        longest += "&";
    }
    ASSERT_TRUE(saveMemberConnection(dir_, memberConnection(longest, memberKey(), "-ABC-"), fakeProtect).ok());
    auto longestBack = loadMemberConnection(dir_, fakeUnprotect);
    ASSERT_TRUE(longestBack.ok()) << longestBack.error().text();
    EXPECT_EQ(longestBack->Player, longest);

    Status refused = saveMemberConnection(dir_, memberConnection("Other", memberKey(), ""), failing);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().text(), "service down");

    // The answer of the service is held to the same bounds as a file on loading, so a save cannot
    // leave a file whose size the loader would refuse.
    for (std::size_t size : {std::size_t{0}, kMaxProtectedBytes + 1}) {
        auto sized = [size](std::span<const std::uint8_t>) -> Result<std::vector<std::uint8_t>> {
            return std::vector<std::uint8_t>(size, 1);
        };
        Status s = saveMemberConnection(dir_, memberConnection("Other", memberKey(), ""), sized);
        ASSERT_FALSE(s.ok()) << size;
        EXPECT_EQ(s.error().text(), "invalid protected connection");
    }
    // Exactly kMaxProtectedBytes is still accepted. The bytes are arbitrary, which shows that
    // saving checks only their number.
    auto maximal = [](std::span<const std::uint8_t>) -> Result<std::vector<std::uint8_t>> {
        return std::vector<std::uint8_t>(kMaxProtectedBytes, 1);
    };
    ASSERT_TRUE(saveMemberConnection(dir_, memberConnection("Other", memberKey(), ""), maximal).ok());
    EXPECT_EQ(allFiles(dir_)[0].bytes.size(), kMaxProtectedBytes);
    // The two successful saves above replaced the file, so the first connection is stored again
    // before the comparison. Equal bytes also depend on fakeProtect giving the same output for the
    // same input.
    ASSERT_TRUE(saveMemberConnection(dir_, good, fakeProtect).ok());

    auto after = allFiles(dir_);
    // A temporary file left behind by one of the refused saves would make this count differ.
    ASSERT_EQ(after.size(), before.size());
    EXPECT_EQ(after[0].bytes, before[0].bytes);
    auto loaded = loadMemberConnection(dir_, fakeUnprotect);
    ASSERT_TRUE(loaded.ok());
    EXPECT_EQ(*loaded, good);
}

TEST_F(ConnectionStore, FailedRenameLeavesNoTemporaryFile) {
    // A folder in the file's place cannot be renamed over.
    ASSERT_TRUE(platform::createDirs(platform::joinPath(connectionPath(), "inside")).ok());
    Status s = saveMemberConnection(dir_, memberConnection("Nick", memberKey(), ""), fakeProtect);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().text().find(memberKey()), std::string::npos);
    // Only the folder that blocked the rename is left, so the temporary file was removed on the
    // failure path too.
    EXPECT_EQ(names(), std::vector<std::string>{std::string(kConnectionFile)});

    // A state folder that does not exist fails at the temporary file.
    Status nowhere = saveMemberConnection(path("missing"), memberConnection("Nick", memberKey(), ""), fakeProtect);
    EXPECT_FALSE(nowhere.ok());
}

TEST_F(ConnectionStore, ForgetRemovesOnlyTheSavedFile) {
    ASSERT_TRUE(forgetMemberConnection(dir_).ok());  // nothing saved: success
    ASSERT_TRUE(saveMemberConnection(dir_, memberConnection("Nick", memberKey(), ""), fakeProtect).ok());
    // A neighbour in the same folder, to show that forgetting does not clear the folder as a
    // whole.
    write(path("settings.json"), "{}\n");
    ASSERT_TRUE(forgetMemberConnection(dir_).ok());
    EXPECT_EQ(names(), std::vector<std::string>{"settings.json"});
    EXPECT_TRUE(loadMemberConnection(dir_, fakeUnprotect).error().notExist());

    // A folder with something in it cannot be removed as a file. The failure has to be reported,
    // or the caller would tell the user that the key is gone.
    ASSERT_TRUE(platform::createDirs(platform::joinPath(connectionPath(), "inside")).ok());
    EXPECT_FALSE(forgetMemberConnection(dir_).ok());
}

// Covers copy assignment over a filled object, move assignment into an empty one and copy
// construction. After the move only c is compared, because the content of b is no longer
// specified.
TEST(MemberConnection, AssignmentKeepsValues) {
    memberConnection a("Nick", memberKey("1"), "-A-");
    memberConnection b("Other", memberKey("2"), "");
    b = a;
    EXPECT_EQ(b, a);
    memberConnection c;
    c = std::move(b);
    EXPECT_EQ(c, a);
    memberConnection d(c);
    EXPECT_EQ(d, a);
}

}  // namespace
}  // namespace cv::desktop
