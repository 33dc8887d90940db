/*
 * Checks parseFAT, which turns an encoded block document into a flat list of blocks, against good,
 * borderline and damaged input. BlkWriter builds well-formed documents; its layout() lays open the
 * counts, tables and data, which a test overwrites before encode() writes them out. errorOf()
 * reduces the outcome to "ok" or the error text. In these tests a wrong kind or size gives
 * "unsupported FAT", and damage inside the document gives "invalid FAT".
 */
#include "collector/replay/fat.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "testkit/blk_writer.h"

namespace cv::replay::fat_test {
namespace {

using testkit::BlkWriter;
using testkit::FatBlock;
using testkit::fatBlock;
using testkit::FatCount;
using testkit::FatLayout;
using testkit::FatParam;
using testkit::UlebOverride;
using testkit::ulebValue;

// root { name:"pilot", kills:3 ; player { score:1.5 ; unit { } } ; squad { } }
BlkWriter sample() {
    // In the encoded tables the blocks are root 0, player 1, squad 2 and unit 3, and the
    // parameters are name, kills and score. The refused documents further down are edited by these
    // positions, so a change here shifts their meaning.
    BlkWriter w;
    w.text(BlkWriter::root, "name", "pilot").integer(BlkWriter::root, "kills", 3);
    std::size_t player = w.addBlock(BlkWriter::root, "player");
    w.addBlock(BlkWriter::root, "squad");
    w.real(player, "score", 1.5f);
    w.addBlock(player, "unit");
    return w;
}

std::string errorOf(const std::vector<std::uint8_t>& doc) {
    Result<std::vector<block>> r = parseFAT(doc);
    return r.ok() ? std::string("ok") : r.error().text();
}

TEST(ParseFat, Tree) {
    Result<std::vector<block>> r = parseFAT(sample().encodeFat());
    ASSERT_TRUE(r.ok()) << r.error().text();
    // Children are positions in the returned list: the root's {1, 2} are player and squad, and
    // player's {3} is unit. The score keeps its name but no value, because the parser stores text
    // and integers only.
    const std::vector<block> want = {
        {"ROOT", {{"name", std::string("pilot")}, {"kills", 3}}, {1, 2}},
        {"player", {{"score", std::monostate{}}}, {3}},
        {"squad", {}, {}},
        {"unit", {}, {}},
    };
    EXPECT_EQ(*r, want);
}

TEST(ParseFat, EveryParameterType) {
    BlkWriter w;
    const std::size_t r = BlkWriter::root;
    // Entered first so that "sixth" is already in the names table when the text parameter refers
    // to it.
    for (const char* n : {"n0", "n1", "n2", "n3", "n4", "sixth"}) w.name(n);
    w.text(r, "t", "\xCE\xB1-text")
        .textByName(r, "tn", "sixth")
        .integer(r, "i", -2147483647 - 1)
        .real(r, "r", 2.5f)
        .real2(r, "r2", {1, 2})
        .real3(r, "r3", {1, 2, 3})
        .real4(r, "r4", {1, 2, 3, 4})
        .int2(r, "i2", {1, 2})
        .int3(r, "i3", {1, 2, 3})
        .boolean(r, "b", true)
        .color(r, "c", {1, 2, 3, 4})
        .matrix(r, "m", {})
        .longInteger(r, "l", -5)
        .text(r, "empty", "")
        .integer(r, "kills", 1)
        .integer(r, "kills", 2);
    Result<std::vector<block>> got = parseFAT(w.encodeFat());
    ASSERT_TRUE(got.ok()) << got.error().text();
    ASSERT_EQ(got->size(), 1u);
    // Types other than text and integer come back with an empty value but still hold their place.
    // Both "kills" are kept in order: repeated names are left to the caller, which is where
    // "duplicate field" arises. The lowest integer is written as a subtraction because 2147483648
    // does not fit an int.
    const std::vector<pair> want = {
        {"t", std::string("\xCE\xB1-text")},
        {"tn", std::string("sixth")},
        {"i", -2147483647 - 1},
        {"r", {}},
        {"r2", {}},
        {"r3", {}},
        {"r4", {}},
        {"i2", {}},
        {"i3", {}},
        {"b", {}},
        {"c", {}},
        {"m", {}},
        {"l", {}},
        {"empty", std::string()},
        {"kills", 1},
        {"kills", 2},
    };
    EXPECT_EQ((*got)[0].params, want);
}

TEST(ParseFat, TextByNameIndexReadsThatName) {
    BlkWriter w;
    for (const char* n : {"a", "b", "c", "d", "e", "sixth"}) w.name(n);
    // The top bit of the word marks a reference into the names table, and the rest is the position
    // counted from zero, so 5 means the sixth name.
    w.rawNamed(BlkWriter::root, 0, 1, 0x80000005u);
    Result<std::vector<block>> got = parseFAT(w.encodeFat());
    ASSERT_TRUE(got.ok());
    EXPECT_EQ((*got)[0].params[0].value, pairValue(std::string("sixth")));
}

TEST(ParseFat, KindAndSize) {
    EXPECT_EQ(errorOf({}), "unsupported FAT");
    for (int kind : {0, 2, 3, 4, 5, 6, 255}) {
        FatLayout l = sample().layout();
        l.kind = static_cast<std::uint8_t>(kind);
        EXPECT_EQ(errorOf(l.encode()), "unsupported FAT") << kind;
    }
    // Pads the parameter data so that the whole document is exactly `size` bytes.
    auto ofSize = [](std::size_t size) {
        FatLayout l = sample().layout();
        const std::size_t base = l.encode().size();
        // The longer data also needs a longer size field. Taking off 2 makes up for that: base +
        // (size - base - 2) + 2 = size, which the check below confirms.
        l.paramData.resize(l.paramData.size() + size - base - 2);  // the data size grows by 2 ULEB bytes
        std::vector<std::uint8_t> doc = l.encode();
        EXPECT_EQ(doc.size(), size);
        return doc;
    };
    EXPECT_EQ(errorOf(ofSize(kMaxFatBytes)), "ok");
    EXPECT_EQ(errorOf(ofSize(kMaxFatBytes + 1)), "unsupported FAT");
}

TEST(ParseFat, NamesSplit) {
    // a NUL NUL b NUL: three names, the middle one empty.
    const std::vector<std::uint8_t> names = {'a', 0, 0, 'b', 0};
    auto doc = [&](std::uint64_t count) {
        FatLayout l;
        l.rawNames = names;
        // The count is forced while the bytes stay the same, so the two can disagree. The parser
        // must find exactly as many names as stated: neither 2 nor 4 will do for these three.
        l.overrides[FatCount::namesCount] = ulebValue(count);
        // Each parameter is a name position, type 2 for an integer, and the value. Using all three
        // positions shows that the empty name keeps its place and does not shift "b".
        l.params = {{0, 2, 1}, {1, 2, 2}, {2, 2, 3}};
        l.blocks = {fatBlock(0, 3, 0, 0)};
        return l.encode();
    };
    Result<std::vector<block>> three = parseFAT(doc(3));
    ASSERT_TRUE(three.ok());
    const std::vector<pair> want = {{"a", 1}, {"", 2}, {"b", 3}};
    EXPECT_EQ((*three)[0].params, want);
    EXPECT_EQ(errorOf(doc(2)), "invalid FAT");
    EXPECT_EQ(errorOf(doc(4)), "invalid FAT");
}

TEST(ParseFat, Limits) {
    // 10000 names, 10000 blocks and 100000 parameters are the most a document may hold.
    auto wide = [](std::size_t names, std::size_t blocks, std::size_t params) {
        FatLayout l;
        for (std::size_t i = 0; i < names; ++i) l.names.push_back("n" + std::to_string(i));
        l.params.assign(params, FatParam{0, 2, 7});
        // The root owns all the parameters and has every other block as a child, starting at block
        // 1. Each block then has one parent, and only the sizes are put to the test.
        l.blocks.push_back(fatBlock(0, params, blocks - 1, 1));
        for (std::size_t i = 1; i < blocks; ++i) l.blocks.push_back(fatBlock(1, 0, 0, 0));
        return l.encode();
    };
    EXPECT_EQ(errorOf(wide(10000, 10000, 100000)), "ok");
    // Each of these three goes one over a single limit and keeps the other counts small, so the
    // refusal belongs to that limit.
    EXPECT_EQ(errorOf(wide(10001, 1, 0)), "invalid FAT");
    EXPECT_EQ(errorOf(wide(1, 10001, 0)), "invalid FAT");
    EXPECT_EQ(errorOf(wide(1, 1, 100001)), "invalid FAT");

    // Every block naming all later blocks as its children: refused at the first second parent,
    // before the ranges add up to fifty million children (the fuzz regression input of the same
    // shape holds the reader to its memory budget).
    FatLayout overlapping;
    overlapping.names = {"x"};
    for (std::uint64_t k = 0; k < 10000; ++k) {
        // Block 0 claims blocks 1 to 9999 and block 1 claims 2 to 9999, so block 2 already has a
        // second parent. The last block has nothing after it and claims none.
        overlapping.blocks.push_back(k + 1 < 10000 ? fatBlock(k == 0 ? 0 : 1, 0, 9999 - k, k + 1) : fatBlock(1, 0));
    }
    EXPECT_EQ(errorOf(overlapping.encode()), "invalid FAT");
}

TEST(ParseFat, TreeTextsAreBounded) {
    // Every parameter holds its own copy of its name and text: one long name used by many
    // parameters must not multiply into memory far beyond the document (a 1.2 MiB document
    // once asked for 16 MiB per extra parameter here).
    const std::string longName(600000, 'n');
    // The root's own name counts towards the bound, so its 4 bytes are taken off before working
    // out how many long names fit.
    const std::size_t fits = (kMaxFatTextBytes - std::string_view("ROOT").size()) / longName.size();
    auto document = [&](std::size_t params, bool asText) {
        BlkWriter w;
        for (std::size_t i = 0; i < params; ++i) {
            if (asText) {
                w.textByName(BlkWriter::root, "t", longName);
            } else {
                w.integer(BlkWriter::root, longName, static_cast<std::int32_t>(i));
            }
        }
        return w.encodeFat();
    };
    EXPECT_EQ(errorOf(document(fits, false)), "ok");
    EXPECT_EQ(errorOf(document(fits + 1, false)), "invalid FAT");
    // Texts taken from the names count the same way (the name "t" adds one byte each).
    EXPECT_EQ(errorOf(document(fits - 1, true)), "ok");
    // One copy fewer leaves 600000 bytes spare, ample for the added "t" bytes, and one copy more
    // is over the bound without them. The exact number is left out because it would hang on the
    // remainder of the division.
    EXPECT_EQ(errorOf(document(fits + 1, true)), "invalid FAT");
}

TEST(ParseFat, UlebForms) {
    auto withCount = [](UlebOverride o) {
        FatLayout l = sample().layout();
        l.overrides[FatCount::namesCount] = o;
        return l.encode();
    };
    const std::size_t names = sample().layout().names.size();
    // A ULEB byte carries 7 bits, so five bytes hold 35, more than a 32-bit count needs. Length
    // and value therefore need separate limits: padding up to five bytes is accepted, a sixth byte
    // is refused even when the value is right.
    EXPECT_EQ(errorOf(withCount(ulebValue(names, 5))), "ok");  // five bytes, over-long but in range
    EXPECT_EQ(errorOf(withCount(ulebValue(names, 6))), "invalid FAT");
    // Five bytes whose value is 2^32 + names: above 4294967295.
    EXPECT_EQ(errorOf(withCount(ulebValue((1ull << 32) + names, 5))), "invalid FAT");
    // The largest five-byte value that fits, as a count it is simply too large.
    EXPECT_EQ(errorOf(withCount(ulebValue(0xFFFFFFFFull, 5))), "invalid FAT");
    // A ULEB cut off by the end of the document.
    FatLayout l = sample().layout();
    std::vector<std::uint8_t> doc = l.encode();
    // The high bit promises another byte, but the document ends here.
    doc.back() |= 0x80;
    EXPECT_EQ(errorOf(doc), "invalid FAT");
}

// Each change of the good sample document that the reader must refuse.
TEST(ParseFat, RefusedDocuments) {
    using Change = std::function<void(FatLayout&)>;
    // The rows follow the document from front to back: names, counts, parameters, blocks and then
    // what comes after them. Name index 0 on a block means no name, which the root must have and
    // other blocks must not.
    const std::pair<const char*, Change> cases[] = {
        {"names count 0", [](FatLayout& l) { l.overrides[FatCount::namesCount] = ulebValue(0); }},
        {"names size 0", [](FatLayout& l) { l.rawNames = std::vector<std::uint8_t>{}; }},
        {"names without final NUL", [](FatLayout& l) { l.rawNames->back() = 'x'; }},
        {"name not UTF-8", [](FatLayout& l) { (*l.rawNames)[0] = 0xFF; }},
        {"names size past the end", [](FatLayout& l) { l.overrides[FatCount::namesSize] = ulebValue(100000); }},
        {"block count 0", [](FatLayout& l) { l.overrides[FatCount::blockCount] = ulebValue(0); }},
        {"block count too high", [](FatLayout& l) { l.overrides[FatCount::blockCount] = ulebValue(5); }},
        {"parameter data past the end", [](FatLayout& l) { l.overrides[FatCount::paramDataSize] = ulebValue(100000); }},
        {"parameter table past the end", [](FatLayout& l) { l.overrides[FatCount::paramCount] = ulebValue(1000); }},
        {"type 0", [](FatLayout& l) { l.params[1].type = 0; }},
        {"type 13", [](FatLayout& l) { l.params[1].type = 13; }},
        {"type 255", [](FatLayout& l) { l.params[1].type = 255; }},
        {"parameter name index", [](FatLayout& l) { l.params[1].nameIndex = 0xFFFFFF; }},
        {"text name index", [](FatLayout& l) { l.params[0].word = 0x80000000u | 99; }},
        {"text offset at data size",
         [](FatLayout& l) { l.params[0].word = static_cast<std::uint32_t>(l.paramData.size()); }},
        {"text without NUL", [](FatLayout& l) { l.paramData.back() = 'x'; }},
        {"text not UTF-8",
         [](FatLayout& l) {
             // 0xC3 opens a two-byte UTF-8 sequence, and 0x28 cannot continue one.
             l.paramData[0] = 0xC3;
             l.paramData[1] = 0x28;
         }},
        {"more parameters than given", [](FatLayout& l) { l.blocks[0].paramCount = 4; }},
        {"parameters left over", [](FatLayout& l) { l.blocks[1].paramCount = 0; }},
        {"child count above block count",
         [](FatLayout& l) {
             l.blocks[2].childCount = 5;
             l.blocks[2].firstChild = 3;
         }},
        {"child range past the end", [](FatLayout& l) { l.blocks[1].childCount = 2; }},
        {"first child is itself", [](FatLayout& l) { l.blocks[1].firstChild = 1; }},
        {"first child before it",
         [](FatLayout& l) {
             // block 2 names block 1 as its first child
             l.blocks[1].childCount = 0;
             // A child must stand later in the table than its parent. With positions growing from
             // parent to child, the tree cannot contain a loop.
             l.blocks[2].childCount = 1;
             l.blocks[2].firstChild = 1;
         }},
        {"child of two blocks",
         [](FatLayout& l) {
             // Block 3 is already the child of player, so squad's claim would give it two parents.
             l.blocks[2].childCount = 1;
             l.blocks[2].firstChild = 3;
         }},
        {"block of no parent", [](FatLayout& l) { l.blocks[1].childCount = 0; }},
        {"root with a name", [](FatLayout& l) { l.blocks[0].nameIndex = 1; }},
        {"block without a name", [](FatLayout& l) { l.blocks[2].nameIndex = 0; }},
        {"block name index", [](FatLayout& l) { l.blocks[2].nameIndex = 100; }},
        {"first child written for no children", [](FatLayout& l) { l.blocks[3].writeFirstChild = true; }},
        {"block table cut short", [](FatLayout& l) { l.blocks[3].raw = std::vector<std::uint8_t>{1}; }},
        {"trailing byte", [](FatLayout& l) { l.trailing = {0}; }},
    };
    for (const auto& [what, change] : cases) {
        FatLayout l = sample().layout();
        std::vector<std::uint8_t> names;
        for (const std::string& n : l.names) {
            names.insert(names.end(), n.begin(), n.end());
            names.push_back(0);
        }
        // The names are put in as raw bytes, each ended by a NUL, because several cases edit those
        // bytes directly.
        l.rawNames = names;
        // The layout must still be good with its names rewritten; otherwise the refusal after the
        // change would prove nothing.
        ASSERT_EQ(errorOf(l.encode()), "ok");
        change(l);
        EXPECT_EQ(errorOf(l.encode()), "invalid FAT") << what;
    }
}

}  // namespace
}  // namespace cv::replay::fat_test
