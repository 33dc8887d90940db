// The framing of the flight journals: the line writer's two bounds to the byte, and the line
// reader's verdicts on a torn last line, a line over the bound and one line too many.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "collector/flight/journal_lines.h"
#include "collector/platform/platform.h"

namespace cv::flight {
namespace {

class JournalLines : public ::testing::Test {
protected:
    void SetUp() override {
        Result<std::string> made = platform::makeTempDir(platform::tempRoot(), "cv-journal-lines-");
        ASSERT_TRUE(made.ok()) << made.error().text();
        dir_ = *made;
    }
    void TearDown() override {
        if (!dir_.empty()) {
            EXPECT_TRUE(platform::removeTree(dir_).ok());
        }
    }

    journalLineWriter writer(std::size_t lineLimit, std::int64_t byteLimit) {
        Result<platform::File> file = platform::createExclusive(path());
        EXPECT_TRUE(file.ok()) << file.error().text();
        return journalLineWriter{file.ok() ? std::move(*file) : platform::File(), lineLimit, byteLimit};
    }
    std::string path() const { return platform::joinPath(dir_, "journal.jsonl"); }
    std::string content() const {
        Result<std::string> bytes = platform::readFile(path(), 1 << 20);
        EXPECT_TRUE(bytes.ok()) << bytes.error().text();
        return bytes.ok() ? *bytes : std::string();
    }

    std::string dir_;
};

TEST_F(JournalLines, WriterKeepsBothBoundsToTheByte) {
    struct appendCase {
        std::size_t line;  // bytes of the line without its newline
        bool written;
    };
    // Line bound 10 (newline included), journal bound 25: 9 + 1 fits the line bound, 10 + 1 does
    // not; after 10 + 10 bytes a line of 4 reaches the journal bound exactly, one of 5 passes it.
    struct writerCase {
        const char* name;
        std::vector<appendCase> appends;
    } cases[] = {
        {"line bound", {{9, true}, {10, false}, {0, true}}},
        {"journal bound reached", {{9, true}, {9, true}, {4, true}, {0, false}}},
        {"journal bound passed", {{9, true}, {9, true}, {5, false}, {4, true}}},
    };
    for (const writerCase& c : cases) {
        SCOPED_TRACE(c.name);
        journalLineWriter w = writer(10, 25);
        std::string expected;
        for (std::size_t i = 0; i < c.appends.size(); ++i) {
            const std::string line(c.appends[i].line, static_cast<char>('a' + i));
            EXPECT_EQ(w.fits(line), c.appends[i].written) << i;
            const Status s = w.append(line);
            EXPECT_EQ(s.ok(), c.appends[i].written) << i;
            if (c.appends[i].written) {
                expected += line + "\n";
            } else {
                EXPECT_TRUE(s.error().is(errJournalFull));
                EXPECT_EQ(s.error().text(), "flight journal byte limit reached");
            }
            EXPECT_EQ(w.written, static_cast<std::int64_t>(expected.size()));
        }
        ASSERT_TRUE(w.file.close().ok());
        // Each line is on the file whole when append returns; a refused one left nothing.
        EXPECT_EQ(content(), expected);
        ASSERT_TRUE(platform::removeFile(path()).ok());
    }
}

TEST_F(JournalLines, ReaderVerdicts) {
    using step = journalLineReader::step;
    struct readCase {
        const char* name;
        std::string_view content;
        bool torn;
        std::vector<std::string_view> lines;  // the lines handed out before `last`
        step last;
    } cases[] = {
        {"empty", "", false, {}, step::end},
        {"whole", "a\nbb\n\n", false, {"a", "bb", ""}, step::end},
        {"torn last line", "a\nbb", true, {"a"}, step::end},
        {"line at the bound", "123456789\n", false, {"123456789"}, step::end},
        {"line over the bound", "a\n1234567890\nb\n", false, {"a"}, step::tooLong},
        {"lines at the cap", "a\nb\nc\n", false, {"a", "b", "c"}, step::end},
        {"one line too many", "a\nb\nc\nd\n", false, {"a", "b", "c"}, step::tooMany},
    };
    for (const readCase& c : cases) {
        SCOPED_TRACE(c.name);
        journalLineReader reader{c.content, 10, 3};
        EXPECT_EQ(reader.torn(), c.torn);
        std::vector<std::string_view> lines;
        std::string_view line;
        step s;
        while ((s = reader.next(line)) == step::line) lines.push_back(line);
        EXPECT_EQ(lines, c.lines);
        EXPECT_EQ(s, c.last);
    }
}

TEST_F(JournalLines, WrittenJournalReadsBack) {
    journalLineWriter w = writer(64, 1024);
    const std::vector<std::string> written{"{\"tick\":1}", "{\"tick\":2}", ""};
    for (const std::string& line : written) ASSERT_TRUE(w.append(line).ok());
    ASSERT_TRUE(w.file.close().ok());
    const std::string bytes = content();
    journalLineReader reader{bytes, 64, 3};
    EXPECT_FALSE(reader.torn());
    std::string_view line;
    for (const std::string& expected : written) {
        ASSERT_EQ(reader.next(line), journalLineReader::step::line);
        EXPECT_EQ(line, expected);
    }
    EXPECT_EQ(reader.next(line), journalLineReader::step::end);
}

}  // namespace
}  // namespace cv::flight
