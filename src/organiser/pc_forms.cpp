#include "organiser/pc_forms.h"

#include <cctype>
#include <cstdio>

#include "services/data_conversion.h"

namespace kestrel {

namespace {

constexpr ErrorCode kPcFormError = ErrorCode::PcForm;

Error FormError(const std::string& text) {
    return Error{kPcFormError, text, "pc form"};
}

std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string Upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// The lines of a text, without their CR LF or LF; a last line without a line end counts.
std::vector<Bytes> Lines(std::string_view text) {
    std::vector<Bytes> out;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t nl = text.find('\n', start);
        std::size_t stop = nl == std::string_view::npos ? text.size() : nl;
        std::size_t lineEnd = stop;
        if (lineEnd > start && text[lineEnd - 1] == '\r') --lineEnd;
        out.emplace_back(text.substr(start, lineEnd - start));
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
    return out;
}

}  // namespace

Bytes MakeOrgContainer(uint8_t fileType, std::string_view block) {
    Bytes out = "ORG";
    out.push_back(static_cast<char>((block.size() >> 8) & 0xFF));
    out.push_back(static_cast<char>(block.size() & 0xFF));
    out.push_back(static_cast<char>(0x80 | fileType));
    out += block;
    return out;
}

Result<OrgContainer> ParseOrgContainer(std::string_view bytes) {
    if (bytes.size() < 6 || bytes.substr(0, 3) != "ORG")
        return FormError("not an ORG container: it does not start with \"ORG\" and its 3 bytes");
    const std::size_t length = static_cast<std::size_t>(ByteAt(bytes, 3) << 8 | ByteAt(bytes, 4));
    if (length != bytes.size() - 6)
        return FormError("the ORG container's length word at offset 3 says " +
                         std::to_string(length) + " bytes follow its header, but " +
                         std::to_string(bytes.size() - 6) + " do");
    const uint8_t type = ByteAt(bytes, 5);
    if (type < 0x81 || type > 0x90)
        return FormError("the ORG container's type byte at offset 5 is " + std::to_string(type) +
                         ", not 129 to 144");
    return OrgContainer{static_cast<uint8_t>(type - 0x80), Bytes(bytes.substr(6))};
}

std::string ExtensionFor(uint8_t fileType, int dataFileType) {
    if (fileType == 1 || fileType == 0) {
        switch (dataFileType) {
            case 1:
                return ".txt";
            case 2:
            case 3:
                return ".csv";
            default:
                return ".odb";
        }
    }
    char buf[8];
    std::snprintf(buf, sizeof buf, ".ob%x", fileType);
    return buf;
}

char CsvSeparatorOf(int dataFileType) {
    return dataFileType == 2 ? ',' : dataFileType == 3 ? ';' : '\0';
}

Bytes DataFileText(const std::vector<Bytes>& records, char csvSep) {
    Bytes out;
    for (const Bytes& r : records) {
        out += csvSep ? TabToCsv(r, csvSep) : r;
        out += "\r\n";
    }
    return out;
}

std::vector<Bytes> DataFileRecords(std::string_view text, char csvSep) {
    std::vector<Bytes> out = Lines(text);
    if (csvSep)
        for (Bytes& line : out) line = CsvToTab(line, csvSep);
    return out;
}

Bytes ProcedureBlockFromSource(std::string_view text) {
    Bytes source;
    for (Bytes line : Lines(text)) {
        for (char& c : line)
            if (c == '\a') c = ' ';
        source += line;
        source.push_back('\0');
    }
    Bytes block(2, '\0');
    block.push_back(static_cast<char>((source.size() >> 8) & 0xFF));
    block.push_back(static_cast<char>(source.size() & 0xFF));
    return block + source;
}

std::string PcBaseName(const std::string& organiserName) {
    std::string s;
    for (char c : organiserName) {
        const unsigned char u = static_cast<unsigned char>(c);
        const bool keep = std::isalnum(u) || c == '$' || c == '-' || c == '_';
        s.push_back(keep && u < 0x80 ? c : '_');
    }
    if (s.empty()) s = "_";
    if (Upper(s) == s) s = s.substr(0, 1) + Lower(s.substr(1));
    return s;
}

Result<std::string> OrganiserNameOf(const std::string& pcFileName) {
    std::string base = pcFileName.substr(pcFileName.find_last_of('/') + 1);
    const std::size_t dot = base.find_last_of('.');
    if (dot != std::string::npos && dot > 0) base = base.substr(0, dot);
    std::string name = Upper(base);
    if (!name.empty() && name.back() == '_') name.back() = '%';
    if (name.empty() || name.size() > 8 || !(name[0] >= 'A' && name[0] <= 'Z'))
        return FormError(pcFileName + ": '" + base +
                         "' makes no Organiser name (1 to 8 letters and digits, a letter first)");
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        ((c == '%' || c == '$') && i + 1 == name.size());
        if (!ok)
            return FormError(pcFileName + ": '" + base +
                             "' makes no Organiser name (1 to 8 letters and digits, a letter "
                             "first)");
    }
    return name;
}

Result<PackInput> PackInputFromFile(const std::string& pcFileName, std::string_view content,
                                    int dataFileType) {
    auto name = OrganiserNameOf(pcFileName);
    if (!name) return std::move(name).error();
    const std::size_t slash = pcFileName.find_last_of('/');
    const std::string leaf = pcFileName.substr(slash == std::string::npos ? 0 : slash + 1);
    const std::size_t dot = leaf.find_last_of('.');
    const std::string ext = dot == std::string::npos ? "" : Lower(leaf.substr(dot));
    PackInput in;
    in.name = *name;
    if (ext == ".odb" || ext == ".txt" || ext == ".csv") {
        const char sep = ext == ".csv" ? (dataFileType == 3 ? ';' : ',') : '\0';
        in.fileType = 1;
        in.records = DataFileRecords(content, sep);
        return in;
    }
    if (ext == ".opl") {
        in.fileType = 3;
        in.block = ProcedureBlockFromSource(content);
        return in;
    }
    if (ext.size() == 4 && ext.compare(0, 3, ".ob") == 0) {
        auto org = ParseOrgContainer(content);
        if (!org)
            return org.error().retold(pcFileName + ": " + org.error().description,
                                      org.error().source);
        if (ExtensionFor(org->fileType, 0) != ext)
            return FormError(pcFileName + ": the container holds a file of type " +
                             std::to_string(org->fileType) + ", which is stored as " +
                             ExtensionFor(org->fileType, 0) + ", not " + ext);
        in.fileType = org->fileType;
        in.block = std::move(org->block);
        return in;
    }
    return FormError(pcFileName +
                     ": not a file for a pack (data files .odb, .txt and .csv, OPL sources .opl, "
                     "block files .ob2 to .obf)");
}

PcFile PcFormOf(const PackFile& file, int dataFileType, bool deletedRecords) {
    PcFile out;
    out.baseName = PcBaseName(file.name);
    out.extension = ExtensionFor(file.fileType, dataFileType);
    if (file.fileType == 1) {
        out.content = DataFileText(deletedRecords ? file.deletedRecords : file.records,
                                   CsvSeparatorOf(dataFileType));
    } else {
        out.content = MakeOrgContainer(file.fileType, file.block ? *file.block : Bytes());
    }
    return out;
}

}  // namespace kestrel
