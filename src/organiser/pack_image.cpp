#include "organiser/pack_image.h"

#include <algorithm>
#include <cstdio>

namespace kestrel {

namespace {

// The program's own error number for a set of files that cannot make a pack.
constexpr ErrorCode kPackBuildError = ErrorCode::PackBuild;

std::string Hex(unsigned value, int digits) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%0*X", digits, value);
    return buf;
}

uint16_t WordAt(std::string_view s, std::size_t i) {
    return static_cast<uint16_t>(ByteAt(s, i) << 8 | ByteAt(s, i + 1));
}

std::string TrimName(std::string_view raw) {
    std::size_t end = raw.size();
    while (end > 0 && (raw[end - 1] == ' ' || raw[end - 1] == '\0')) --end;
    return std::string(raw.substr(0, end));
}

class Walker {
  public:
    explicit Walker(std::string_view image) : img_(image) {}

    PackImage Read() {
        if (img_.size() < 3 || img_.substr(0, 3) != "OPK") {
            Damage(0, "not a pack image: it does not start with \"OPK\"");
            return std::move(out_);
        }
        if (img_.size() < kOpkPrefixSize + kPackHeaderSize) {
            Damage(img_.size(), "the image ends inside the pack header");
            return std::move(out_);
        }
        const std::size_t declared = static_cast<std::size_t>(ByteAt(img_, 3)) << 16 |
                                     static_cast<std::size_t>(ByteAt(img_, 4)) << 8 |
                                     ByteAt(img_, 5);
        const std::size_t held = img_.size() - kOpkPrefixSize;
        for (std::size_t i = 0; i < kPackHeaderSize; ++i)
            out_.header.bytes[i] = ByteAt(img_, kOpkPrefixSize + i);
        out_.headerRead = true;
        const PackHeader& h = out_.header;
        if (h.flags() & 0x80) {
            Damage(kOpkPrefixSize, "not an Organiser II pack: flag byte " + Hex(h.flags(), 2) +
                                       (h.flags() == 0xFF ? " (a pack that was never sized)" : ""));
            return std::move(out_);
        }
        if (h.bytes[1] == 0) {
            Damage(kOpkPrefixSize + 1, "not a pack header: its size is 0");
            return std::move(out_);
        }
        if (!h.checksumAddsUp()) {
            out_.notes.push_back("the header checksum is " + Hex(h.storedChecksum(), 4) +
                                 " but the header adds up to " + Hex(h.computedChecksum(), 4) +
                                 " (the Organiser never checks it)");
        }
        Records();
        if (declared > held && !out_.damageOffset) {
            Damage(3, "the image says it holds " + std::to_string(declared) +
                          " bytes after its first 6, but the file has only " +
                          std::to_string(held));
        }
        return std::move(out_);
    }

  private:
    void Damage(std::size_t offset, std::string what) {
        if (out_.damageOffset) return;
        out_.damageOffset = offset;
        out_.damage = std::move(what);
    }

    // The last data file before this point whose records carry type (bit 7 set).
    PackFile* OwnerOf(uint8_t type) {
        for (auto it = out_.files.rbegin(); it != out_.files.rend(); ++it)
            if (it->fileType == 1 && it->recordType == type) return &*it;
        return nullptr;
    }

