// Every Win32 file call of the write paths whose Windows side differs from the POSIX one (the
// publish by hard link and its flush, the folder flush, the whole-file replacement of the
// settings and the connection, the receipts, the retries while another program holds a file),
// failed in turn through the test build's fault plan: the step reports the failure, nothing whole
// is damaged, no half file reads as a record, a flush that failed is never followed by the link
// or rename that would publish what it flushed, and the next step carries on without repair.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/sha256.h"
#include "collector/desktop/member_credentials.h"
#include "collector/member/delivery.h"
#include "collector/member/member.h"
#include "collector/member/settings.h"
#include "collector/platform/file_faults.h"
#include "collector/platform/platform.h"
#include "collector/platform/record_file.h"
#include "tests/desktop/desktop_fixture.h"
#include "tests/replay/history_battle.h"

namespace cv::desktop::file_faults_test {
namespace {

using platform::fileCall;

constexpr std::uint32_t kIoDevice = 1117;        // ERROR_IO_DEVICE
constexpr std::uint32_t kAccessDenied = 5;       // ERROR_ACCESS_DENIED
constexpr std::uint32_t kDiskFull = 112;         // ERROR_DISK_FULL
constexpr std::uint32_t kSharingViolation = 32;  // ERROR_SHARING_VIOLATION

struct fault {
    fileCall call;
    std::uint32_t error;
    bool shortWrite = false;
};

std::string describe(const fault& f, int n) {
    return std::string(platform::fileCallName(f.call)) +
           (f.shortWrite ? " cut short" : " error " + std::to_string(f.error)) + " at matching call " +
           std::to_string(n);
}

// The faults each write path meets in turn.
std::vector<fault> faults() {
    return {
        {fileCall::open, kIoDevice},     {fileCall::write, kIoDevice},  {fileCall::write, kDiskFull},
        {fileCall::write, 0, true},      {fileCall::flush, kIoDevice},  {fileCall::link, kIoDevice},
        {fileCall::link, kAccessDenied}, {fileCall::rename, kIoDevice}, {fileCall::rename, kAccessDenied},
        {fileCall::remove, kIoDevice},   {fileCall::mkdir, kIoDevice},  {fileCall::close, kIoDevice},
    };
}

// A failure the step must report: every fault but a write cut short (completed), a removal (of a
// temporary name, whose leftover the step may leave) and a rename refused as "access denied"
// (taken for a file another program holds, and tried again).
bool mustFail(const fault& f) {
    return !f.shortWrite && f.call != fileCall::remove && !(f.call == fileCall::rename && f.error == kAccessDenied);
}

// After a flush that failed, nothing moves or links the name it flushed.
std::string publishedUnflushed(const std::vector<platform::seenCall>& seen) {
    std::vector<std::string> failedFlushes;
    for (const platform::seenCall& c : seen) {
        if (c.call == fileCall::flush && c.failed) failedFlushes.push_back(c.path);
        if (c.call != fileCall::link && c.call != fileCall::rename) continue;
        for (const std::string& p : failedFlushes) {
            if (p == c.path) return "published after its flush failed: " + c.path;
        }
    }
    return {};
}

class Win32FileFaults : public test::StateFolder {
protected:
    void TearDown() override {
        platform::clearFilePlan();
        StateFolder::TearDown();
    }

    // One write path: `fresh` lays out the folder it starts from (in a new subfolder each time),
    // `step` runs it and gives whether it reported success, `check` looks at what it left (and
    // carries on), given whether a fault was met and whether the step succeeded. Each fault
    // kind is given to each matching call of a clean run, one at a time.
    struct writePath {
        std::string name;
        std::string pathPart;  // calls on other paths are not counted
        std::function<void(const std::string& dir)> fresh;
        std::function<bool(const std::string& dir)> step;
        std::function<void(const std::string& dir, bool faulted, bool ok)> check;
    };

