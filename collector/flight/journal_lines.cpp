/*
 * Frames journal text: the writer counts bytes only after a successful flush, and the reader steps
 * through newline-ended lines by moving `at`.
 */
#include "collector/flight/journal_lines.h"

#include <utility>

namespace cv::flight {

bool journalLineWriter::lineFits(std::string_view line) const { return line.size() + 1 <= lineLimit; }

bool journalLineWriter::fits(std::string_view line) const {
    return lineFits(line) && written + static_cast<std::int64_t>(line.size()) + 1 <= byteLimit;
}

Status journalLineWriter::append(std::string line) {
    if (!fits(line)) return Error(errJournalFull);
    line.push_back('\n');
    CV_TRY(file.writeAll(line));
    CV_TRY(file.sync());
    written += static_cast<std::int64_t>(line.size());
    return okStatus();
}

bool journalLineReader::torn() const { return !content.empty() && content.back() != '\n'; }

journalLineReader::step journalLineReader::next(std::string_view& line) {
    const std::size_t end = content.find('\n', at);
    if (end == std::string_view::npos) return step::end;
    line = content.substr(at, end - at);
    at = end + 1;
    // The limit includes the newline, so a limit of 10 admits 9 bytes of text. `at` has already
    // moved past the line.
    if (line.size() >= lineLimit) return step::tooLong;
    // With a cap of 2, the third line gives tooMany.
    if (++count > lineCap) return step::tooMany;
    return step::line;
}

}  // namespace cv::flight
