#include "app/pack_command.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "app/command_line.h"
#include "organiser/pack_fixture.h"
#include "organiser/pc_forms.h"
#include "support/temp_dir.h"

namespace kestrel {
namespace {

using test::Fixture;
using test::FolderNames;
using test::ReadFile;
using test::TempDir;
using test::WriteFile;

struct Outcome {
    int status = -1;
    std::string out, err;
};

Outcome Command(const std::vector<std::string>& args, const std::string& downloads = {},
                int dataFileType = 0) {
    FileCommandIo io;
    io.settings = [&](std::string& path, int& type, std::string&) {
        path = downloads;
        type = dataFileType;
        return true;
    };
    Outcome r;
    r.status = RunFileCommand(args, io);
    r.out = io.out;
    r.err = io.err;
    return r;
}

// A pack with a data file (one deleted record), a procedure, a deleted notepad and a comms file.
Bytes SamplePack() {
    return Fixture()
        .header(0x7A, 2, 126, 11, 17, 23)
        .dataFile("MAIN", 0x90)
        .record(0x90, "Smith\tJohn")
        .record(0x10, "Old entry")
        .record(0x90, "Jones, Ann\t\"Bob\"")
        .block(0x83, "HELLO", Bytes("\x00\x00\x00\x0CHELLO:\0GET\0\0", 16))
        .block(0x07, "SECRET", Bytes("\x00\x02\x00\x00\x00\x05NOTE:", 11))
        .block(0x84, "LINK", Bytes("\x05\x00\x01", 3))
        .terminate()
        .image();
}

TEST(PackList, ShowsTheHeaderAndOneAlignedLinePerFile) {
    TempDir dir;
    WriteFile(dir.file("sample.opk"), SamplePack());
    const Outcome r = Command({"pack", "list", dir.file("sample.opk")});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string expected = "Pack image: " + dir.file("sample.opk") +
                                 "\n"
                                 "Kind:       datapak, 16 KB, linear\n"
                                 "Sized:      2026-12-18 23:00\n"
                                 "Protected:  write no, copy no\n"
                                 "Bootable:   no\n"
                                 "Checksum:   0x0924, adds up\n"
                                 "\n"
                                 "TYPE       NAME       BYTES  RECORDS\n"
                                 "data       MAIN          52        2  1 deleted records\n"
                                 "procedure  HELLO         31\n"
                                 "notepad    SECRET        26           deleted\n"
                                 "comms      LINK          18\n"
                                 "3 files and 1 deleted; 137 of 16384 bytes used\n";
    EXPECT_EQ(r.out, expected);
}

TEST(PackList, JsonHasTheSameFields) {
    TempDir dir;
    WriteFile(dir.file("s.opk"), SamplePack());
    const Outcome r = Command({"pack", "list", "--json", dir.file("s.opk")});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* field :
         {"\"kind\": \"datapak\"", "\"sizeKb\": 16", "\"sized\": \"2026-12-18T23:00\"",
          "\"writeProtected\": false", "\"copyProtected\": false", "\"bootable\": false",
          "\"checksumAddsUp\": true",
          "{\"type\": \"data\", \"name\": \"MAIN\", \"bytes\": 52, \"offset\": 16, \"records\": 2, "
          "\"deletedRecords\": 1, \"deleted\": false}",
          "{\"type\": \"notepad\", \"name\": \"SECRET\", \"bytes\": 26, \"offset\": 99, "
          "\"deleted\": true}",
          "\"damage\": null"})
        EXPECT_NE(r.out.find(field), std::string::npos) << field << "\n" << r.out;
}

TEST(PackList, ADamagedImageShowsWhatWasReadAndNamesTheOffset) {
    TempDir dir;
    Bytes image = SamplePack();
    image.resize(image.size() - 5);  // into the comms file's block
    WriteFile(dir.file("cut.opk"), image);
    const Outcome r = Command({"pack", "list", dir.file("cut.opk")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("procedure  HELLO"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("3 files and 1 deleted; 130 bytes read before the damage"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.err.find("cut.opk: damaged at offset 136: "), std::string::npos) << r.err;
    const Outcome j = Command({"pack", "list", "--json", dir.file("cut.opk")});
    EXPECT_EQ(j.status, 1);
    EXPECT_NE(j.out.find("\"damage\": {\"offset\": 136,"), std::string::npos) << j.out;
}

TEST(PackList, WrongCommandLinesAreUsageErrors) {
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"pack"},
             {"pack", "lost"},
             {"pack", "list"},
             {"pack", "list", "a", "b"},
             {"pack", "list", "--xml", "a"},
             {"pack", "extract"},
             {"pack", "build", "x.odb"},
             {"pack", "build", "-o", "p.opk"},
             {"pack", "build", "-o", "p.opk", "--size", "24", "x"},
             {"pack", "build", "-o", "p.opk", "--kind", "flash", "x"}}) {
        const Outcome r = Command(args);
        EXPECT_EQ(r.status, kUsageExit) << args.size();
        EXPECT_NE(r.err.find("Usage:"), std::string::npos);
    }
}

TEST(PackExtract, StoresFilesAsFtranDoesAndNeverOverwrites) {
    const struct {
        int dataFileType;
        const char* dataName;
        const char* dataContent;
    } cases[] = {
        {0, "Main.odb", "Smith\tJohn\r\nJones, Ann\t\"Bob\"\r\n"},
        {1, "Main.txt", "Smith\tJohn\r\nJones, Ann\t\"Bob\"\r\n"},
        {2, "Main.csv", "Smith,John\r\n\"Jones, Ann\",\"\"\"Bob\"\"\"\r\n"},
        {3, "Main.csv", "Smith;John\r\nJones, Ann;\"\"\"Bob\"\"\"\r\n"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        WriteFile(dir.file("s.opk"), SamplePack());
        const std::string out = dir.file("out");
        ::mkdir(out.c_str(), 0755);
        Outcome r = Command({"pack", "extract", dir.file("s.opk")}, out, c.dataFileType);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(FolderNames(out),
                  (std::vector<std::string>{"Hello.ob3", "Link.ob4", c.dataName}));
        EXPECT_EQ(ReadFile(out + "/" + c.dataName), c.dataContent) << c.dataFileType;
        EXPECT_EQ(ReadFile(out + "/Hello.ob3"),
                  Bytes("ORG\x00\x10\x83\x00\x00\x00\x0CHELLO:\0GET\0\0", 22));
        r = Command({"pack", "extract", dir.file("s.opk")}, out, c.dataFileType);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find("HELLO -> Hello-1.ob3 (Hello.ob3 exists)"), std::string::npos)
            << r.out;
        EXPECT_EQ(ReadFile(out + "/Hello.ob3").size(), 22u);
        EXPECT_EQ(FolderNames(out).size(), 6u);
    }
}

TEST(PackExtract, DeletedRecoversDeletedFilesAndRecordsUnderMarkedNames) {
    TempDir dir;
    WriteFile(dir.file("s.opk"), SamplePack());
    const Outcome r = Command({"pack", "extract", dir.file("s.opk"), dir.path(), "--deleted"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadFile(dir.file("Main-deleted-records.odb")), "Old entry\r\n");
    EXPECT_EQ(ReadFile(dir.file("Secret-deleted.ob7")),
              Bytes("ORG\x00\x0B\x87\x00\x02\x00\x00\x00\x05NOTE:", 17));
}

TEST(PackExtract, SaysWhenARecordsLineBreakCannotSurviveTheTextFile) {
    TempDir dir;
    WriteFile(
        dir.file("s.opk"),
        Fixture().header(0x7A, 1).dataFile("MAIN", 0x90).record(0x90, "a\nb").terminate().image());
    const Outcome r = Command({"pack", "extract", dir.file("s.opk"), dir.path()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("MAIN: record 1 holds a line break"), std::string::npos) << r.out;
    EXPECT_EQ(ReadFile(dir.file("Main.odb")), "a\nb\r\n");
}

TEST(PackExtract, AMissingFolderIsAnError) {
    TempDir dir;
    WriteFile(dir.file("s.opk"), SamplePack());
    const Outcome r = Command({"pack", "extract", dir.file("s.opk"), dir.file("nowhere")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("no such folder"), std::string::npos);
}

TEST(PackBuild, ExtractThenBuildListsTheSame) {
    TempDir dir;
    WriteFile(dir.file("s.opk"), SamplePack());
    const std::string out = dir.file("out");
    ::mkdir(out.c_str(), 0755);
    ASSERT_EQ(Command({"pack", "extract", dir.file("s.opk"), out}).status, 0);
    std::vector<std::string> files;
    for (const std::string& f : FolderNames(out)) files.push_back(out + "/" + f);
    std::vector<std::string> args = {"pack", "build", "-o", dir.file("again.opk"), "--size", "16"};
    args.insert(args.end(), files.begin(), files.end());
    const Outcome built = Command(args);
    ASSERT_EQ(built.status, 0) << built.err;
    // The files in the order given (alphabetical here), each as it was, less what was deleted.
    const Outcome list = Command({"pack", "list", dir.file("again.opk")});
    ASSERT_EQ(list.status, 0) << list.err;
    const std::string table = list.out.substr(list.out.find("TYPE"));
    EXPECT_EQ(table,
              "TYPE       NAME       BYTES  RECORDS\n"
              "procedure  HELLO         31\n"
              "comms      LINK          18\n"
              "data       MAIN          41        2\n"
              "3 files; 100 of 16384 bytes used\n");
}

TEST(PackBuild, BuildThenExtractGivesBackTheSameBytes) {
    const struct {
        int dataFileType;
        const char* name;
        Bytes content;
    } files[] = {
        {0, "Addr.odb", "Smith\tJohn\r\nx\r\n"},
        {2, "Sales.csv", "a,\"b,c\"\r\n\"q\"\"uote\",z\r\n"},
        {3, "Semi.csv", "1,5;x\r\n"},
        {0, "Prog.ob3", Bytes("ORG\x00\x06\x83\x00\x02\x59\x5A\x00\x00", 12)},
        {0, "Notes.ob7", Bytes("ORG\x00\x09\x87\x00\x02\x00\x00\x00\x03N:\x00", 15)},
        {0, "Calc_.obf", Bytes("ORG\x00\x01\x8F\xEE", 7)},
    };
    for (const auto& f : files) {
        TempDir dir;
        WriteFile(dir.file(f.name), f.content);
        const Outcome built = Command({"pack", "build", "-o", dir.file("p.opk"), dir.file(f.name)},
                                      {}, f.dataFileType);
        ASSERT_EQ(built.status, 0) << f.name << built.err;
        const std::string out = dir.file("out");
        ::mkdir(out.c_str(), 0755);
        const Outcome r = Command({"pack", "extract", dir.file("p.opk")}, out, f.dataFileType);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(FolderNames(out), std::vector<std::string>{f.name});
        EXPECT_EQ(ReadFile(out + "/" + f.name), f.content) << f.name;
    }
}

TEST(PackBuild, AnOplSourceBecomesAProcedureCarryingItsSource) {
    TempDir dir;
    WriteFile(dir.file("Hello.opl"), "HELLO:\r\nPRINT \"HI\"\r\n");
    ASSERT_EQ(Command({"pack", "build", "-o", dir.file("p.opk"), dir.file("Hello.opl")}).status, 0);
    const Outcome r = Command({"pack", "extract", dir.file("p.opk"), dir.path()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadFile(dir.file("Hello.ob3")),
              Bytes("ORG\x00\x16\x83\x00\x00\x00\x12HELLO:\0PRINT \"HI\"\0", 28));
}

TEST(PackBuild, RefusesAnExistingImageAndSaysByHowMuchASetIsTooBig) {
    TempDir dir;
    WriteFile(dir.file("p.opk"), "keep");
    WriteFile(dir.file("Big.ob3"), "ORG\x23\x28\x83" + Bytes(9000, 'x'));
    Outcome r = Command({"pack", "build", "-o", dir.file("p.opk"), dir.file("Big.ob3")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("exists"), std::string::npos) << r.err;
    EXPECT_EQ(ReadFile(dir.file("p.opk")), "keep");
    r = Command({"pack", "build", "-o", dir.file("q.opk"), "--size", "8", dir.file("Big.ob3")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("834 more than a 8 KB pack holds"), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir.file("q.opk")));
    WriteFile(dir.file("Bad.ob3"), Bytes("ORG\x00\x09\x83xy", 8));
    r = Command({"pack", "build", "-o", dir.file("q.opk"), dir.file("Bad.ob3")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("offset 3"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace kestrel

namespace kestrel {
namespace {

TEST(Convert, WritesTheReadableCopyBesideTheFileAndNeverOverIt) {
    TempDir dir;
    // A notepad: header length 2 (flags, not protected), notes "SHOP:" NUL "eggs".
    WriteFile(dir.file("Shop.ob7"),
              MakeOrgContainer(7, Bytes("\x00\x02\x00\x00\x00\x0ASHOP:\0eggs", 16)));
    Outcome r = Command({"convert", dir.file("Shop.ob7")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, dir.file("Shop.ob7") + " -> " + dir.file("Shop.ob7.txt") + "\n");
    EXPECT_EQ(ReadFile(dir.file("Shop.ob7.txt")), "SHOP:\r\neggs\r\n");
    r = Command({"convert", dir.file("Shop.ob7")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("exists; it is not replaced"), std::string::npos) << r.err;
    r = Command({"convert", dir.file("Shop.ob7"), "-o", "-"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "SHOP:\r\neggs\r\n");
    r = Command({"convert", dir.file("Shop.ob7"), "-o", dir.file("shop.txt")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadFile(dir.file("shop.txt")), "SHOP:\r\neggs\r\n");
}

TEST(Convert, RefusesWhatHasNoReadableFormWithItsReason) {
    TempDir dir;
    WriteFile(dir.file("Locked.ob7"),
              MakeOrgContainer(7, Bytes("\x00\x0B\x00\x09kkkkkkkkk\x00\x02zz", 17)));
    Outcome r = Command({"convert", dir.file("Locked.ob7")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("a protected notepad"), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir.file("Locked.ob7.txt")));
    EXPECT_EQ(Command({"convert"}).status, kUsageExit);
    EXPECT_EQ(Command({"convert", "a", "b"}).status, kUsageExit);
    EXPECT_EQ(Command({"convert", "a", "-o"}).status, kUsageExit);
    EXPECT_EQ(Command({"convert", dir.file("missing.ob7")}).status, 1);
}

}  // namespace
}  // namespace kestrel
