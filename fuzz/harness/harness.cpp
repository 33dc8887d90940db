/*
 * Runs one fuzz input under a memory budget. Allocator hooks keep a running total and its peak;
 * InputBudget notes the total at the start and its destructor aborts if the peak rose by more than
 * the budget plus any extra allowed meanwhile.
 */
#include "fuzz/harness/harness.h"

#include <sanitizer/allocator_interface.h>

#include <cstdio>
#include <cstdlib>

namespace cv::fuzz {
namespace {

// The sanitizer's allocation hooks run on the allocating thread; the readers are
// single-threaded, so plain counters serve.
std::int64_t live = 0;
std::int64_t peak = 0;
std::size_t extra = 0;

void onMalloc(const volatile void*, std::size_t size) {
    live += static_cast<std::int64_t>(size);
    if (live > peak) peak = live;
}

void onFree(const volatile void* ptr) {
    if (ptr == nullptr) return;
    // The hook receives only the pointer, so the size is asked of the allocator.
    live -= static_cast<std::int64_t>(__sanitizer_get_allocated_size(const_cast<const void*>(ptr)));
}

// Initialising this constant installs the hooks.
const int installed = __sanitizer_install_malloc_and_free_hooks(onMalloc, onFree);

}  // namespace

InputBudget::InputBudget(std::size_t inputBytes) : limit_(budgetFor(inputBytes)), start_(live) {
    (void)installed;
    // Restarts the peak at the current total, so an earlier input's peak is not charged to this
    // one.
    peak = live;
    extra = 0;
}

InputBudget::~InputBudget() {
    const std::int64_t used = peak - start_;
    if (used > static_cast<std::int64_t>(limit_ + extra)) {
        std::fprintf(stderr, "==fuzz== memory budget exceeded: peak %lld bytes for one input, budget %zu bytes\n",
                     static_cast<long long>(used), limit_ + extra);
        std::abort();
    }
}

void allowExtra(std::size_t bytes) { extra += bytes; }

void fail(std::string_view what) {
    std::fprintf(stderr, "==fuzz== invariant broken: %.*s\n", static_cast<int>(what.size()), what.data());
    std::abort();
}

}  // namespace cv::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Declared before the call, so its destructor checks the peak after fuzzOne returns.
    cv::fuzz::InputBudget budget(size);
    fuzzOne(std::span<const std::uint8_t>(data, size));
    return 0;
}