    void Records() {
        const std::size_t end = img_.size();
        std::size_t pos = kOpkPrefixSize + kPackHeaderSize;
        PackFile* awaitingBlock = nullptr;
        for (;;) {
            out_.usedBytes = pos - kOpkPrefixSize;  // read so far, should damage come next
            if (pos >= end) {
                Damage(end, "no terminator: the records run to the end of the image");
                out_.usedBytes = end - kOpkPrefixSize;
                return;
            }
            const uint8_t length = ByteAt(img_, pos);
            if (length == 0xFF) {
                out_.usedBytes = pos - kOpkPrefixSize;
                return;
            }
            if (pos + 1 >= end) {
                Damage(pos, "the record is cut off by the end of the image");
                return;
            }
            const uint8_t type = ByteAt(img_, pos + 1);
            if (type == 0xFF) {
                // A write that failed after the length byte: the Organiser skips the two bytes.
                out_.notes.push_back("a failed record write at offset " + std::to_string(pos) +
                                     " is skipped");
                pos += 2;
                awaitingBlock = nullptr;
                continue;
            }
            if (length == 0) {
                Damage(pos, "a record of length 0");
                return;
            }
            if (pos + 2 + length > end) {
                Damage(pos, "the record says it has " + std::to_string(length) +
                                " bytes, but the image ends " + std::to_string(end - pos - 2) +
                                " bytes after its type");
                return;
            }
            const std::string_view data = img_.substr(pos + 2, length);
            const uint8_t kind = type & 0x7F;
            if (kind == 0 && length == 2) {
                // A long record: its 2 bytes are the length of the block that follows. One whose
                // type byte lost bit 7 is taken as deleted, and its block is skipped all the same.
                const std::size_t blockLength = WordAt(data, 0);
                const std::size_t start = pos + 4;
                if (start + blockLength > end) {
                    Damage(pos, "the long record says its block has " +
                                    std::to_string(blockLength) + " bytes, but the image ends " +
                                    std::to_string(end - start) + " bytes after its length");
                    return;
                }
                if (awaitingBlock) {
                    awaitingBlock->block = Bytes(img_.substr(start, blockLength));
                    awaitingBlock->packBytes += 4 + blockLength;
                } else {
                    out_.notes.push_back("a block of " + std::to_string(blockLength) +
                                         " bytes without a file header at offset " +
                                         std::to_string(pos) + " is not listed");
                }
                awaitingBlock = nullptr;
                pos = start + blockLength;
                continue;
            }
            awaitingBlock = nullptr;
            if (kind >= 1 && kind <= 0x0F) {
                if (length < 9) {
                    Damage(pos, "a file header of " + std::to_string(length) +
                                    " bytes, too short for its name");
                    return;
                }
                PackFile f;
                f.name = TrimName(data.substr(0, 8));
                f.fileType = kind;
                f.deleted = (type & 0x80) == 0;
                f.offset = pos;
                f.packBytes = 2u + length;
                if (kind == 1) {
                    f.recordType = ByteAt(data, 8);
                    if (f.recordType < kFirstDataRecordType || f.recordType > kLastDataRecordType)
                        out_.notes.push_back("the data file " + f.name +
                                             " names an unusable record type " +
                                             Hex(f.recordType, 2));
                }
                out_.files.push_back(std::move(f));
                if (kind != 1) awaitingBlock = &out_.files.back();
            } else if (kind >= 0x10 && kind <= 0x7E) {
                PackFile* owner = OwnerOf(static_cast<uint8_t>(type | 0x80));
                if (owner) {
                    (type & 0x80 ? owner->records : owner->deletedRecords).emplace_back(data);
                    owner->packBytes += 2u + length;
                } else {
                    out_.notes.push_back("a record of type " + Hex(type, 2) + " at offset " +
                                         std::to_string(pos) + " belongs to no data file");
                }
            } else {
                out_.notes.push_back("a record of unknown type " + Hex(type, 2) + " at offset " +
                                     std::to_string(pos) + " is skipped");
            }
            pos += 2u + length;
        }
    }

    std::string_view img_;
    PackImage out_;
};

bool UsableName(const std::string& name) {
    if (name.empty() || name.size() > 8) return false;
    if (!(name[0] >= 'A' && name[0] <= 'Z')) return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        ((c == '%' || c == '$') && i + 1 == name.size());
        if (!ok) return false;
    }
    return true;
}

void PutWord(Bytes& out, std::size_t value) {
    out.push_back(static_cast<char>((value >> 8) & 0xFF));
    out.push_back(static_cast<char>(value & 0xFF));
}

Error BuildError(const std::string& text) {
    return Error{kPackBuildError, text, "pack build"};
}

}  // namespace

const char* PackKindName(PackKind kind) {
    switch (kind) {
        case PackKind::Datapak:
            return "datapak";
        case PackKind::Rampak:
            return "rampak";
        case PackKind::Flashpak:
            return "flashpak";
    }
    return "datapak";
}

PackKind PackHeader::kind() const {
    if ((bytes[0] & 0x40) == 0) return PackKind::Flashpak;
    return (bytes[0] & 0x02) ? PackKind::Datapak : PackKind::Rampak;
}

