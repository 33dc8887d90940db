// SHA-256 written as 64 lowercase hexadecimal digits.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace cv {

class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(Sha256&&) noexcept;
    Sha256& operator=(Sha256&&) noexcept;

    void update(std::span<const std::uint8_t> bytes);
    void update(std::string_view bytes);
    // Finishes the digest (a second call answers the same); the object may not be updated afterwards.
    std::string hexDigest();

private:
    struct State;
    std::unique_ptr<State> state_;
};

std::string sha256Hex(std::span<const std::uint8_t> bytes);
std::string sha256Hex(std::string_view bytes);

// True for exactly 64 lowercase hexadecimal digits.
bool isSha256Hex(std::string_view text);

}  // namespace cv
