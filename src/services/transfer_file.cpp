#include "services/transfer_file.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <filesystem>
#include <vector>

#include "common/organiser_names.h"
#include "common/reason_codes.h"
#include "services/data_conversion.h"
#include "services/file_io.h"
#include "services/folder_snapshot.h"
#include "services/short_names.h"

namespace kestrel {
namespace {

constexpr std::size_t kChunk = 64 * 1024;
// A line longer than this is cut (the Organiser asks for at most 255 bytes, so it is refused
// anyway); the rest of it is skipped only when a next line is asked for, so that a READ of a huge
// file without line ends reads no more than this.
constexpr std::size_t kMaxLine = 1024 * 1024;
constexpr Bytes::size_type kOrgHeaderSize = 6;
constexpr Bytes::size_type kOplHeaderSize = 10;

std::string Upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

const std::string& UpperInto(std::string& out, const std::string& s) {
    out.assign(s);
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// A PC name as the Organiser's bytes; a name that is no UTF-8 at all (stored byte for byte by an
// older version) as it is; nullopt for one with characters the Organiser has no byte for.
std::optional<std::string> OrganiserFormOf(const std::string& name) {
    if (std::optional<std::string> bytes = Utf8NameToOrganiser(name)) return bytes;
    if (DisplayBytesOf(name) == name) return name;
    return std::nullopt;
}

// A refusal of the program's own, with a reason-code number or an errno value.
Error Refusal(ErrorCode number, const std::string& what, const std::string& call) {
    return Error{number, what, call};
}

// Checks an ORG container's header against its type and length: type byte 128 + type and a
// length word equal to the file's length - 6, which must fit the word.
bool OrgHeaderMatches(const Bytes& header, int type, int64_t fileLength) {
    if (header.size() < kOrgHeaderSize || fileLength - 6 > kMaxOrgLength) return false;
    return ByteAt(header, 5) == 128 + type && WordFromBytes(header.substr(3, 2)) == fileLength - 6;
}

Bytes OrgHeader(int type) {
    Bytes header = "ORG";
    header += '\0';
    header += '\0';
    header += static_cast<char>(128 + type);
    return header;
}

}  // namespace

uint16_t WordFromBytes(std::string_view bytes) {
    const unsigned hi = bytes.size() > 0 ? ByteAt(bytes, 0) : 0;
    const unsigned lo = bytes.size() > 1 ? ByteAt(bytes, 1) : 0;
    return static_cast<uint16_t>(hi * 256 + lo);
}

Bytes BytesFromWord(uint32_t n) {
    Bytes out(2, '\0');
    out[0] = static_cast<char>((n >> 8) & 0xff);
    out[1] = static_cast<char>(n & 0xff);
    return out;
}

Error TransferFile::Fail(Error error) {
    CloseTransferFile();
    return error;
}

Result<int> TransferFile::OpenTransferFile(const FolderEntry& file, OpenMode mode, int kind) {
    CloseTransferFile();
    const std::string& path = file.path();
    if (path.empty()) return Error{ENOENT, "no usable file name", "OpenTransferFile"};
    if (kind == kKindShortListing || kind == kKindFullListing) return BuildListing(file, kind);
    if (static_cast<int>(mode) < 0 || static_cast<int>(mode) > kLastOpenMode || kind > kKindText ||
        kind < -16) {
        return Refusal(kErrBadHandle, "open mode or kind out of range", "OpenTransferFile");
    }

    bool exists = false;
    if (const Result<struct stat> st = file.Stat(); st) {
        // Folders, pipes, devices and (where links are not followed) links are not files the
        // Organiser can have.
        if (S_ISLNK(st->st_mode)) return ErrnoError(ELOOP, "open", path);
        if (!S_ISREG(st->st_mode))
            return ErrnoError(S_ISDIR(st->st_mode) ? EISDIR : EINVAL, "open", path);
        exists = true;
    } else if (st.error().errnum != ENOENT) {
        return st.error();
    }
    const bool needsFile = NeedsExistingFile(mode);
    if (needsFile && !exists) return ErrnoError(ENOENT, "open", path);
    if (mode == OpenMode::CreateNew && exists) return ErrnoError(EEXIST, "open", path);
    if (mode == OpenMode::Read) return OpenForReading(file, kind);
    return OpenForWriting(file, mode, kind, exists);
}

Result<int> TransferFile::OpenForReading(const FolderEntry& file, int kind) {
    if (kind == kKindOplSource) return BuildOplContainer(file);
    const std::string& path = file.path();
    Result<UniqueFd> fd = file.OpenRegular();
    if (!fd) return Fail(std::move(fd).error());
    fd_ = std::move(*fd);
    if (kind == kKindText) {
        text_ = true;
        return kOpenForReading;
    }
    if (kind < kKindOplSource) {
        // Block file: the Organiser gets the header in the OPEN reply and the block after it.
        Result<Bytes> header = ReadUpTo(fd_.get(), kOrgHeaderSize);
        if (!header) return Fail(std::move(header).error());
        header_ = std::move(*header);
        Result<int64_t> length = Length();
        if (!length) return Fail(std::move(length).error());
        if (!OrgHeaderMatches(header_, -kind, *length)) {
            return Fail(Refusal(kErrBadHandle, path + ": header does not match the file", "open"));
        }
    }
    return kOpenForReading;
}

Result<int> TransferFile::OpenForWriting(const FolderEntry& file, OpenMode mode, int kind,
                                         bool exists) {
    ReplaceOptions options;
    options.createOnly = !exists && mode == OpenMode::CreateNew;
    options.write = writeFunction;
    // Only what replaces the old content keeps it as a version; an append still holds it.
    if (mode == OpenMode::CreateOrReplace || mode == OpenMode::Replace) {
        options.keepVersions = KeepVersions;
    }
    Result<PendingReplacement> pending = PendingReplacement::Begin(file, options);
    if (!pending) return Fail(std::move(pending).error());
    pending_.emplace(std::move(*pending));

    const bool block = kind < kKindOplSource;
    if (mode == OpenMode::Append) {
        if (Status s = CopyForAppend(kind); !s) return Fail(std::move(s).error());
    } else if (block) {
        if (Status s = pending_->Write(OrgHeader(-kind)); !s) return Fail(std::move(s).error());
    }
    orgHeaderPending_ = block;
    text_ = kind == kKindText;
    return kOpenForWriting;
}

Status TransferFile::CopyForAppend(int kind) {
    // The old content first, so that a broken-off append leaves the old file alone.
    Result<UniqueFd> old = pending_->targetEntry().OpenRegular();
    if (!old) return std::move(old).error();
    Bytes head;
    char last = '\n';
    int64_t copied = 0;
    // Where the file system can, the pending file shares the old file's blocks instead of a
    // copy of them (a large file is appended to at once); the old file stays as it is.
    const bool cloned = ::ioctl(pending_->fd(), FICLONE, old->get()) == 0;
    if (cloned) {
        struct stat st {};
        if (::fstat(old->get(), &st) != 0) return ErrnoError(errno, "fstat", pending_->target());
        copied = static_cast<int64_t>(st.st_size);
        head.resize(kOrgHeaderSize);
        const ssize_t got = ::pread(old->get(), head.data(), head.size(), 0);
        head.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
        if (copied > 0 && ::pread(old->get(), &last, 1, static_cast<off_t>(copied - 1)) != 1) {
            return ErrnoError(errno, "read", pending_->target());
        }
        if (::lseek(pending_->fd(), 0, SEEK_END) < 0) {
            return ErrnoError(errno, "lseek", pending_->target());
        }
    }
    while (!cloned) {
        Result<Bytes> chunk = ReadUpTo(old->get(), kChunk);
        if (!chunk) return std::move(chunk).error();
        if (chunk->empty()) break;
        if (head.size() < kOrgHeaderSize) head += chunk->substr(0, kOrgHeaderSize - head.size());
        last = chunk->back();
        copied += static_cast<int64_t>(chunk->size());
        if (Status s = pending_->Write(*chunk); !s) return s;
    }
    if (kind < kKindOplSource && !OrgHeaderMatches(head, -kind, copied)) {
        return Refusal(kErrBadHandle, pending_->target() + ": header does not match the file",
                       "open");
    }
    // A record appended to a last line without line end would merge with it.
    if (kind == kKindText && last != '\n') return pending_->Write("\r\n");
    return {};
}

Status TransferFile::WriteSystemTemp(std::string_view content) {
    std::error_code ec;
    std::filesystem::path dir = std::filesystem::temp_directory_path(ec);
    if (ec) dir = "/tmp";
    std::string tmpl = (dir / "kestrel-XXXXXX").string();
    const int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
    if (fd < 0) return ErrnoError(errno, "mkostemp", tmpl);
    fd_.reset(fd);
    tempPath_ = tmpl;
    return WriteAll(fd_.get(), content, writeFunction);
}

Result<int> TransferFile::BuildOplContainer(const FolderEntry& file) {
    const std::string& path = file.path();
    Result<UniqueFd> source = file.OpenRegular();
    if (!source) return Fail(std::move(source).error());
    // The source's lines, each with BEL made a blank and a NUL appended, after a 10-byte header.
    fd_ = std::move(*source);
    text_ = true;
    Bytes container(kOplHeaderSize, ' ');
    container.replace(0, 3, "ORG");
    Bytes line;
    for (;;) {
        Result<bool> more = NextLine(line);
        if (!more) return Fail(std::move(more).error());
        if (!*more) break;
        std::replace(line.begin(), line.end(), '\a', ' ');
        container += line;
        container += '\0';
        if (static_cast<int64_t>(container.size()) - 6 > kMaxOrgLength) {
            // The length word cannot hold it; sending a wrapped length would corrupt the file.
            return Fail(Refusal(kErrBadHandle, path + ": too long for an ORG container", "open"));
        }
    }
    (void)fd_.reset();
    text_ = false;
    buffer_.clear();
    bufferPos_ = 0;
    sourceEnded_ = false;
    skipping_ = false;

    const uint32_t length = static_cast<uint32_t>(container.size());
    container.replace(3, 2, BytesFromWord(length - 6));
    container[5] = static_cast<char>(129);
    container[6] = '\0';
    container[7] = '\0';
    container.replace(8, 2, BytesFromWord(length - 10));

    if (Status s = WriteSystemTemp(container); !s) return Fail(std::move(s).error());
    if (::lseek(fd_.get(), static_cast<off_t>(kOplHeaderSize), SEEK_SET) < 0) {
        return Fail(ErrnoError(errno, "lseek", tempPath_));
    }
    header_ = container.substr(0, kOplHeaderSize);
    oplTemp_ = true;
    return kOpenForReading;
}

Result<int> TransferFile::BuildListing(const FolderEntry& pattern, int kind) {
    const std::string upperPattern = Upper(pattern.name());
    if (pattern.folder() < 0) return Fail(ErrnoError(ENOENT, "open", FolderOf(pattern.path())));
    Result<std::shared_ptr<const FolderSnapshot>> snap =
        FolderSnapshot::Of(pattern.folder(), pattern.followsLinks());
    if (!snap) return Fail(std::move(snap).error());
    const std::vector<EntryKind>& kinds = (*snap)->kinds();
    const std::vector<std::string>& names = (*snap)->names();
    static const std::vector<std::string> kNone;
    const std::vector<std::string>& shortNames =
        kind == kKindShortListing ? (*snap)->shortNames() : kNone;
    Bytes listing;
    std::string upper;  // one buffer for every name's upper-case form
    for (std::size_t i = 0; i < names.size(); ++i) {
        // Only files are listed; a name with a line end in it cannot be one line of a listing.
        if (kinds[i] != EntryKind::File) continue;
        if (names[i].find_first_of("\r\n") != std::string::npos) continue;
        // The name as the Organiser's bytes (UTF-8 characters back to the bytes they stand
        // for); a name with characters it has none for is listed by its short name only.
        const bool ascii = std::all_of(names[i].begin(), names[i].end(),
                                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
        const std::optional<std::string> organisers =
            ascii ? std::optional<std::string>() : OrganiserFormOf(names[i]);
        const std::string* form = ascii ? &names[i] : organisers ? &*organisers : nullptr;
        std::string shown;
        if (kind == kKindShortListing &&
            MatchesPattern(UpperInto(upper, shortNames[i]), upperPattern)) {
            shown = shortNames[i];
            std::replace(shown.begin(), shown.end(), '~', '>');
        } else if (form != nullptr && MatchesPattern(UpperInto(upper, *form), upperPattern)) {
            shown = *form;
        } else {
            continue;
        }
        listing += shown + "\r\n";
    }
    if (Status s = WriteSystemTemp(listing); !s) return Fail(std::move(s).error());
    if (::lseek(fd_.get(), 0, SEEK_SET) < 0) return Fail(ErrnoError(errno, "lseek", tempPath_));
    text_ = true;
    return kOpenForReading;
}

Status TransferFile::FillBuffer() {
    if (bufferPos_ > 0) {
        buffer_.erase(0, bufferPos_);
        bufferPos_ = 0;
    }
    Result<Bytes> piece = ReadUpTo(fd_.get(), kChunk);
    if (!piece) return std::move(piece).error();
    // ReadUpTo stops short only at the end of the file.
    if (piece->size() < kChunk) sourceEnded_ = true;
    buffer_ += *piece;
    return {};
}

Status TransferFile::SkipRestOfLine() {
    while (skipping_) {
        if (bufferPos_ >= buffer_.size()) {
            if (sourceEnded_) {
                skipping_ = false;
                break;
            }
            if (Status s = FillBuffer(); !s) return s;
            continue;
        }
        const std::size_t nl = buffer_.find('\n', bufferPos_);
        if (nl == Bytes::npos) {
            bufferPos_ = buffer_.size();
        } else {
            bufferPos_ = nl + 1;
            skipping_ = false;
        }
    }
    return {};
}

Result<bool> TransferFile::NextLine(Bytes& line) {
    line.clear();
    if (Status s = SkipRestOfLine(); !s) return std::move(s).error();
    bool any = false;
    while (true) {
        if (bufferPos_ >= buffer_.size()) {
            if (sourceEnded_) return any;
            if (Status s = FillBuffer(); !s) return std::move(s).error();
            continue;
        }
        const std::size_t nl = buffer_.find('\n', bufferPos_);
        const std::size_t end = nl == Bytes::npos ? buffer_.size() : nl;
        const std::size_t take = std::min(end - bufferPos_, kMaxLine - line.size());
        line.append(buffer_, bufferPos_, take);
        any = true;
        if (nl != Bytes::npos) {
            const bool whole = take == end - bufferPos_;
            bufferPos_ = nl + 1;
            if (whole && !line.empty() && line.back() == '\r') line.pop_back();
            return true;
        }
        bufferPos_ = end;
        if (line.size() >= kMaxLine) {
            // Cut: the rest of the line is passed over when the next line is asked for.
            skipping_ = true;
            return true;
        }
    }
}

Result<Bytes> TransferFile::ReadRecord(ServiceHost& host, int& maxLength) {
    if (!fd_.valid()) return Refusal(kErrNotAllowed, "no file open for reading", "ReadRecord");
    if (text_) {
        Bytes record;
        Result<bool> more = NextLine(record);
        if (!more) return std::move(more).error();
        if (!*more) return Refusal(kErrEndOfFile, "end of file", "ReadRecord");
        if (!CsvSep.empty()) record = CsvToTab(record, CsvSep[0]);
        host.bytesMoved(Direction::Sent, static_cast<int64_t>(record.size()) + 2);
        return record;
    }
    Result<int64_t> length = Length();
    if (!length) return std::move(length).error();
    Result<int64_t> position = Position();
    if (!position) return std::move(position).error();
    const int64_t left = std::max<int64_t>(0, *length - *position);
    const auto n = static_cast<std::size_t>(std::min<int64_t>(std::max(maxLength, 0), left));
    Result<Bytes> record = ReadUpTo(fd_.get(), n);
    if (!record) return record;
    maxLength = static_cast<int>(record->size());
    int counted = maxLength;
    if (oplTemp_) counted += static_cast<int>(std::count(record->begin(), record->end(), '\0'));
    host.bytesMoved(Direction::Sent, counted);
    return record;
}

Status TransferFile::WriteRecord(ServiceHost& host, const Bytes& data) {
    if (!pending_) return Refusal(kErrNotAllowed, "no file open for writing", "WriteRecord");
    if (text_) {
        Bytes line = CsvSep.empty() ? data : TabToCsv(data, CsvSep[0]);
        line += "\r\n";
        if (Status s = pending_->Write(line); !s) return s;
        host.bytesMoved(Direction::Received, static_cast<int64_t>(data.size()) + 2);
        return {};
    }
    if (orgHeaderPending_) {
        Result<int64_t> position = Position();
        if (!position) return std::move(position).error();
        if (*position + static_cast<int64_t>(data.size()) - 6 > kMaxOrgLength) {
            return Refusal(kErrNotAllowed, "block too long for its length word", "WriteRecord");
        }
    }
    if (Status s = pending_->Write(data); !s) return s;
    host.bytesMoved(Direction::Received, static_cast<int64_t>(data.size()));
    return {};
}

bool TransferFile::AtFileEnd() {
    if (!fd_.valid()) return true;
    if (text_) {
        // A read error is no end: the next ReadRecord reports it.
        if (!SkipRestOfLine()) return false;
        if (bufferPos_ < buffer_.size()) return false;
        while (!sourceEnded_) {
            // A read error is no end: the next ReadRecord reports it.
            if (!FillBuffer()) return false;
            if (bufferPos_ < buffer_.size()) return false;
        }
        return true;
    }
    // A failure is no end either: the next ReadRecord reports it.
    const Result<int64_t> position = Position();
    const Result<int64_t> length = Length();
    return position && length && *position >= *length;
}

Status TransferFile::FixOrgHeader() {
    if (!orgHeaderPending_) return {};
    const int fd = pending_->fd();
    const Result<int64_t> pos = Position();
    if (!pos) return pos.error();
    const Result<int64_t> length = Length();
    if (!length) return length.error();
    if (::lseek(fd, 3, SEEK_SET) < 0) return ErrnoError(errno, "lseek", pending_->target());
    Status written = pending_->Write(BytesFromWord(static_cast<uint32_t>(*length - 6)));
    if (::lseek(fd, static_cast<off_t>(*pos), SEEK_SET) < 0 && written) {
        return ErrnoError(errno, "lseek", pending_->target());
    }
    return written;
}

Status TransferFile::CommitTransferFile() {
    if (!pending_) return {};
    if (Status s = FixOrgHeader(); !s) return s;
    return pending_->Commit();
}

void TransferFile::CloseTransferFile() {
    // Writes after a commit reach the file in place; its length word follows them.
    if (pending_ && pending_->committed()) (void)FixOrgHeader();
    pending_.reset();
    (void)fd_.reset();
    if (!tempPath_.empty()) ::unlink(tempPath_.c_str());
    tempPath_.clear();
    header_.clear();
    buffer_.clear();
    bufferPos_ = 0;
    sourceEnded_ = false;
    skipping_ = false;
    text_ = false;
    oplTemp_ = false;
    orgHeaderPending_ = false;
}

Result<int64_t> TransferFile::Position() const {
    if (!IsOpen()) return Refusal(kErrNotAllowed, "no file open", "Position");
    const off_t pos = ::lseek(Fd(), 0, SEEK_CUR);
    if (pos < 0) return ErrnoError(errno, "lseek");
    return static_cast<int64_t>(pos);
}

Result<int64_t> TransferFile::Length() const {
    if (!IsOpen()) return Refusal(kErrNotAllowed, "no file open", "Length");
    struct stat st {};
    if (::fstat(Fd(), &st) != 0) return ErrnoError(errno, "fstat");
    return static_cast<int64_t>(st.st_size);
}

Status TransferFile::SeekTo(int64_t position) {
    if (!IsOpen()) return Refusal(kErrNotAllowed, "no file open", "SeekTo");
    if (text_) return Refusal(kErrBadHandle, "a file read line by line has no positions", "SeekTo");
    if (position < 0) return Refusal(kErrNotAllowed, "a position before the start", "SeekTo");
    if (::lseek(Fd(), static_cast<off_t>(position), SEEK_SET) < 0) {
        return ErrnoError(errno, "lseek");
    }
    return {};
}

std::optional<int64_t> BytesLeft(const TransferFile& file) {
    const Result<int64_t> length = file.Length();
    const Result<int64_t> position = file.Position();
    if (length && position && *length >= *position) return *length - *position;
    return std::nullopt;
}

}  // namespace kestrel
