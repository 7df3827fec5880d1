#pragma once
// The one file that FTRAN and FILE hold open between the Organiser's messages, and the
// big-endian two-byte numbers of the service protocols.
//
// Promises:
// - Reading opens the file itself. Writing never touches the target until CommitTransferFile:
//   new content goes to a pending file in the target's folder that replaces (or, for a new file,
//   becomes) the target at commit; a close without commit removes it and leaves the old file as
//   it was. Appends (mode 4) copy the old content into the pending file first.
// - Temporary files (an OPL source's container, listings) live in the system temporary folder
//   and are deleted when the file is closed, which the destructor also does.
// - Failures come back as reason codes, never as a partly written target.
#include <cstdint>
#include <string>
#include <string_view>

#include "common/bytes.h"
#include "services/file_io.h"
#include "services/service_host.h"

namespace kestrel {

// 256 × first byte + second byte; a missing byte counts as 0.
[[nodiscard]] uint16_t WordFromBytes(std::string_view bytes);
// Two bytes, high first, of n modulo 65536.
[[nodiscard]] Bytes BytesFromWord(uint32_t n);

// Open kinds of OpenTransferFile. Block files of Organiser type t (2-16) are kind -t.
inline constexpr int kKindBinary = 0;
inline constexpr int kKindText = 1;
inline constexpr int kKindShortListing = 2;
inline constexpr int kKindFullListing = 3;
inline constexpr int kKindOplSource = -1;
// Open statuses; any other result of OpenTransferFile is a reason code.
inline constexpr int kOpenForReading = -1;
inline constexpr int kOpenForWriting = -2;
// The largest block an ORG container's length word can describe.
inline constexpr int64_t kMaxOrgLength = 65535;

struct RecordResult {
    int reason = 0;  // 0, or the reason code of a failed read
    Bytes record;
};

class TransferFile {
  public:
    TransferFile() = default;
    ~TransferFile() { CloseTransferFile(); }
    TransferFile(const TransferFile&) = delete;
    TransferFile& operator=(const TransferFile&) = delete;

    // Empty for no conversion, else "," or ";": data records are converted to and from CSV.
    // Set before OpenTransferFile; kept until the next open.
    std::string CsvSep;
    // Every write goes through this function (tests make it fail).
    WriteFunction writeFunction = &DefaultWrite;

    // Opens path (an existing regular file, or a new one in an existing folder) with an open
    // mode 0-4 and a kind (see above). Returns kOpenForReading, kOpenForWriting or a reason code.
    // Block files and OPL sources opened for reading are positioned after their header.
    [[nodiscard]] int OpenTransferFile(const std::string& path, int mode, int kind);
    // Next line (text) or at most maxLength bytes (binary; maxLength becomes the count read).
    // Counts the bytes as sent.
    [[nodiscard]] RecordResult ReadRecord(ServiceHost& host, int& maxLength);
    // Writes one line (text) or the bytes at the current position. Returns 0 or a reason code.
    [[nodiscard]] int WriteRecord(ServiceHost& host, const Bytes& data);
    [[nodiscard]] bool AtFileEnd();
    // The Organiser closed a file it wrote: fixes the ORG header and puts the content in place of
    // the target. Returns 0 or a reason code. Nothing to do for a file opened for reading.
    [[nodiscard]] int CommitTransferFile();
    // Closes the file; content not committed is dropped, temporary files are deleted.
    void CloseTransferFile();

    // Byte access (binary files only). Positions count from 0.
    [[nodiscard]] int64_t Position() const;
    [[nodiscard]] int64_t Length() const;
    [[nodiscard]] int SeekTo(int64_t position);

    bool IsOpen() const { return fd_.valid(); }
    bool Writing() const { return writing_; }
    bool TextMode() const { return text_; }
    bool OplTemp() const { return oplTemp_; }
    bool OrgHeaderPending() const { return orgHeaderPending_; }
    // The header of a block file (6 bytes) or OPL container (10 bytes) opened for reading.
    const Bytes& Header() const { return header_; }
    // The temporary or pending file that close deletes; empty when none.
    const std::string& TempPath() const { return tempPath_; }

  private:
    static ssize_t DefaultWrite(int fd, const void* data, size_t size);
    int OpenForReading(const std::string& path, int kind);
    int OpenForWriting(const std::string& path, int mode, int kind, bool exists);
    int BuildOplContainer(const std::string& path);
    int BuildListing(const std::string& path, int kind);
    // Creates a file in the system temporary folder as fd_/tempPath_.
    int CreateSystemTemp();
    int FixOrgHeader();
    int Fail(int err);
    // Text reading: the next line without its line end; false at the end of the file.
    bool NextLine(Bytes& line, int& err);
    int FillBuffer();

    UniqueFd fd_;
    bool writing_ = false;
    bool text_ = false;
    bool oplTemp_ = false;
    bool orgHeaderPending_ = false;
    Bytes header_;
    std::string tempPath_;
    std::string target_;       // the file a pending file replaces at commit
    bool createOnly_ = false;  // commit must not replace a file that appeared meanwhile
    bool committed_ = false;
    // Text reading buffer.
    Bytes buffer_;
    std::size_t bufferPos_ = 0;
    bool sourceEnded_ = false;
};

}  // namespace kestrel
