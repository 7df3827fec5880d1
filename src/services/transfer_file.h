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
// - Failures are Errors: errno values from the file system, or kErrEndOfFile, kErrBadHandle
//   (a header that does not match, a mode or kind out of range) and kErrNotAllowed (an access
//   the open file does not allow). The services turn them into reason codes; a failure never
//   leaves a partly written target.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/bytes.h"
#include "common/file_ops.h"
#include "common/result.h"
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
// What OpenTransferFile opened a file for.
inline constexpr int kOpenForReading = -1;
inline constexpr int kOpenForWriting = -2;
// The largest block an ORG container's length word can describe.
inline constexpr int64_t kMaxOrgLength = 65535;

// The open modes of the Organiser's OPEN (FTRAN and FILE), by their numbers.
enum class OpenMode : int {
    Read = 0,             // an existing file
    CreateOrReplace = 1,  // a new file, or one that replaces the old
    Replace = 2,          // an existing file, replaced
    CreateNew = 3,        // a new file; an existing one is refused
    Append = 4,           // an existing file, added to
};
inline constexpr int kLastOpenMode = 4;
// Whether the mode needs the file to exist already (the name is looked up as it is).
[[nodiscard]] constexpr bool NeedsExistingFile(OpenMode m) {
    return m == OpenMode::Read || m == OpenMode::Replace || m == OpenMode::Append;
}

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
    WriteFunction writeFunction = &PosixWrite;
    // How many numbered backups of a file that an open for replacing (modes 1 and 2) replaces
    // are kept (ReplaceOptions::keepVersions). Set before OpenTransferFile.
    int KeepVersions = 0;

    // Opens path (an existing regular file, or a new one in an existing folder) with an open
    // mode 0-4 and a kind (see above): kOpenForReading or kOpenForWriting. Refusals: an empty
    // path, a missing file where the mode needs one, or no regular file (ENOENT, EISDIR,
    // EINVAL); an existing file for mode 3 (EEXIST); a block file whose header does not match
    // (kErrBadHandle). Block files and OPL sources opened for reading are positioned after their
    // header.
    // The file is reached only through its entry's folder descriptor: a confined entry that is a
    // symbolic link is refused (ELOOP), every open is non-blocking and checked afterwards.
    [[nodiscard]] Result<int> OpenTransferFile(const FolderEntry& file, OpenMode mode, int kind);
    // Next line (text) or at most maxLength bytes (binary; maxLength becomes the count read).
    // Counts the bytes as sent. kErrEndOfFile after the last line.
    [[nodiscard]] Result<Bytes> ReadRecord(ServiceHost& host, int& maxLength);
    // Writes one line (text) or the bytes at the current position.
    [[nodiscard]] Status WriteRecord(ServiceHost& host, const Bytes& data);
    [[nodiscard]] bool AtFileEnd();
    // The Organiser closed a file it wrote: fixes the ORG header and puts the content in place of
    // the target (a create-new open fails with EEXIST when a file appeared there meanwhile).
    // Nothing to do for a file opened for reading.
    [[nodiscard]] Status CommitTransferFile();
    // Closes the file; content not committed is dropped, temporary files are deleted.
    void CloseTransferFile();

    // Byte access (binary files only). Positions count from 0. Errors: kErrNotAllowed with no
    // file open, else the errno of lseek or fstat.
    [[nodiscard]] Result<int64_t> Position() const;
    [[nodiscard]] Result<int64_t> Length() const;
    [[nodiscard]] Status SeekTo(int64_t position);

    bool IsOpen() const { return Fd() >= 0; }
    bool Writing() const { return pending_.has_value(); }
    bool TextMode() const { return text_; }
    bool OplTemp() const { return oplTemp_; }
    bool OrgHeaderPending() const { return orgHeaderPending_; }
    // The header of a block file (6 bytes) or OPL container (10 bytes) opened for reading.
    const Bytes& Header() const { return header_; }
    // The temporary or pending file that close deletes; empty when none.
    std::string TempPath() const { return pending_ ? pending_->pendingPath() : tempPath_; }

  private:
    // The open descriptor: the pending file while writing, else the file read.
    int Fd() const { return pending_ ? pending_->fd() : fd_.get(); }
    Result<int> OpenForReading(const FolderEntry& file, int kind);
    Result<int> OpenForWriting(const FolderEntry& file, OpenMode mode, int kind, bool exists);
    Status CopyForAppend(int kind);
    Result<int> BuildOplContainer(const FolderEntry& file);
    Result<int> BuildListing(const FolderEntry& pattern, int kind);
    // Creates a file in the system temporary folder as fd_/tempPath_ and writes content to it.
    Status WriteSystemTemp(std::string_view content);
    Status FixOrgHeader();
    // Closes everything and hands the error on.
    Error Fail(Error error);
    // Text reading: the next line without its line end; false at the end of the file.
    Result<bool> NextLine(Bytes& line);
    Status FillBuffer();
    // Passes over the rest of a line cut at its longest.
    Status SkipRestOfLine();

    UniqueFd fd_;                                // a file being read
    std::optional<PendingReplacement> pending_;  // a file being written
    bool text_ = false;
    bool oplTemp_ = false;
    bool orgHeaderPending_ = false;
    Bytes header_;
    std::string tempPath_;  // a file of the system temporary folder
    // Text reading buffer.
    Bytes buffer_;
    std::size_t bufferPos_ = 0;
    bool sourceEnded_ = false;
    bool skipping_ = false;  // the rest of a cut line is still to be passed over
};

// What is still to come of a file opened for reading (after a header): the bytes the Organiser
// can read; none where its length cannot be had.
[[nodiscard]] std::optional<int64_t> BytesLeft(const TransferFile& file);

}  // namespace kestrel