    void eachFault(const writePath& path) {
        int run = 0;
        for (const fault& f : faults()) {
            const std::string clean = path.name + "-count-" + std::to_string(run++);
            path.fresh(this->path(clean));
            platform::setFilePlan({f.call, 1 << 30, 1, f.error, f.shortWrite, path.pathPart});
            ASSERT_TRUE(path.step(this->path(clean))) << path.name << ": the clean run failed";
            const int calls = platform::fileCallsMatched();
            platform::clearFilePlan();
            for (int n = 1; n <= calls; ++n) {
                SCOPED_TRACE(path.name + ": " + describe(f, n));
                const std::string dir = this->path(path.name + "-" + std::to_string(run++));
                path.fresh(dir);
                platform::setFilePlan({f.call, n, 1, f.error, f.shortWrite, path.pathPart});
                const bool ok = path.step(dir);
                const std::vector<platform::seenCall> seen = platform::fileCallsSeen();
                platform::clearFilePlan();
                bool faulted = false;
                for (const platform::seenCall& c : seen) faulted = faulted || c.failed;
                ASSERT_TRUE(faulted);
                if (mustFail(f)) {
                    EXPECT_FALSE(ok) << "a failed call reported as success";
                }
                EXPECT_EQ(publishedUnflushed(seen), "");
                path.check(dir, true, ok);
                ++tried_;
            }
            summary_ += " " + std::string(platform::fileCallName(f.call)) +
                        (f.shortWrite ? "/short" : "/" + std::to_string(f.error)) + ":" + std::to_string(calls);
        }
        // The calls failed in turn, per kind of fault: the figures of the fault plan.
        std::printf("%s:%s (%d cases)\n", path.name.c_str(), summary_.c_str(), tried_);
    }

