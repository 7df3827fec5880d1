#include "organiser/readable_copy.h"

#include <cctype>

#include "common/file_ops.h"
#include "organiser/char_map.h"
#include "organiser/comms_setup.h"
#include "organiser/diary.h"
#include "organiser/notepad.h"
#include "organiser/pack_image.h"
#include "organiser/pc_forms.h"
#include "organiser/procedure.h"
#include "services/data_conversion.h"

namespace kestrel {

namespace {

Error NoForm(const std::string& fileName, const std::string& why) {
    return Error{kNoReadableForm, fileName + ": " + why, "convert"};
}

Error Refused(const std::string& fileName, const std::string& why) {
    return Error{kReadableCopyRefused, fileName + ": " + why, "convert"};
}

// Each field mapped to UTF-8, the TABs between them kept for the CSV conversion.
Bytes MapFields(const Bytes& record) {
    Bytes out;
    std::size_t start = 0;
    for (;;) {
        const std::size_t tab = record.find('\t', start);
        out += OrganiserToUtf8(
            std::string_view(record).substr(start, tab == Bytes::npos ? Bytes::npos : tab - start));
        if (tab == Bytes::npos) break;
        out += '\t';
        start = tab + 1;
    }
    return out;
}

}  // namespace

Result<ReadableCopy> MakeReadableCopy(const std::string& fileName, std::string_view content,
                                      std::time_t now) {
    const std::size_t slash = fileName.find_last_of('/');
    const std::string leaf = fileName.substr(slash == std::string::npos ? 0 : slash + 1);
    const std::size_t dot = leaf.find_last_of('.');
    std::string ext = dot == std::string::npos ? "" : leaf.substr(dot);
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string name = dot == std::string::npos ? leaf : leaf.substr(0, dot);
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

    if (ext == ".odb" || ext == ".txt") {
        Bytes csv;
        for (const Bytes& r : DataFileRecords(content, '\0'))
            csv += TabToCsv(MapFields(r), ';') + "\r\n";
        return ReadableCopy{csv, ".csv"};
    }
    if (ext == ".csv") return NoForm(fileName, "already CSV");
    if (ext == ".opl") return NoForm(fileName, "already an OPL source text");
    if (ext.size() < 4 || ext.compare(0, 3, ".ob") != 0)
        return NoForm(fileName, "not a file the Organiser sends (.odb, .txt or .obN)");
    auto org = ParseOrgContainer(content);
    if (!org) return Refused(fileName, org.error().description);
    Result<Bytes> text = Bytes();
    std::string extension = ".txt";
    switch (FileTypeOf(static_cast<uint8_t>(org->fileType))) {
        case PackFileType::Diary:
            text = DiaryToICalendar(org->block, name, now);
            extension = ".ics";
            break;
        case PackFileType::Procedure: {
            auto procedure = ProcedureToText(org->block, name);
            if (!procedure) return Refused(fileName, procedure.error().description);
            if (procedure->isSource) extension = ".opl";
            text = std::move(procedure->text);
            break;
        }
        case PackFileType::Comms:
            text = CommsSetupToText(org->block);
            break;
        case PackFileType::Notepad:
            text = NotepadToText(org->block);
            break;
        case PackFileType::Sheet:
            return NoForm(fileName, "a spreadsheet file: use the PLAN service's sheet files");
        case PackFileType::Pager:
            return NoForm(fileName, "a pager setup has no readable form");
        default:
            return NoForm(fileName, "a block file of type " + std::to_string(org->fileType) +
                                        " has no readable form");
    }
    if (!text) return Refused(fileName, text.error().description);
    return ReadableCopy{std::move(*text), extension};
}

Result<std::optional<std::string>> WriteReadableCopyBeside(const std::string& path,
                                                           std::time_t now) {
    auto content = ReadBoundedFile(path, kMaxConvertedFile);
    if (!content) return std::move(content).error();
    auto copy = MakeReadableCopy(path, *content, now);
    if (!copy) {
        if (copy.error().code == kNoReadableForm) return std::optional<std::string>();
        return std::move(copy).error();
    }
    const std::string target = path + copy->extension;
    if (Status s = ReplaceFileAtomic(target, copy->content); !s) return std::move(s).error();
    return std::optional<std::string>(target);
}

}  // namespace kestrel
