#include "organiser/pack_extract.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "common/file_ops.h"
#include "organiser/pc_forms.h"

namespace kestrel {

namespace {

// Writes a new file in folder as base + ext or, when that is taken, base-1 + ext and so on.
Result<std::string> WriteNew(const std::string& folder, const std::string& base,
                             const std::string& ext, const Bytes& content) {
    ReplaceOptions options;
    options.createOnly = true;
    for (int n = 0; n < 1000; ++n) {
        const std::string name = base + (n ? "-" + std::to_string(n) : "") + ext;
        const std::string path = folder + "/" + name;
        struct stat st {};
        if (::lstat(path.c_str(), &st) == 0) continue;
        Status s = ReplaceFileAtomic(path, content, options);
        if (s) return name;
        if (s.error().errnum != EEXIST) return std::move(s).error();
    }
    return Error{EEXIST, "no free name for " + base + ext + " in " + folder, "pack extract"};
}

}  // namespace

ExtractReport ExtractPackFiles(const PackImage& image, const std::string& folder, int dataFileType,
                               const ExtractChoice& choice) {
    ExtractReport report;
    auto put = [&](const PackFile& f, const std::string& suffix, bool records) {
        if (report.error) return;
        if (f.fileType != 1 && !f.block) {
            report.skipped.push_back(f.name + ": no block on the pack, not extracted");
            return;
        }
        if (f.fileType == 1) {
            const std::vector<Bytes>& list = records ? f.deletedRecords : f.records;
            for (std::size_t i = 0; i < list.size(); ++i) {
                if (list[i].find_first_of("\r\n") == Bytes::npos) continue;
                // A text file has no way to keep a line break inside a record: say so.
                report.skipped.push_back(f.name + ": record " + std::to_string(i + 1) +
                                         " holds a line break, which splits it in the text file");
                break;
            }
        }
        const PcFile pc = PcFormOf(f, dataFileType, records);
        auto name = WriteNew(folder, pc.baseName + suffix, pc.extension, pc.content);
        if (!name) {
            report.error = std::move(name).error();
            return;
        }
        report.written.push_back(
            {f.name, *name, pc.baseName + suffix + pc.extension, f.deleted, records});
    };
    for (std::size_t i = 0; i < image.files.size(); ++i) {
        if (!choice.files.empty() &&
            std::find(choice.files.begin(), choice.files.end(), i) == choice.files.end())
            continue;
        const PackFile& f = image.files[i];
        if (!f.deleted)
            put(f, "", false);
        else if (choice.withDeleted)
            put(f, "-deleted", false);
        if (choice.withDeleted && f.fileType == 1 && !f.deletedRecords.empty())
            put(f, "-deleted-records", true);
    }
    return report;
}

}  // namespace kestrel
