#include "organiser/pack_image.h"

#include <gtest/gtest.h>

#include "organiser/pack_fixture.h"

namespace kestrel {
namespace {

using test::Fixture;

TEST(PackImage, ReadsTheHeader) {
    // 0x7A: EPROM datapak, linear, not write protected, not bootable, copyable. Sized 1989-02-03
    // 04:00; the checksum is the sum of the words at 0, 2, 4 and 6.
    const Bytes image = Fixture().header(0x7A, 2, 89, 1, 2, 4).terminate().image();
    const PackImage p = ReadPackImage(image);
    ASSERT_FALSE(p.damageOffset) << p.damage;
    EXPECT_EQ(p.header.kind(), PackKind::Datapak);
    EXPECT_EQ(p.header.sizeKb(), 16);
    EXPECT_FALSE(p.header.paged());
    EXPECT_FALSE(p.header.writeProtected());
    EXPECT_FALSE(p.header.copyProtected());
    EXPECT_FALSE(p.header.bootable());
    ASSERT_TRUE(p.header.sized());
    EXPECT_EQ(p.header.sized()->year, 1989);
    EXPECT_EQ(p.header.sized()->month, 2);
    EXPECT_EQ(p.header.sized()->day, 3);
    EXPECT_EQ(p.header.sized()->hour, 4);
    EXPECT_TRUE(p.header.checksumAddsUp());
    EXPECT_TRUE(p.notes.empty());
    EXPECT_TRUE(p.files.empty());
    EXPECT_EQ(p.usedBytes, kPackHeaderSize);
}

struct FlagCase {
    uint8_t flags;
    PackKind kind;
    bool paged, writeProtected, bootable, copyProtected;
};

TEST(PackImage, ReadsEachBitOfTheFlagByte) {
    const FlagCase cases[] = {
        {0x7A, PackKind::Datapak, false, false, false, false},
        {0x78, PackKind::Rampak, false, false, false, false},
        {0x7E, PackKind::Datapak, true, false, false, false},
        {0x72, PackKind::Datapak, false, true, false, false},
        {0x6A, PackKind::Datapak, false, false, true, false},
        {0x5A, PackKind::Datapak, false, false, false, true},
        {0x56, PackKind::Datapak, true, true, false, true},
        // A flash pack keeps write protection in bit 7 of byte 8: set here, so not protected.
        {0x3A, PackKind::Flashpak, false, false, false, false},
    };
    for (const FlagCase& c : cases) {
        const PackImage p = ReadPackImage(Fixture().header(c.flags, 1).terminate().image());
        EXPECT_EQ(p.header.kind(), c.kind) << int(c.flags);
        EXPECT_EQ(p.header.paged(), c.paged) << int(c.flags);
        EXPECT_EQ(p.header.writeProtected(), c.writeProtected) << int(c.flags);
        EXPECT_EQ(p.header.bootable(), c.bootable) << int(c.flags);
        EXPECT_EQ(p.header.copyProtected(), c.copyProtected) << int(c.flags);
        EXPECT_FALSE(p.damageOffset) << int(c.flags) << p.damage;
    }
    Fixture flash;
    flash.header(0x3A, 1);
    flash.setHeaderByte(8, flash.headerByte(8) & 0x7F);
    EXPECT_TRUE(ReadPackImage(flash.terminate().image()).header.writeProtected());
}

TEST(PackImage, AChecksumThatDoesNotAddUpIsANoteNotDamage) {
    Fixture f;
    f.header(0x7A, 1);
    f.setHeaderByte(9, f.headerByte(9) ^ 0x01);
    const PackImage p = ReadPackImage(f.terminate().image());
    EXPECT_FALSE(p.damageOffset);
    EXPECT_FALSE(p.header.checksumAddsUp());
    ASSERT_EQ(p.notes.size(), 1u);
    EXPECT_NE(p.notes[0].find("never checks"), std::string::npos) << p.notes[0];
}

TEST(PackImage, TakesTheThreeWordChecksumSomeToolsWriteAsWell) {
    // Not confirmed by the documentation, which sums four words: some pack tools sum three.
    Fixture f;
    f.header(0x7A, 1, 89, 1, 1, 1);
    unsigned three = 0;
    for (int i = 0; i < 6; i += 2) three += unsigned(f.headerByte(i) << 8 | f.headerByte(i + 1));
    f.setHeaderByte(8, uint8_t(three >> 8));
    f.setHeaderByte(9, uint8_t(three));
    f.setHeaderByte(6, 0x12);  // a frame counter, so that the two sums differ
    const PackImage p = ReadPackImage(f.terminate().image());
    EXPECT_TRUE(p.header.checksumAddsUp());
}

TEST(PackImage, ABootablePackHasNoSizingDate) {
    const PackImage p = ReadPackImage(Fixture().header(0x6A, 1).terminate().image());
    EXPECT_TRUE(p.header.bootable());
    EXPECT_FALSE(p.header.sized());
}

TEST(PackImage, ReadsEveryKindOfFileAndRecord) {
    Fixture f;
    f.header(0x7A, 2)
        .dataFile("MAIN", 0x90)
        .record(0x90, "Smith\tJohn")
        .block(0x83, "HELLO", Bytes("\x00\x02\xAB\xCD\x00\x00", 6))
        .record(0x90, "Jones")
        .record(0x10, "Gone")  // a deleted record of MAIN
        .block(0x82, "DIARY", "d")
        .block(0x84, "COMMS", "c")
        .block(0x85, "SHEET", "s")
        .block(0x86, "PAGER", "p")
        .block(0x87, "NOTES", "n")
        .block(0x8A, "TEN", "t")
        .block(0x03, "OLDPROG", "old")  // a deleted procedure
        .dataFile("ADDR", 0x91)
        .record(0x91, "x")
        .terminate();
    const PackImage p = ReadPackImage(f.image());
    ASSERT_FALSE(p.damageOffset) << p.damage;
    ASSERT_EQ(p.files.size(), 10u);
    const PackFile& main = p.files[0];
    EXPECT_EQ(main.name, "MAIN");
    EXPECT_EQ(main.type(), PackFileType::Data);
    EXPECT_EQ(main.records, (std::vector<Bytes>{"Smith\tJohn", "Jones"}));
    EXPECT_EQ(main.deletedRecords, (std::vector<Bytes>{"Gone"}));
    EXPECT_EQ(main.packBytes, 11u + 12u + 7u + 6u);
    EXPECT_EQ(main.offset, 16u);
    EXPECT_EQ(p.files[1].type(), PackFileType::Procedure);
    EXPECT_EQ(*p.files[1].block, Bytes("\x00\x02\xAB\xCD\x00\x00", 6));
    EXPECT_EQ(p.files[1].packBytes, 11u + 4u + 6u);
    const PackFileType kinds[] = {PackFileType::Diary, PackFileType::Comms,   PackFileType::Sheet,
                                  PackFileType::Pager, PackFileType::Notepad, PackFileType::Other};
    for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(p.files[2 + i].type(), kinds[i]) << i;
    EXPECT_TRUE(p.files[8].deleted);
    EXPECT_EQ(p.files[8].name, "OLDPROG");
    EXPECT_EQ(*p.files[8].block, "old");
    EXPECT_EQ(p.files[9].records, (std::vector<Bytes>{"x"}));
    EXPECT_EQ(p.usedBytes, f.image().size() - kOpkPrefixSize - 2);
}

TEST(PackImage, ARecordBelongsToTheLatestFileWithItsType) {
    // A deleted data file's record type may be taken again by a new file.
    const PackImage p = ReadPackImage(Fixture()
                                          .header(0x7A, 1)
                                          .deletedDataFile("OLD", 0x91)
                                          .record(0x11, "old one")
                                          .dataFile("NEW", 0x91)
                                          .record(0x91, "new one")
                                          .terminate()
                                          .image());
    ASSERT_EQ(p.files.size(), 2u);
    EXPECT_TRUE(p.files[0].deleted);
    EXPECT_EQ(p.files[0].deletedRecords, (std::vector<Bytes>{"old one"}));
    EXPECT_EQ(p.files[1].records, (std::vector<Bytes>{"new one"}));
    EXPECT_TRUE(p.files[1].deletedRecords.empty());
}

TEST(PackImage, OddRecordsAreNotesAndTheRestIsRead) {
    Fixture f;
    f.header(0x7A, 1).raw("\x05\xFF");  // a write that failed after its length byte
    f.record(0x95, "orphan").longRecord("headerless").dataFile("MAIN", 0x90).record(0x90, "kept");
    const PackImage p = ReadPackImage(f.terminate().image());
    ASSERT_FALSE(p.damageOffset) << p.damage;
    EXPECT_EQ(p.notes.size(), 3u);
    ASSERT_EQ(p.files.size(), 1u);
    EXPECT_EQ(p.files[0].records, (std::vector<Bytes>{"kept"}));
}

struct DamageCase {
    const char* what;
    Bytes image;
    std::size_t offset;
    const char* says;
    std::size_t filesRead;
};

TEST(PackImage, DamageNamesItsOffsetAndKeepsWhatWasRead) {
    Fixture good;
    good.header(0x7A, 1).dataFile("MAIN", 0x90).record(0x90, "one");
    const Bytes base = good.image();  // no terminator yet: 16 + 11 + 5 = 32 bytes
    const DamageCase cases[] = {
        {"not an image", "PK\x03\x04 zip file", 0, "OPK", 0},
        {"cut in the header", Bytes("OPK\0\0\x05\x7A\x01", 8), 8, "header", 0},
        {"never sized", Fixture().header(0xFF, 1).terminate().image(), 6, "never sized", 0},
        {"size 0", Fixture().header(0x7A, 0).terminate().image(), 7, "size", 0},
        {"no terminator", base, 32, "terminator", 1},
        {"record past the end",
         base + "\x09\x90"
                "abc",
         32, "9 bytes", 1},
        {"long record past the end", base + Bytes("\x09\x83PROG    \x00\x02\x80\x01\x00xyz", 17),
         43, "256", 2},
        {"length 0", base + Bytes("\x00\x90", 2), 32, "length 0", 1},
        {"short file header",
         base + "\x03\x83"
                "ABC"
                "\xFF",
         32, "too short", 1},
        {"length byte alone", base + "\x05", 32, "cut off", 1},
    };
    for (const DamageCase& c : cases) {
        const PackImage p = ReadPackImage(c.image);
        ASSERT_TRUE(p.damageOffset) << c.what;
        EXPECT_EQ(*p.damageOffset, c.offset) << c.what << ": " << p.damage;
        EXPECT_NE(p.damage.find(c.says), std::string::npos) << c.what << ": " << p.damage;
        EXPECT_EQ(p.files.size(), c.filesRead) << c.what;
    }
}

TEST(PackImage, ALengthThatPromisesMoreThanTheFileHoldsIsDamage) {
    Bytes image = Fixture().header(0x7A, 1).terminate().image();
    image[3] = '\x01';  // 65536 more bytes than there are
    const PackImage p = ReadPackImage(image);
    ASSERT_TRUE(p.damageOffset);
    EXPECT_EQ(*p.damageOffset, 3u);
}

TEST(PackImage, TakesEitherLengthFormInThePrefix) {
    // Pack tools disagree on whether the two 0xFF bytes at the end count; both read alike.
    Bytes a = Fixture().header(0x7A, 1).dataFile("MAIN", 0x90).terminate().image();
    Bytes b = a;
    a[5] = static_cast<char>(a.size() - 6);
    b[5] = static_cast<char>(b.size() - 8);
    EXPECT_FALSE(ReadPackImage(a).damageOffset);
    EXPECT_FALSE(ReadPackImage(b).damageOffset);
}

PackBuildOptions Options(PackKind kind = PackKind::Datapak, int sizeKb = 0) {
    PackBuildOptions o;
    o.kind = kind;
    o.sizeKb = sizeKb;
    o.sized = {2026, 12, 18, 23};
    o.minute = 30;
    o.second = 5;
    return o;
}

TEST(PackBuild, WritesASoundHeaderAndTheFilesReadBack) {
    std::vector<PackInput> files(3);
    files[0] = {"ADDR", 1, {"Smith\tJohn", "Jones"}, {}};
    files[1] = {"MAIN", 1, {"m"}, {}};
    files[2] = {"HELLO", 3, {}, Bytes("\x00\x00\x00\x02P\x00", 6)};
    const auto built = BuildPackImage(files, Options());
    ASSERT_TRUE(built) << built.error().description;
    const Bytes& image = *built;
    EXPECT_EQ(image.substr(0, 3), "OPK");
    // The prefix counts the header and the records, not the 0xFF 0xFF at the end.
    EXPECT_EQ(std::size_t(ByteAt(image, 3) << 16 | ByteAt(image, 4) << 8 | ByteAt(image, 5)),
              image.size() - 8);
    EXPECT_EQ(image.substr(image.size() - 2), "\xFF\xFF");
    const PackImage p = ReadPackImage(image);
    ASSERT_FALSE(p.damageOffset) << p.damage;
    EXPECT_TRUE(p.notes.empty());
    EXPECT_EQ(ByteAt(image, 6), 0x7A);
    EXPECT_EQ(p.header.sizeKb(), 8);
    EXPECT_TRUE(p.header.checksumAddsUp());
    EXPECT_EQ(p.header.computedChecksum(), p.header.storedChecksum());
    ASSERT_TRUE(p.header.sized());
    EXPECT_EQ(p.header.sized()->year, 2026);
    EXPECT_EQ(p.header.sized()->month, 12);
    EXPECT_EQ(p.header.sized()->day, 18);
    EXPECT_EQ(p.header.sized()->hour, 23);
    ASSERT_EQ(p.files.size(), 3u);
    EXPECT_EQ(p.files[0].records, files[0].records);
    EXPECT_EQ(p.files[0].recordType, 0x91);
    EXPECT_EQ(p.files[1].recordType, 0x90);  // MAIN keeps the first record type
    EXPECT_EQ(*p.files[2].block, files[2].block);
}

TEST(PackBuild, SetsTheFlagByteForTheKindAndSize) {
    const std::vector<PackInput> none;
    const struct {
        PackKind kind;
        int kb;
        uint8_t flags;
    } cases[] = {{PackKind::Datapak, 8, 0x7A},
                 {PackKind::Rampak, 16, 0x78},
                 {PackKind::Datapak, 32, 0x7E},
                 {PackKind::Rampak, 128, 0x7C}};
    for (const auto& c : cases) {
        const auto built = BuildPackImage(none, Options(c.kind, c.kb));
        ASSERT_TRUE(built);
        EXPECT_EQ(ByteAt(*built, 6), c.flags) << c.kb;
        EXPECT_EQ(ByteAt(*built, 7), c.kb / 8);
        EXPECT_EQ(ReadPackImage(*built).header.kind(), c.kind);
    }
}

TEST(PackBuild, RefusesWhatNoPackHoldsSayingWhy) {
    const struct {
        const char* what;
        std::vector<PackInput> files;
        PackBuildOptions options;
        const char* says;
    } cases[] = {
        {"too big",
         {{"BIG", 3, {}, Bytes(9000, 'x')}},
         Options(PackKind::Datapak, 8),
         "the files take 9026 bytes, 834 more than a 8 KB pack holds"},
        {"bad name", {{"1ST", 1, {}, {}}}, Options(), "no Organiser file name"},
        {"long name", {{"ABCDEFGHI", 1, {}, {}}}, Options(), "no Organiser file name"},
        {"empty record", {{"A", 1, {"x", ""}, {}}}, Options(), "record 2 is empty"},
        {"long record", {{"A", 1, {Bytes(255, 'r')}, {}}}, Options(), "254"},
        {"type 16", {{"A", 16, {}, {}}}, Options(), "type 16"},
        {"twice", {{"A", 1, {}, {}}, {"A", 1, {}, {}}}, Options(), "two data files"},
        {"flash", {}, Options(PackKind::Flashpak), "driver"},
        {"odd size", {}, Options(PackKind::Datapak, 24), "not 24"},
    };
    for (const auto& c : cases) {
        const auto built = BuildPackImage(c.files, c.options);
        ASSERT_FALSE(built) << c.what;
        EXPECT_NE(built.error().description.find(c.says), std::string::npos)
            << c.what << ": " << built.error().description;
    }
}

TEST(PackBuild, PicksTheSmallestSizeThatHoldsTheFiles) {
    const auto built = BuildPackImage({{"BIG", 3, {}, Bytes(9000, 'x')}}, Options());
    ASSERT_TRUE(built);
    EXPECT_EQ(ReadPackImage(*built).header.sizeKb(), 16);
}

}  // namespace
}  // namespace kestrel
