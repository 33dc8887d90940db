// The Windows data-protection service for the current user, as the window uses it.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "collector/desktop/member_credentials.h"
#include "desktop_fixture.h"

namespace cv::desktop {
namespace {

std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

using ProtectionService = test::StateFolder;

// Sealing and opening must be exact inverses, and refusals fall into two texts: one for input
// outside the size bounds, one for anything the service itself rejects.
TEST_F(ProtectionService, RoundTripAndBounds) {
    const std::vector<std::uint8_t> plain = bytes("{\"player\":\"Nick\"}");
    auto sealed = protectMember(plain);
    ASSERT_TRUE(sealed.ok()) << sealed.error().text();
    EXPECT_NE(*sealed, plain);
    // Being different is not enough: the plain bytes must not appear anywhere inside the sealed
    // blob either.
    EXPECT_EQ(std::search(sealed->begin(), sealed->end(), plain.begin(), plain.end()), sealed->end());
    auto opened = unprotectMember(*sealed);
    ASSERT_TRUE(opened.ok()) << opened.error().text();
    EXPECT_EQ(*opened, plain);

    // A damaged blob is refused by the service.
    std::vector<std::uint8_t> damaged = *sealed;
    // Flipping one bit in the middle keeps the length unchanged, so the refusal comes from the
    // service's integrity check and not from the size bounds.
    damaged[damaged.size() / 2] ^= 0x40;
    auto refused = unprotectMember(damaged);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().text(), "Windows credential protection unavailable");
    auto foreign = unprotectMember(bytes("not a protected blob"));
    ASSERT_FALSE(foreign.ok());
    EXPECT_EQ(foreign.error().text(), "Windows credential protection unavailable");

    for (auto fn : {protectMember, unprotectMember}) {
        EXPECT_EQ(fn({}).error().text(), "invalid DPAPI input");
        EXPECT_EQ(fn(std::vector<std::uint8_t>(kMaxProtectedBytes + 1, 'x')).error().text(), "invalid DPAPI input");
    }
    // Half the limit is well inside the input bound, so a large but permitted input must still be
    // sealed.
    EXPECT_TRUE(protectMember(std::vector<std::uint8_t>(kMaxProtectedBytes / 2, 'x')).ok());
}

TEST_F(ProtectionService, SavedConnectionHoldsNoKeyInClear) {
    const memberConnection saved("Nick", test::memberKey(), "-ABC-");
    ASSERT_TRUE(saveMemberConnection(dir_, saved, protectMember).ok());
    // Exactly one file may remain after saving, so a leftover temporary file would fail here.
    EXPECT_EQ(names(), std::vector<std::string>{std::string(kConnectionFile)});
    // The part after the last dot is searched for, so a file holding only that tail of the key is
    // caught too. Without a dot, rfind gives npos, adding one wraps to 0 and the whole key is
    // used.
    const std::string secret = saved.Key.substr(saved.Key.rfind('.') + 1);
    // Every file in the folder is scanned, not just the connection file, and the nickname must be
    // as unreadable as the key.
    for (const auto& f : allFiles(dir_)) {
        EXPECT_EQ(f.bytes.find(secret), std::string::npos) << f.path;
        EXPECT_EQ(f.bytes.find("Nick"), std::string::npos) << f.path;
    }
    auto loaded = loadMemberConnection(dir_, unprotectMember);
    ASSERT_TRUE(loaded.ok()) << loaded.error().text();
    EXPECT_EQ(*loaded, saved);
}

}  // namespace
}  // namespace cv::desktop
