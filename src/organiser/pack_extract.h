#pragma once
// A pack's files written into a folder in their PC forms (as FTRAN stores them), each under a
// name of its own: a name that is taken gets -1, -2 ... before its extension, so that nothing is
// written over. Deleted files and the deleted records of a data file can be recovered as well,
// marked in their names ("-deleted", "-deleted-records").
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "organiser/pack_image.h"

namespace kestrel {

struct ExtractChoice {
    std::vector<std::size_t> files;  // indices into the image's files; empty: every file
    bool withDeleted = false;        // also deleted files, and deleted records
};

struct ExtractedFile {
    std::string organiserName;
    std::string written;  // the name in the folder
    std::string wanted;   // the name it would have had, were it free
    bool deleted = false;
    bool deletedRecords = false;
};

struct ExtractReport {
    std::vector<ExtractedFile> written;
    std::vector<std::string> skipped;  // why a file was left out, or what it cannot keep
    std::optional<Error> error;        // the first file that could not be written
};

[[nodiscard]] ExtractReport ExtractPackFiles(const PackImage& image, const std::string& folder,
                                             int dataFileType, const ExtractChoice& choice);

}  // namespace kestrel
