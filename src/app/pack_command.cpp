#include "app/pack_command.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <optional>

#include "app/command_line.h"
#include "app/settings.h"
#include "common/file_ops.h"
#include "organiser/pack_extract.h"
#include "organiser/pack_image.h"
#include "organiser/pc_forms.h"
#include "organiser/readable_copy.h"

namespace kestrel {

namespace {

// Largest file the commands read: far above the biggest pack (a flash pack of 1 MB).
constexpr std::size_t kMaxInput = 4u << 20;

int Usage(FileCommandIo& io, const std::string& message) {
    io.err += UsageError(message);
    return kUsageExit;
}

int Fail(FileCommandIo& io, const std::string& message) {
    io.err += "kestrel: " + message + "\n";
    return 1;
}

std::string Fixed(const std::string& s, std::size_t width) {
    return s.size() >= width ? s : s + std::string(width - s.size(), ' ');
}

std::string Right(const std::string& s, std::size_t width) {
    return s.size() >= width ? s : std::string(width - s.size(), ' ') + s;
}

std::string Hex4(unsigned v) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "0x%04X", v & 0xFFFF);
    return buf;
}

std::string SizedText(const PackHeader& h) {
    if (h.bootable()) return "(a bootable pack keeps its boot data there)";
    const auto at = h.sized();
    if (!at) return "(not a date)";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:00", at->year, at->month, at->day,
                  at->hour);
    return buf;
}

// A JSON string: control characters and bytes above 0x7E as \u00XX, so that any name is valid.
std::string Json(std::string_view s) {
    std::string out = "\"";
    for (char c : s) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20 || u > 0x7E) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", u);
            out += buf;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

const char* YesNo(bool b) {
    return b ? "yes" : "no";
}

std::string RecordCount(const PackFile& f) {
    return f.fileType == 1 ? std::to_string(f.records.size()) : "";
}

std::string DamageText(const std::string& image, const PackImage& p) {
    return image + ": damaged at offset " + std::to_string(*p.damageOffset) + ": " + p.damage;
}

void ListText(const std::string& image, const PackImage& p, std::string& out) {
    const PackHeader& h = p.header;
    out += "Pack image: " + image + "\n";
    if (p.headerRead) {
        out += "Kind:       " + std::string(PackKindName(h.kind())) + ", " +
               std::to_string(h.sizeKb()) + " KB" + (h.paged() ? ", paged" : ", linear") + "\n";
        out += "Sized:      " + SizedText(h) + "\n";
        out += "Protected:  write " + std::string(YesNo(h.writeProtected())) + ", copy " +
               YesNo(h.copyProtected()) + "\n";
        out += "Bootable:   " + std::string(YesNo(h.bootable())) + "\n";
        out += "Checksum:   " + Hex4(h.storedChecksum()) +
               (h.checksumAddsUp() ? ", adds up" : ", does not add up (a note only)") + "\n";
    }
    out += "\n";
    out += "TYPE       NAME       BYTES  RECORDS\n";
    for (const PackFile& f : p.files) {
        std::string line = Fixed(PackFileTypeName(f.type()), 11) + Fixed(f.name, 8) +
                           Right(std::to_string(f.packBytes), 8) + Right(RecordCount(f), 9);
        if (f.deleted)
            line += "  deleted";
        else if (!f.deletedRecords.empty())
            line += "  " + std::to_string(f.deletedRecords.size()) + " deleted records";
        while (!line.empty() && line.back() == ' ') line.pop_back();
        out += line + "\n";
    }
    const std::size_t live = static_cast<std::size_t>(std::count_if(
        p.files.begin(), p.files.end(), [](const PackFile& f) { return !f.deleted; }));
    out += std::to_string(live) + (live == 1 ? " file" : " files");
    if (live != p.files.size()) out += " and " + std::to_string(p.files.size() - live) + " deleted";
    if (p.headerRead && p.damageOffset)
        out += "; " + std::to_string(p.usedBytes) + " bytes read before the damage";
    else if (p.headerRead)
        out += "; " + std::to_string(p.usedBytes) + " of " + std::to_string(h.sizeKb() * 1024) +
               " bytes used";
    out += "\n";
    for (const std::string& n : p.notes) out += "Note: " + n + "\n";
}

