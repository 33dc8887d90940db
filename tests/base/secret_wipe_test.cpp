// The wipe must reach every byte a secret ever occupied in its buffer, including what an earlier,
// longer content left beyond today's size.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/secret_wipe.h"

namespace {

// The bytes of the buffer's whole allocation, read through its data pointer.
template <typename Container>
std::vector<unsigned char> allocationBytes(const Container& c, std::size_t bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(c.data());
    return std::vector<unsigned char>(p, p + bytes);
}

bool allZero(const std::vector<unsigned char>& bytes) {
    for (unsigned char b : bytes) {
        if (b != 0) return false;
    }
    return true;
}

TEST(SecretWipe, TextIsZeroedOverItsWholeCapacity) {
    struct textCase {
        const char* name;
        std::size_t longest;  // the content written first
        std::size_t kept;     // what is left of it when the wipe runs
    };
    // A short text lives inside the string object itself; a long one on the heap.
    const std::vector<textCase> cases = {
        {"short text", 12, 12},      {"short text cut", 12, 3},
        {"heap text", 200, 200},     {"heap text cut to nothing", 200, 0},
        {"heap text cut", 4096, 17},
    };
    for (const textCase& c : cases) {
        std::string secret(c.longest, 'k');
        secret.resize(c.kept);
        const std::size_t capacity = secret.capacity();
        const char* before = secret.data();
        ASSERT_GE(capacity, c.longest) << c.name;
        cv::wipeText(secret);
        EXPECT_TRUE(secret.empty()) << c.name;
        EXPECT_EQ(secret.capacity(), capacity) << c.name;
        EXPECT_EQ(secret.data(), before) << c.name << ": the allocation is kept for reuse";
        EXPECT_TRUE(allZero(allocationBytes(secret, capacity))) << c.name;
    }
}

TEST(SecretWipe, WideTextAndBytesAreZeroedOverTheirWholeCapacity) {
    std::wstring wide(300, L'k');
    wide.resize(5);
    const std::size_t wideCapacity = wide.capacity();
    cv::wipeText(wide);
    EXPECT_TRUE(wide.empty());
    EXPECT_TRUE(allZero(allocationBytes(wide, wideCapacity * sizeof(wchar_t))));

    std::vector<std::uint8_t> bytes(500, 0xA5);
    bytes.resize(1);
    const std::size_t bytesCapacity = bytes.capacity();
    cv::wipeBytes(bytes);
    EXPECT_TRUE(bytes.empty());
    EXPECT_TRUE(allZero(allocationBytes(bytes, bytesCapacity)));
}

TEST(SecretWipe, ScopeGuardWipesOnTheWayOut) {
    std::string secret(64, 's');
    secret.resize(2);
    const std::size_t capacity = secret.capacity();
    std::vector<std::uint8_t> plain(64, 0x5A);
    const std::size_t plainCapacity = plain.capacity();
    {
        cv::wipeOnExit wipeSecret(secret);
        cv::wipeOnExit wipePlain(plain);
    }
    EXPECT_TRUE(secret.empty());
    EXPECT_TRUE(allZero(allocationBytes(secret, capacity)));
    EXPECT_TRUE(plain.empty());
    EXPECT_TRUE(allZero(allocationBytes(plain, plainCapacity)));
}

TEST(SecretWipe, RawBytes) {
    unsigned char block[33];
    for (unsigned char& b : block) b = 0xFF;
    cv::secureWipe(block + 1, 31);
    EXPECT_EQ(block[0], 0xFF);
    EXPECT_EQ(block[32], 0xFF);
    for (int i = 1; i < 32; ++i) EXPECT_EQ(block[i], 0) << i;
    cv::secureWipe(nullptr, 10);  // nothing to wipe is no fault
}

}  // namespace
