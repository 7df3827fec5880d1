#pragma once
// Organiser pack images (.opk): the 6-byte "OPK" prefix with the image's length, then what a
// pack holds: a 10-byte header written when the pack was sized, and records up to a length byte
// of 0xFF. ReadPackImage never fails: it returns what could be read, and the first fault (an
// offset into the image and what is wrong there) when the image is damaged. BuildPackImage lays
// out a fresh image from files, or says why they cannot go on a pack.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/bytes.h"
#include "common/result.h"

namespace kestrel {

inline constexpr std::size_t kOpkPrefixSize = 6;  // "OPK" and a 3-byte big-endian length
inline constexpr std::size_t kPackHeaderSize = 10;
inline constexpr uint8_t kFirstDataRecordType = 0x90;
inline constexpr uint8_t kLastDataRecordType = 0xFE;

enum class PackKind { Datapak, Rampak, Flashpak };
[[nodiscard]] const char* PackKindName(PackKind kind);

struct SizedAt {
    int year = 0;   // e.g. 2026
    int month = 0;  // 1..12
    int day = 0;    // 1..31
    int hour = 0;   // 0..23
};

struct PackHeader {
    uint8_t bytes[kPackHeaderSize] = {};
    [[nodiscard]] uint8_t flags() const { return bytes[0]; }
    [[nodiscard]] PackKind kind() const;
    [[nodiscard]] int sizeKb() const { return bytes[1] * 8; }
    [[nodiscard]] bool paged() const { return (bytes[0] & 0x04) != 0; }
    // A flash pack keeps its write protection in bit 7 of byte 8 instead of the flag byte.
    [[nodiscard]] bool writeProtected() const;
    [[nodiscard]] bool copyProtected() const { return (bytes[0] & 0x20) == 0; }
    [[nodiscard]] bool bootable() const { return (bytes[0] & 0x10) == 0; }
    // When the pack was sized; nullopt on a bootable pack (those bytes hold its boot data) or
    // when the bytes are no date.
    [[nodiscard]] std::optional<SizedAt> sized() const;
    [[nodiscard]] uint16_t storedChecksum() const {
        return static_cast<uint16_t>(bytes[8] << 8 | bytes[9]);
    }
    // The sum of the words at 0, 2, 4 and 6 (the documented checksum).
    [[nodiscard]] uint16_t computedChecksum() const;
    // True when the stored word is that sum, or the sum of the words at 0, 2 and 4 only (which
    // some pack tools write).
    [[nodiscard]] bool checksumAddsUp() const;
};

enum class PackFileType { Data, Diary, Procedure, Comms, Sheet, Pager, Notepad, Other };
// "data", "diary", "procedure", "comms", "sheet", "pager", "notepad", "other".
[[nodiscard]] const char* PackFileTypeName(PackFileType type);
// By the type byte of the file's header record (0x81..0x8F, bit 7 as stored or not).
[[nodiscard]] PackFileType FileTypeOf(uint8_t typeByte);

struct PackFile {
    std::string name;      // without the blanks that pad it to 8 characters
    uint8_t fileType = 0;  // 1 data file, 2..15 block file (the header's type byte & 0x7F)
    bool deleted = false;
    std::size_t offset = 0;  // of its header record in the image
    std::size_t packBytes = 0;
    // A data file: the type byte of its records and the records, in pack order.
    uint8_t recordType = 0;
    std::vector<Bytes> records;
    std::vector<Bytes> deletedRecords;
    // A block file: its block (the long record after the header); nullopt when it has none.
    std::optional<Bytes> block;

    [[nodiscard]] PackFileType type() const { return FileTypeOf(fileType); }
};

struct PackImage {
    PackHeader header;
    bool headerRead = false;
    std::vector<PackFile> files;
    std::size_t usedBytes = 0;       // header and records, up to the terminator (or the damage)
    std::vector<std::string> notes;  // what is odd but no damage
    std::optional<std::size_t> damageOffset;
    std::string damage;  // what is wrong at damageOffset
};

[[nodiscard]] PackImage ReadPackImage(std::string_view image);

struct PackBuildOptions {
    PackKind kind = PackKind::Datapak;  // Datapak or Rampak: a flash pack needs its driver
    int sizeKb = 0;                     // 8, 16, 32, 64 or 128; 0: the smallest that holds them
    SizedAt sized;
    int minute = 0;  // with the second, the frame counter's stand-in
    int second = 0;
};

// A file to put on the pack: a data file's records or a block file's block (fileType 2..15).
struct PackInput {
    std::string name;  // 1..8 characters, as the Organiser names it
    uint8_t fileType = 1;
    std::vector<Bytes> records;
    Bytes block;
};

// The image, or an error that names the file or says by how many bytes the set is too big.
[[nodiscard]] Result<Bytes> BuildPackImage(const std::vector<PackInput>& files,
                                           const PackBuildOptions& options);

}  // namespace kestrel
