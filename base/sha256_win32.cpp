// SHA-256 through Windows CNG (BCrypt).
#include <windows.h>
#include <bcrypt.h>

#include <cstdlib>

#include "base/sha256.h"

namespace cv {

struct Sha256::State {
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    bool finished = false;
    std::string hex;  // kept so a second hexDigest() answers the same
    // The hash object is destroyed before the provider it was created from is closed.
    ~State() {
        if (hash != nullptr) BCryptDestroyHash(hash);
        if (algorithm != nullptr) BCryptCloseAlgorithmProvider(algorithm, 0);
    }
};

namespace {
// NTSTATUS is signed: warnings and errors have the top bit set and are therefore negative.
bool succeeded(NTSTATUS status) { return status >= 0; }
}  // namespace

Sha256::Sha256() : state_(std::make_unique<State>()) {
    // Without the digest nothing the system stores could be trusted.
    if (!succeeded(BCryptOpenAlgorithmProvider(&state_->algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0)) ||
        !succeeded(BCryptCreateHash(state_->algorithm, &state_->hash, nullptr, 0, nullptr, 0, 0))) {
        std::abort();
    }
}

Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

// A moved-from object has a null state_, so using it aborts, as does updating after hexDigest().
void Sha256::update(std::span<const std::uint8_t> bytes) {
    if (!state_ || state_->finished) std::abort();
    // BCryptHashData takes at most 4 GiB - 1 per call.
    constexpr std::size_t kChunk = 1u << 30;
    // With 1 GiB chunks, 5 GiB of input takes five calls; an empty span makes none.
    while (!bytes.empty()) {
        const std::size_t n = bytes.size() < kChunk ? bytes.size() : kChunk;
        // The API takes a non-const pointer although it only reads the input, hence the cast.
        if (!succeeded(BCryptHashData(state_->hash, const_cast<PUCHAR>(bytes.data()), static_cast<ULONG>(n), 0))) {
            std::abort();
        }
        bytes = bytes.subspan(n);
    }
}

std::string Sha256::hexDigest() {
    if (!state_) std::abort();
    if (state_->finished) return state_->hex;
    UCHAR digest[32];
    // The buffer size passed here has to equal the digest length, 32 bytes for SHA-256.
    if (!succeeded(BCryptFinishHash(state_->hash, digest, sizeof digest, 0))) std::abort();
    state_->finished = true;
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(64);
    for (UCHAR byte : digest) {
        // The high nibble goes first: 0xA7 becomes "a7".
        out.push_back(kHex[byte >> 4]);
        out.push_back(kHex[byte & 0x0F]);
    }
    state_->hex = out;
    return out;
}

}  // namespace cv
