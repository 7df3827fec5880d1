// The proxy on real pseudo-terminals: what one end writes to its device reaches the other.
#include "lineproxy/line_proxy.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>

#include "common/unique_fd.h"
#include "link/frames.h"

namespace kestrel::lineproxy {
namespace {

UniqueFd OpenEnd(const std::string& path) {
    return UniqueFd(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
}

// Reads from fd until `want` bytes came or two seconds passed.
Bytes ReadSome(int fd, std::size_t want) {
    Bytes got;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (got.size() < want && std::chrono::steady_clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        char buf[4096];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
}

void WriteAll(int fd, const Bytes& bytes) {
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

TEST(LineProxy, CopiesEveryByteValueBothWays) {
    auto proxy = LineProxy::Open(FaultMix{}, 1);
    ASSERT_TRUE(proxy.ok()) << proxy.error().description;
    UniqueFd org = OpenEnd((*proxy)->path(kOrganiserEnd));
    UniqueFd server = OpenEnd((*proxy)->path(kServerEnd));
    ASSERT_TRUE(org.valid());
    ASSERT_TRUE(server.valid());
    Bytes all;
    for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
    // Written before the copying starts: kept in the terminal until then.
    WriteAll(org.get(), all + BuildFrame(0x18, 1, all));
    (*proxy)->start();
    EXPECT_EQ(ReadSome(server.get(), 256 + BuildFrame(0x18, 1, all).size()),
              all + BuildFrame(0x18, 1, all));
    WriteAll(server.get(), BuildFrame(0x00, 1, {}) + "\r\n");
    EXPECT_EQ(ReadSome(org.get(), 11), BuildFrame(0x00, 1, {}) + "\r\n");
    (*proxy)->stop();
    EXPECT_EQ((*proxy)->stats().frames, 2);
}

TEST(LineProxy, AppliesItsFaults) {
    FaultMix mix;
    mix.duplicatePerFrame = 1;
    auto proxy = LineProxy::Open(mix, 1);
    ASSERT_TRUE(proxy.ok());
    UniqueFd org = OpenEnd((*proxy)->path(kOrganiserEnd));
    UniqueFd server = OpenEnd((*proxy)->path(kServerEnd));
    (*proxy)->start();
    const Bytes frame = BuildFrame(0x10, 0, {});
    WriteAll(server.get(), frame);
    EXPECT_EQ(ReadSome(org.get(), 2 * frame.size()), frame + frame);
}

}  // namespace
}  // namespace kestrel::lineproxy
