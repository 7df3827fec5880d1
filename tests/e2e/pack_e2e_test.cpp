// The pack commands through the real program: build an image from files, list it, extract it
// again, with the settings of a fresh home folder.
#include <gtest/gtest.h>

#include "support/kestrel_process.h"
#include "support/temp_dir.h"

namespace kestrel {
namespace {

using test::KestrelProcess;
using test::TempDir;

TEST(PackCommands, BuildListAndExtractThroughTheProgram) {
    TempDir home;
    test::WriteFile(home.file("Main.odb"), "Smith\tJohn\r\nJones\r\n");
    test::WriteFile(home.file("Hello.opl"), "HELLO:\r\nPRINT \"HI\"\r\n");
    KestrelProcess build({"pack", "build", "-o", home.file("demo.opk"), home.file("Main.odb"),
                          home.file("Hello.opl")},
                         home.path());
    ASSERT_EQ(build.wait(10000), 0) << build.err();
    EXPECT_NE(build.out().find("datapak, 8 KB, 2 files, 77 of 8192 bytes used"), std::string::npos)
        << build.out();

    KestrelProcess list({"pack", "list", home.file("demo.opk")}, home.path());
    ASSERT_EQ(list.wait(10000), 0) << list.err();
    EXPECT_NE(list.out().find("data       MAIN          30        2\n"
                              "procedure  HELLO         37\n"),
              std::string::npos)
        << list.out();

    // Into the download folder of the settings (made at the first start).
    KestrelProcess extract({"pack", "extract", home.file("demo.opk")}, home.path());
    ASSERT_EQ(extract.wait(10000), 0) << extract.err();
    EXPECT_NE(extract.out().find("MAIN -> Main.odb"), std::string::npos) << extract.out();
    EXPECT_EQ(test::ReadFile(home.file("Documents/Psion Files/Main.odb")),
              "Smith\tJohn\r\nJones\r\n");

    KestrelProcess damaged({"pack", "list", home.file("Main.odb")}, home.path());
    EXPECT_EQ(damaged.wait(10000), 1);
    EXPECT_NE(damaged.err().find("damaged at offset 0: not a pack image"), std::string::npos)
        << damaged.err();
}

}  // namespace
}  // namespace kestrel