bool PackHeader::writeProtected() const {
    if (kind() == PackKind::Flashpak) return (bytes[8] & 0x80) == 0;
    return (bytes[0] & 0x08) == 0;
}

std::optional<SizedAt> PackHeader::sized() const {
    if (bootable()) return std::nullopt;
    SizedAt at{1900 + bytes[2], bytes[3] + 1, bytes[4] + 1, bytes[5]};
    if (at.month > 12 || at.day > 31 || at.hour > 23) return std::nullopt;
    return at;
}

uint16_t PackHeader::computedChecksum() const {
    unsigned sum = 0;
    for (std::size_t i = 0; i < 8; i += 2)
        sum += static_cast<unsigned>(bytes[i] << 8 | bytes[i + 1]);
    return static_cast<uint16_t>(sum & 0xFFFF);
}

bool PackHeader::checksumAddsUp() const {
    unsigned three = 0;
    for (std::size_t i = 0; i < 6; i += 2)
        three += static_cast<unsigned>(bytes[i] << 8 | bytes[i + 1]);
    // On a flash pack bit 7 of the checksum's first byte is the write protection.
    const uint16_t mask = kind() == PackKind::Flashpak ? 0x7FFF : 0xFFFF;
    const uint16_t stored = storedChecksum() & mask;
    return stored == (computedChecksum() & mask) || stored == (three & 0xFFFF & mask);
}

const char* PackFileTypeName(PackFileType type) {
    switch (type) {
        case PackFileType::Data:
            return "data";
        case PackFileType::Diary:
            return "diary";
        case PackFileType::Procedure:
            return "procedure";
        case PackFileType::Comms:
            return "comms";
        case PackFileType::Sheet:
            return "sheet";
        case PackFileType::Pager:
            return "pager";
        case PackFileType::Notepad:
            return "notepad";
        case PackFileType::Other:
            return "other";
    }
    return "other";
}

PackFileType FileTypeOf(uint8_t typeByte) {
    switch (typeByte & 0x7F) {
        case 1:
            return PackFileType::Data;
        case 2:
            return PackFileType::Diary;
        case 3:
            return PackFileType::Procedure;
        case 4:
            return PackFileType::Comms;
        case 5:
            return PackFileType::Sheet;
        case 6:
            return PackFileType::Pager;
        case 7:
            return PackFileType::Notepad;
        default:
            return PackFileType::Other;
    }
}

PackImage ReadPackImage(std::string_view image) {
    return Walker(image).Read();
}

