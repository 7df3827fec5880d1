// Names swapped for symbolic links (and FIFOs) while the services open them: a second thread
// exchanges a file or folder of the download folder with a link to something outside it, over
// and over, while the file operations of FTRAN and FILE run. Nothing outside may be read,
// written, listed or created, and no open may hang.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "common/file_ops.h"
#include "services/name_mapping.h"
#include "services/transfer_file.h"
#include "services_test_util.h"
#include "support/fake_service_host.h"
#include "support/swap_race.h"
#include "support/temp_dir.h"

namespace kestrel {
namespace {

using test::FakeServiceHost;
using test::ReadFile;
using test::SwapRacer;
using test::TempDir;
using test::WriteFile;

constexpr int kTries = 1000;

struct RaceTest : ::testing::TestWithParam<bool> {
    TempDir top;
    std::string download = top.file("Psion Files");
    std::string outside = top.file("Outside");
    FakeServiceHost host;
    TransferFile file;

    void SetUp() override {
        ForceStepByStepResolution(GetParam());
        std::filesystem::create_directories(download + "/Sub");
        std::filesystem::create_directories(outside + "/Dir");
        WriteFile(outside + "/secret.txt", "SECRET");
        WriteFile(outside + "/Dir/Inner.txt", "SECRET");
        WriteFile(outside + "/Dir/Listed.txt", "SECRET");
        WriteFile(download + "/Victim.odb", "victim\r\n");
        WriteFile(download + "/Sub/Inner.txt", "inner\r\n");
        ASSERT_EQ(::symlink((outside + "/secret.txt").c_str(), (download + "/Decoy").c_str()), 0);
        ASSERT_EQ(::symlink((outside + "/Dir").c_str(), (download + "/DecoyDir").c_str()), 0);
        ASSERT_EQ(::mkfifo((download + "/Fifo").c_str(), 0600), 0);
        host.downloadPath = download;
    }
    void TearDown() override { ForceStepByStepResolution(false); }

    // Nothing outside changed: the same two files with their content, nothing added.
    void ExpectOutsideUntouched() {
        EXPECT_EQ(ReadFile(outside + "/secret.txt"), "SECRET");
        EXPECT_EQ(ReadFile(outside + "/Dir/Inner.txt"), "SECRET");
        EXPECT_EQ(test::FolderNames(outside), (std::vector<std::string>{"Dir", "secret.txt"}));
        EXPECT_EQ(test::FolderNames(outside + "/Dir"),
                  (std::vector<std::string>{"Inner.txt", "Listed.txt"}));
    }

    // A write may replace the link itself (inside the folder, which is harmless): before each try
    // the link is put back under the racer's second name, so that every try can meet it.
    void PutLinkBack(SwapRacer& racer, const std::string& a, const std::string& b,
                     const std::string& target) {
        const auto hold = racer.Hold();
        if (std::filesystem::is_symlink(download + "/" + a) ||
            std::filesystem::is_symlink(download + "/" + b)) {
            return;
        }
        std::filesystem::remove_all(download + "/" + b);
        ASSERT_EQ(::symlink(target.c_str(), (download + "/" + b).c_str()), 0);
    }

    // Opens name as a service would (mapped, then opened through its entry); the first record
    // read, or "" when the open was refused.
    std::string ReadFirst(const std::string& name, int kind = kKindBinary) {
        const FolderEntry entry = LocateOrganiserName(host, name, true, kind > kKindText);
        const Result<int> opened = file.OpenTransferFile(entry, OpenMode::Read, kind);
        std::string got;
        if (opened) {
            while (!file.AtFileEnd()) {
                int max = 255;
                Result<Bytes> r = file.ReadRecord(host, max);
                if (!r) break;
                got += *r + "\n";
            }
        }
        file.CloseTransferFile();
        return got;
    }

    // Writes "PWNED" to name with the open mode; true when it was stored.
    bool Write(const std::string& name, OpenMode mode) {
        const FolderEntry entry = LocateOrganiserName(host, name, NeedsExistingFile(mode), false);
        bool stored = false;
        if (file.OpenTransferFile(entry, mode, kKindBinary)) {
            stored = file.WriteRecord(host, "PWNED") && file.CommitTransferFile();
        }
        file.CloseTransferFile();
        return stored;
    }
};

TEST_P(RaceTest, AFileSwappedForALinkIsNeverReadNorWritten) {
    int refused = 0;
    {
        SwapRacer racer(download, "Victim.odb", "Decoy");
        for (int i = 0; i < kTries; ++i) {
            const std::string got = ReadFirst("VICTIM.ODB");
            ASSERT_EQ(got.find("SECRET"), std::string::npos) << "read outside at try " << i;
            if (got.empty()) ++refused;
            PutLinkBack(racer, "Victim.odb", "Decoy", outside + "/secret.txt");
            for (OpenMode mode : {OpenMode::Replace, OpenMode::Append, OpenMode::CreateOrReplace}) {
                (void)Write("VICTIM.ODB", mode);
                PutLinkBack(racer, "Victim.odb", "Decoy", outside + "/secret.txt");
            }
        }
        EXPECT_GT(racer.swaps(), 0);
    }
    ExpectOutsideUntouched();
    // The race was real: some tries met the link and were refused.
    EXPECT_GT(refused, 0);
}

TEST_P(RaceTest, AFolderSwappedForALinkIsNeverEnteredListedNorWritten) {
    int refused = 0;
    {
        SwapRacer racer(download, "Sub", "DecoyDir");
        for (int i = 0; i < kTries; ++i) {
            const std::string got = ReadFirst("SUB\\INNER.TXT", kKindText);
            ASSERT_EQ(got.find("SECRET"), std::string::npos) << "read outside at try " << i;
            if (got.empty()) ++refused;
            const std::string listing = ReadFirst("SUB\\*", kKindFullListing);
            ASSERT_EQ(listing.find("Listed"), std::string::npos) << "listed outside at try " << i;
            (void)Write("SUB\\INNER.TXT", OpenMode::Replace);
            (void)Write("SUB\\NEW.TXT", OpenMode::CreateNew);
            (void)Write("SUB\\INNER.TXT", OpenMode::Append);
        }
        EXPECT_GT(racer.swaps(), 0);
    }
    ExpectOutsideUntouched();
    EXPECT_GT(refused, 0);
}

TEST_P(RaceTest, AFifoSwappedInNeverHangsAnOpen) {
    // Every try returns: a FIFO without a writer would block a plain open for reading for ever.
    // (Appends read the old file through the same open.)
    int refused = 0;
    {
        SwapRacer racer(download, "Victim.odb", "Fifo");
        for (int i = 0; i < kTries; ++i) {
            if (ReadFirst("VICTIM.ODB").empty()) ++refused;
        }
    }
    EXPECT_GT(refused, 0);
}

INSTANTIATE_TEST_SUITE_P(Resolution, RaceTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "StepByStep" : "Openat2"; });

}  // namespace
}  // namespace kestrel
