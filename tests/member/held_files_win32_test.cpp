// Files that other programs hold open on a member's PC: the game still writing a replay with a
// sharing mode that denies reading, and an antivirus or backup tool holding a state file open
// (sharing reading only) while the collector publishes, renames or removes it. A file held so
// is "not yet readable" or is tried again, never an error that stops tracking and never a
// half-written record.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/clock.h"
#include "base/utf8.h"
#include "collector/member/settings.h"
#include "collector/member/track_scanner.h"
#include "collector/member/tracking.h"
#include "collector/platform/platform.h"
#include "collector/platform/record_file.h"
#include "tests/replay/battle_fixture.h"

namespace cv::member::held_files_win32_test {
namespace {

using testfix::Battle;
using testfix::instant;
using testfix::ScratchDir;

const Nanos kStart = instant("2026-03-01T12:00:00Z");
const Nanos kCutoff = instant("2026-03-01T10:00:00Z");

std::wstring wide(const std::string& path) {
    const std::u16string w = utf8ToUtf16(path);
    return std::wstring(w.begin(), w.end());
}

// Another program's handle on a file, with its own access and sharing; closed when destroyed.
struct heldFile {
    HANDLE h = INVALID_HANDLE_VALUE;
    heldFile(const std::string& path, DWORD access, DWORD share, DWORD disposition = OPEN_EXISTING)
        : h(CreateFileW(wide(path).c_str(), access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr)) {}
    ~heldFile() { release(); }
    void release() {
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
        h = INVALID_HANDLE_VALUE;
    }
    bool held() const { return h != INVALID_HANDLE_VALUE; }
    heldFile(const heldFile&) = delete;
    heldFile& operator=(const heldFile&) = delete;
};

Battle battle() {
    Battle b;
    b.startTime = static_cast<std::uint32_t>(instant("2026-03-01T11:30:00Z") / kNanosPerSecond);
    return b;
}

TEST(HeldFiles, AReplayTheGameHoldsWithoutSharingReadIsNotYetReadableUntilItLetsGo) {
    ScratchDir state, replays;
    SimulatedClock clock{kStart};
    Result<trackLedger> ledger =
        openTrackingBuild(state.path, Settings{replays.path, state.path}, kStart, "Pilot", "2.63.0.13", kCutoff);
    ASSERT_TRUE(ledger.ok()) << ledger.error().text();
    trackScanner scanner;

    const std::string path = replays / "battle.wrpl";
    ASSERT_TRUE(battle().replay().writeTo(path, instant("2026-03-01T11:59:00Z")).ok());
    for (const DWORD share : {DWORD{0}, DWORD{FILE_SHARE_WRITE}, DWORD{FILE_SHARE_WRITE | FILE_SHARE_DELETE}}) {
        SCOPED_TRACE(share);
        heldFile game(path, GENERIC_READ | GENERIC_WRITE, share);
        ASSERT_TRUE(game.held()) << GetLastError();
        // Far longer than the settle interval: every tick says the same, none fails.
        for (int i = 0; i < 5; ++i) {
            Result<std::vector<std::string>> lines = scanner.tick(*ledger, replays.path, clock.now(), kReplaySettle);
            ASSERT_TRUE(lines.ok()) << lines.error().text();
            EXPECT_EQ(*lines, std::vector<std::string>{"Replay not yet readable."});
            clock.advance(seconds(5));
        }
    }
    // Let go: the replay settles and is tracked once, whole.
    std::vector<std::string> all;
    for (int i = 0; i < 5; ++i) {
        Result<std::vector<std::string>> lines = scanner.tick(*ledger, replays.path, clock.now(), kReplaySettle);
        ASSERT_TRUE(lines.ok()) << lines.error().text();
        all.insert(all.end(), lines->begin(), lines->end());
        clock.advance(seconds(5));
    }
    EXPECT_EQ(
        std::count(all.begin(), all.end(), "0123456789abcdef snapshot saved locally: 3 kills / 1 losses; not final"), 1);
    Result<std::vector<trackRow>> rows = ledger->readback();
    ASSERT_TRUE(rows.ok()) << rows.error().text();
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_EQ((*rows)[0].Candidate.Payload.Kills, 3);
}

// A scanner that opens every new file in the folder for reading and keeps it open, sharing
// reading only, for `hold`: what an on-access antivirus or a backup tool does.
struct scanningTool {
    std::string dir;
    std::chrono::milliseconds hold;
    std::atomic<bool> stop{false};
    std::atomic<int> held{0};
    std::thread worker;
    scanningTool(std::string d, std::chrono::milliseconds h) : dir(std::move(d)), hold(h) {
        worker = std::thread([this] {
            while (!stop) {
                Result<std::vector<std::string>> names = platform::listDir(dir);
                if (names.ok()) {
                    for (const std::string& name : *names) {
                        heldFile f(platform::joinPath(dir, name), GENERIC_READ, FILE_SHARE_READ);
                        if (!f.held()) continue;
                        ++held;
                        std::this_thread::sleep_for(hold);
                    }
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
    }
    ~scanningTool() {
        stop = true;
        worker.join();
    }
};

TEST(HeldFiles, RecordsPublishWholeAndSettingsSaveWhileAToolScansTheFolder) {
    ScratchDir state;
    scanningTool tool(state.path, std::chrono::milliseconds(120));
    for (int i = 0; i < 6; ++i) {
        const std::string name = "record-" + std::to_string(i) + ".json";
        const std::string bytes = "{\"n\":" + std::to_string(i) + "}";
        Status published = publishRecord(state.path, name, bytes);
        ASSERT_TRUE(published.ok()) << published.error().text();
        Result<std::string> back = readRecordBytes(platform::joinPath(state.path, name));
        ASSERT_TRUE(back.ok()) << back.error().text();
        EXPECT_EQ(*back, bytes);

        Settings s{"C:\\Games\\War Thunder\\Replays", "C:\\Games\\War Thunder " + std::to_string(i)};
        Status saved = saveSettings(state.path, s);
        ASSERT_TRUE(saved.ok()) << saved.error().text();
        Result<Settings> loaded = loadSettings(state.path);
        ASSERT_TRUE(loaded.ok()) << loaded.error().text();
        EXPECT_EQ(loaded->GameDir, s.GameDir);
    }
    EXPECT_GT(tool.held.load(), 0) << "the tool held files while they were written";
}

TEST(HeldFiles, ASettingsFileHeldLongerThanASaveWaitsStaysWholeAndTheNextSaveSucceeds) {
    ScratchDir state;
    ASSERT_TRUE(saveSettings(state.path, Settings{"C:\\R", "C:\\G"}).ok());
    const std::string file = platform::joinPath(state.path, "settings.json");
    {
        // Held for a fifth of a second: the save waits it out.
        auto backup = std::make_unique<heldFile>(file, GENERIC_READ, FILE_SHARE_READ);
        ASSERT_TRUE(backup->held());
        std::thread letGo([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            backup->release();
        });
        Status saved = saveSettings(state.path, Settings{"C:\\R1", "C:\\G1"});
        letGo.join();
        EXPECT_TRUE(saved.ok()) << saved.error().text();
        EXPECT_EQ(loadSettings(state.path)->ReplayDir, saved.ok() ? "C:\\R1" : "C:\\R");
    }
    {
        heldFile backup(file, GENERIC_READ, FILE_SHARE_READ);
        ASSERT_TRUE(backup.held());
        Status saved = saveSettings(state.path, Settings{"C:\\R2", "C:\\G2"});
        EXPECT_FALSE(saved.ok()) << "a rename over a file held without sharing deletion cannot succeed";
        // Whole and unchanged, and no temporary file left behind.
        Result<Settings> loaded = loadSettings(state.path);
        ASSERT_TRUE(loaded.ok()) << loaded.error().text();
        EXPECT_EQ(loaded->ReplayDir, "C:\\R1");
    }
    Result<std::vector<std::string>> names = platform::listDir(state.path);
    ASSERT_TRUE(names.ok());
    EXPECT_EQ(*names, std::vector<std::string>{"settings.json"});
    ASSERT_TRUE(saveSettings(state.path, Settings{"C:\\R3", "C:\\G3"}).ok());
    EXPECT_EQ(loadSettings(state.path)->ReplayDir, "C:\\R3");
}

TEST(HeldFiles, ARemovalWaitsOutAShortHoldAndAFailedOneLeavesTheFileWhole) {
    ScratchDir dir;
    const std::string file = dir / "flight-ticks-20260301-120000.000000000.jsonl.seal";
    ASSERT_TRUE(publishRecord(dir.path, platform::baseName(file), "{\"name\":\"x\"}").ok());
    {
        // Held for a fifth of a second: the removal is tried again and succeeds.
        auto backup = std::make_unique<heldFile>(file, GENERIC_READ, FILE_SHARE_READ);
        ASSERT_TRUE(backup->held());
        std::thread letGo([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            backup->release();
        });
        Status removed = platform::removeFile(file);
        letGo.join();
        EXPECT_TRUE(removed.ok()) << removed.error().text();
        EXPECT_TRUE(platform::examine(file).error().notExist());
    }
    ASSERT_TRUE(publishRecord(dir.path, platform::baseName(file), "{\"name\":\"x\"}").ok());
    {
        heldFile backup(file, GENERIC_READ, FILE_SHARE_READ);
        ASSERT_TRUE(backup.held());
        EXPECT_FALSE(platform::removeFile(file).ok());
        Result<std::string> still = readRecordBytes(file);
        ASSERT_TRUE(still.ok()) << still.error().text();
        EXPECT_EQ(*still, "{\"name\":\"x\"}");
    }
    EXPECT_TRUE(platform::removeFile(file).ok()) << "the next try, once the tool let go";
}

TEST(HeldFiles, ARecordHeldSharingReadOnlyStillReads) {
    ScratchDir dir;
    ASSERT_TRUE(publishRecord(dir.path, "r.json", "{\"a\":1}").ok());
    heldFile backup(dir / "r.json", GENERIC_READ, FILE_SHARE_READ);
    ASSERT_TRUE(backup.held());
    Result<std::string> bytes = readRecordBytes(dir / "r.json");
    ASSERT_TRUE(bytes.ok()) << bytes.error().text();
    EXPECT_EQ(*bytes, "{\"a\":1}");
    // A second record published beside it while it is held.
    ASSERT_TRUE(publishRecord(dir.path, "s.json", "{\"b\":2}").ok());
    EXPECT_EQ(*readRecordBytes(dir / "s.json"), "{\"b\":2}");
}

}  // namespace
}  // namespace cv::member::held_files_win32_test
