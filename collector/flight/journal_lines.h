// The framing of the flight journals, apart from what their lines hold: one line per tick, each
// ended by a newline and flushed before the next, within a bound per line and one per journal;
// read back line by line, where a journal that ends inside a line was cut off while written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "base/result.h"
#include "collector/platform/platform.h"

namespace cv::flight {

// The error of a line that would pass the line bound or the journal's byte bound.
inline constexpr ErrorTag errJournalFull{"flight journal byte limit reached"};

// Appends lines to one journal file.
struct journalLineWriter {
    platform::File file;
    std::size_t lineLimit = 0;   // one line with its newline
    std::int64_t byteLimit = 0;  // the whole journal
    std::int64_t written = 0;    // bytes appended so far

    // True when `line` with its newline stays within the line bound.
    bool lineFits(std::string_view line) const;
    // True when `line` with its newline stays within the line bound and the journal's byte bound.
    bool fits(std::string_view line) const;
    // Writes `line` and a newline in one write and flushes them to stable storage before
    // returning, so a crash leaves at most a torn last line. A line that does not fit is not
    // written: errJournalFull.
    Status append(std::string line);
};

// Reads a journal's lines in order, each without its newline, as views into the bytes.
struct journalLineReader {
    static constexpr std::size_t kUnbounded = std::numeric_limits<std::size_t>::max();

    std::string_view content;
    std::size_t lineLimit = kUnbounded;  // one line with its newline
    std::size_t lineCap = kUnbounded;    // lines a journal may hold
    std::size_t at = 0;
    std::size_t count = 0;

    enum class step {
        line,     // the next line
        end,      // no line left (the torn rest of a journal is never a line)
        tooLong,  // the next line passes the line bound
        tooMany,  // the next line is one more than the journal may hold
    };

    // True when the bytes end inside a line: the journal was cut off while its last line was written.
    bool torn() const;
    step next(std::string_view& line);
};

}  // namespace cv::flight
