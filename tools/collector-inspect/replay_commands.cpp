// header, fat and scan: the replay readers.
#include <charconv>
#include <cstdint>
#include <limits>
#include <string_view>
#include <variant>

#include "base/json_writer.h"
#include "base/rfc3339.h"
#include "collector/platform/platform.h"
#include "collector/replay/fat.h"
#include "collector/replay/header.h"
#include "collector/replay/replay.h"
#include "tools/collector-inspect/command.h"

namespace cv::inspect {
namespace {

// Up to `limit` bytes of a file from `offset`: fewer only at the end of the file.
Result<std::vector<std::uint8_t>> readPrefix(const std::string& path, std::int64_t offset, std::size_t limit) {
    Result<platform::File> file = platform::openRead(path);
    if (!file) return file.error();
    // An offset at or past the end gives no bytes; reading there could fail instead, since some
    // file systems refuse offsets beyond their largest file.
    Result<platform::FileInfo> info = file->examine();
    if (!info) return info.error();
    // The size is consulted for regular files only; for other types the read loop finds the end by
    // itself.
    if (info->type == platform::FileType::regular && offset >= info->size) return std::vector<std::uint8_t>{};
    std::vector<std::uint8_t> bytes(limit);
    std::size_t have = 0;
    // One read may return fewer bytes than asked for, so the loop continues where the last one
    // stopped. With a limit of 100 and a first read of 60, the next asks for 40 bytes at offset +
    // 60. A read of 0 bytes marks the end of the file; without that break a short file would loop
    // forever.
    while (have < limit) {
        Result<std::size_t> n =
            file->readAt(offset + static_cast<std::int64_t>(have), std::span<std::uint8_t>(bytes).subspan(have));
        if (!n) return n.error();
        if (*n == 0) break;
        have += *n;
    }
    // Cuts off the zero-filled tail that was never read, so the parsers see the true length.
    bytes.resize(have);
    return bytes;
}

// Accepts a whole decimal number from 0 up to the 64-bit maximum. "16" gives 16, while "-1", "16k"
// and empty text give nothing, which fatCommand reports as a usage fault.
std::optional<std::int64_t> parseOffset(std::string_view text) {
    std::int64_t v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size() || v < 0) return std::nullopt;
    return v;
}

int headerCommand(std::span<const std::string> args) {
    auto a = splitArguments(args, {});
    if (!a || a->positional.size() != 1) return kExitUsage;
    // A file shorter than the header is no error at this point: parse receives the fewer bytes and
    // decides.
    Result<std::vector<std::uint8_t>> bytes = readPrefix(a->positional[0], 0, replay::kHeaderBytes);
    if (!bytes) return printError(bytes.error().text());
    Result<replay::Header> header = replay::parse(*bytes);
    if (!header) return printError(header.error().text());
    printLine(replay::headerJson(*header));
    return kExitOk;
}

// Writes the blocks as one flat array in the order given. Children appear as the numbers stored in
// the block, not as nested objects, so no recursion is needed however deep the tree is.
void writeBlocks(JsonWriter& w, const std::vector<replay::block>& blocks) {
    w.beginObject().key("blocks").beginArray();
    for (const replay::block& b : blocks) {
        w.beginObject().member("name", b.name).key("params").beginArray();
        for (const replay::pair& p : b.params) {
            w.beginObject().member("name", p.name).key("value");
            // get_if gives null when the variant holds another type, so the tests run in turn: a
            // string becomes a JSON string, a 32-bit integer a number, and whatever else the
            // variant holds becomes null. The "value" key is already written, so each branch has
            // to write exactly one value.
            if (const auto* text = std::get_if<std::string>(&p.value)) {
                w.string(*text);
            } else if (const auto* number = std::get_if<std::int32_t>(&p.value)) {
                w.integer(*number);
            } else {
                w.null();
            }
            w.endObject();
        }
        w.endArray().key("children").beginArray();
        for (std::size_t c : b.children) w.unsignedInteger(c);
        w.endArray().endObject();
    }
    w.endArray().endObject();
}

int fatCommand(std::span<const std::string> args) {
    static constexpr std::string_view known[] = {"offset"};
    auto a = splitArguments(args, known);
    if (!a || a->positional.size() != 1) return kExitUsage;
    // Without the option, reading starts at the beginning of the file.
    std::int64_t offset = 0;
    if (auto text = a->option("offset")) {
        auto v = parseOffset(*text);
        if (!v) return kExitUsage;
        offset = *v;
    }
    // One byte past the reader's limit is enough for it to refuse an oversized document.
    Result<std::vector<std::uint8_t>> bytes = readPrefix(a->positional[0], offset, replay::kMaxFatBytes + 1);
    if (!bytes) return printError(bytes.error().text());
    Result<std::vector<replay::block>> blocks = replay::parseFAT(*bytes);
    if (!blocks) return printError(blocks.error().text());
    JsonWriter w;
    writeBlocks(w, *blocks);
    printLine(w.text());
    return kExitOk;
}

int scanCommand(std::span<const std::string> args) {
    static constexpr std::string_view known[] = {"cutoff", "now"};
    auto a = splitArguments(args, known);
    if (!a || a->positional.size() != 1) return kExitUsage;
    std::optional<FreshnessWindow> window = windowOptions(*a);
    if (!window) return kExitUsage;

    replay::DetailedScan scan = replay::scanDetailed(a->positional[0], window->cutoff, window->now);
    // This does not use printError, because the diagnostic has to go out in the same object as the
    // error. No records are printed in this case.
    if (scan.error) {
        JsonWriter w;
        w.beginObject().member("error", scan.error->text()).member("diagnostic", scan.diagnostic).endObject();
        printLine(w.text());
        return kExitError;
    }
    // One line is printed for each record, then a closing line with the diagnostic alone. That
    // last line comes even when no record was found, so a reader can tell an empty result from a
    // run that was cut short.
    for (const replay::Evidence& e : scan.records) {
        JsonWriter w;
        w.beginObject()
            .member("file", e.File)
            .member("size", e.Size)
            .member("modified", e.Modified)
            .key("header")
            .raw(replay::headerJson(e.Header))
            .member("results_sha256", e.ResultsSHA)
            .endObject();
        printLine(w.text());
    }
    JsonWriter w;
    w.beginObject().member("diagnostic", scan.diagnostic).endObject();
    printLine(w.text());
    return kExitOk;
}

}  // namespace

std::vector<Command> replayCommands() {
    return {
        {"header", "FILE", headerCommand},
        {"fat", "FILE [--offset N]", fatCommand},
        {"scan", "DIR --cutoff RFC3339 --now RFC3339", scanCommand},
    };
}

}  // namespace cv::inspect