void ListJson(const std::string& image, const PackImage& p, std::string& out) {
    const PackHeader& h = p.header;
    out += "{\n  \"image\": " + Json(image) + ",\n";
    if (p.headerRead) {
        out += "  \"kind\": " + Json(PackKindName(h.kind())) + ",\n";
        out += "  \"sizeKb\": " + std::to_string(h.sizeKb()) + ",\n";
        out += "  \"paged\": " + std::string(h.paged() ? "true" : "false") + ",\n";
        const auto at = h.sized();
        std::string sized = "null";
        if (at) {
            char buf[32];
            std::snprintf(buf, sizeof buf, "\"%04d-%02d-%02dT%02d:00\"", at->year, at->month,
                          at->day, at->hour);
            sized = buf;
        }
        out += "  \"sized\": " + sized + ",\n";
        out +=
            "  \"writeProtected\": " + std::string(h.writeProtected() ? "true" : "false") + ",\n";
        out += "  \"copyProtected\": " + std::string(h.copyProtected() ? "true" : "false") + ",\n";
        out += "  \"bootable\": " + std::string(h.bootable() ? "true" : "false") + ",\n";
        out += "  \"checksum\": " + std::to_string(h.storedChecksum()) + ",\n";
        out +=
            "  \"checksumAddsUp\": " + std::string(h.checksumAddsUp() ? "true" : "false") + ",\n";
        out += "  \"usedBytes\": " + std::to_string(p.usedBytes) + ",\n";
    }
    out += "  \"files\": [";
    for (std::size_t i = 0; i < p.files.size(); ++i) {
        const PackFile& f = p.files[i];
        out += i ? ",\n    {" : "\n    {";
        out += "\"type\": " + Json(PackFileTypeName(f.type())) + ", \"name\": " + Json(f.name) +
               ", \"bytes\": " + std::to_string(f.packBytes) +
               ", \"offset\": " + std::to_string(f.offset);
        if (f.fileType == 1)
            out += ", \"records\": " + std::to_string(f.records.size()) +
                   ", \"deletedRecords\": " + std::to_string(f.deletedRecords.size());
        out += ", \"deleted\": " + std::string(f.deleted ? "true" : "false") + "}";
    }
    out += p.files.empty() ? "],\n" : "\n  ],\n";
    out += "  \"notes\": [";
    for (std::size_t i = 0; i < p.notes.size(); ++i) out += (i ? ", " : "") + Json(p.notes[i]);
    out += "],\n";
    if (p.damageOffset)
        out += "  \"damage\": {\"offset\": " + std::to_string(*p.damageOffset) +
               ", \"message\": " + Json(p.damage) + "}\n";
    else
        out += "  \"damage\": null\n";
    out += "}\n";
}

std::optional<PackImage> LoadImage(const std::string& path, FileCommandIo& io) {
    auto bytes = ReadBoundedFile(path, kMaxInput);
    if (!bytes) {
        (void)Fail(io, bytes.error().description);
        return std::nullopt;
    }
    return ReadPackImage(*bytes);
}

int PackList(const std::vector<std::string>& args, FileCommandIo& io) {
    std::optional<std::string> image;
    bool json = false;
    for (const std::string& a : args) {
        if (a == "--json")
            json = true;
        else if (a.rfind("-", 0) == 0)
            return Usage(io, "unknown option '" + a + "'");
        else if (image)
            return Usage(io, "unexpected argument '" + a + "'");
        else
            image = a;
    }
    if (!image) return Usage(io, "pack list needs an image");
    const auto p = LoadImage(*image, io);
    if (!p) return 1;
    if (json)
        ListJson(*image, *p, io.out);
    else
        ListText(*image, *p, io.out);
    if (p->damageOffset) return Fail(io, DamageText(*image, *p));
    return 0;
}

bool IsFolder(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int PackExtract(const std::vector<std::string>& args, FileCommandIo& io) {
    std::vector<std::string> plain;
    bool deleted = false;
    for (const std::string& a : args) {
        if (a == "--deleted")
            deleted = true;
        else if (a.rfind("-", 0) == 0)
            return Usage(io, "unknown option '" + a + "'");
        else
            plain.push_back(a);
    }
    if (plain.empty()) return Usage(io, "pack extract needs an image");
    if (plain.size() > 2) return Usage(io, "unexpected argument '" + plain[2] + "'");
    std::string downloadPath;
    int dataFileType = 0;
    std::string why;
    if (!io.settings || !io.settings(downloadPath, dataFileType, why))
        return Fail(io, "cannot read the settings: " + why);
    const std::string dir = plain.size() == 2 ? plain[1] : downloadPath;
    if (!IsFolder(dir)) return Fail(io, dir + ": no such folder");
    const auto p = LoadImage(plain[0], io);
    if (!p) return 1;
    ExtractChoice choice;
    choice.withDeleted = deleted;
    const ExtractReport report = ExtractPackFiles(*p, dir, dataFileType, choice);
    for (const ExtractedFile& f : report.written) {
        io.out += f.organiserName + (f.deleted ? " (deleted)" : "") +
                  (f.deletedRecords ? " (deleted records)" : "") + " -> " + f.written;
        if (f.written != f.wanted) io.out += " (" + f.wanted + " exists)";
        io.out += "\n";
    }
    for (const std::string& s : report.skipped) io.out += s + "\n";
    const std::size_t written = report.written.size();
    const int status = report.error ? Fail(io, report.error->description) : 0;
    io.out +=
        std::to_string(written) + (written == 1 ? " file" : " files") + " written to " + dir + "\n";
    if (p->damageOffset) return Fail(io, DamageText(plain[0], *p));
    return status;
}

std::optional<int> Number(const std::string& s) {
    if (s.empty() || s.size() > 6) return std::nullopt;
    int n = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + (c - '0');
    }
    return n;
}

