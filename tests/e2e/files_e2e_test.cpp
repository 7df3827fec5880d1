// The file services of the real program, headless on a pseudo-terminal, with the test as the
// Organiser: FILE listings and byte access, BOOT, and a broken-off replacement (FTRAN both ways
// runs on every transport in net_e2e_test.cpp).
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <memory>
#include <regex>

#include "diag/file_digest.h"
#include "simorg/sim_organiser.h"
#include "support/e2e_fixture.h"

namespace kestrel {
namespace {

using sim::Reply;
using sim::SimOrganiser;
using test::B;
using test::kStartMs;
using test::ReadFile;
using test::WriteFile;

struct FilesE2eTest : test::KestrelE2eTest {
    std::string download;
    void SetUp() override {
        startLinked();
        download = downloadFolder();
        ASSERT_TRUE(std::filesystem::is_directory(download)) << diagnostics();
    }
    Reply::Kind relink() { return org->link(kStartMs) ? Reply::Data : Reply::Timeout; }
};

// FTRAN's data file up and down and a block file: one scenario for every transport, in
// net_e2e_test.cpp.

TEST_F(FilesE2eTest, FileListingAndByteAccess) {
    WriteFile(download + "/Quarterly report.txt", "0123456789");
    WriteFile(download + "/NOTES.TXT", "n");
    ASSERT_EQ(ask("FILE"), "");
    ASSERT_EQ(ask(B({0, 0, 2}) + "*.TXT"), "");
    EXPECT_EQ(ask(B({3, 100})), "NOTES.TXT");
    EXPECT_EQ(ask(B({3, 100})), "QUARTE>1.TXT");
    const Reply end = org->request(B({3, 100}));
    ASSERT_EQ(end.kind, Reply::Discon);
    EXPECT_EQ(end.payload, B({238}));

    ASSERT_EQ(relink(), Reply::Data);
    ASSERT_EQ(ask("FILE"), "");
    ASSERT_EQ(ask(B({0, 0, 0}) + "QUARTE>1.TXT"), "");
    EXPECT_EQ(ask(B({4, 2}) + "-3"), "00000007");
    EXPECT_EQ(ask(B({3, 10})), "789");
    EXPECT_EQ(ask(B({1})), "");  // CLOSE ends the request; the next message names a service
    EXPECT_EQ(ask("FILE"), "");
}

// A FILE read to the end of its file or listing is a whole file sent, counted in the bytes read.
TEST_F(FilesE2eTest, FileReadsToTheEndAreSentWholeInTheHeadlessLines) {
    Bytes hundred;
    for (int i = 0; i < 100; ++i) hundred += static_cast<char>(i);
    WriteFile(download + "/Data.bin", hundred);
    ASSERT_EQ(ask("FILE"), "");
    ASSERT_EQ(ask(B({0, 0, 3}) + "*.BIN"), "");
    EXPECT_EQ(ask(B({3, 100})), "Data.bin");
    ASSERT_EQ(org->request(B({3, 100})).payload, B({238}));

    ASSERT_EQ(relink(), Reply::Data);
    ASSERT_EQ(ask("FILE"), "");
    ASSERT_EQ(ask(B({0, 0, 0}) + "DATA.BIN"), "");
    EXPECT_EQ(ask(B({4, 2}) + "-100"), "00000000");
    EXPECT_EQ(ask(B({3, 60})).size(), 60u);
    EXPECT_EQ(ask(B({3, 60})).size(), 40u);
    const Reply end = org->request(B({3, 60}));
    ASSERT_EQ(end.kind, Reply::Discon);
    EXPECT_EQ(end.payload, B({238}));

    ASSERT_TRUE(kestrel->waitForOutput("sent Data.bin, 100 bytes", 5000)) << diagnostics();
    const std::string out = kestrel->out();
    EXPECT_NE(out.find("\nSending directory\nsent the listing *.bin, 10 bytes, "),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("\nAccessing file: Data.bin\nsent Data.bin, 100 bytes, "), std::string::npos)
        << out;
    EXPECT_EQ(out.find("broken off"), std::string::npos) << out;
    EXPECT_EQ(out.find("received"), std::string::npos) << out;
}

// The transfer journal in the state folder: a line for a file received (with the hash of the file
// as stored), one sent, one refused and one broken off, in that order.
TEST_F(FilesE2eTest, EachTransferIsALineOfTheJournal) {
    ASSERT_EQ(ask("FTRAN"), "");
    ASSERT_EQ(ask(B({0, 1, 0}) + "SALES"), "");
    ASSERT_EQ(ask(B({2}) + "Smith\tJohn"), "");
    ASSERT_EQ(ask(B({1})), "");
    ASSERT_EQ(ask(B({0, 0, 0}) + "SALES"), "");
    EXPECT_EQ(ask(B({3, 255})), "Smith\tJohn");
    ASSERT_EQ(ask(B({1})), "");
    const Reply refused = org->request(B({0, 0, 0}) + "NONE");
    ASSERT_EQ(refused.kind, Reply::Discon);
    ASSERT_EQ(relink(), Reply::Data);
    ASSERT_EQ(ask("FTRAN"), "");
    ASSERT_EQ(ask(B({0, 1, 2}) + "BLOCK"), "");
    ASSERT_EQ(ask(B({2}) + "abc"), "");
    org->disconnect();
    ASSERT_EQ(relink(), Reply::Data);

    const std::string journal = home.path() + "/.local/state/kestrel/transfers.log";
    std::string text;
    for (int i = 0; i < 50 && std::count(text.begin(), text.end(), '\n') < 4; ++i) {
        usleep(20000);
        text = ReadFile(journal);
    }
    std::vector<std::string> fields;  // each line after its time stamp
    for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos;
         start = end + 1) {
        const std::string line = text.substr(start, end - start);
        EXPECT_TRUE(std::regex_match(
            line.substr(0, 26), std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d\t)")))
            << line;
        fields.push_back(
            std::regex_replace(line.substr(26), std::regex(R"(\t\d+\.\d{3}\t)"), "\tS\t"));
    }
    const std::string sales = download + "/Sales.odb";
    const std::vector<std::string> expected = {
        "received\tFTRAN\tSALES\t" + sales + "\t12\tS\tok\t" + Sha256Hex("Smith\tJohn\r\n"),
        "sent\tFTRAN\tSALES\t" + sales + "\t12\tS\tok\t-",
        "sent\tFTRAN\tNONE\t" + download + "/None.odb\t0\tS\t189 file not found\t-",
        "received\tFTRAN\tBLOCK\t" + download + "/Block.ob2\t3\tS\tbroken off\t-",
    };
    EXPECT_EQ(fields, expected) << text << diagnostics();
}

// A journal that cannot be written: one warning, and every file still arrives.
using JournalE2eTest = test::KestrelE2eTest;
TEST_F(JournalE2eTest, AnUnwritableJournalIsOneWarningAndTheFilesArrive) {
    WriteFile(home.file("blocked"), "a file where the state folder belongs");
    startLinked({}, {{"XDG_STATE_HOME", home.file("blocked")}});
    for (const char* name : {"ONE", "TWO"}) {
        ASSERT_EQ(ask("FTRAN"), "");
        ASSERT_EQ(ask(B({0, 1, 0}) + name), "");
        ASSERT_EQ(ask(B({2}) + "line"), "");
        ASSERT_EQ(ask(B({1})), "");
        org->disconnect();
        ASSERT_TRUE(org->link(kStartMs)) << diagnostics();
    }
    EXPECT_EQ(ReadFile(downloadFolder() + "/One.odb"), "line\r\n");
    EXPECT_EQ(ReadFile(downloadFolder() + "/Two.odb"), "line\r\n");
    ASSERT_TRUE(kestrel->waitForOutput("received Two.odb", 5000)) << diagnostics();
    const std::string err = kestrel->err();
    const std::string warning = "The transfer journal cannot be written!";
    const auto first = err.find(warning);
    EXPECT_NE(first, std::string::npos) << diagnostics();
    EXPECT_EQ(err.find(warning, first + 1), std::string::npos) << diagnostics();
}

TEST_F(FilesE2eTest, BootSendsRelocatedCode) {
    WriteFile(download + "/Loader.bin", B({0, 4, 0, 0x10, 0, 0, 0, 0x10, 0, 1, 0, 0, 0, 0}));
    ASSERT_EQ(ask("BOOT"), "");
    EXPECT_EQ(ask("LOADER"), B({0, 4}));
    EXPECT_EQ(ask(B({0x20, 0x00})), B({0x20, 0x00, 0x20, 0x10, 0, 0}));
    const Reply end = org->request("next");
    ASSERT_EQ(end.kind, Reply::Discon);
    EXPECT_EQ(end.payload, B({0}));
}

TEST_F(FilesE2eTest, LinkDroppedMidReplacementKeepsTheOldFile) {
    WriteFile(download + "/Sales.odb", "old\r\n");
    ASSERT_EQ(ask("FTRAN"), "");
    ASSERT_EQ(ask(B({0, 1, 0}) + "SALES"), "");
    ASSERT_EQ(ask(B({2}) + "new"), "");
    org->disconnect();
    // The server sees the link go and ends the request; the link can be made again.
    ASSERT_EQ(relink(), Reply::Data);
    EXPECT_EQ(ReadFile(download + "/Sales.odb"), "old\r\n");
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(download)) {
        names.push_back(e.path().filename().string());
    }
    EXPECT_EQ(names, std::vector<std::string>{"Sales.odb"});
}

TEST_F(FilesE2eTest, TheNextOpenWithoutCloseStoresTheFile) {
    WriteFile(download + "/Sales.odb", "old\r\n");
    ASSERT_EQ(ask("FTRAN"), "");
    ASSERT_EQ(ask(B({0, 1, 0}) + "SALES"), "");
    ASSERT_EQ(ask(B({2}) + "new"), "");
    ASSERT_EQ(ask(B({0, 1, 2}) + "BLOCK"), "");  // no CLOSE before the next file
    ASSERT_EQ(ask(B({2}) + "abc"), "");
    org->disconnect();  // and none before the link goes
    ASSERT_EQ(relink(), Reply::Data);
    EXPECT_EQ(ReadFile(download + "/Sales.odb"), "new\r\n");
    EXPECT_FALSE(std::filesystem::exists(download + "/Block.ob2"));
}

TEST_F(FilesE2eTest, NamesCannotLeaveTheDownloadFolder) {
    ASSERT_EQ(ask("FTRAN"), "");
    const Reply r = org->request(B({0, 1, 0}) + "..\\..\\ESCAPE");
    ASSERT_EQ(r.kind, Reply::Discon);
    EXPECT_EQ(r.payload, B({189}));
    EXPECT_FALSE(std::filesystem::exists(home.path() + "/Escape.odb"));
}

}  // namespace
}  // namespace kestrel

namespace kestrel {
namespace {

std::vector<std::string> PendingFilesIn(const std::string& folder) {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
        const std::string name = e.path().filename().string();
        if (name.rfind(".kestrel-", 0) == 0) out.push_back(name);
    }
    return out;
}

TEST_F(FilesE2eTest, APendingFileOfAKilledServerIsGoneAtTheNextStart) {
    WriteFile(download + "/Killed.odb", "old\r\n");
    ASSERT_EQ(ask("FTRAN"), "");
    ASSERT_EQ(ask(B({0, 2, 0}) + "KILLED"), "");  // replace the data file
    ASSERT_EQ(ask(B({2}) + "half"), "");
    ASSERT_EQ(PendingFilesIn(download).size(), 1u);
    kestrel->signal(SIGKILL);
    kestrel->wait(5000);
    ASSERT_EQ(PendingFilesIn(download).size(), 1u);  // nobody removed it

    startLinked();
    EXPECT_TRUE(PendingFilesIn(download).empty()) << diagnostics();
    EXPECT_EQ(ReadFile(download + "/Killed.odb"), "old\r\n");
}

}  // namespace
}  // namespace kestrel
