/*
 * Checks SHA-256 against known digests, then shows that feeding the same bytes in pieces gives the
 * one-shot result. The streaming object can be moved between updates and read more than once. A
 * last test fixes which texts count as a digest.
 */
#include "base/sha256.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace cv {
namespace {

TEST(Sha256, KnownVectors) {
    EXPECT_EQ(sha256Hex(std::string_view("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256Hex(std::string_view("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(sha256Hex(std::string_view("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    // The explicit length keeps the bytes after the NUL; built from the bare literal the string
    // would be just "a".
    const std::string nul("a\0b", 3);
    EXPECT_EQ(sha256Hex(nul), "59b271ae1bbcb1d31d41929817f4b16fb439eb4f31520b5ad1d5ce98920a7138");
}

TEST(Sha256, StreamingEqualsOneShotForEverySplit) {
    std::string data;
    // 37 is odd, so the first 256 bytes take every byte value once.
    for (int i = 0; i < 300; ++i) data.push_back(static_cast<char>(i * 37 + 11));
    const std::string whole = sha256Hex(data);
    // Splits run from 0, an empty first update, to 294, and cut the 64-byte blocks at varying
    // places.
    for (std::size_t split = 0; split <= data.size(); split += 7) {
        Sha256 digest;
        digest.update(std::string_view(data).substr(0, split));
        const std::vector<std::uint8_t> rest(data.begin() + static_cast<std::ptrdiff_t>(split), data.end());
        digest.update(std::span<const std::uint8_t>(rest));
        ASSERT_EQ(digest.hexDigest(), whole) << split;
    }
    Sha256 moved;
    moved.update(std::string_view(data).substr(0, 100));
    // The move must carry the 100 bytes already hashed.
    Sha256 target = std::move(moved);
    target.update(std::string_view(data).substr(100));
    const std::string first = target.hexDigest();
    EXPECT_EQ(first, whole);
    EXPECT_EQ(target.hexDigest(), first);
}

TEST(Sha256, RecognisesLowercaseHexDigests) {
    EXPECT_TRUE(isSha256Hex(sha256Hex(std::string_view("x"))));
    const std::string good(64, 'f');
    EXPECT_FALSE(isSha256Hex(std::string(64, 'F')));
    EXPECT_FALSE(isSha256Hex(good.substr(1)));
    EXPECT_FALSE(isSha256Hex(good + "0"));
    EXPECT_FALSE(isSha256Hex(std::string(63, '0') + "g"));
    EXPECT_FALSE(isSha256Hex(""));
}

}  // namespace
}  // namespace cv
