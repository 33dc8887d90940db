/*
 * Checks what ParseBlk makes of binary BLK documents: the tree it returns, the error texts, and
 * the limits on size, depth and expansion. Documents come from BlkWriter, from a FatLayout whose
 * tables a test can bend out of shape, or from raw bytes. parsed() runs the parser and turns
 * either the tree, through show(), or the error into one string, so a single comparison covers a
 * whole result. FAT_ZSTD documents wrap such a FAT document in a zstd frame and go through the
 * same path after decoding.
 */
#include "creditscan/wrpl/blk.h"
#include "creditscan/wrpl/decompress.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testkit/blk_writer.h"
#include "testkit/packet_writer.h"

namespace {

using cs::wrpl::BlkList;
using cs::wrpl::BlkMap;
using cs::wrpl::BlkValue;
using cs::wrpl::ParseBlk;
using cv::testkit::BlkWriter;
using cv::testkit::FatLayout;
using Bytes = std::vector<std::uint8_t>;

// Builds one row of the block table. A block's name index is one-based, with 0 used for the root,
// so blk(1) takes the first name; parameter name indexes in the same layouts count from 0.
cv::testkit::FatBlock blk(std::uint64_t nameIndex, std::uint64_t params = 0, std::uint64_t children = 0,
                          std::uint64_t first = 0) {
    cv::testkit::FatBlock b;
    b.nameIndex = nameIndex;
    b.paramCount = params;
    b.childCount = children;
    b.firstChild = first;
    return b;
}

// A compact text form of a mapping, to compare whole trees at once.
std::string show(const BlkValue& v);
// Walks the entries in stored order, so the expected strings also fix the order of names. A length
// above 1 means that an entry already follows the brace; this holds even for an empty name, which
// still writes its colon.
std::string show(const BlkMap& m) {
    std::string out = "{";
    for (const auto& e : m.entries) {
        if (out.size() > 1) out += ",";
        out += e.name + ":" + show(e.value);
    }
    return out + "}";
}
// Tries the kinds in turn and treats whatever is left as a map, so a new value kind needs its own
// branch before the final dereference.
std::string show(const BlkValue& v) {
    if (auto* t = v.text()) {
        std::string out = "'";
        out += *t;
        out += '\'';
        return out;
    }
    if (auto* i = v.integer()) return std::to_string(*i);
    if (auto* d = v.real()) {
        std::string s = std::to_string(*d);
        // std::to_string writes six decimals; dropping the trailing zeros turns 0.500000 into 0.5f
        // and 1.000000 into 1.f, with the point kept to tell reals from integers.
        s.erase(s.find_last_not_of('0') + 1);
        return s + "f";
    }
    if (auto* b = v.boolean()) return *b ? "true" : "false";
    if (auto* l = v.list()) {
        std::string out = "[";
        for (std::size_t i = 0; i < l->size(); ++i) {
            if (i > 0) out += ',';
            out += show((*l)[i]);
        }
        return out + "]";
    }
    return show(*v.map());
}

// Failures share the string form of results under an "error: " prefix, which lets one table mix
// documents that parse with documents that are refused.
std::string parsed(const Bytes& doc) {
    auto r = ParseBlk(doc);
    if (!r.ok()) return "error: " + r.error().text();
    return show(*r);
}

TEST(ParseBlk, EveryParameterType) {
    BlkWriter w;
    // The block is added before the parameters, yet the expected text has it between "no" and "r":
    // the result is ordered by name, not by position in the document. The matrix comes back as
    // four rows of three.
    const auto player = w.addBlock(BlkWriter::root, "player");
    w.text(BlkWriter::root, "level", "avg_stalingrad");
    w.integer(BlkWriter::root, "authorUserId", -5);
    w.real(BlkWriter::root, "r", 0.5f);
    w.real2(BlkWriter::root, "r2", {1.5f, 2});
    w.real3(BlkWriter::root, "r3", {1, 2, 3});
    w.real4(BlkWriter::root, "r4", {1, 2, 3, 4});
    w.int2(BlkWriter::root, "i2", {-1, 2});
    w.int3(BlkWriter::root, "i3", {1, 2, 3});
    w.int4(BlkWriter::root, "i4", {1, -2, 3, 2147483647});
    w.boolean(BlkWriter::root, "yes", true);
    w.boolean(BlkWriter::root, "no", false);
    w.color(BlkWriter::root, "c", {1, 2, 250, 255});
    w.matrix(BlkWriter::root, "m", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
    w.longInteger(BlkWriter::root, "big", -1234567890123ll);
    w.textByName(player, "name", "player");
    EXPECT_EQ(parsed(w.encodeFat()),
              "{authorUserId:-5,big:-1234567890123,c:[1,2,250,255],i2:[-1,2],i3:[1,2,3],"
              "i4:[1,-2,3,2147483647],level:'avg_stalingrad',m:[[1.f,2.f,3.f],[4.f,5.f,6.f],[7.f,8.f,9.f],"
              "[10.f,11.f,12.f]],no:false,player:{name:'player'},r:0.5f,r2:[1.5f,2.f],r3:[1.f,2.f,3.f],"
              "r4:[1.f,2.f,3.f,4.f],yes:true}");
}

// Blocks are added first here, but the values of "kills" come out as 1, 2 and then the block. A
// name used once stays a bare value, as userId does, and turns into a list from its second use on.
TEST(ParseBlk, RepeatedNamesBecomeListsParametersFirst) {
    BlkWriter w;
    const auto p1 = w.addBlock(BlkWriter::root, "player");
    const auto p2 = w.addBlock(BlkWriter::root, "player");
    const auto other = w.addBlock(BlkWriter::root, "kills");
    w.integer(BlkWriter::root, "kills", 1);
    w.integer(BlkWriter::root, "kills", 2);
    w.text(BlkWriter::root, "player", "a text named player");
    w.text(p1, "userId", "100");
    w.integer(p2, "userId", 200);
    w.integer(p2, "kills", 3);
    w.integer(p2, "kills", 4);
    w.boolean(other, "inner", true);
    EXPECT_EQ(parsed(w.encodeFat()),
              "{kills:[1,2,{inner:true}],player:['a text named player',{userId:'100'},{kills:[3,4],userId:200}]}");
}

TEST(ParseBlk, NamesTable) {
    // a, the empty name, b: three names whatever the count says; bytes after the last NUL
    // are ignored.
    for (std::uint64_t count : {3u, 2u, 0u}) {
        FatLayout l;
        l.names = {"a", "", "b"};
        // The bytes split at each NUL into "a", "" and "b"; the final z has no NUL and is dropped.
        // The stored count is overridden to show that it does not decide how many names are read.
        l.rawNames = Bytes{'a', 0, 0, 'b', 0, 'z'};
        l.overrides[cv::testkit::FatCount::namesCount].value = count;
        // A row is name index, type and value word. The third is a text whose word has the top bit
        // set, so its low bits, 2, pick a name from the table, "b", and not an offset into the
        // parameter data.
        l.params = {{0, 2, 1}, {1, 2, 2}, {2, 1, 0x80000000u | 2}};
        l.blocks = {blk(0, 3)};
        EXPECT_EQ(parsed(l.encode()), "{:2,a:1,b:'b'}");
    }
    // A text with the top bit set and low bits 5 reads the sixth name.
    FatLayout l;
    l.names = {"n0", "n1", "n2", "n3", "n4", "sixth"};
    l.params = {{0, 1, 0x80000005u}};
    l.blocks = {blk(0, 1)};
    EXPECT_EQ(parsed(l.encode()), "{n0:'sixth'}");
}

TEST(ParseBlk, LenientWhereTheCollectorIsStrict) {
    BlkWriter w;
    w.integer(BlkWriter::root, "kills", 2);
    FatLayout l = w.layout();
    l.trailing = {0xFF};  // a trailing byte is ignored
    // Type 13 is read as four integers from 16 data bytes. The row reuses name 0, so its value
    // joins the 2 already under "kills" in a list. The root's parameter count has to rise as well,
    // or the new row would belong to no block.
    l.params.push_back({0, 13, 0});
    l.paramData.resize(16, 0);
    l.blocks[0].paramCount = 2;
    EXPECT_EQ(parsed(l.encode()), "{kills:[2,[0,0,0,0]]}");
    // Over-long counts up to 10 bytes.
    FatLayout wide = w.layout();
    wide.overrides[cv::testkit::FatCount::blockCount].minBytes = 10;
    EXPECT_EQ(parsed(wide.encode()), "{kills:2}");
    // Text bytes are not checked for UTF-8.
    BlkWriter t;
    t.text(BlkWriter::root, "x", "\xff\xfe");
    EXPECT_EQ(parsed(t.encodeFat()), "{x:'\xff\xfe'}");
}

TEST(ParseBlk, DocumentKinds) {
    struct Case {
        Bytes doc;
        std::string text;
    };
    // The first byte picks the kind. After a 2 come three length bytes, lowest first, so 0, 1, 0
    // announces 256 bytes; with the 4 header bytes that needs 260 and the document has 4.
    const Case cases[] = {
        {{}, "empty BLK buffer"},
        {{0}, "BBF BLK not supported"},
        {{3, 1, 2}, "SLIM BLK is not yet supported (and won't lol)"},
        {{4}, "SLIM_ZSTD BLK is not supported without an external name map"},
        {{5}, "SLIM_ZSTD_DICT BLK is not supported without an external name map"},
        {{6}, "unknown header 0x06"},
        {{0xAB}, "unknown header 0xab"},
        {{2, 0, 0}, "FAT_ZSTD: truncated header"},
        {{2, 5, 0, 0, 1, 2}, "FAT_ZSTD: compressed payload truncated: need 9, have 6"},
        {{2, 0, 1, 0}, "FAT_ZSTD: compressed payload truncated: need 260, have 4"},
        {{2, 0, 0, 0}, "FAT_ZSTD: decoded payload missing FAT header"},
        {{2, 4, 0, 0, 1, 2, 3, 4}, "FAT_ZSTD: decode: zstd: Unknown frame descriptor"},
    };
    for (const Case& c : cases) EXPECT_EQ(parsed(c.doc), "error: " + c.text);

    // The SLIM kinds stay refused with the same text when a name table is handed in.
    const std::string names[] = {"a", "b"};
    // The indexes rely on the row order above: rows 3 and 4 are the documents starting with 4 and
    // 5. A row inserted before them would shift the selection.
    for (const Case& c : {cases[3], cases[4]}) {
        auto r = cs::wrpl::ParseBlkWithDecoder(c.doc, names, nullptr);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().text(), c.text);
    }
}

// Wraps a plain document in a FAT_ZSTD header: kind byte 2, then the frame length in 24 bits,
// lowest byte first. Frames must stay below 16 MiB, as higher length bits are cut off. Without
// recordSize the frame does not state its decoded size, which puts the parser on a different
// check.
Bytes fatZstd(const Bytes& plain, bool recordSize = true) {
    Bytes z = cv::testkit::zstdCompress(plain, 3, recordSize);
    Bytes doc = {2, static_cast<std::uint8_t>(z.size()), static_cast<std::uint8_t>(z.size() >> 8),
                 static_cast<std::uint8_t>(z.size() >> 16)};
    doc.insert(doc.end(), z.begin(), z.end());
    return doc;
}

TEST(ParseBlk, FatZstd) {
    BlkWriter w;
    const auto p = w.addBlock(BlkWriter::root, "player");
    w.integer(p, "kills", 7);
    Bytes doc = fatZstd(w.encodeFat());
    doc.push_back(0x99);  // bytes after the announced length are not part of it
    EXPECT_EQ(parsed(doc), "{player:{kills:7}}");

    // The decompressed document must itself be FAT.
    Bytes notFat = w.encodeFat();
    notFat[0] = 2;
    EXPECT_EQ(parsed(fatZstd(notFat)), "error: FAT_ZSTD: decoded payload missing FAT header");

    // A frame cut short.
    Bytes cut = fatZstd(w.encodeFat());
    cut.resize(cut.size() - 3);
    // The length field is lowered to match the shortened frame. Otherwise the parser would stop at
    // the length check with "compressed payload truncated" and the decoder would not see the
    // broken frame.
    const std::size_t len = cut.size() - 4;
    cut[1] = static_cast<std::uint8_t>(len);
    cut[2] = static_cast<std::uint8_t>(len >> 8);
    EXPECT_EQ(parsed(cut), "error: FAT_ZSTD: decode: unexpected EOF");

    // A reusable decoder handed in gives the same result.
    auto dec = cs::wrpl::ZstdDecoder::Make();
    ASSERT_TRUE(dec.ok());
    // The second round uses a decoder that has already finished a frame, so state left over from
    // the first parse would show up here.
    for (int i = 0; i < 2; ++i) {
        auto r = cs::wrpl::ParseBlkWithDecoder(fatZstd(w.encodeFat()), {}, &*dec);
        ASSERT_TRUE(r.ok());
        EXPECT_EQ(show(*r), "{player:{kills:7}}");
    }
}

TEST(ParseBlk, FatZstdFrameWithLargeWindow) {
    // A frame without a content size that declares a 128 MiB window, the decoder's default
    // limit, is read; the document is decoded into its own buffer, not through a window.
    BlkWriter w;
    w.integer(BlkWriter::root, "kills", 7);
    const Bytes fat = w.encodeFat();
    const Bytes frame = cv::testkit::zstdCompress(fat, 3, false, 27);
    // Without a content size, byte 4 of a zstd frame is the header descriptor and byte 5 the
    // window descriptor, whose top five bits hold the window log minus 10. A value of 17 thus
    // means 2^27 bytes, or 128 MiB, and proves that the frame really tests the large window.
    ASSERT_EQ(frame[5] >> 3, 27 - 10) << "the frame declares the window";
    Bytes doc = {2, static_cast<std::uint8_t>(frame.size()), static_cast<std::uint8_t>(frame.size() >> 8), 0};
    doc.insert(doc.end(), frame.begin(), frame.end());
    EXPECT_EQ(parsed(doc), "{kills:7}");
}

TEST(ParseBlk, FatZstdDecompressedSizeIsBounded) {
    // A few kilobytes that expand beyond the bound are refused before they are held.
    Bytes huge(cs::wrpl::kMaxFatZstdDecoded + 1, 0);
    huge[0] = 1;
    Bytes doc = fatZstd(huge);
    ASSERT_LT(doc.size(), 4096u);
    EXPECT_EQ(parsed(doc), "error: FAT_ZSTD: decode: zstd: decompressed size exceeds the limit of 16777216 bytes");
    // Without a recorded content size the bound holds while decoding.
    Bytes unsized = fatZstd(huge, false);
    EXPECT_EQ(parsed(unsized), "error: FAT_ZSTD: decode: zstd: decompressed size exceeds the limit of 16777216 bytes");
    // Exactly at the bound passes the size check and is read as a FAT body (of zeros).
    Bytes atBound(cs::wrpl::kMaxFatZstdDecoded, 0);
    atBound[0] = 1;
    // This error comes from the FAT parser, which found a zero block count, and so proves that
    // decoding went through.
    EXPECT_EQ(parsed(fatZstd(atBound, false)), "error: BLK has no blocks");
}

TEST(ParseFatBlk, Failures) {
    BlkWriter base;
    base.integer(BlkWriter::root, "kills", 2);
    base.text(BlkWriter::root, "name", "x");
    struct Case {
        std::string name;
        Bytes body;  // without the kind byte
        std::string text;
    };
    // parseFatBlk takes the document after its kind byte, so the first encoded byte is dropped.
    const auto body = [](const FatLayout& l) {
        Bytes b = l.encode();
        return Bytes(b.begin() + 1, b.end());
    };
    // Takes a fresh layout from the base document for each call, so a change made for one case
    // does not leak into the next.
    const auto with = [&](auto change) {
        FatLayout l = base.layout();
        change(l);
        return body(l);
    };
    using cv::testkit::FatCount;
    // The rows from "names size" to "first child" end the body at one field after another, in the
    // order the parser reads them. A block stores first_child only when it has children, which is
    // why a childless block takes three bytes. In "block name range" the stored 2 means index 1,
    // one beyond a table with a single name.
    const std::vector<Case> cases = {
        {"nothing", {}, "names_count: uleb128: buffer too small"},
        {"count cut", {0x80}, "names_count: uleb128: buffer too small"},
        {"overflow", Bytes(10, 0x80), "names_count: uleb128: overflow"},
        {"names size", {1}, "names_size: uleb128: buffer too small"},
        {"names", {1, 5, 'a', 0}, "names buffer truncated"},
        {"blocks", {1, 2, 'a', 0}, "total blocks: uleb128: buffer too small"},
        {"params count", {1, 2, 'a', 0, 1}, "params_count: uleb128: buffer too small"},
        {"data size", {1, 2, 'a', 0, 1, 0}, "params_data_size: uleb128: buffer too small"},
        {"data", {1, 2, 'a', 0, 1, 0, 3, 0}, "params data truncated"},
        {"info", {1, 2, 'a', 0, 1, 2, 0, 1, 0, 0, 0, 0, 0, 0, 0}, "params info truncated"},
        {"block name", {1, 2, 'a', 0, 1, 0, 0}, "block[0] name_id: uleb128: buffer too small"},
        {"block fields", {1, 2, 'a', 0, 1, 0, 0, 0}, "block[0] field_count: uleb128: buffer too small"},
        {"block children", {1, 2, 'a', 0, 2, 0, 0, 0, 0, 0, 1, 0}, "block[1] child_count: uleb128: buffer too small"},
        {"first child", {1, 2, 'a', 0, 1, 0, 0, 0, 0, 1}, "block[0] first_child: uleb128: buffer too small"},
        {"block name range", {1, 2, 'a', 0, 2, 0, 0, 0, 0, 1, 1, 2, 0, 0}, "block[1]: name index 1 out of range"},
        {"param beyond table", with([](FatLayout& l) { l.blocks[0].paramCount = 3; }), "param[2]: info out of bounds"},
        {"param name", with([](FatLayout& l) { l.params[1].nameIndex = 2; }), "param[1]: name id 2 out of range 2"},
        {"type 0", with([](FatLayout& l) { l.params[0].type = 0; }), "param[0]: unknown type id 0x00"},
        {"type 14", with([](FatLayout& l) { l.params[1].type = 14; }), "param[1]: unknown type id 0x0e"},
        {"name text", with([](FatLayout& l) { l.params[1].word = 0x80000002u; }), "param[1]: string nm offset 2 OOB"},
        {"data text", with([](FatLayout& l) { l.params[1].word = 2; }), "param[1]: string offset 2 OOB"},
        {"unterminated", with([](FatLayout& l) {
             // Two data bytes with no NUL: the text must be refused at the end of the data and not
             // read on into what follows.
             l.paramData = {'x', 'y'};
         }),
         "param[1]: unterminated string"},
        {"group", with([](FatLayout& l) {
             l.params[1] = {0, 5, 0};
             // Type 5 takes three 4-byte values, so 11 bytes are one short of the 12 needed.
             l.paramData.resize(11);
         }),
         "param[1]: offset OOB"},
        {"matrix", with([](FatLayout& l) {
             // A matrix is twelve 4-byte values, 48 bytes. Starting at offset 1 it would end at
             // 49, one byte beyond the data.
             l.params[1] = {0, 11, 1};
             l.paramData.resize(48);
         }),
         "param[1]: offset OOB"},
        {"long", with([](FatLayout& l) {
             // The largest 32-bit offset: adding the 8 bytes of the value in 32-bit arithmetic
             // would wrap to 7 and might pass a careless bounds check.
             l.params[1] = {0, 12, 0xFFFFFFFFu};
         }),
         "param[1]: long offset OOB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = cs::wrpl::parseFatBlk(c.body);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().text(), c.text);
    }
}

TEST(ParseFatBlk, BlockGraphMustBeATree) {
    const auto doc = [](std::vector<cv::testkit::FatBlock> blocks) {
        FatLayout l;
        l.names = {"a", "b"};
        l.blocks = std::move(blocks);
        return l.encode();
    };
    using B = cv::testkit::FatBlock;
    const B leaf = blk(1);
    struct Case {
        std::string name;
        Bytes doc;
        std::string result;
    };
    // The ancestor test must follow the current path and not a set of blocks seen so far, since
    // the shared child, reached through block 1 and again from the root, is accepted. In the huge
    // child count row, 2^63 - 1 children from block 1 end at 2^63, which a signed 64-bit sum
    // cannot hold.
    const std::vector<Case> cases = {
        {"no blocks", doc({}), "error: BLK has no blocks"},
        {"children past the table", doc({blk(0, 0, 2, 1), leaf}),
         "error: block[0]: 2 children from block 1 lie outside the 2 blocks"},
        {"first child past the table", doc({blk(0, 0, 1, 7)}),
         "error: block[0]: 1 children from block 7 lie outside the 1 blocks"},
        {"huge child count", doc({blk(0, 0, ~0ull >> 1, 1), leaf}),
         "error: block[0]: 9223372036854775807 children from block 1 lie outside the 2 blocks"},
        {"root as its own child", doc({blk(0, 0, 1, 0)}), "error: block[0]: child 0 leads back to an ancestor"},
        {"back to an ancestor", doc({blk(0, 0, 1, 1), blk(1, 0, 1, 2), blk(2, 0, 1, 1)}),
         "error: block[2]: child 1 leads back to an ancestor"},
        // Only leading back to an ancestor breaks the graph: a shared block appears under each
        // of its parents.
        {"shared child", doc({blk(0, 0, 2, 1), blk(1, 0, 1, 2), blk(2)}), "{a:{b:{}},b:{}}"},
        // Block 2 names block 1 as its first child: the collector refuses, the probe reads it as
        // long as it stays a tree.
        {"later block before earlier", doc({blk(0, 0, 1, 2), blk(1), blk(2, 0, 1, 1)}), "{b:{a:{}}}"},
        {"unreachable blocks are left out", doc({blk(0, 0, 1, 2), leaf, leaf}), "{a:{}}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parsed(c.doc), c.result);
    }
}

TEST(ParseFatBlk, SharedBlocksCannotExpandWithoutBound) {
    // Each block names the next two as its children: a few dozen blocks would expand into
    // hundreds of millions.
    FatLayout l;
    l.names = {"a"};
    constexpr std::uint64_t kBlocks = 40;
    for (std::uint64_t k = 0; k < kBlocks; ++k) {
        // Block 38 has one child left and block 39 none, so the graph stays inside the table and
        // has no cycle. A subtree counts itself plus the two after it, which for 40 blocks adds up
        // to 267,914,295 blocks when fully expanded.
        const std::uint64_t children = k + 2 < kBlocks ? 2 : (k + 1 < kBlocks ? 1 : 0);
        l.blocks.push_back(blk(k == 0 ? 0 : 1, 0, children, children > 0 ? k + 1 : 0));
    }
    const std::string result = parsed(l.encode());
    EXPECT_NE(result.find("block graph expands beyond 65536 blocks"), std::string::npos) << result;
}

TEST(ParseFatBlk, ExpansionIsBounded) {
    // Documents of a few kilobytes that would each ask for hundreds of megabytes: one long name
    // used by every field, a long text in a block shared by a chain of parents, and a FAT_ZSTD
    // body of millions of empty blocks.
    const auto expands = [](const Bytes& doc) {
        const std::string result = parsed(doc);
        return result.starts_with("error: BLK expands beyond " +
                                  std::to_string(cs::wrpl::blkExpansionLimit(doc.size())) + " bytes in memory");
    };
    // Repeats one name over many fields of the root: 4000 uses of 30,000 bytes come to 120,000,000
    // bytes, while 100 uses come to 3,000,000 and must still parse.
    const auto longName = [](std::size_t nameBytes, std::size_t fields) {
        BlkWriter w;
        const std::string name(nameBytes, 'n');
        for (std::size_t i = 0; i < fields; ++i) w.integer(BlkWriter::root, name, 1);
        return w.encodeFat();
    };
    EXPECT_TRUE(expands(longName(30000, 4000)));
    // The same name used a hundred times is an ordinary document.
    EXPECT_FALSE(parsed(longName(30000, 100)).starts_with("error")) << parsed(longName(30000, 100)).substr(0, 80);

    FatLayout shared;
    shared.names = {"x"};
    const std::string text(20000, 't');
    shared.paramData.assign(text.begin(), text.end());
    shared.paramData.push_back(0);
    shared.params = {{0, 1, 0}};
    constexpr std::uint64_t kBlocks = 26;
    shared.blocks.push_back(blk(0, 0, 2, 1));
    shared.blocks.push_back(blk(1, 1));  // block 1 holds the text; the others lead to it
    for (std::uint64_t k = 2; k < kBlocks; ++k) {
        // Blocks 2 to 23 lead to the next two, and the last two lead to block 1. Fully expanded,
        // the text would appear 46,369 times, about 927 MB. The tree would also have 139,105
        // blocks, more than the 65,536 allowed, so this case needs the byte limit to be reached
        // first.
        shared.blocks.push_back(k + 2 < kBlocks ? blk(1, 0, 2, k + 1) : blk(1, 0, 1, 1));
    }
    EXPECT_TRUE(expands(shared.encode()));

    FatLayout empty;
    empty.names = {"x"};
    // At three bytes a block the table is about 12 MB, under the 16 MiB decoding bound, so the
    // decoder lets it through. Block 0 has no children and the rest are unreachable, which means
    // the limit has to count the block table itself and not just the resulting tree.
    empty.blocks.assign(4000000, blk(1));
    const Bytes packed = fatZstd(empty.encode());
    ASSERT_LT(packed.size(), 4096u);
    EXPECT_TRUE(expands(packed));
}

TEST(ParseFatBlk, NestingDepthIsBounded) {
    // Builds depth blocks in a line, each holding the next as its single child, with the root as
    // the first level.
    const auto chain = [](std::size_t depth) {
        FatLayout l;
        l.names = {"n"};
        for (std::size_t i = 0; i + 1 < depth; ++i) {
            l.blocks.push_back(blk(i ? 1 : 0, 0, 1, i + 1));
        }
        l.blocks.push_back(blk(1));
        return l.encode();
    };
    auto ok = ParseBlk(chain(cs::wrpl::kMaxBlkDepth));
    ASSERT_TRUE(ok.ok()) << ok.error().text();
    const BlkMap* m = &*ok;
    // Starts at 1 for the root, so the final count shows that the root uses up one of the
    // permitted levels.
    std::size_t depth = 1;
    while (auto* n = m->find("n")) {
        m = n->map();
        ++depth;
    }
    EXPECT_EQ(depth, cs::wrpl::kMaxBlkDepth);
    // Block 256 is the first one refused, as blocks 0 to 255 fill the 256 levels. The chain is
    // also longer than the 65,536-block limit, but the depth check has to stop it first, before
    // deep recursion can exhaust the stack.
    EXPECT_EQ(parsed(chain(100000)), "error: block[256]: blocks nested deeper than 256 levels");
}

}  // namespace