Result<Bytes> BuildPackImage(const std::vector<PackInput>& files, const PackBuildOptions& options) {
    if (options.kind == PackKind::Flashpak)
        return BuildError("a flash pack needs its driver on the pack: build a datapak or rampak");
    Bytes records;
    uint8_t nextType = kFirstDataRecordType + 1;
    for (std::size_t i = 0; i < files.size(); ++i) {
        for (std::size_t j = 0; j < i; ++j) {
            if (files[j].name == files[i].name && files[j].fileType == files[i].fileType)
                return BuildError("two " +
                                  std::string(PackFileTypeName(FileTypeOf(files[i].fileType))) +
                                  " files are named " + files[i].name);
        }
    }
    for (const PackInput& f : files) {
        if (!UsableName(f.name))
            return BuildError("'" + f.name +
                              "' is no Organiser file name (1 to 8 letters and digits, a letter "
                              "first)");
        if (f.fileType < 1 || f.fileType > 15)
            return BuildError(f.name + ": block files of type " + std::to_string(f.fileType) +
                              " cannot go on a pack (types 2 to 15 can)");
        Bytes header;
        header.push_back(9);
        header.push_back(static_cast<char>(0x80 | f.fileType));
        header += f.name;
        header.append(8 - f.name.size(), ' ');
        if (f.fileType == 1) {
            uint8_t type = 0;
            if (f.name == "MAIN") {
                type = kFirstDataRecordType;
            } else {
                if (nextType > kLastDataRecordType)
                    return BuildError(
                        "more data files than a pack can tell apart (at most " +
                        std::to_string(kLastDataRecordType - kFirstDataRecordType + 1) + ")");
                type = nextType++;
            }
            header.push_back(static_cast<char>(type));
            records += header;
            for (std::size_t i = 0; i < f.records.size(); ++i) {
                const Bytes& r = f.records[i];
                if (r.empty())
                    return BuildError(f.name + ": record " + std::to_string(i + 1) +
                                      " is empty, and a pack cannot hold an empty record");
                if (r.size() > 254)
                    return BuildError(f.name + ": record " + std::to_string(i + 1) + " has " +
                                      std::to_string(r.size()) +
                                      " bytes, more than the 254 a pack record holds");
                records.push_back(static_cast<char>(r.size()));
                records.push_back(static_cast<char>(type));
                records += r;
            }
        } else {
            if (f.block.size() > 0xFFFF)
                return BuildError(f.name + ": its block of " + std::to_string(f.block.size()) +
                                  " bytes is longer than a pack's 65535");
            header.push_back('\0');
            records += header;
            records.push_back(2);
            records.push_back(static_cast<char>(0x80));
            PutWord(records, f.block.size());
            records += f.block;
        }
    }
    const std::size_t needed = kPackHeaderSize + records.size() + 1;  // and the terminator
    int sizeKb = options.sizeKb;
    if (sizeKb == 0) {
        for (int kb : {8, 16, 32, 64, 128}) {
            if (needed <= static_cast<std::size_t>(kb) * 1024) {
                sizeKb = kb;
                break;
            }
        }
        if (sizeKb == 0) sizeKb = 128;
    }
    if (sizeKb != 8 && sizeKb != 16 && sizeKb != 32 && sizeKb != 64 && sizeKb != 128)
        return BuildError("a pack is 8, 16, 32, 64 or 128 KB, not " + std::to_string(sizeKb));
    const std::size_t capacity = static_cast<std::size_t>(sizeKb) * 1024;
    if (needed > capacity)
        return BuildError("the files take " + std::to_string(needed) + " bytes, " +
                          std::to_string(needed - capacity) + " more than a " +
                          std::to_string(sizeKb) + " KB pack holds");

    PackHeader h;
    // Not write protected (bit 3), not bootable (bit 4), copyable (bit 5), not a flash pack
    // (bit 6); bit 1 for an EPROM datapak, bit 2 for paged addressing, which packs above 16 KB
    // use.
    uint8_t flags = 0x78;
    if (options.kind == PackKind::Datapak) flags |= 0x02;
    if (sizeKb > 16) flags |= 0x04;
    h.bytes[0] = flags;
    h.bytes[1] = static_cast<uint8_t>(sizeKb / 8);
    h.bytes[2] = static_cast<uint8_t>(std::clamp(options.sized.year - 1900, 0, 255));
    h.bytes[3] = static_cast<uint8_t>(std::clamp(options.sized.month - 1, 0, 11));
    h.bytes[4] = static_cast<uint8_t>(std::clamp(options.sized.day - 1, 0, 30));
    h.bytes[5] = static_cast<uint8_t>(std::clamp(options.sized.hour, 0, 23));
    const unsigned frames = static_cast<unsigned>(options.minute * 60 + options.second) & 0xFFFF;
    h.bytes[6] = static_cast<uint8_t>(frames >> 8);
    h.bytes[7] = static_cast<uint8_t>(frames & 0xFF);
    const uint16_t sum = h.computedChecksum();
    h.bytes[8] = static_cast<uint8_t>(sum >> 8);
    h.bytes[9] = static_cast<uint8_t>(sum & 0xFF);

    // The length in the prefix counts the header and the records; the two 0xFF bytes after them
    // (the terminator and blank pack) are not counted.
    const std::size_t length = kPackHeaderSize + records.size();
    Bytes out = "OPK";
    out.push_back(static_cast<char>((length >> 16) & 0xFF));
    out.push_back(static_cast<char>((length >> 8) & 0xFF));
    out.push_back(static_cast<char>(length & 0xFF));
    out.append(reinterpret_cast<const char*>(h.bytes), kPackHeaderSize);
    out += records;
    out += "\xFF\xFF";
    return out;
}

}  // namespace kestrel