    int tried_ = 0;
    std::string summary_;
};

// --- a record published by hard link ------------------------------------------------------------

TEST_F(Win32FileFaults, RecordPublication) {
    const std::string bytes = std::string(3000, 'r') + "\n";
    eachFault(writePath{"record", "", [](const std::string& dir) { ASSERT_TRUE(platform::createDirs(dir).ok()); },
                        [&](const std::string& dir) { return publishRecord(dir, "r.json", bytes).ok(); },
                        [&](const std::string& dir, bool, bool ok) {
                            const std::string target = platform::joinPath(dir, "r.json");
                            Result<std::string> read = readRecordBytes(target);
                            if (ok) {
                                EXPECT_TRUE(read.ok() && *read == bytes) << "reported saved, not there whole";
                            } else if (read.ok()) {
                                EXPECT_EQ(*read, bytes) << "a half record under the record's name";
                            } else {
                                EXPECT_TRUE(read.error().notExist()) << read.error().text();
                            }
                            // The next attempt carries on: saved, or found there already (and whole).
                            Status again = publishRecord(dir, "r.json", bytes);
                            EXPECT_TRUE(again.ok() || again.error().alreadyExists()) << again.error().text();
                            EXPECT_EQ(*readRecordBytes(target), bytes);
                        }});
}

// --- the whole-file replacements: settings and the protected connection ------------------------

TEST_F(Win32FileFaults, SettingsReplacement) {
    const member::Settings before{"C:\\Games\\Replays", "C:\\Games\\WarThunder"};
    const member::Settings after{"D:\\Other\\Replays", "D:\\Other\\WarThunder"};
    eachFault(writePath{"settings", "settings",
                        [&](const std::string& dir) {
                            ASSERT_TRUE(platform::createDirs(dir).ok());
                            ASSERT_TRUE(member::saveSettings(dir, before).ok());
                        },
                        [&](const std::string& dir) { return member::saveSettings(dir, after).ok(); },
                        [&](const std::string& dir, bool, bool ok) {
                            Result<member::Settings> now = member::loadSettings(dir);
                            ASSERT_TRUE(now.ok()) << "settings torn: " << now.error().text();
                            // Saved: the new settings. Not saved: the old ones, or the new ones
                            // whole when only the flush after the rename failed.
                            if (ok) {
                                EXPECT_EQ(*now, after) << "saved, not there";
                            } else {
                                EXPECT_TRUE(*now == before || *now == after);
                            }
                            ASSERT_TRUE(member::saveSettings(dir, after).ok());
                            EXPECT_EQ(*member::loadSettings(dir), after);
                        }});
}

TEST_F(Win32FileFaults, ConnectionReplacement) {
    const memberConnection before{"Pilot", test::memberKey("42", 'a'), ""};
    const memberConnection after{"Pilot2", test::memberKey("43", 'b'), "-TAG-"};
    const auto same = [](const memberConnection& a, const memberConnection& b) {
        return a.Player == b.Player && a.Key == b.Key && a.HUDTag == b.HUDTag;
    };
    eachFault(writePath{"connection", "connection",
                        [&](const std::string& dir) {
                            ASSERT_TRUE(platform::createDirs(dir).ok());
                            ASSERT_TRUE(saveMemberConnection(dir, before, test::fakeProtect).ok());
                        },
                        [&](const std::string& dir) { return saveMemberConnection(dir, after, test::fakeProtect).ok(); },
                        [&](const std::string& dir, bool, bool ok) {
                            Result<memberConnection> now = loadMemberConnection(dir, test::fakeUnprotect);
                            ASSERT_TRUE(now.ok()) << "connection torn: " << now.error().text();
                            if (ok) {
                                EXPECT_TRUE(same(*now, after)) << "saved, not there";
                            } else {
                                EXPECT_TRUE(same(*now, before) || same(*now, after));
                            }
                            ASSERT_TRUE(saveMemberConnection(dir, after, test::fakeProtect).ok());
                            EXPECT_TRUE(same(*loadMemberConnection(dir, test::fakeUnprotect), after));
                        }});
}

// --- the delivery journal's receipt -----------------------------------------------------------

TEST_F(Win32FileFaults, BattleReceipt) {
    const replay::Candidate battle = testfix::historyCandidate("00000000000000a1", 1797500000LL * kNanosPerSecond);
    int posted = 0;
    const member::sendFunction site = [&](std::string_view) {
        ++posted;
        return Attempt{"00000000000000a1", 200, "stored", "accepted_private", ""};
    };
    const auto open = [&](const std::string& dir) {
        return member::openDeliveryFor(dir, "42", "member_private_upload", "Pilot");
    };
    eachFault(writePath{
        "receipt", "delivery-v1",
        [&](const std::string& dir) {
            ASSERT_TRUE(platform::createDirs(dir).ok());
            Result<member::deliveryJournal> journal = open(dir);
            ASSERT_TRUE(journal.ok()) << journal.error().text();
        },
        [&](const std::string& dir) {
            Result<member::deliveryJournal> journal = open(dir);
            if (!journal.ok()) return false;
            Result<member::deliveryEntry> entry = journal->reserve(battle);
            if (!entry.ok()) return false;
            return !journal->deliver(*entry, site, 1797600000LL * kNanosPerSecond).error;
        },
        [&](const std::string& dir, bool, bool ok) {
            Result<member::deliveryJournal> journal = open(dir);
            ASSERT_TRUE(journal.ok()) << journal.error().text();
            // Whatever is there reads whole.
            Result<member::deliveryEntry> entry = journal->load("00000000000000a1");
            if (ok) {
                EXPECT_TRUE(entry.ok());
            }
            if (entry.ok()) {
                Result<std::optional<member::deliveryReceipt>> receipt = journal->receipt(*entry);
                ASSERT_TRUE(receipt.ok()) << "receipt unreadable: " << receipt.error().text();
                if (ok) {
                    EXPECT_TRUE(receipt->has_value()) << "reported delivered without a receipt";
                }
            } else {
                EXPECT_TRUE(entry.error().notExist()) << entry.error().text();
                Result<platform::FileInfo> receipt = platform::examine(journal->receiptPath("00000000000000a1"));
                EXPECT_TRUE(!receipt.ok() && receipt.error().notExist()) << "a receipt without its record";
            }
            // The next start carries on: one more upload at most, then the receipt.
            const int before = posted;
            Result<member::deliveryEntry> again = journal->reserve(battle);
            ASSERT_TRUE(again.ok()) << again.error().text();
            EXPECT_FALSE(journal->deliver(*again, site, 1797700000LL * kNanosPerSecond).error);
            EXPECT_TRUE(journal->receipt(*again)->has_value());
            EXPECT_LE(posted - before, 1);
            if (ok) {
                EXPECT_EQ(posted, before) << "sent again after a receipt";
            }
        }});
}

// --- a companion body's receipt (lineup, flight, expanded HUD and replay credit share it) ------

TEST_F(Win32FileFaults, CompanionReceipt) {
    const std::string body = R"({"session_id":"00000000000000a1","kills":1})";
    int posted = 0;
    const member::sendFunction site = [&](std::string_view) {
        ++posted;
        return Attempt{"00000000000000a1", 200, "stored", "accepted_private", ""};
    };
    const auto delivery = [&](const std::string& dir) {
        return member::flightDelivery{body, "00000000000000a1", sha256Hex(body),
                                      platform::joinPath(dir, "flight-upload-a1.receipt.json")};
    };
    eachFault(writePath{
        "companion receipt", "companion", [&](const std::string& dir) { ASSERT_TRUE(platform::createDirs(dir).ok()); },
        [&](const std::string& dir) { return !member::deliverFlightBound(delivery(dir), site, 4096).error; },
        [&](const std::string& dir, bool, bool ok) {
            member::lineupReceipt receipt;
            Status read = readRecord(delivery(dir).Receipt, receipt, member::decodeLineupReceipt);
            if (ok) {
                EXPECT_TRUE(read.ok()) << "reported accepted without a receipt";
            } else if (!read.ok()) {
                EXPECT_TRUE(read.error().notExist()) << "a half receipt: " << read.error().text();
            }
            if (read.ok()) {
                EXPECT_EQ(receipt.Digest, sha256Hex(body));
            }
            // Carries on: the finders list a body again only while it has no
            // receipt, and then it is sent once more.
            if (!read.ok()) {
                const int before = posted;
                EXPECT_FALSE(member::deliverFlightBound(delivery(dir), site, 4096).error);
                EXPECT_EQ(posted - before, 1);
            }
            EXPECT_TRUE(readRecord(delivery(dir).Receipt, receipt, member::decodeLineupReceipt).ok());
        }});
}

// --- readers: a read that fails never gives part of a file --------------------------------------

TEST_F(Win32FileFaults, AFailedReadIsNeverPartOfARecord) {
    const std::string bytes = std::string(200000, 'x');
    write(path("big.json"), bytes);
    ASSERT_TRUE(member::saveSettings(dir_, member::Settings{"C:\\Replays", "C:\\Game"}).ok());
    ASSERT_TRUE(saveMemberConnection(dir_, memberConnection{"Pilot", test::memberKey(), ""}, test::fakeProtect).ok());
    struct reader {
        std::string name;
        std::function<bool()> read;  // true: read whole
    };
    const std::vector<reader> readers = {
        {"record",
         [&] {
             Result<std::string> r = platform::readFile(path("big.json"), 1 << 20);
             return r.ok() && *r == bytes;
         }},
        {"settings", [&] { return member::loadSettings(dir_).ok(); }},
        {"connection", [&] { return loadMemberConnection(dir_, test::fakeUnprotect).ok(); }},
    };
    for (const reader& r : readers) {
        for (const fault& f : {fault{fileCall::open, kIoDevice}, fault{fileCall::read, kIoDevice}}) {
            platform::setFilePlan({f.call, 1 << 30, 1, f.error, false, ""});
            ASSERT_TRUE(r.read()) << r.name;
            const int calls = platform::fileCallsMatched();
            for (int n = 1; n <= calls; ++n) {
                SCOPED_TRACE(r.name + ": " + describe(f, n));
                platform::setFilePlan({f.call, n, 1, f.error, false, ""});
                // The record reader compares the bytes: a partial read would come back shorter.
                EXPECT_FALSE(r.read());
                platform::clearFilePlan();
                EXPECT_TRUE(r.read()) << "the next read needs no repair";
            }
            std::printf("%s reader: %s/%u:%d\n", r.name.c_str(), std::string(platform::fileCallName(f.call)).c_str(),
                        f.error, calls);
        }
    }
}

// --- the folder flush --------------------------------------------------------------------------

TEST_F(Win32FileFaults, FolderFlushFailureIsReported) {
    ASSERT_TRUE(platform::createDirs(path("f")).ok());
    for (const fault& f : {fault{fileCall::open, kIoDevice}, fault{fileCall::flush, kIoDevice}}) {
        SCOPED_TRACE(describe(f, 1));
        platform::setFilePlan({f.call, 1, 1, f.error, false, ""});
        Status synced = platform::syncDir(path("f"));
        platform::clearFilePlan();
        EXPECT_FALSE(synced.ok());
        EXPECT_TRUE(platform::syncDir(path("f")).ok());
    }
    // A folder made whose name could not be flushed is reported, and is there for the next try.
    platform::setFilePlan({fileCall::flush, 1, 1, kIoDevice, false, ""});
    EXPECT_FALSE(platform::createDir(path("g")).ok());
    platform::clearFilePlan();
    EXPECT_TRUE(platform::createDirs(path("g")).ok());
    EXPECT_TRUE(platform::validDir(path("g")));
}

// --- files held by another program ---------------------------------------------------------------

TEST_F(Win32FileFaults, HeldFilesAreRetriedForAWhileThenReported) {
    struct heldCase {
        fileCall call;
        std::uint32_t error;
        int times;      // consecutive refusals
        bool succeeds;  // within the retries
    };
    const std::vector<heldCase> cases = {
        {fileCall::rename, kSharingViolation, 1, true},   {fileCall::rename, kSharingViolation, 9, true},
        {fileCall::rename, kAccessDenied, 9, true},       {fileCall::rename, kSharingViolation, 10, false},
        {fileCall::rename, kIoDevice, 1, false},          {fileCall::remove, kSharingViolation, 9, true},
        {fileCall::remove, kSharingViolation, 10, false},
    };
    int i = 0;
    for (const heldCase& c : cases) {
        SCOPED_TRACE(std::string(platform::fileCallName(c.call)) + " refused " + std::to_string(c.times) +
                     " times with " + std::to_string(c.error));
        const std::string from = path("from-" + std::to_string(i));
        const std::string to = path("to-" + std::to_string(i++));
        write(from, "new");
        write(to, "old");
        platform::setFilePlan({c.call, 1, c.times, c.error, false, ""});
        const Status done = c.call == fileCall::rename ? platform::renameOver(from, to) : platform::removeFile(to);
        const int tries = platform::fileCallsMatched();
        platform::clearFilePlan();
        EXPECT_EQ(done.ok(), c.succeeds) << (done.ok() ? "" : done.error().text());
        EXPECT_EQ(tries, c.succeeds ? c.times + 1 : std::min(c.times, c.error == kIoDevice ? 1 : 10));
        if (c.call == fileCall::rename) {
            // Either the new file under the name and none beside it, or both as they were.
            EXPECT_EQ(*platform::readFile(to, 16), c.succeeds ? "new" : "old");
            EXPECT_EQ(platform::examine(from).ok(), !c.succeeds);
        } else {
            EXPECT_EQ(platform::examine(to).ok(), !c.succeeds);
        }
    }
}

}  // namespace
}  // namespace cv::desktop::file_faults_test