int PackBuild(const std::vector<std::string>& args, FileCommandIo& io) {
    std::optional<std::string> output;
    PackBuildOptions options;
    std::vector<std::string> files;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        const std::size_t eq = a.find('=');
        const std::string name = a.rfind("--", 0) == 0 ? a.substr(0, eq) : a;
        auto value = [&]() -> std::optional<std::string> {
            if (a.rfind("--", 0) == 0 && eq != std::string::npos) return a.substr(eq + 1);
            if (i + 1 >= args.size()) return std::nullopt;
            return args[++i];
        };
        if (name == "-o" || name == "--output") {
            output = value();
            if (!output || output->empty()) return Usage(io, "-o needs the image to write");
        } else if (name == "--size") {
            const auto v = value();
            const auto n = v ? Number(*v) : std::nullopt;
            if (!n || (*n != 8 && *n != 16 && *n != 32 && *n != 64 && *n != 128))
                return Usage(io, "--size needs 8, 16, 32, 64 or 128 (KB)");
            options.sizeKb = *n;
        } else if (name == "--kind") {
            const auto v = value();
            if (v && *v == "datapak")
                options.kind = PackKind::Datapak;
            else if (v && *v == "rampak")
                options.kind = PackKind::Rampak;
            else
                return Usage(io, "--kind needs datapak or rampak");
        } else if (a.rfind("-", 0) == 0 && a != "-") {
            return Usage(io, "unknown option '" + a + "'");
        } else {
            files.push_back(a);
        }
    }
    if (!output) return Usage(io, "pack build needs -o IMAGE");
    if (files.empty()) return Usage(io, "pack build needs the files to put on the pack");
    int dataFileType = 0;
    bool haveSettings = false;
    std::vector<PackInput> inputs;
    for (const std::string& path : files) {
        auto content = ReadBoundedFile(path, kMaxInput);
        if (!content) return Fail(io, content.error().description);
        const bool csv = path.size() > 4 && (path.substr(path.size() - 4) == ".csv" ||
                                             path.substr(path.size() - 4) == ".CSV");
        if (csv && !haveSettings) {
            // The separator of CSV files is the one DataFileType chooses.
            std::string downloadPath, why;
            if (io.settings && io.settings(downloadPath, dataFileType, why)) haveSettings = true;
        }
        auto in = PackInputFromFile(path, *content, dataFileType);
        if (!in) return Fail(io, in.error().description);
        inputs.push_back(std::move(*in));
    }
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    options.sized = {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour};
    options.minute = local.tm_min;
    options.second = local.tm_sec;
    auto image = BuildPackImage(inputs, options);
    if (!image) return Fail(io, *output + ": " + image.error().description);
    ReplaceOptions createOnly;
    createOnly.createOnly = true;
    struct stat st {};
    if (::lstat(output->c_str(), &st) == 0)
        return Fail(io, *output + " exists; it is not replaced");
    if (Status s = ReplaceFileAtomic(*output, *image, createOnly); !s)
        return Fail(io, s.error().description);
    const PackImage p = ReadPackImage(*image);
    io.out += "Built " + *output + ": " + PackKindName(p.header.kind()) + ", " +
              std::to_string(p.header.sizeKb()) + " KB, " + std::to_string(p.files.size()) +
              (p.files.size() == 1 ? " file, " : " files, ") + std::to_string(p.usedBytes) +
              " of " + std::to_string(p.header.sizeKb() * 1024) + " bytes used\n";
    return 0;
}

