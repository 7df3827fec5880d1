#include "diag/transfer_journal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "common/reason_codes.h"
#include "config/test_helpers.h"
#include "diag/file_digest.h"
#include "support/temp_dir.h"

namespace kestrel {
namespace {

using test::ScopedEnv;

// The lines of a journal file, without their line ends.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        out.push_back(text.substr(start, end - start));
    }
    EXPECT_EQ(start, text.size()) << "the last line has no line end";
    return out;
}

// A line's fields after its time stamp.
std::string AfterTime(const std::string& line) {
    const auto tab = line.find('\t');
    return tab == std::string::npos ? line : line.substr(tab + 1);
}

struct TransferJournalTest : ::testing::Test {
    test::TempDir dir;
    ScopedEnv tz{"TZ", "CET-1"};
    int64_t nowMs = 5000;
    std::time_t wall = 1797636701;  // 2026-12-18 23:31:41 UTC
    std::string path = dir.file("state/kestrel/transfers.log");
    TransferJournal journal{path, [this] { return wall; }, [this] { return nowMs; }};
    std::vector<JournalEntry> entries;
    std::vector<std::string> warnings;

    TransferJournalTest() {
        tzset();
        journal.onEntry = [this](const JournalEntry& e) { entries.push_back(e); };
        journal.onWarning = [this](const std::string& l1, const std::string& l2) {
            warnings.push_back(l1 + " " + l2);
        };
    }
    ~TransferJournalTest() override { tzset(); }
    std::vector<std::string> journalLines() const { return Lines(test::ReadFile(path)); }
};

TEST_F(TransferJournalTest, OneLinePerResult) {
    // Received and kept: the bytes and the hash of the file as stored (line ends added on the PC).
    const std::string stored = dir.file("Sales.odb");
    test::WriteFile(stored, "Smith\tJohn\r\n");
    journal.fileOpened("FTRAN", true, "SALES", stored);
    journal.bytesMoved(true, 12);
    journal.bytesMoved(false, 99);  // the other way: not the file's
    nowMs += 1250;
    journal.fileCompleted();
    // Sent and read to the end: the end-of-file DISCON does not make it a failure.
    journal.fileOpened("FILE", false, "DATA.BIN", dir.file("Data.bin"));
    journal.bytesMoved(false, 100);
    journal.requestFailed(kReasonEndOfFile);
    journal.fileCompleted();
    // Broken off: the link went.
    journal.fileOpened("FTRAN", true, "NOTES", dir.file("Notes.ob3"));
    journal.bytesMoved(true, 40);
    nowMs += 500;
    journal.fileEnded();
    // Refused at the open; failed on the way with the disk full.
    journal.fileRefused("FTRAN", false, "MISSING", dir.file("Missing.odb"), kReasonNotFound);
    journal.fileOpened("PLAN", true, "SHEET", dir.file("Sheet.wks"));
    journal.bytesMoved(true, 7);
    journal.requestFailed(kReasonDiskFull);
    journal.fileEnded();
    // Boot code: its normal end is a DISCON with reason 0.
    journal.fileOpened("BOOT", false, "DEMO", dir.file("Demo.bin"));
    journal.bytesMoved(false, 450);
    journal.requestFailed(kReasonOk);
    journal.fileCompleted();

    const std::vector<std::string> lines = journalLines();
    ASSERT_EQ(lines.size(), 6u);
    const std::string sha = Sha256Hex("Smith\tJohn\r\n");
    const std::vector<std::string> expected = {
        "received\tFTRAN\tSALES\t" + stored + "\t12\t1.250\tok\t" + sha,
        "sent\tFILE\tDATA.BIN\t" + dir.file("Data.bin") + "\t100\t0.000\tok\t-",
        "received\tFTRAN\tNOTES\t" + dir.file("Notes.ob3") + "\t40\t0.500\tbroken off\t-",
        "sent\tFTRAN\tMISSING\t" + dir.file("Missing.odb") + "\t0\t0.000\t189 file not found\t-",
        "received\tPLAN\tSHEET\t" + dir.file("Sheet.wks") + "\t7\t0.000\t186 disk full\t-",
        "sent\tBOOT\tDEMO\t" + dir.file("Demo.bin") + "\t450\t0.000\tok\t-",
    };
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].substr(0, 26), "2026-12-19T00:31:41+01:00\t") << lines[i];
        EXPECT_EQ(AfterTime(lines[i]), expected[i]);
    }
    ASSERT_EQ(entries.size(), 6u);
    EXPECT_EQ(entries[0].sha256, sha);
    EXPECT_EQ(entries[3].outcome, JournalEntry::Outcome::Failed);
    EXPECT_TRUE(warnings.empty());
    EXPECT_FALSE(journal.fileOpen());
}

