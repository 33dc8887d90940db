// Shared pieces of the fuzz targets: the per-input memory budget and invariant checks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace cv::fuzz {

// What a reader may hold at once for one input: 64 MiB plus 1 KiB per input byte.
constexpr std::size_t budgetFor(std::size_t inputBytes) { return (std::size_t{64} << 20) + 1024 * inputBytes; }

// Measures the heap one input takes, from construction to destruction, and aborts with a report
// when its peak exceeds budgetFor(size). libFuzzer's own -malloc_limit_mb and -rss_limit_mb
// only see single allocations and the whole process.
class InputBudget {
public:
    explicit InputBudget(std::size_t inputBytes);
    ~InputBudget();
    InputBudget(const InputBudget&) = delete;
    InputBudget& operator=(const InputBudget&) = delete;

private:
    std::size_t limit_;
    std::int64_t start_;
};

// Raises the current input's budget by `bytes`, for memory that the program spends by design
// beyond the rule (a decoder window that the format lets a stream declare).
void allowExtra(std::size_t bytes);

// A broken invariant of the code under test: prints `what` and aborts, so libFuzzer keeps the
// input as a crash.
[[noreturn]] void fail(std::string_view what);
inline void check(bool condition, std::string_view what) {
    if (!condition) fail(what);
}

inline std::string_view textOf(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace cv::fuzz

// Each target defines fuzzOne; the driver entry point measures it against the budget.
void fuzzOne(std::span<const std::uint8_t> input);
