// The open tick journals on Windows, as a backup program meets them: while the capture loop
// writes both journals, another program opens each for reading (sharing reading and writing
// with the writer, as backup and scanning tools do), reads the lines flushed so far and keeps the
// file open; the loop goes on writing and finishes every tick.
#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "collector/flight/flight_v2.h"
#include "testkit/wide_text_win32.h"
#include "tests/flight/rolling_fixture.h"

namespace cv::rolltest::journal_share_test {
namespace {

// An open handle of another program on `path`: read access, sharing reading and writing.
struct otherReader {
    HANDLE handle = INVALID_HANDLE_VALUE;
    std::string bytes;
    ~otherReader() {
        if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    }
};

bool openAsBackup(const std::string& path, otherReader& reader) {
    reader.handle = CreateFileW(testkit::wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (reader.handle == INVALID_HANDLE_VALUE) return false;
    char buffer[65536];
    DWORD got = 0;
    while (ReadFile(reader.handle, buffer, sizeof buffer, &got, nullptr) && got > 0) reader.bytes.append(buffer, got);
    return true;
}

std::string onlyFile(const std::string& dir) {
    Result<std::vector<std::string>> names = platform::listDir(dir);
    if (!names.ok() || names->size() != 1) return {};
    return platform::joinPath(dir, names->front());
}

TEST(JournalShare, ABackupProgramReadsTheOpenJournals) {
    testfix::ScratchDir scratch;
    const std::string dir = scratch / "v1";
    const std::string v2dir = scratch / "v2";
    SimulatedClock clock{kStart};
    StopSignal stop;
    otherReader v1, v2;
    bool opened = false;
    int calls = 0;
    const flight::flightCapture capture = [&](const flight::captureContext&, Nanos at) {
        // The fourth tick: three lines of each journal are written and flushed by now.
        if (++calls == 4) {
            opened = openAsBackup(onlyFile(dir), v1) && openAsBackup(onlyFile(v2dir), v2);
            EXPECT_TRUE(opened) << "the open journal refused a reader: error " << GetLastError();
        }
        return observed(at, 5);
    };
    const flight::flightRecording got = flight::recordFlightTicksWithV2Until(
        clock, stop, dir, v2dir, kStart + seconds(86400), always(), capture, milliseconds(1500), 6, nullptr);
    ASSERT_TRUE(opened);
    EXPECT_TRUE(got.status.ok()) << got.status.error().text();
    EXPECT_EQ(lines(v1.bytes).size(), 3u);
    EXPECT_EQ(lines(v2.bytes).size(), 3u);
    // The writer went on beside the open reader: every tick, the reader's lines first.
    const std::string whole = readAll(onlyFile(dir));
    EXPECT_EQ(lines(whole).size(), 6u);
    EXPECT_EQ(whole.substr(0, v1.bytes.size()), v1.bytes);
    EXPECT_EQ(lines(readAll(onlyFile(v2dir))).size(), 6u);
}

}  // namespace
}  // namespace cv::rolltest::journal_share_test
