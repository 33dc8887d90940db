/*
 * Looks up code point properties by binary search in the included tables and compares UTF-8 texts
 * regardless of case. The searches need tables in ascending order, with ranges that do not
 * overlap. equalFold walks both texts together and uses simpleFold wherever a byte is not ASCII.
 */
#include "base/unicode.h"

#include <algorithm>
#include <iterator>

#include "base/utf8.h"

namespace cv {
namespace {

struct CategoryRange {
    char32_t first;
    char32_t last;
    unsigned char category;
};
struct FoldPair {
    char32_t from;
    char32_t to;
};
struct CodeRange {
    char32_t first;
    char32_t last;
};

#include "unicode_tables.inc"

template <typename Range, std::size_t N>
const Range* findRange(const Range (&table)[N], char32_t cp) {
    // First range whose last code point is not below cp.
    const Range* it =
        std::lower_bound(std::begin(table), std::end(table), cp, [](const Range& r, char32_t c) { return r.last < c; });
    // The search may land past a gap: with ranges 10-20 and 30-40, 25 finds the second, whose
    // start is above it, so there is no match.
    if (it == std::end(table) || it->first > cp) return nullptr;
    return it;
}

}  // namespace

std::string_view generalCategory(char32_t codePoint) {
    const CategoryRange* r = findRange(kCategoryRanges, codePoint);
    return kCategoryNames[r ? r->category : kUnassignedCategory];
}

bool isWhiteSpace(char32_t codePoint) { return findRange(kWhiteSpaceRanges, codePoint) != nullptr; }

char32_t simpleFold(char32_t codePoint) {
    const FoldPair* it = std::lower_bound(std::begin(kFoldPairs), std::end(kFoldPairs), codePoint,
                                          [](const FoldPair& p, char32_t c) { return p.from < c; });
    // A code point without a pair folds to itself.
    if (it != std::end(kFoldPairs) && it->from == codePoint) return it->to;
    return codePoint;
}

bool equalFold(std::string_view a, std::string_view b) {
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() && j < b.size()) {
        auto ca = static_cast<unsigned char>(a[i]);
        auto cb = static_cast<unsigned char>(b[j]);
        if (ca < 0x80 && cb < 0x80) {
            // ASCII fast path: only A-Z fold within ASCII.
            if (ca >= 'A' && ca <= 'Z') ca = static_cast<unsigned char>(ca + 32);
            if (cb >= 'A' && cb <= 'Z') cb = static_cast<unsigned char>(cb + 32);
            if (ca != cb) return false;
            ++i;
            ++j;
            continue;
        }
        char32_t pa = 0;
        char32_t pb = 0;
        // The positions advance separately because equal characters can differ in length: the
        // Kelvin sign U+212A takes three bytes and folds to the one-byte k.
        if (!decodeNextUtf8(a, i, pa) || !decodeNextUtf8(b, j, pb)) return false;
        if (simpleFold(pa) != simpleFold(pb)) return false;
    }
    // Both texts must be used up, or a prefix would equal the longer text.
    return i == a.size() && j == b.size();
}

}  // namespace cv
