// Sheet files that are not regular files: a FIFO would block the one event thread, a device
// would never end. Both are refused at once.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "sheet/sheet.h"
#include "support/temp_dir.h"

namespace kestrel {
namespace {

TEST(SheetFiles, FifoAndDeviceAreRefusedWithoutBlocking) {
    test::TempDir dir;
    const std::string fifo = dir.file("Pipe.dif");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (int format : {kSheetWks, kSheetDif, kSheetCsv}) {
        Sheet sheet;
        EXPECT_FALSE(ImportSheet(sheet, fifo, format).ok()) << format;
        EXPECT_FALSE(ExportSheet(sheet, fifo, format).ok()) << format;
        EXPECT_FALSE(ImportSheet(sheet, "/dev/zero", format).ok()) << format;
    }
}

}  // namespace
}  // namespace kestrel
