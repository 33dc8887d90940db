// Without a per-user protection service, "Remember key" cannot be used: saving fails with the
// service's error and writes nothing.
#include <gtest/gtest.h>

#include "collector/desktop/member_credentials.h"
#include "desktop_fixture.h"

namespace cv::desktop {
namespace {

using NoProtectionService = test::StateFolder;

TEST_F(NoProtectionService, ProtectAndUnprotectFail) {
    const std::vector<std::uint8_t> some(10, 'x');
    // Both functions share one signature, so a single loop holds them to the same rules. Ten bytes
    // pass the size check and reach the service error, while empty input and one byte over the
    // limit are refused earlier with their own text.
    for (auto fn : {protectMember, unprotectMember}) {
        auto r = fn(some);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().text(), "Windows credential protection unavailable");
        auto empty = fn({});
        ASSERT_FALSE(empty.ok());
        EXPECT_EQ(empty.error().text(), "invalid DPAPI input");
        auto big = fn(std::vector<std::uint8_t>(kMaxProtectedBytes + 1, 'x'));
        ASSERT_FALSE(big.ok());
        EXPECT_EQ(big.error().text(), "invalid DPAPI input");
    }

    Status saved = saveMemberConnection(dir_, memberConnection("Nick", test::memberKey(), ""), protectMember);
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error().text(), "Windows credential protection unavailable");
    // A failed protection must not leave even an empty or temporary file behind.
    EXPECT_TRUE(names().empty());

    // The file has to exist, otherwise loading would stop at a not-found error before calling
    // unprotectMember.
    write(connectionPath(), "any blob");
    auto loaded = loadMemberConnection(dir_, unprotectMember);
    ASSERT_FALSE(loaded.ok());
    EXPECT_EQ(loaded.error().text(), "Windows credential protection unavailable");
}

}  // namespace
}  // namespace cv::desktop
