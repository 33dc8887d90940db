#include "base/hex.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>

namespace cv {
namespace {

TEST(Hex, BytesRoundTripAndOnlyExactLowercaseTextIsRead) {
    const std::array<std::uint8_t, 4> bytes{0x00, 0x9f, 0xa0, 0xff};
    EXPECT_EQ(hexText(bytes), "009fa0ff");
    std::array<std::uint8_t, 4> back{};
    EXPECT_TRUE(bytesFromHex("009fa0ff", back));
    EXPECT_EQ(back, bytes);
    for (const char* bad : {"009FA0FF", "009fa0f", "009fa0ff0", "009fa0fg", ""}) {
        EXPECT_FALSE(bytesFromHex(bad, back)) << bad;
    }
}

TEST(Hex, ADigestIsReadOrZero) {
    const std::string digest = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
    EXPECT_EQ(hexText(digestBytes(digest)), digest);
    EXPECT_EQ(digestBytes(digest.substr(1)), (std::array<std::uint8_t, 32>{}));
    EXPECT_EQ(digestBytes(""), (std::array<std::uint8_t, 32>{}));
}

TEST(Hex, NumbersAreSixteenDigits) {
    EXPECT_EQ(hexText(std::uint64_t{0}), "0000000000000000");
    EXPECT_EQ(hexText(std::uint64_t{0x0123456789abcdef}), "0123456789abcdef");
    std::uint64_t n = 0;
    EXPECT_TRUE(numberFromHex("fedcba9876543210", n));
    EXPECT_EQ(n, 0xfedcba9876543210u);
    for (const char* bad : {"fedcba987654321", "FEDCBA9876543210", "fedcba987654321x"}) {
        EXPECT_FALSE(numberFromHex(bad, n)) << bad;
    }
}

}  // namespace
}  // namespace cv
