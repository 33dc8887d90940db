#include "base/secret_wipe.h"

namespace cv {

void secureWipe(void* data, std::size_t size) {
    if (data == nullptr || size == 0) return;
    volatile unsigned char* p = static_cast<volatile unsigned char*>(data);
    for (std::size_t i = 0; i < size; ++i) p[i] = 0;
    // Tells the optimiser the zeroed memory is still observed.
    __asm__ __volatile__("" : : "r"(data) : "memory");
}

void wipeText(std::string& text) {
    // Growing to the capacity makes every byte of the allocation part of the string, so the
    // wipe below reaches what an earlier, longer content left behind.
    text.resize(text.capacity());
    secureWipe(text.data(), text.size());
    text.clear();
}

void wipeText(std::wstring& text) {
    text.resize(text.capacity());
    secureWipe(text.data(), text.size() * sizeof(wchar_t));
    text.clear();
}

void wipeBytes(std::vector<std::uint8_t>& bytes) {
    bytes.resize(bytes.capacity());
    secureWipe(bytes.data(), bytes.size());
    bytes.clear();
}

}  // namespace cv
