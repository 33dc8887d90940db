// Overwriting secrets in memory before the memory is given back, so a released buffer never
// keeps a member key, a request header carrying one, or the plain text of the saved connection.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace cv {

// Zeroes `size` bytes at `data` in a way the compiler may not drop as a dead store.
void secureWipe(void* data, std::size_t size);

// Zeroes the whole allocation (capacity, not only the size) and empties the container; the
// allocation itself is kept so that later writes reuse it.
void wipeText(std::string& text);
void wipeText(std::wstring& text);
void wipeBytes(std::vector<std::uint8_t>& bytes);

// Wipes a buffer when the scope ends, on every way out.
class wipeOnExit {
public:
    explicit wipeOnExit(std::string& text) : text_(&text) {}
    explicit wipeOnExit(std::vector<std::uint8_t>& bytes) : bytes_(&bytes) {}
    ~wipeOnExit() {
        if (text_ != nullptr) wipeText(*text_);
        if (bytes_ != nullptr) wipeBytes(*bytes_);
    }
    wipeOnExit(const wipeOnExit&) = delete;
    wipeOnExit& operator=(const wipeOnExit&) = delete;

private:
    std::string* text_ = nullptr;
    std::vector<std::uint8_t>* bytes_ = nullptr;
};

}  // namespace cv
