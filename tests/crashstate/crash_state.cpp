/*
 * Turns a recorder's log into numbered operations and computes which disk contents a power cut
 * after any prefix of them could leave. readRecording replaces paths and inode numbers by node
 * numbers, which stay the same through renames and links. The explorer notes for each operation
 * the flush that makes it durable; choicesAt proposes which unflushed operations survive, and
 * apply replays a choice into a map of paths and bytes. materialize writes such a map to a real
 * folder, stateDigest identifies it, and choiceText and choiceOf carry a choice through text. File
 * bytes and folder entries are flushed separately, so a file can survive without its name.
 */
#include "tests/crashstate/crash_state.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "base/sha256.h"
#include "collector/platform/platform.h"

namespace cv::crashstate {

namespace {

// Torn writes are cut at multiples of this offset in the file, not in the write.
constexpr std::int64_t kSector = 512;

// The words of a line, with the recorder's %XX escapes of paths undone.
std::vector<std::string> words(const std::string& line) {
    // The line is split before escapes are undone, so an escaped space stays inside its path.
    std::vector<std::string> out;
    std::istringstream in(line);
    std::string w;
    // Takes digits and capital letters only; unhex below takes small letters.
    auto digit = [](char c) { return c <= '9' ? c - '0' : c - 'A' + 10; };
    while (in >> w) {
        std::string plain;
        for (std::size_t i = 0; i < w.size(); ++i) {
            if (w[i] == '%' && i + 2 < w.size()) {
                plain += static_cast<char>(digit(w[i + 1]) * 16 + digit(w[i + 2]));
                i += 2;
            } else {
                plain += w[i];
            }
        }
        out.push_back(std::move(plain));
    }
    return out;
}

// Two digits make one byte, so "4a0a" gives the two bytes 0x4a and 0x0a.
std::string unhex(const std::string& hex) {
    std::string out(hex.size() / 2, '\0');
    auto digit = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
    for (std::size_t i = 0; i < out.size(); ++i) {
        out[i] = static_cast<char>(digit(hex[2 * i]) * 16 + digit(hex[2 * i + 1]));
    }
    return out;
}

// The run as it happened, to turn paths and inode numbers into nodes.
struct namespaceOfRun {
    recording& rec;
    // Keyed by folder node and name; the value is the node the name leads to. Two names may share
    // a node, as after a link.
    std::map<std::pair<int, std::string>, int> entries;
    // Writes and file flushes are logged by inode number, so this finds their node even after the
    // file was renamed or unlinked.
    std::map<std::string, int> byInode;

