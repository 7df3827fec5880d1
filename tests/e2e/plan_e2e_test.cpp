// The spreadsheet services of the real program, headless on a pseudo-terminal, with the test as
// the Organiser: the format menu, a sheet sent to the PC and read back in every format, and the
// failures that end a request.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "simorg/sim_organiser.h"
#include "support/e2e_fixture.h"

namespace kestrel {
namespace {

using sim::Reply;
using sim::SimOrganiser;
using test::B;
using test::kStartMs;

struct PlanE2eTest : test::KestrelE2eTest {
    std::string download;
    void SetUp() override {
        startLinked({}, {{"LC_ALL", "C"}});
        download = downloadFolder();
        ASSERT_TRUE(std::filesystem::is_directory(download)) << diagnostics();
    }
    void relink() {
        org->disconnect();
        ASSERT_TRUE(org->link(kStartMs)) << diagnostics();
    }
};

TEST_F(PlanE2eTest, MenuListsTheFiveFormats) {
    const Bytes menu = ask("PLANM");
    EXPECT_EQ(menu.size(), 36u);
    EXPECT_EQ(menu,
              B({3, 'W', 'K', 'S', 0, 2, 3, 'D', 'I', 'F', 0,   3,   3,   'C', 'S', 'V', 0, 4,
                 3, 'T', 'X', 'T', 0, 5, 8, 'T', 'X', 'T', '(', 't', 'a', 'b', ')', 0,   6, 0}));
}

TEST_F(PlanE2eTest, SheetGoesToThePcAndComesBackInEveryFormat) {
    const struct {
        int format;
        const char* file;
    } formats[] = {{2, "Sheet2.wks"},
                   {3, "Sheet3.dif"},
                   {4, "Sheet4.csv"},
                   {5, "Sheet5.txt"},
                   {6, "Sheet6.txt"}};
    for (const auto& f : formats) {
        SCOPED_TRACE(f.format);
        const std::string name = "SHEET" + std::to_string(f.format);
        ASSERT_EQ(ask("PLAN"), "");
        ASSERT_EQ(ask(B({128 + f.format}) + name), B({0}));
        ASSERT_EQ(ask(B({3, 2})), B({0}));
        ASSERT_EQ(ask(B({0, 0, 0}) + "12"), B({0}));
        ASSERT_EQ(ask(B({1, 0, 34}) + "Tea"), B({0}));
        ASSERT_EQ(ask(B({2, 0, 0}) + "=A1*2"), B({0}));
        ASSERT_EQ(ask(B({2, 0, 0}) + "24"), B({0}));
        ASSERT_EQ(ask(B({0, 1, 0}) + "2.5"), B({0}));
        ASSERT_EQ(ask(B({254})), B({254, 0}));
        EXPECT_TRUE(std::filesystem::exists(download + "/" + f.file));
        if (f.format == 2) {
            // The formula's record carries the 24 that followed it, as a double.
            const Bytes value = B({0, 0, 0, 0, 0, 0, 0x38, 0x40});
            EXPECT_NE(test::ReadFile(download + "/" + f.file).find(value), std::string::npos);
        }
        relink();

        ASSERT_EQ(ask("PLAN"), "");
        ASSERT_EQ(ask(B({f.format}) + name), B({0}));
        // CSV and text files keep every field of a row, so their empty cells come back as
        // empty labels; the other cells come back as they went.
        std::vector<Bytes> cells;
        for (int i = 0; i < 20; ++i) {
            Bytes reply = ask(B({0}));
            if (reply == B({254, 0}) || reply.size() < 3) break;
            if (reply.size() == 3 && reply[2] == 34) continue;
            cells.push_back(reply);
        }
        // WKS keeps the formula; DIF reads every number as a double.
        const bool wks = f.format == 2;
        const bool dif = f.format == 3;
        const std::vector<Bytes> expected = {B({0, 0, 135}) + (dif ? "1.2E1" : "12"),
                                             B({1, 0, 34}) + "Tea",
                                             B({2, 0, 135}) + (wks   ? "=A1*2"
                                                               : dif ? "2.4E1"
                                                                     : "24"),
                                             B({0, 1, 135}) + "2.5E0"};
        EXPECT_EQ(cells, expected);
        relink();
    }
}

TEST_F(PlanE2eTest, ASheetBrokenOffAfterItsHeaderKeepsTheOldFile) {
    const std::string path = download + "/Budget.wks";
    test::WriteFile(path, "the old sheet");
    const std::vector<std::vector<Bytes>> progress = {{}, {B({2, 1}), B({0, 0, 34}) + "new"}};
    for (const std::vector<Bytes>& steps : progress) {
        SCOPED_TRACE(steps.size());
        ASSERT_EQ(ask("PLAN"), "");
        ASSERT_EQ(ask(B({130}) + "BUDGET"), B({0}));
        for (const Bytes& m : steps) ASSERT_EQ(ask(m), B({0}));
        relink();  // the Organiser drops the link before the end of the sheet
        EXPECT_EQ(test::ReadFile(path), "the old sheet");
        EXPECT_EQ(test::FolderNames(download), std::vector<std::string>{"Budget.wks"});
    }
    // A complete sheet does replace it.
    ASSERT_EQ(ask("PLAN"), "");
    ASSERT_EQ(ask(B({130}) + "BUDGET"), B({0}));
    ASSERT_EQ(ask(B({1, 1})), B({0}));
    ASSERT_EQ(ask(B({0, 0, 34}) + "new"), B({0}));
    ASSERT_EQ(ask(B({254})), B({254, 0}));
    EXPECT_NE(test::ReadFile(path), "the old sheet");
}

TEST_F(PlanE2eTest, FailuresEndTheRequest) {
    const struct {
        Bytes header;
        int reason;
    } cases[] = {
        {B({3}) + "MISSING", 189},
        {B({1}) + "BUDGET", 190},
        {B({130}) + "A*B", 189},
        {B({130}) + "NO\\SUCH\\FOLDER\\X", 189},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(ask("PLAN"), "");
        const Reply r = org->request(c.header);
        ASSERT_EQ(r.kind, Reply::Discon) << c.reason << diagnostics();
        EXPECT_EQ(r.payload, B({c.reason}));
        ASSERT_TRUE(org->link(kStartMs)) << diagnostics();
    }
    ASSERT_EQ(ask("PLAN"), "");
    ASSERT_EQ(ask(B({130}) + "SHORT"), B({0}));
    const Reply r = org->request(B({3}));
    ASSERT_EQ(r.kind, Reply::Discon);
    EXPECT_EQ(r.payload, B({190}));
}

}  // namespace
}  // namespace kestrel
