#include "diag/file_digest.h"

#include <nettle/sha2.h>
#include <unistd.h>

#include <cerrno>

#include "common/file_ops.h"

namespace kestrel {

namespace {

std::string Hex(const uint8_t* bytes, std::size_t count) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(count * 2);
    for (std::size_t i = 0; i < count; ++i) {
        out += kDigits[bytes[i] >> 4];
        out += kDigits[bytes[i] & 15];
    }
    return out;
}

void Update(sha256_ctx& ctx, std::string_view piece) {
    sha256_update(&ctx, piece.size(), reinterpret_cast<const uint8_t*>(piece.data()));
}

std::string Finish(sha256_ctx& ctx) {
    uint8_t digest[SHA256_DIGEST_SIZE];
    sha256_digest(&ctx, sizeof digest, digest);
    return Hex(digest, sizeof digest);
}

}  // namespace

std::string Sha256Hex(std::string_view data) {
    sha256_ctx ctx;
    sha256_init(&ctx);
    Update(ctx, data);
    return Finish(ctx);
}

Result<FileDigest> DigestFile(const std::string& path) {
    Result<UniqueFd> fd = OpenRegularFile(path);
    if (!fd) return std::move(fd).error();
    sha256_ctx ctx;
    sha256_init(&ctx);
    FileDigest out;
    // Piece by piece: only the hash state is kept, whatever the file's size.
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd->get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return ErrnoError(errno, "read", path);
        if (n == 0) break;
        Update(ctx, std::string_view(buffer, static_cast<std::size_t>(n)));
        out.bytes += n;
    }
    out.sha256 = Finish(ctx);
    return out;
}

}  // namespace kestrel