    // A path without a slash lies in the root, node 0. The folder is -1 when the parent is
    // unknown, which callers must test before using it.
    std::pair<int, std::string> split(const std::string& path) {
        const std::size_t slash = path.rfind('/');
        if (slash == std::string::npos) return {0, path};
        return {resolve(path.substr(0, slash)), path.substr(slash + 1)};
    }
    // Walks one name at a time from the root: "state/a.json" looks up "state" in node 0, then
    // "a.json" in the node found. Gives -1 as soon as a name is missing.
    int resolve(const std::string& path) {
        if (path == "." || path.empty()) return 0;
        int at = 0;
        std::size_t start = 0;
        while (at >= 0 && start <= path.size()) {
            std::size_t end = path.find('/', start);
            if (end == std::string::npos) end = path.size();
            auto it = entries.find({at, path.substr(start, end - start)});
            at = it == entries.end() ? -1 : it->second;
            start = end + 1;
        }
        return at;
    }
    // Node numbers are indexes into isDir and are not reused, so an unlinked file keeps its own
    // bytes.
    int newNode(bool dir) {
        rec.isDir.push_back(dir);
        return static_cast<int>(rec.isDir.size()) - 1;
    }
    // Applies the changes to the names as they stand now, so later log lines resolve against them,
    // and returns them as one operation, to be kept or lost whole. The order matters: a rename
    // removes the old name before setting the new one.
    operation change(std::vector<entryChange> changes, const std::string& line) {
        for (const entryChange& c : changes) {
            if (c.target < 0) {
                entries.erase({c.dir, c.name});
            } else {
                entries[{c.dir, c.name}] = c.target;
            }
        }
        operation op;
        op.what = operation::kind::entries;
        op.changes = std::move(changes);
        op.line = line;
        return op;
    }
};

}  // namespace

Result<recording> readRecording(const std::string& log) {
    recording rec;
    // Node 0 is the recorded root itself, which no log line creates.
    rec.isDir.push_back(true);
    namespaceOfRun run{rec, {}, {}};
    std::istringstream in(log);
    std::string line;
    std::size_t number = 0;
    while (std::getline(in, line)) {
        ++number;
        if (line.empty()) continue;
        const std::vector<std::string> w = words(line);
        const std::string& verb = w[0];
        const std::string shown = line.size() > 120 ? line.substr(0, 117) + "..." : line;
        operation op;
        op.line = shown;
        auto bad = [&] { return Error("unreadable recording line: " + shown); };
        if (verb == "mark") {
            op.what = operation::kind::mark;
            op.text = line.substr(5);
            // The index is taken before the mark is added. Operations with a smaller index are
            // setup and count as durable without a flush.
            if (op.text == "begin") rec.begin = rec.ops.size();
        } else if (verb == "call") {
            continue;  // a count of calls, for the fault plan's driver
        } else if (verb == "fault") {
            // "fault KIND N ERROR ino INO" or "... path PATH": a call the recorder failed.
            if (w.size() == 2 && w[1] == "refused") return Error("the recorder refused its fault plan");
            if (w.size() != 6) return bad();
            op.what = operation::kind::fault;
            op.text = w[1] + " " + w[2] + " " + w[3];
            if (w[4] == "ino") {
                auto it = run.byInode.find(w[5]);
                // An unknown file leaves the node unset. The failed call is noted but changes
                // nothing on the disk.
                if (it != run.byInode.end()) op.node = it->second;
            } else {
                // May be -1, since the failed call may have been the one to create the path.
                op.node = run.resolve(w[5]);
            }
        } else if (verb == "create" || verb == "mkdir") {
            if (w.size() < 2) return bad();
            const int node = run.newNode(verb == "mkdir");
            if (verb == "create") {
                if (w.size() != 3) return bad();
                // The file system may give a freed inode number to a new file. Overwriting the
                // entry sends later writes to the new node instead of the deleted one. Folders
                // need no entry, because their flushes are logged by path.
                run.byInode[w[2]] = node;
            }
            auto [dir, name] = run.split(w[1]);
            if (dir < 0) return bad();
            op = run.change({{dir, name, node, w[1]}}, shown);
        } else if (verb == "open") {
            if (w.size() != 3) return bad();
            const int node = run.resolve(w[1]);
            // Opening changes nothing on the disk; it only ties the inode number to a node already
            // known by its path.
            if (node >= 0) run.byInode[w[2]] = node;
            continue;
        } else if (verb == "write" || verb == "truncate" || verb == "fsync") {
            if (w.size() < 2) return bad();
            auto it = run.byInode.find(w[1]);
            if (it == run.byInode.end()) continue;  // a file from before the recording
            op.node = it->second;
            if (verb == "write") {
                if (w.size() != 4) return bad();
                op.what = operation::kind::write;
                op.offset = std::stoll(w[2]);
                op.bytes = unhex(w[3]);
            } else if (verb == "truncate") {
                if (w.size() != 3) return bad();
                op.what = operation::kind::truncate;
                op.offset = std::stoll(w[2]);
            } else {
                op.what = operation::kind::sync;
            }
        } else if (verb == "fsyncdir") {
            if (w.size() != 2) return bad();
            // Flushing a folder covers changes to its names, not the bytes of the files in it.
            op.what = operation::kind::sync;
            op.node = run.resolve(w[1]);
            if (op.node < 0) return bad();
        } else if (verb == "unlink" || verb == "rmdir") {
            if (w.size() != 2) return bad();
            auto [dir, name] = run.split(w[1]);
            if (dir < 0) return bad();
            // Only the name goes. The node and its bytes stay, since another name may lead to it,
            // or the removal may itself be lost in the power cut.
            op = run.change({{dir, name, -1, w[1]}}, shown);
        } else if (verb == "link" || verb == "rename") {
            if (w.size() != 3) return bad();
            // Resolved before change() runs, because a rename removes this name.
            const int node = run.resolve(w[1]);
            auto [fromDir, fromName] = run.split(w[1]);
            auto [toDir, toName] = run.split(w[2]);
            if (node < 0 || toDir < 0) return bad();
            std::vector<entryChange> changes;
            // Both halves share one operation, so no crash state shows a rename half done. A link
            // has only the second half and leaves two names on one node.
            if (verb == "rename") changes.push_back({fromDir, fromName, -1, w[1]});
            changes.push_back({toDir, toName, node, w[2]});
            op = run.change(std::move(changes), shown);
        } else {
            return bad();
        }
        // Counted from 1 over all log lines, skipped ones included, so it differs from the
        // operation's index.
        op.lineNumber = number;
        rec.ops.push_back(std::move(op));
    }
    return rec;
}

// The starting value, one past the number of operations, means never flushed: no prefix is large
// enough to reach it.
explorer::explorer(const recording& r) : rec(r), coveredAt_(r.ops.size(), r.ops.size() + 1) {
    // For each node, the flushes of it in order; an operation is covered by the first one after it.
    std::map<int, std::vector<std::size_t>> flushes;
    for (std::size_t i = 0; i < rec.ops.size(); ++i) {
        if (rec.ops[i].what == operation::kind::sync) flushes[rec.ops[i].node].push_back(i);
    }
    auto firstAfter = [&](int node, std::size_t i) -> std::size_t {
        auto it = flushes.find(node);
        if (it == flushes.end()) return rec.ops.size() + 1;
        for (std::size_t f : it->second) {
            if (f > i) return f;
        }
        return rec.ops.size() + 1;
    };
    for (std::size_t i = 0; i < rec.ops.size(); ++i) {
        const operation& op = rec.ops[i];
        switch (op.what) {
            case operation::kind::write:
            case operation::kind::truncate: coveredAt_[i] = firstAfter(op.node, i); break;
            case operation::kind::entries: {
                std::size_t at = 0;
                // A rename across folders is durable only when both are flushed. If it is
                // operation 5 and the folders are flushed at 7 and 9, it is covered at 9 and thus
                // durable from prefix 10 on.
                for (const entryChange& c : op.changes) at = std::max(at, firstAfter(c.dir, i));
                coveredAt_[i] = at;
                break;
            }
            default: coveredAt_[i] = i;  // nothing to lose
        }
    }
}

// The flush must lie inside the prefix: with a write at 1 and its flush at 2, prefix 2 can still
// lose the write and prefix 3 cannot.
bool explorer::durable(std::size_t op, std::size_t prefix) const { return op < rec.begin || coveredAt_[op] < prefix; }

// The last unflushed write of each node, the ones choicesAt may tear. They come out in node order,
// not in the order they were made.
std::vector<std::size_t> explorer::lastPending(std::size_t prefix) const {
    std::map<int, std::size_t> last;
    for (std::size_t i = 0; i < prefix; ++i) {
        if (rec.ops[i].what == operation::kind::write && !durable(i, prefix)) last[rec.ops[i].node] = i;
    }
    std::vector<std::size_t> out;
    for (const auto& [node, op] : last) out.push_back(op);
    return out;
}

// The bytes of each node at the end of the recording, by node number, with every write and
// truncation applied. Folders have an empty string.
std::vector<std::string> explorer::finalContents() const {
    std::vector<std::string> data(rec.isDir.size());
    for (const operation& op : rec.ops) {
        if (op.what == operation::kind::write) {
            std::string& content = data[static_cast<std::size_t>(op.node)];
            const std::size_t end = static_cast<std::size_t>(op.offset) + op.bytes.size();
            // A write past the end leaves zeros in the gap: two bytes at offset 8 of a three-byte
            // file make it ten bytes long, with zeros from 3 to 7.
            if (content.size() < end) content.resize(end, '\0');
            content.replace(static_cast<std::size_t>(op.offset), op.bytes.size(), op.bytes);
        } else if (op.what == operation::kind::truncate) {
            data[static_cast<std::size_t>(op.node)].resize(static_cast<std::size_t>(op.offset), '\0');
        }
    }
    return data;
}

diskState explorer::apply(const crashChoice& choice) const {
    std::vector<std::string> data(rec.isDir.size());
    std::map<std::pair<int, std::string>, int> entries;
    for (std::size_t i = 0; i < choice.prefix; ++i) {
        // A durable operation is applied whatever keep says; keep decides only for the pending
        // ones. It needs an element for each operation of the prefix.
        if (!durable(i, choice.prefix) && !choice.keep[i]) continue;
        const operation& op = rec.ops[i];
        switch (op.what) {
            case operation::kind::write: {
                std::string_view bytes = op.bytes;
                // A torn write keeps only its first bytes. What lay beyond the cut stays as it
                // was, and the file does not grow for the lost part.
                if (auto t = choice.torn.find(i); t != choice.torn.end())
                    bytes = bytes.substr(0, static_cast<std::size_t>(t->second));
                std::string& content = data[static_cast<std::size_t>(op.node)];
                const std::size_t end = static_cast<std::size_t>(op.offset) + bytes.size();
                if (content.size() < end) content.resize(end, '\0');
                content.replace(static_cast<std::size_t>(op.offset), bytes.size(), bytes);
                break;
            }
            case operation::kind::truncate:
                data[static_cast<std::size_t>(op.node)].resize(static_cast<std::size_t>(op.offset), '\0');
                break;
            case operation::kind::entries:
                for (const entryChange& c : op.changes) {
                    if (c.target < 0) {
                        // The name may be absent because the operation that made it was dropped;
                        // erasing it then does nothing.
                        entries.erase({c.dir, c.name});
                    } else {
                        entries[{c.dir, c.name}] = c.target;
                    }
                }
                break;
            default: break;
        }
    }
    // Only what the surviving names lead to gets into the state. Bytes whose name was lost, or
    // whose folder was, drop out here even if they were flushed.
    diskState state;
    // Folders reachable from the root, depth first; a folder is entered once.
    std::vector<bool> seen(rec.isDir.size(), false);
    std::vector<std::pair<int, std::string>> todo{{0, ""}};
    seen[0] = true;
    while (!todo.empty()) {
        auto [dir, path] = todo.back();
        todo.pop_back();
        // The empty name sorts before all others, so this starts at the folder's first entry and
        // stops where the next folder's entries begin.
        for (auto it = entries.lower_bound({dir, ""}); it != entries.end() && it->first.first == dir; ++it) {
            const std::string child = path.empty() ? it->first.second : path + "/" + it->first.second;
            const auto node = static_cast<std::size_t>(it->second);
            if (rec.isDir[node]) {
                if (seen[node]) continue;
                seen[node] = true;
                // The trailing slash marks a folder, so that empty folders appear too; materialize
                // and stateDigest rely on it.
                state[child + "/"] = "";
                todo.push_back({it->second, child});
            } else {
                state[child] = data[node];
            }
        }
    }
    return state;
}

// The state with nothing lost: all operations before the prefix are kept and none is torn.
diskState explorer::complete(std::size_t prefix) const {
    crashChoice all{prefix, std::vector<bool>(prefix, true), {}};
    return apply(all);
}

// Starts with the two extremes, all pending operations lost and all kept, then adds one with the
// last writes torn if any can be, then the random mixes. Different choices may give the same
// state.
std::vector<crashChoice> explorer::choicesAt(std::size_t prefix, int randoms, std::uint64_t seed) const {
    std::vector<crashChoice> out;
    out.push_back({prefix, std::vector<bool>(prefix, false), {}});
    out.push_back({prefix, std::vector<bool>(prefix, true), {}});
    const std::vector<std::size_t> last = lastPending(prefix);
    // The 512-byte boundaries strictly inside a write, as lengths of the part that is kept.
    auto cuts = [&](std::size_t op) {
        std::vector<std::int64_t> lengths;
        const operation& w = rec.ops[op];
        const std::int64_t end = w.offset + static_cast<std::int64_t>(w.bytes.size());
        // A write of 1100 bytes at offset 500 ends at 1600 and crosses 512, 1024 and 1536, so the
        // lengths are 12, 524 and 1036. A boundary at either end is left out, as it would keep
        // nothing or everything.
        for (std::int64_t b = (w.offset / kSector + 1) * kSector; b < end; b += kSector)
            lengths.push_back(b - w.offset);
        return lengths;
    };
    crashChoice torn{prefix, std::vector<bool>(prefix, true), {}};
    for (std::size_t op : last) {
        const std::vector<std::int64_t> c = cuts(op);
        // Every last write that crosses a boundary is cut at its first one, the shortest part a
        // tear can keep.
        if (!c.empty()) torn.torn[op] = c.front();
    }
    if (!torn.torn.empty()) out.push_back(torn);
    // The prefix goes into the seed, so the choices at one prefix can be repeated without going
    // through the others.
    std::mt19937_64 random(seed * 1000003u + prefix);
    for (int r = 0; r < randoms; ++r) {
        crashChoice c{prefix, std::vector<bool>(prefix, false), {}};
        for (std::size_t i = 0; i < prefix; ++i) c.keep[i] = (random() & 1) != 0;
        for (std::size_t op : last) {
            const std::vector<std::int64_t> lengths = cuts(op);
            // A lost write cannot be torn as well. Of the kept ones that cross a boundary, about
            // one in three is.
            if (c.keep[op] && !lengths.empty() && random() % 3 == 0) {
                // Page boundaries as often as any other sector boundary.
                std::vector<std::int64_t> pages;
                for (std::int64_t l : lengths) {
                    // The page boundary is one of the file, so the write's own offset counts: at
                    // offset 100, a length of 3996 ends on it.
                    if ((rec.ops[op].offset + l) % 4096 == 0) pages.push_back(l);
                }
                // An 8192-byte write at offset 0 has 15 cuts, of which only 4096 is a page
                // boundary. Half the draws therefore choose from the page cuts alone.
                const std::vector<std::int64_t>& from = (!pages.empty() && (random() & 1)) ? pages : lengths;
                c.torn[op] = from[random() % from.size()];
            }
        }
        out.push_back(std::move(c));
    }
    return out;
}

Status materialize(const std::string& root, const diskState& state) {
    // Whatever an earlier state or its check left under the root goes first, so pass only a folder
    // that may be deleted.
    CV_TRY(platform::removeTree(root));
    CV_TRY(platform::createDir(root));
    for (const auto& [path, content] : state) {
        const std::string full = platform::joinPath(root, path);
        if (!path.empty() && path.back() == '/') {
            // A folder must be made before what it holds; in sorted order "a/" comes before "a/b".
            CV_TRY(platform::createDir(full));
            continue;
        }
        Result<platform::File> file = platform::createExclusive(full);
        if (!file.ok()) return file.error();
        CV_TRY(file->writeAll(content));
        CV_TRY(file->close());
    }
    return okStatus();
}

std::string stateDigest(const diskState& state) {
    Sha256 hash;
    for (const auto& [path, content] : state) {
        // The zero bytes and the size mark where path and content end, so bytes cannot move from
        // one to the other and give the same digest.
        const std::string head = path + '\0' + std::to_string(content.size()) + '\0';
        hash.update(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(head.data()), head.size()));
        hash.update(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(content.data()), content.size()));
    }
    return hash.hexDigest();
}

