/*
 * Turns a binary document into a flat vector of blocks that refer to their children by index. The
 * bytes are read once from front to back: names, counts, text data, the parameter table, then the
 * block entries, each of which takes the next run of parameters. Counts and offsets are checked
 * before they are used, and the first fault rejects the whole document. Texts stay views into the
 * input until they are copied into the tree, where their total size is limited.
 */
#include "collector/replay/fat.h"

#include <optional>
#include <string_view>

#include "base/utf8.h"

namespace cv::replay {

namespace {

constexpr std::uint64_t kMaxNames = 10000;
constexpr std::uint64_t kMaxBlocks = 10000;
constexpr std::uint64_t kMaxParams = 100000;

// A bounds-checked cursor; every fault is reported by an empty optional and ends the read.
struct Cursor {
    std::span<const std::uint8_t> doc;
    std::size_t pos = 0;

    // pos never passes the end of doc, so the subtraction cannot wrap. The cursor starts at 1,
    // which holds because parseFAT refuses empty input.
    std::size_t left() const { return doc.size() - pos; }

    // At most 5 bytes and at most 2^32 - 1.
    std::optional<std::uint32_t> uleb() {
        // Seven bits per byte, lowest first: 0xAC 0x02 gives 0x2C + (2 << 7) = 300. Five bytes can
        // carry 35 bits, so the sum is kept in 64 bits and checked against the 32-bit limit at the
        // end.
        std::uint64_t value = 0;
        for (int i = 0; i < 5; ++i) {
            if (pos >= doc.size()) return std::nullopt;
            std::uint8_t b = doc[pos++];
            value |= static_cast<std::uint64_t>(b & 0x7F) << (7 * i);
            if ((b & 0x80) == 0) {
                if (value > 0xFFFFFFFFu) return std::nullopt;
                return static_cast<std::uint32_t>(value);
            }
        }
        return std::nullopt;
    }