int Convert(const std::vector<std::string>& args, FileCommandIo& io) {
    std::optional<std::string> input, output;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "-o" || a == "--output") {
            if (i + 1 >= args.size() || args[i + 1].empty())
                return Usage(io, "-o needs the file to write (- for standard output)");
            output = args[++i];
        } else if (a.rfind("--output=", 0) == 0) {
            output = a.substr(9);
        } else if (a.rfind("-", 0) == 0) {
            return Usage(io, "unknown option '" + a + "'");
        } else if (input) {
            return Usage(io, "unexpected argument '" + a + "'");
        } else {
            input = a;
        }
    }
    if (!input) return Usage(io, "convert needs a file");
    auto content = ReadBoundedFile(*input, kMaxInput);
    if (!content) return Fail(io, content.error().description);
    auto copy = MakeReadableCopy(*input, *content, std::time(nullptr));
    if (!copy) return Fail(io, copy.error().description);
    if (output && *output == "-") {
        io.out += copy->content;
        return 0;
    }
    const std::string target = output ? *output : *input + copy->extension;
    struct stat st {};
    if (::lstat(target.c_str(), &st) == 0) return Fail(io, target + " exists; it is not replaced");
    ReplaceOptions createOnly;
    createOnly.createOnly = true;
    if (Status s = ReplaceFileAtomic(target, copy->content, createOnly); !s)
        return Fail(io, s.error().description);
    io.out += *input + " -> " + target + "\n";
    return 0;
}

int Pack(const std::vector<std::string>& args, FileCommandIo& io) {
    if (args.size() < 2) return Usage(io, "pack needs list, extract or build");
    const std::vector<std::string> rest(args.begin() + 2, args.end());
    if (args[1] == "list") return PackList(rest, io);
    if (args[1] == "extract") return PackExtract(rest, io);
    if (args[1] == "build") return PackBuild(rest, io);
    return Usage(io, "pack needs list, extract or build, not '" + args[1] + "'");
}

}  // namespace

bool IsFileCommand(const std::vector<std::string>& args) {
    return !args.empty() && (args[0] == "pack" || args[0] == "convert");
}

int RunFileCommand(const std::vector<std::string>& args, FileCommandIo& io) {
    if (!IsFileCommand(args)) return Usage(io, "no such command");
    if (args[0] == "convert") return Convert(args, io);
    return Pack(args, io);
}

namespace {

// Warnings of the settings (a download folder that does not exist) on standard error.
class StderrBoxes final : public MessageBoxes {
  public:
    MsgResult Show(const std::string& title, const std::string& text, MsgIcon, MsgButtons,
                   bool) override {
        std::fprintf(stderr, "%s: %s\n", title.c_str(), text.c_str());
        return MsgResult::Yes;
    }
};

}  // namespace

int RunFileCommandMain(const std::vector<std::string>& args) {
    FileCommandIo io;
    io.settings = [](std::string& downloadPath, int& dataFileType, std::string& why) {
        clsIniFile ini;
        SettingsRecord settings;
        StderrBoxes boxes;
        Status s = load_INIfile(ini);
        if (s) s = get_Settings(ini, settings, boxes);
        if (!s) {
            why = s.error().description;
            return false;
        }
        downloadPath = settings.DownloadPath;
        dataFileType = settings.DataFileType;
        return true;
    };
    const int status = RunFileCommand(args, io);
    std::fputs(io.out.c_str(), stdout);
    std::fflush(stdout);
    std::fputs(io.err.c_str(), stderr);
    return status;
}

const char* FileCommandsHelp() {
    return "Commands on the Organiser's files on this computer (no link needed):\n"
           "  pack list IMAGE.opk [--json]   the pack's header and files\n"
           "  pack extract IMAGE.opk [DIR] [--deleted]\n"
           "                   its files into DIR (default: the download folder), stored as\n"
           "                   FTRAN stores them; --deleted also recovers deleted ones\n"
           "  pack build -o IMAGE.opk [--size KB] [--kind datapak|rampak] FILE...\n"
           "                   a pack image from .odb/.txt/.csv, .opl and .ob2-.obf files\n"
           "  convert FILE [-o OUT]\n"
           "                   a readable copy of a file the Organiser sent: a notepad as text,\n"
           "                   a CM/XP diary as iCalendar, a procedure as its OPL source or a\n"
           "                   summary, a comms setup as key = value, a data file as CSV;\n"
           "                   OUT defaults to FILE with .txt, .ics, .opl or .csv added (- for\n"
           "                   standard output)\n"
           "These never write over an existing file.\n";
}

}  // namespace kestrel