// Three operations with the middle one lost and the last cut to 512 bytes read "prefix 3 keep 101
// torn 2:512". choiceOf reads this form back.
std::string choiceText(const crashChoice& choice) {
    std::string out = "prefix " + std::to_string(choice.prefix) + " keep ";
    for (bool k : choice.keep) out += k ? '1' : '0';
    // The dash holds the place of an empty list, so that "torn" is still the fifth word.
    if (choice.keep.empty()) out += '-';
    out += " torn";
    for (const auto& [op, length] : choice.torn) out += " " + std::to_string(op) + ":" + std::to_string(length);
    return out;
}

Result<crashChoice> choiceOf(const std::string& text, std::size_t operations) {
    const std::vector<std::string> w = words(text);
    const Error bad("unreadable crash choice: " + text);
    if (w.size() < 5 || w[0] != "prefix" || w[2] != "keep" || w[4] != "torn") return bad;
    crashChoice c;
    c.prefix = std::stoul(w[1]);
    // A prefix beyond the recording would make apply read operations that do not exist.
    if (c.prefix > operations) return bad;
    if (w[3] != "-") {
        if (w[3].size() != c.prefix) return bad;
        for (char k : w[3]) c.keep.push_back(k == '1');
    }
    // Catches a dash given with a prefix other than 0, which would leave keep too short for apply.
    if (c.keep.size() != c.prefix) return bad;
    // Each remaining word is an operation's index and the length kept of its write; none at all is
    // valid too.
    for (std::size_t i = 5; i < w.size(); ++i) {
        const std::size_t colon = w[i].find(':');
        if (colon == std::string::npos) return bad;
        c.torn[std::stoul(w[i].substr(0, colon))] = std::stoll(w[i].substr(colon + 1));
    }
    return c;
}

}  // namespace cv::crashstate
