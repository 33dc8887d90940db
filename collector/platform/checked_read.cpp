// The one checked read of a trusted file, and its digest. Built on examine, openRead and the open
// file's own examination, so both sides of the layer check the same things: on Windows the
// identity is the volume serial number and file index of GetFileInformationByHandle.
#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "base/sha256.h"
#include "collector/platform/platform.h"

namespace cv::platform {

namespace {

constexpr std::size_t kDigestPiece = 65536;

checkedRead readFailure(readFault fault, Error error) {
    checkedRead r;
    r.fault = fault;
    r.error = std::move(error);
    return r;
}

// The checks before any byte is read: the examination, the bounds, and the open file.
struct openedFile {
    checkedRead fault;  // ok() when the file may be read
    FileInfo examined;
    File file;
};

openedFile openWithin(const std::string& path, const readBounds& bounds) {
    openedFile o;
    Result<FileInfo> info = examine(path);
    if (!info.ok()) {
        o.fault = readFailure(readFault::examine, info.error());
        return o;
    }
    o.examined = *info;
    if (info->type != FileType::regular) {
        o.fault = readFailure(readFault::notRegular, Error("read " + path + ": not a regular file"));
    } else if (info->size > bounds.limit) {
        o.fault = readFailure(readFault::tooLarge, Error("file too large"));
    } else if (bounds.refuseEmpty && info->size == 0) {
        o.fault = readFailure(readFault::empty, Error("empty file"));
    } else {
        checkedFile file = openExamined(path, *info, bounds.unchanged);
        if (file.ok()) {
            o.file = std::move(file.file);
        } else {
            o.fault = readFailure(file.fault, std::move(file.error));
        }
    }
    return o;
}

// After the last byte: with `unchanged` the open file must still be the one examined, and the
// handle is closed so that its error is not lost.
checkedRead finishRead(openedFile& o, const readBounds& bounds, std::string bytes) {
    if (bounds.unchanged) {
        Result<FileInfo> after = o.file.examine();
        if (!after.ok() || !same(o.examined, *after)) return readFailure(readFault::changed, Error("file changed"));
    }
    Status closed = o.file.close();
    if (!closed.ok()) return readFailure(readFault::read, closed.error());
    checkedRead r;
    r.bytes = std::move(bytes);
    return r;
}

}  // namespace

bool systemFault(readFault fault) {
    return fault == readFault::examine || fault == readFault::open || fault == readFault::examineOpen ||
           fault == readFault::read;
}

checkedFile openExamined(const std::string& path, const FileInfo& examined, bool unchanged) {
    checkedFile out;
    Result<File> file = openRead(path);
    if (!file.ok()) {
        out.fault = readFault::open;
        out.error = file.error();
        return out;
    }
    // The name could have been replaced by a link or another file since it was examined.
    Result<FileInfo> info = file->examine();
    if (!info.ok()) {
        out.fault = readFault::examineOpen;
        out.error = info.error();
        return out;
    }
    const bool sameFile = unchanged ? same(examined, *info)
                                    : info->type == FileType::regular && info->identity == examined.identity;
    if (!sameFile) {
        out.fault = readFault::changed;
        out.error = Error("file changed");
        return out;
    }
    out.file = std::move(*file);
    return out;
}

checkedRead readChecked(const std::string& path, const readBounds& bounds) {
    openedFile o = openWithin(path, bounds);
    if (!o.fault.ok()) return std::move(o.fault);
    // Room for the size seen and one byte more, grown while the file turns out longer (it may have
    // grown since), up to one byte past the bound: most of these files are a few hundred bytes,
    // and reserving the bound for each read would hold it in memory per file.
    const std::size_t most = static_cast<std::size_t>(bounds.limit) + 1;
    std::string bytes;
    std::size_t done = 0;
    std::size_t room = std::min(static_cast<std::size_t>(o.examined.size) + 1, most);
    for (;;) {
        bytes.resize(room);
        Result<std::size_t> n =
            o.file.readAt(static_cast<std::int64_t>(done),
                          std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(bytes.data()) + done, room - done));
        if (!n.ok()) return readFailure(readFault::read, n.error());
        done += *n;
        if (done < room || room == most) break;
        room = std::min(room * 2, most);
    }
    if (done == most) return readFailure(readFault::resized, Error("file too large"));
    bytes.resize(done);
    return finishRead(o, bounds, std::move(bytes));
}

checkedRead eachPieceChecked(const std::string& path, const readBounds& bounds,
                             const std::function<void(std::string_view piece)>& visit) {
    openedFile o = openWithin(path, bounds);
    if (!o.fault.ok()) return std::move(o.fault);
    // Never more than limit + 1 bytes, however the file grows meanwhile.
    std::array<char, kDigestPiece> piece;
    std::int64_t done = 0;
    while (done <= bounds.limit) {
        const std::size_t want = static_cast<std::size_t>(
            std::min<std::int64_t>(static_cast<std::int64_t>(piece.size()), bounds.limit + 1 - done));
        Result<std::size_t> n =
            o.file.readAt(done, std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(piece.data()), want));
        if (!n.ok()) return readFailure(readFault::read, n.error());
        if (*n == 0) break;
        visit(std::string_view(piece.data(), *n));
        done += static_cast<std::int64_t>(*n);
    }
    // The pieces are the file examined: a file that grew or shrank meanwhile gives none.
    if (done != o.examined.size || done > bounds.limit) return readFailure(readFault::resized, Error("file changed"));
    return finishRead(o, bounds, std::string());
}

checkedRead digestChecked(const std::string& path, const readBounds& bounds) {
    Sha256 hash;
    checkedRead r = eachPieceChecked(path, bounds, [&](std::string_view piece) { hash.update(piece); });
    if (r.ok()) r.bytes = hash.hexDigest();
    return r;
}

Result<std::string> readFile(const std::string& path, std::size_t maxBytes) {
    checkedRead r = readChecked(path, readBounds{.limit = static_cast<std::int64_t>(maxBytes)});
    if (!r.ok()) return r.error;
    return std::move(r.bytes);
}

}  // namespace cv::platform
