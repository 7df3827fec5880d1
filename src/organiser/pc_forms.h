#pragma once
// The forms the Organiser's files take on the PC, the same that FTRAN stores: a data file as
// text with one record a line (TAB-separated, or CSV by the DataFileType setting), an OPL source
// as text, and every block file in the ORG container ("ORG", the length of what follows its
// 6 bytes as a big-endian word, 128 + the file type, the block). Lines are written with CR LF
// and read with CR LF or LF alone.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/bytes.h"
#include "common/result.h"
#include "organiser/pack_image.h"

namespace kestrel {

struct OrgContainer {
    uint8_t fileType = 0;  // 1..16
    Bytes block;
};

[[nodiscard]] Bytes MakeOrgContainer(uint8_t fileType, std::string_view block);
// Errors: no "ORG" at the start, a length word that does not match the file (naming the
// offset), a type byte outside 129..144.
[[nodiscard]] Result<OrgContainer> ParseOrgContainer(std::string_view bytes);

// ".odb", ".txt" or ".csv" for a data file; ".opl"; ".ob" + the type in lower-case hexadecimal.
[[nodiscard]] std::string ExtensionFor(uint8_t fileType, int dataFileType);
// The CSV separator of a DataFileType (',' for 2, ';' for 3), or 0 for TAB-separated text.
[[nodiscard]] char CsvSeparatorOf(int dataFileType);

// The records as the text of a data file, each line ending in CR LF.
[[nodiscard]] Bytes DataFileText(const std::vector<Bytes>& records, char csvSep);
// The lines of a data file as records; csvSep 0 keeps them as they are.
[[nodiscard]] std::vector<Bytes> DataFileRecords(std::string_view text, char csvSep);

// An OPL source text as the block of a procedure that carries its source only: no object code
// (a zero word), the length of the source, and each line followed by a NUL (BEL becomes a
// blank, as FTRAN sends sources).
[[nodiscard]] Bytes ProcedureBlockFromSource(std::string_view text);

// The PC name of an Organiser file, without extension, the way FTRAN names what it receives:
// "%" becomes "_", a name in capitals keeps its first letter and the rest goes to lower case
// (ADDRESS gives Address); any other character a PC name should not hold becomes "_".
[[nodiscard]] std::string PcBaseName(const std::string& organiserName);
// The Organiser's name for a PC file name (its base, upper-cased; a final "_" is the "%" of an
// integer procedure). Errors when no Organiser name can be made.
[[nodiscard]] Result<std::string> OrganiserNameOf(const std::string& pcFileName);

// A file on the PC, read as a file for a pack: by its extension, a data file (.odb, .txt, .csv,
// read by dataFileType's separator for .csv), an OPL source (.opl) or an ORG container (.ob2 to
// .obf). Errors name the file and what is wrong with it.
[[nodiscard]] Result<PackInput> PackInputFromFile(const std::string& pcFileName,
                                                  std::string_view content, int dataFileType);

struct PcFile {
    std::string baseName;
    std::string extension;
    Bytes content;
};
// A file of a pack in its PC form. deletedRecords: a data file's deleted records instead of its
// live ones. A block file without a block gives an empty block.
[[nodiscard]] PcFile PcFormOf(const PackFile& file, int dataFileType, bool deletedRecords = false);

}  // namespace kestrel
