#include "organiser/pc_forms.h"

#include <gtest/gtest.h>

namespace kestrel {
namespace {

TEST(OrgContainer, RoundTripsAndRefusesWhatDoesNotHoldTogether) {
    const Bytes org = MakeOrgContainer(3, "abc");
    EXPECT_EQ(org, Bytes("ORG\x00\x03\x83"
                         "abc",
                         9));
    const auto back = ParseOrgContainer(org);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->fileType, 3);
    EXPECT_EQ(back->block, "abc");
    const struct {
        Bytes bytes;
        const char* says;
    } bad[] = {{"ORX\x00\x00\x83", "does not start"},
               {Bytes("ORG\x00\x05\x83"
                      "abc",
                      9),
                "offset 3 says 5 bytes"},
               {Bytes("ORG\x00\x00\x80", 6), "offset 5"},
               {Bytes("ORG\x00\x00\x91", 6), "offset 5"},
               {"ORG", "does not start"}};
    for (const auto& c : bad) {
        const auto r = ParseOrgContainer(c.bytes);
        ASSERT_FALSE(r) << c.says;
        EXPECT_NE(r.error().description.find(c.says), std::string::npos) << r.error().description;
    }
}

TEST(PcForms, NamesGoBothWaysAsFtranStoresThem) {
    const struct {
        const char* organiser;
        const char* pc;
    } names[] = {{"ADDRESS", "Address"},
                 {"CALC%", "Calc_"},
                 {"TOTAL$", "Total$"},
                 {"A1", "A1"},
                 {"MixedUp", "MixedUp"}};
    for (const auto& n : names) {
        EXPECT_EQ(PcBaseName(n.organiser), n.pc);
        const auto back = OrganiserNameOf(std::string("dir/") + n.pc + ".ob3");
        ASSERT_TRUE(back) << n.pc;
        EXPECT_EQ(*back, std::string(n.organiser) == "MixedUp" ? "MIXEDUP" : n.organiser);
    }
    EXPECT_EQ(PcBaseName("A/B\x90"), "A_b_");  // nothing a PC name should not hold
    for (const char* bad : {"1st.odb", "toolongname.odb", "a-b.odb", ".odb", "x%y.ob3"})
        EXPECT_FALSE(OrganiserNameOf(bad)) << bad;
    EXPECT_EQ(ExtensionFor(2, 0), ".ob2");
    EXPECT_EQ(ExtensionFor(15, 0), ".obf");
    EXPECT_EQ(ExtensionFor(16, 0), ".ob10");
    EXPECT_EQ(ExtensionFor(1, 3), ".csv");
}

TEST(PcForms, DataFilesReadEitherLineEndAndWriteCrLf) {
    EXPECT_EQ(DataFileRecords("a\tb\r\nc\nlast", '\0'), (std::vector<Bytes>{"a\tb", "c", "last"}));
    EXPECT_EQ(DataFileRecords("\"x,y\",z\r\n", ','), (std::vector<Bytes>{"x,y\tz"}));
    EXPECT_EQ(DataFileText({"a\tb", "c"}, '\0'), "a\tb\r\nc\r\n");
    EXPECT_EQ(DataFileText({"x,y\tz"}, ','), "\"x,y\",z\r\n");
}

TEST(PcForms, AFileForAPackIsTakenByItsExtension) {
    auto data = PackInputFromFile("Main.ODB", "r1\r\nr2\r\n", 0);
    ASSERT_TRUE(data);
    EXPECT_EQ(data->fileType, 1);
    EXPECT_EQ(data->records, (std::vector<Bytes>{"r1", "r2"}));
    auto source = PackInputFromFile("Go.opl", "GO:\r\n\aBEEP\r\n", 0);
    ASSERT_TRUE(source);
    EXPECT_EQ(source->block, Bytes("\x00\x00\x00\x0AGO:\0 BEEP\0", 14));  // BEL becomes a blank
    auto mismatch = PackInputFromFile("Go.ob7", MakeOrgContainer(3, "x"), 0);
    ASSERT_FALSE(mismatch);
    EXPECT_NE(mismatch.error().description.find("stored as .ob3, not .ob7"), std::string::npos);
    EXPECT_FALSE(PackInputFromFile("Go.bin", "x", 0));
}

}  // namespace
}  // namespace kestrel