// The stored file, not what came across: a CSV conversion or a line end changes the bytes.
TEST_F(TransferJournalTest, AReceivedFileIsHashedAsStored) {
    const std::string stored = dir.file("Block.ob2");
    std::string content = "ORG";
    for (int i = 0; i < 70000; ++i) content += static_cast<char>(i * 7);
    test::WriteFile(stored, content);
    journal.fileOpened("FTRAN", true, "BLOCK", stored);
    journal.bytesMoved(true, 300);
    journal.fileCompleted();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].bytes, 70003);
    EXPECT_EQ(entries[0].sha256, Sha256Hex(content));
    EXPECT_EQ(entries[0].sha256.size(), 64u);
}

TEST(Sha256Hex, KnownDigests) {
    EXPECT_EQ(Sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST_F(TransferJournalTest, ANewFileOrAnEndedRequestBreaksOffTheOpenOne) {
    journal.fileOpened("FTRAN", false, "ONE", dir.file("One.odb"));
    journal.bytesMoved(false, 10);
    journal.fileOpened("FTRAN", false, "TWO", dir.file("Two.odb"));
    journal.requestFailed(kReasonNotFound);  // the DISCON of the refusal that follows
    journal.fileRefused("FTRAN", true, "THREE", "", kReasonNotFound);
    journal.fileEnded();  // nothing open any more: no line
    const std::vector<std::string> lines = journalLines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[0].find("\tONE\t"), std::string::npos);
    EXPECT_NE(lines[0].find("\tbroken off\t"), std::string::npos);
    EXPECT_NE(lines[1].find("\tTWO\t"), std::string::npos);
    EXPECT_NE(lines[1].find("\tbroken off\t"), std::string::npos);
    EXPECT_EQ(AfterTime(lines[2]), "received\tFTRAN\tTHREE\t\t0\t0.000\t189 file not found\t-");
}

TEST_F(TransferJournalTest, ControlCharactersCannotSplitALine) {
    journal.fileRefused("FTRAN", true, "A\tB\nC", dir.file("A\tB\nC.odb"), kReasonNotFound);
    const std::vector<std::string> lines = journalLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("\tA\\x09B\\x0AC\t"), std::string::npos) << lines[0];
    EXPECT_EQ(std::count(lines[0].begin(), lines[0].end(), '\t'), 8);
}

TEST_F(TransferJournalTest, AnUnwritableJournalIsOneWarningAndNoFailure) {
    test::WriteFile(dir.file("state"), "a file where the folder belongs");
    for (int i = 0; i < 3; ++i) {
        journal.fileOpened("FTRAN", false, "SALES", dir.file("Sales.odb"));
        journal.bytesMoved(false, 5);
        journal.fileCompleted();
    }
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("The transfer journal cannot be written!"), std::string::npos);
    EXPECT_NE(warnings[0].find(dir.file("state")), std::string::npos) << warnings[0];
    EXPECT_EQ(entries.size(), 3u);  // the window still lists them
    EXPECT_EQ(entries[2].outcome, JournalEntry::Outcome::Ok);
    // Once it can be written again, lines go on; a later failure warns again.
    std::filesystem::remove(dir.file("state"));
    journal.fileRefused("FILE", false, "X", "", kReasonInUse);
    EXPECT_EQ(journalLines().size(), 1u);
    std::filesystem::remove_all(dir.file("state"));
    test::WriteFile(dir.file("state"), "blocked again");
    journal.fileRefused("FILE", false, "Y", "", kReasonInUse);
    EXPECT_EQ(warnings.size(), 2u);
}

TEST(IsoLocalTime, CarriesTheZoneOffset) {
    const struct {
        const char* tz;
        const char* expected;
    } rows[] = {
        {"UTC0", "2026-12-18T23:31:41+00:00"},
        {"CET-1CEST,M3.5.0,M10.5.0/3", "2026-12-19T00:31:41+01:00"},
        {"<-0330>3:30", "2026-12-18T20:01:41-03:30"},
        {"<+0545>-5:45", "2026-12-19T05:16:41+05:45"},
    };
    for (const auto& row : rows) {
        ScopedEnv tz("TZ", row.tz);
        tzset();
        EXPECT_EQ(IsoLocalTime(1797636701), row.expected) << row.tz;
    }
    tzset();
}

TEST(DefaultJournalPath, InTheStateFolder) {
    ScopedEnv state("XDG_STATE_HOME", "/var/lib");
    EXPECT_EQ(DefaultJournalPath(), "/var/lib/kestrel/transfers.log");
}

}  // namespace
}  // namespace kestrel
