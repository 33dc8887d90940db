// Disk states a power cut could leave behind a recorded run: the recorder's log read back as
// operations on files and folder entries, and, for a crash after any prefix of them, every write
// not yet flushed kept, dropped or torn.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"

namespace cv::crashstate {

// One change of a folder entry: `target` is the node the name now refers to, or -1 for none.
struct entryChange {
    int dir = 0;
    std::string name;
    int target = -1;
    std::string path;  // the name as a path relative to the root
};

struct operation {
    enum class kind { write, truncate, sync, entries, mark, fault };
    kind what = kind::mark;
    int node = -1;                     // write, truncate, sync; fault: the file or folder, when known
    std::int64_t offset = 0;           // write: where; truncate: the new length
    std::string bytes;                 // write
    std::vector<entryChange> changes;  // entries: applied together (a rename is one operation)
    std::string text;                  // mark: what the driver reported, e.g. "saved state/settings.json";
                                       // fault: the planned failure, e.g. "fsync 3 EIO"
    std::string line;                  // the log line it came from, for reports
    std::size_t lineNumber = 0;        // counted from 1
};

// The run: nodes (files and folders; node 0 is the root folder) and the operations in order.
struct recording {
    std::vector<bool> isDir;
    std::vector<operation> ops;
    std::size_t begin = 0;  // operations before this one happened before the run under test: durable
};

// Reads the recorder's log (and the driver's "mark" lines).
Result<recording> readRecording(const std::string& log);

// Whether each recorded operation is kept in a crash state, and where the torn writes end.
struct crashChoice {
    std::size_t prefix = 0;                    // operations [0, prefix) had been made when power failed
    std::vector<bool> keep;                    // per operation below prefix: kept unless durable
    std::map<std::size_t, std::int64_t> torn;  // write operation -> bytes of it that reached the disk
};

// The files and folders a crash choice leaves: path relative to the root -> content; folders
// end with '/'.
using diskState = std::map<std::string, std::string>;

struct explorer {
    const recording& rec;
    explicit explorer(const recording& r);

    // The operation is durable after the first `prefix` operations (flushed by one of them).
    bool durable(std::size_t op, std::size_t prefix) const;
    // Write operations not yet durable at `prefix` that are the last ones of their file.
    std::vector<std::size_t> lastPending(std::size_t prefix) const;
    diskState apply(const crashChoice& choice) const;
    // The state the whole prefix leaves when nothing is lost (a killed process).
    diskState complete(std::size_t prefix) const;
    // Every node's content at the end of the run.
    std::vector<std::string> finalContents() const;

    // The crash choices explored at a prefix: nothing pending kept, everything kept, everything
    // kept with each file's last pending write torn at its first 512-byte boundary, and `randoms`
    // seeded random subsets with random tears.
    std::vector<crashChoice> choicesAt(std::size_t prefix, int randoms, std::uint64_t seed) const;

private:
    std::vector<std::size_t> coveredAt_;  // index of the first flush that makes the operation durable
};

// Replaces `root` by the state: folders owner-only, files with their content.
Status materialize(const std::string& root, const diskState& state);
// A short digest of a state, to check each distinct state once.
std::string stateDigest(const diskState& state);
// A choice written as one text line and read back, for regression cases.
std::string choiceText(const crashChoice& choice);
Result<crashChoice> choiceOf(const std::string& text, std::size_t operations);

}  // namespace cv::crashstate