    std::optional<std::span<const std::uint8_t>> take(std::uint64_t n) {
        // Compared while n is still 64 bits wide, so the casts below cannot cut off a larger
        // length.
        if (n > left()) return std::nullopt;
        auto out = doc.subspan(pos, static_cast<std::size_t>(n));
        pos += static_cast<std::size_t>(n);
        return out;
    }
};

std::string_view asText(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

std::uint32_t le32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

std::optional<std::vector<block>> read(std::span<const std::uint8_t> doc) {
    // Starts behind the kind byte, which parseFAT has checked.
    Cursor in{doc, 1};
    // Bytes of the names and texts copied into the tree so far.
    std::size_t copied = 0;
    const auto copy = [&copied](std::string_view text) -> std::optional<std::string> {
        // copied never exceeds the limit, so the difference cannot wrap; adding first and
        // comparing later would need an overflow check.
        if (text.size() > kMaxFatTextBytes - copied) return std::nullopt;
        copied += text.size();
        return std::string(text);
    };

    // Names.
    auto namesCount = in.uleb();
    if (!namesCount || *namesCount < 1 || *namesCount > kMaxNames) return std::nullopt;
    auto namesSize = in.uleb();
    if (!namesSize || *namesSize < 1) return std::nullopt;
    auto namesBytes = in.take(*namesSize);
    if (!namesBytes || namesBytes->back() != 0) return std::nullopt;
    std::vector<std::string_view> names;
    names.reserve(*namesCount);
    {
        // The final zero byte is dropped so that the split does not end in an extra empty name:
        // "a\0b\0" becomes "a\0b" and yields two names.
        std::string_view all = asText(namesBytes->first(namesBytes->size() - 1));
        std::size_t start = 0;
        while (true) {
            if (names.size() == *namesCount) return std::nullopt;
            std::size_t nul = all.find('\0', start);
            std::string_view piece =
                all.substr(start, nul == std::string_view::npos ? std::string_view::npos : nul - start);
            if (!validUtf8(piece)) return std::nullopt;
            names.push_back(piece);
            if (nul == std::string_view::npos) break;
            start = nul + 1;
        }
        if (names.size() != *namesCount) return std::nullopt;
    }

    // Counts and the parameter data.
    auto blockCount = in.uleb();
    if (!blockCount || *blockCount < 1 || *blockCount > kMaxBlocks) return std::nullopt;
    auto paramCount = in.uleb();
    if (!paramCount || *paramCount > kMaxParams) return std::nullopt;
    auto dataSize = in.uleb();
    if (!dataSize) return std::nullopt;
    auto data = in.take(*dataSize);
    if (!data) return std::nullopt;
    // Taking the table here proves that the input really holds the claimed number of entries
    // before memory is reserved for them.
    auto table = in.take(static_cast<std::uint64_t>(*paramCount) * 8);
    if (!table) return std::nullopt;

    // Parameters, decoded in table order before they are handed to their blocks.
    std::vector<pair> params;
    params.reserve(*paramCount);
    for (std::size_t j = 0; j < *paramCount; ++j) {
        // An entry is 8 bytes: a 3-byte name index, a type byte and a 4-byte word whose meaning
        // depends on the type.
        const std::uint8_t* e = table->data() + 8 * j;
        std::uint32_t nameIndex = static_cast<std::uint32_t>(e[0]) | (static_cast<std::uint32_t>(e[1]) << 8) |
                                  (static_cast<std::uint32_t>(e[2]) << 16);
        std::uint8_t type = e[3];
        std::uint32_t word = le32(e + 4);
        if (nameIndex >= names.size()) return std::nullopt;
        pair p;
        std::optional<std::string> name = copy(names[nameIndex]);
        if (!name) return std::nullopt;
        p.name = std::move(*name);
        if (type == 1) {
            std::string_view text;
            // The top bit selects the source of the text: 0x80000005 is names[5], already checked
            // as UTF-8, while 0x00000005 is the text starting at byte 5 of the data. The latter
            // must find its zero byte within the data.
            if (word & 0x80000000u) {
                std::uint32_t index = word & 0x7FFFFFFFu;
                if (index >= names.size()) return std::nullopt;
                text = names[index];
            } else {
                if (word >= data->size()) return std::nullopt;
                std::string_view rest = asText(data->subspan(word));
                std::size_t nul = rest.find('\0');
                if (nul == std::string_view::npos) return std::nullopt;
                text = rest.substr(0, nul);
                if (!validUtf8(text)) return std::nullopt;
            }
            std::optional<std::string> value = copy(text);
            if (!value) return std::nullopt;
            p.value = std::move(*value);
        } else if (type == 2) {
            // The word is taken as two's complement, so 0xFFFFFFFF becomes -1.
            p.value = static_cast<std::int32_t>(word);
        } else if (type < 3 || type > 12) {
            return std::nullopt;
        }
        params.push_back(std::move(p));
    }

    // Blocks.
    std::vector<block> blocks;
    blocks.reserve(*blockCount);
    std::vector<std::uint8_t> parents(*blockCount, 0);
    std::size_t given = 0;
    for (std::size_t k = 0; k < *blockCount; ++k) {
        auto n = in.uleb();
        // A failed read carries through the chain, so testing the last value covers all three.
        auto p = n ? in.uleb() : std::nullopt;
        auto c = p ? in.uleb() : std::nullopt;
        if (!c) return std::nullopt;
        std::uint32_t first = 0;
        if (*c > 0) {
            auto f = in.uleb();
            if (!f) return std::nullopt;
            first = *f;
        }
        // given never exceeds params.size(), so the difference cannot wrap.
        if (*p > params.size() - given) return std::nullopt;
        if (*c > *blockCount) return std::nullopt;
        // Children must lie behind their parent, which rules out cycles. The sum is formed in 64
        // bits: three children from index 1 need at least four blocks.
        if (*c > 0 && (first <= k || static_cast<std::uint64_t>(first) + *c > *blockCount)) return std::nullopt;
        // Name number 0 belongs to the root alone; other blocks store their name index plus one.
        if ((*n == 0) != (k == 0)) return std::nullopt;
        if (k != 0 && *n - 1 >= names.size()) return std::nullopt;

        block b;
        std::optional<std::string> blockName = copy(k == 0 ? std::string_view("ROOT") : names[*n - 1]);
        if (!blockName) return std::nullopt;
        b.name = std::move(*blockName);
        // Moved, not copied, so the texts are not counted twice. given then steps past the emptied
        // entries, and they are not read again.
        b.params.assign(std::make_move_iterator(params.begin() + static_cast<std::ptrdiff_t>(given)),
                        std::make_move_iterator(params.begin() + static_cast<std::ptrdiff_t>(given + *p)));
        given += *p;
        // A block given a second parent is a fault at once: overlapping child ranges would
        // otherwise hold up to 10000 * 10000 / 2 children before the check at the end.
        for (std::uint32_t i = 0; i < *c; ++i) {
            if (parents[first + i] != 0) return std::nullopt;
            parents[first + i] = 1;
        }
        b.children.reserve(*c);
        for (std::uint32_t i = 0; i < *c; ++i) b.children.push_back(first + i);
        blocks.push_back(std::move(b));
    }
    // Parameters without a block and bytes after the last entry are both faults.
    if (given != params.size() || in.pos != doc.size()) return std::nullopt;
    // The root cannot be a child, as child indexes start above the parent's. With one parent for
    // every other block, the result is a single tree.
    for (std::size_t k = 1; k < parents.size(); ++k) {
        if (parents[k] != 1) return std::nullopt;
    }
    return blocks;
}

}  // namespace

Result<std::vector<block>> parseFAT(std::span<const std::uint8_t> bytes) {
    if (bytes.empty() || bytes.size() > kMaxFatBytes || bytes[0] != 1) return Error("unsupported FAT");
    auto blocks = read(bytes);
    if (!blocks) return Error("invalid FAT");
    return std::move(*blocks);
}

}  // namespace cv::replay
