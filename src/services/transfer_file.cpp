#include "services/transfer_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <filesystem>
#include <vector>

#include "common/reason_codes.h"
#include "services/data_conversion.h"
#include "services/short_names.h"

namespace kestrel {
namespace {

constexpr std::size_t kChunk = 64 * 1024;
// A line longer than this is cut (the Organiser asks for at most 255 bytes, so it is refused
// anyway); the rest of it is skipped.
constexpr std::size_t kMaxLine = 1024 * 1024;
constexpr Bytes::size_type kOrgHeaderSize = 6;
constexpr Bytes::size_type kOplHeaderSize = 10;

std::string Upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

std::string ParentOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string BaseOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

mode_t NewFileMode() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

int ReadAll(int fd, std::size_t count, Bytes& out) {
    out.resize(count);
    std::size_t got = 0;
    while (got < count) {
        const ssize_t n = ::read(fd, out.data() + got, count - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            out.resize(got);
            return errno;
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    out.resize(got);
    return 0;
}

// Checks an ORG container's header against its type and length: type byte 128 + type and a
// length word equal to the file's length - 6, which must fit the word.
bool OrgHeaderMatches(const Bytes& header, int type, int64_t fileLength) {
    if (header.size() < kOrgHeaderSize || fileLength - 6 > kMaxOrgLength) return false;
    return ByteAt(header, 5) == 128 + type && WordFromBytes(header.substr(3, 2)) == fileLength - 6;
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

ssize_t TransferFile::DefaultWrite(int fd, const void* data, size_t size) {
    return ::write(fd, data, size);
}

int TransferFile::Fail(int err) {
    CloseTransferFile();
    return FileErrorToCode(err);
}

int TransferFile::OpenTransferFile(const std::string& path, int mode, int kind) {
    CloseTransferFile();
    if (path.empty()) return kReasonNotFound;
    if (kind == kKindShortListing || kind == kKindFullListing) return BuildListing(path, kind);
    if (mode < 0 || mode > 4 || kind > kKindText || kind < -16) return kReasonBadRequest;

    struct stat st {};
    bool exists = false;
    if (::stat(path.c_str(), &st) == 0) {
        // Folders, pipes and devices are not files the Organiser can have.
        if (!S_ISREG(st.st_mode)) return kReasonNotFound;
        exists = true;
    } else if (errno != ENOENT) {
        return FileErrorToCode(errno);
    }
    switch (mode) {
        case 0:
            return exists ? OpenForReading(path, kind) : kReasonNotFound;
        case 1:
            return OpenForWriting(path, mode, kind, exists);
        case 2:
        case 4:
            return exists ? OpenForWriting(path, mode, kind, exists) : kReasonNotFound;
        default:  // 3
            return exists ? kReasonExists : OpenForWriting(path, mode, kind, exists);
    }
}

int TransferFile::OpenForReading(const std::string& path, int kind) {
    if (kind == kKindOplSource) return BuildOplContainer(path);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return Fail(errno);
    fd_.reset(fd);
    if (kind == kKindText) {
        text_ = true;
        return kOpenForReading;
    }
    if (kind < kKindOplSource) {
        // Block file: the Organiser gets the header in the OPEN reply and the block after it.
        const int err = ReadAll(fd_.get(), kOrgHeaderSize, header_);
        if (err != 0) return Fail(err);
        if (!OrgHeaderMatches(header_, -kind, Length())) {
            CloseTransferFile();
            return kReasonBadRequest;
        }
    }
    return kOpenForReading;
}

int TransferFile::OpenForWriting(const std::string& path, int mode, int kind, bool exists) {
    // Replace the file the name leads to, not a link to it.
    target_ = path;
    if (exists) {
        std::error_code ec;
        const std::filesystem::path real = std::filesystem::canonical(path, ec);
        if (ec) return Fail(ec.value());
        target_ = real.string();
    }
    std::string tmpl = JoinPath(ParentOf(target_), std::string(kPendingPrefix) + "XXXXXX");
    const int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
    if (fd < 0) return Fail(errno);
    fd_.reset(fd);
    tempPath_ = tmpl;
    writing_ = true;
    createOnly_ = !exists && mode == 3;

    struct stat st {};
    const mode_t perms =
        exists && ::stat(target_.c_str(), &st) == 0 ? (st.st_mode & 07777) : NewFileMode();
    (void)::fchmod(fd_.get(), perms);

    const bool block = kind < kKindOplSource;
    if (mode == 4) {
        // The old content first, so that a broken-off append leaves the old file alone.
        UniqueFd old(::open(target_.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
        if (!old.valid()) return Fail(errno);
        Bytes chunk;
        Bytes head;
        char last = '\n';
        int64_t copied = 0;
        while (true) {
            const int err = ReadAll(old.get(), kChunk, chunk);
            if (err != 0) return Fail(err);
            if (chunk.empty()) break;
            if (head.size() < kOrgHeaderSize) head += chunk.substr(0, kOrgHeaderSize - head.size());
            last = chunk.back();
            copied += static_cast<int64_t>(chunk.size());
            if (const int werr = WriteAll(writeFunction, fd_.get(), chunk); werr != 0) {
                return Fail(werr);
            }
        }
        if (block && !OrgHeaderMatches(head, -kind, copied)) {
            CloseTransferFile();
            return kReasonBadRequest;
        }
        // A record appended to a last line without line end would merge with it.
        if (kind == kKindText && last != '\n') {
            if (const int werr = WriteAll(writeFunction, fd_.get(), "\r\n"); werr != 0) {
                return Fail(werr);
            }
        }
    } else if (block) {
        Bytes header = "ORG";
        header += '\0';
        header += '\0';
        header += static_cast<char>(128 - kind);
        if (const int err = WriteAll(writeFunction, fd_.get(), header); err != 0) return Fail(err);
    }
    orgHeaderPending_ = block;
    text_ = kind == kKindText;
    return kOpenForWriting;
}

int TransferFile::CreateSystemTemp() {
    std::error_code ec;
    std::filesystem::path dir = std::filesystem::temp_directory_path(ec);
    if (ec) dir = "/tmp";
    std::string tmpl = (dir / "kestrel-XXXXXX").string();
    const int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
    if (fd < 0) return errno;
    fd_.reset(fd);
    tempPath_ = tmpl;
    return 0;
}

int TransferFile::BuildOplContainer(const std::string& path) {
    UniqueFd source(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (!source.valid()) return Fail(errno);
    // The source's lines, each with BEL made a blank and a NUL appended, after a 10-byte header.
    fd_ = std::move(source);
    text_ = true;
    Bytes container(kOplHeaderSize, ' ');
    container.replace(0, 3, "ORG");
    Bytes line;
    int err = 0;
    while (NextLine(line, err)) {
        std::replace(line.begin(), line.end(), '\a', ' ');
        container += line;
        container += '\0';
        if (static_cast<int64_t>(container.size()) - 6 > kMaxOrgLength) {
            // The length word cannot hold it; sending a wrapped length would corrupt the file.
            CloseTransferFile();
            return kReasonBadRequest;
        }
    }
    if (err != 0) return Fail(err);
    fd_.reset();
    text_ = false;
    buffer_.clear();
    bufferPos_ = 0;
    sourceEnded_ = false;

    const uint32_t length = static_cast<uint32_t>(container.size());
    container.replace(3, 2, BytesFromWord(length - 6));
    container[5] = static_cast<char>(129);
    container[6] = '\0';
    container[7] = '\0';
    container.replace(8, 2, BytesFromWord(length - 10));

    if (const int terr = CreateSystemTemp(); terr != 0) return Fail(terr);
    if (const int werr = WriteAll(writeFunction, fd_.get(), container); werr != 0) {
        return Fail(werr);
    }
    if (::lseek(fd_.get(), static_cast<off_t>(kOplHeaderSize), SEEK_SET) < 0) return Fail(errno);
    header_ = container.substr(0, kOplHeaderSize);
    oplTemp_ = true;
    return kOpenForReading;
}

int TransferFile::BuildListing(const std::string& path, int kind) {
    const std::string folder = ParentOf(path);
    const std::string pattern = Upper(BaseOf(path));
    std::vector<std::string> names;
    int err = 0;
    if (!ListFolder(folder, names, err)) return Fail(err);
    const std::vector<std::string> shortNames = ShortNamesFor(names);
    Bytes listing;
    for (std::size_t i = 0; i < names.size(); ++i) {
        struct stat st {};
        if (::stat(JoinPath(folder, names[i]).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        // A name with a line end in it cannot be one line of a listing.
        if (names[i].find_first_of("\r\n") != std::string::npos) continue;
        if (kind == kKindShortListing && MatchesPattern(Upper(shortNames[i]), pattern)) {
            std::string shown = shortNames[i];
            std::replace(shown.begin(), shown.end(), '~', '>');
            listing += shown + "\r\n";
        } else if (MatchesPattern(Upper(names[i]), pattern)) {
            listing += names[i] + "\r\n";
        }
    }
    if (const int terr = CreateSystemTemp(); terr != 0) return Fail(terr);
    if (const int werr = WriteAll(writeFunction, fd_.get(), listing); werr != 0) return Fail(werr);
    if (::lseek(fd_.get(), 0, SEEK_SET) < 0) return Fail(errno);
    text_ = true;
    return kOpenForReading;
}

int TransferFile::FillBuffer() {
    if (bufferPos_ > 0) {
        buffer_.erase(0, bufferPos_);
        bufferPos_ = 0;
    }
    const std::size_t had = buffer_.size();
    buffer_.resize(had + kChunk);
    while (true) {
        const ssize_t n = ::read(fd_.get(), buffer_.data() + had, kChunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int err = errno;
            buffer_.resize(had);
            return err;
        }
        buffer_.resize(had + static_cast<std::size_t>(n));
        if (n == 0) sourceEnded_ = true;
        return 0;
    }
}

bool TransferFile::NextLine(Bytes& line, int& err) {
    line.clear();
    err = 0;
    bool any = false;
    while (true) {
        if (bufferPos_ >= buffer_.size()) {
            if (sourceEnded_) return any;
            if ((err = FillBuffer()) != 0) return false;
            continue;
        }
        const std::size_t nl = buffer_.find('\n', bufferPos_);
        const std::size_t end = nl == Bytes::npos ? buffer_.size() : nl;
        if (line.size() < kMaxLine) {
            line.append(buffer_, bufferPos_, std::min(end - bufferPos_, kMaxLine - line.size()));
        }
        any = true;
        bufferPos_ = end;
        if (nl != Bytes::npos) {
            ++bufferPos_;
            if (!line.empty() && line.back() == '\r') line.pop_back();
            return true;
        }
    }
}

RecordResult TransferFile::ReadRecord(ServiceHost& host, int& maxLength) {
    RecordResult r;
    if (!fd_.valid() || writing_) {
        r.reason = kReasonNotAllowed;
        return r;
    }
    if (text_) {
        int err = 0;
        if (!NextLine(r.record, err)) {
            r.reason = err != 0 ? static_cast<int>(FileErrorToCode(err)) : int{kReasonEndOfFile};
            return r;
        }
        if (!CsvSep.empty()) r.record = CsvToTab(r.record, CsvSep[0]);
        host.SetStats(2, static_cast<int>(r.record.size()) + 2);
        return r;
    }
    const int64_t left = std::max<int64_t>(0, Length() - Position());
    const auto n = static_cast<std::size_t>(std::min<int64_t>(std::max(maxLength, 0), left));
    if (const int err = ReadAll(fd_.get(), n, r.record); err != 0) {
        r.reason = FileErrorToCode(err);
        return r;
    }
    maxLength = static_cast<int>(r.record.size());
    int counted = maxLength;
    if (oplTemp_) counted += static_cast<int>(std::count(r.record.begin(), r.record.end(), '\0'));
    host.SetStats(2, counted);
    return r;
}

int TransferFile::WriteRecord(ServiceHost& host, const Bytes& data) {
    if (!fd_.valid() || !writing_) return kReasonNotAllowed;
    if (text_) {
        Bytes line = CsvSep.empty() ? data : TabToCsv(data, CsvSep[0]);
        line += "\r\n";
        if (const int err = WriteAll(writeFunction, fd_.get(), line); err != 0) {
            return FileErrorToCode(err);
        }
        host.SetStats(1, static_cast<int>(data.size()) + 2);
        return 0;
    }
    if (orgHeaderPending_ && Position() + static_cast<int64_t>(data.size()) - 6 > kMaxOrgLength) {
        // The container's length word could not describe the block.
        return kReasonNotAllowed;
    }
    if (const int err = WriteAll(writeFunction, fd_.get(), data); err != 0) {
        return FileErrorToCode(err);
    }
    host.SetStats(1, static_cast<int>(data.size()));
    return 0;
}

bool TransferFile::AtFileEnd() {
    if (!fd_.valid() || writing_) return true;
    if (text_) {
        if (bufferPos_ < buffer_.size()) return false;
        while (!sourceEnded_) {
            // A read error is no end: the next ReadRecord reports it.
            if (FillBuffer() != 0) return false;
            if (bufferPos_ < buffer_.size()) return false;
        }
        return true;
    }
    return Position() >= Length();
}

int TransferFile::FixOrgHeader() {
    if (!orgHeaderPending_) return 0;
    const int64_t pos = Position();
    const int64_t length = Length();
    if (pos < 0 || length < 0) return errno;
    if (::lseek(fd_.get(), 3, SEEK_SET) < 0) return errno;
    const int err =
        WriteAll(writeFunction, fd_.get(), BytesFromWord(static_cast<uint32_t>(length - 6)));
    if (::lseek(fd_.get(), static_cast<off_t>(pos), SEEK_SET) < 0 && err == 0) return errno;
    return err;
}

int TransferFile::CommitTransferFile() {
    if (!fd_.valid() || !writing_) return 0;
    if (const int err = FixOrgHeader(); err != 0) return FileErrorToCode(err);
    if (::fsync(fd_.get()) != 0 && errno != EINVAL && errno != EROFS) {
        return FileErrorToCode(errno);
    }
    if (committed_) return 0;
    if (createOnly_) {
        // A create-new open must not replace a file that appeared since the open.
        if (::link(tempPath_.c_str(), target_.c_str()) == 0) {
            ::unlink(tempPath_.c_str());
        } else if (errno == EEXIST) {
            return kReasonExists;
        } else {
            struct stat st {};
            if (::lstat(target_.c_str(), &st) == 0) return kReasonExists;
            if (::rename(tempPath_.c_str(), target_.c_str()) != 0) return FileErrorToCode(errno);
        }
    } else if (::rename(tempPath_.c_str(), target_.c_str()) != 0) {
        return FileErrorToCode(errno);
    }
    tempPath_.clear();
    committed_ = true;
    return 0;
}

void TransferFile::CloseTransferFile() {
    if (fd_.valid() && writing_ && committed_) (void)FixOrgHeader();
    (void)fd_.reset();
    if (!tempPath_.empty()) ::unlink(tempPath_.c_str());
    tempPath_.clear();
    target_.clear();
    header_.clear();
    buffer_.clear();
    bufferPos_ = 0;
    sourceEnded_ = false;
    writing_ = false;
    text_ = false;
    oplTemp_ = false;
    orgHeaderPending_ = false;
    createOnly_ = false;
    committed_ = false;
}

int64_t TransferFile::Position() const {
    if (!fd_.valid()) return -1;
    return static_cast<int64_t>(::lseek(fd_.get(), 0, SEEK_CUR));
}

int64_t TransferFile::Length() const {
    struct stat st {};
    if (!fd_.valid() || ::fstat(fd_.get(), &st) != 0) return -1;
    return static_cast<int64_t>(st.st_size);
}

int TransferFile::SeekTo(int64_t position) {
    if (!fd_.valid()) return kReasonNotAllowed;
    if (text_) return kReasonBadRequest;
    if (position < 0) return kReasonNotAllowed;
    if (::lseek(fd_.get(), static_cast<off_t>(position), SEEK_SET) < 0) {
        return FileErrorToCode(errno);
    }
    return 0;
}

}  // namespace kestrel
