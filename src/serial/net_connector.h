#pragma once
// Reaching a TCP server without ever blocking the caller: a numeric address is connected at once,
// a name is first resolved on a helper thread (its only job), and the connect runs non-blocking.
// advance() moves it on; fd() is what to watch meanwhile (readable once the helper has the
// answer, writable once the connect is through). Resolving and connecting together may take
// kConnectLimitMs; then it fails with ETIMEDOUT. Addresses are tried in the resolver's order.
//
// Errors: -1 with the resolver's text when the name does not resolve ("CommOpen (getaddrinfo)");
// the errno of the failed connect ("CommOpen (connect)"): ECONNREFUSED "nothing listens at
// HOST:PORT", ETIMEDOUT "HOST:PORT does not answer (is the bridge switched on?)", any other
// with "HOST:PORT: " before the system's text.
#include <sys/socket.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/result.h"
#include "common/unique_fd.h"
#include "serial/net_address.h"

namespace kestrel {

// One address to connect to.
struct NetEndpoint {
    sockaddr_storage address{};
    socklen_t length = 0;
};

// Resolves a host name and a port number into addresses. Blocks, so it runs on the helper
// thread; must be safe to call from there.
using NetResolver = std::function<Result<std::vector<NetEndpoint>>(const std::string& host,
                                                                   const std::string& service)>;

[[nodiscard]] Result<std::vector<NetEndpoint>> ResolveWithGetaddrinfo(const std::string& host,
                                                                      const std::string& service);

class NetConnector {
  public:
    static constexpr int kConnectLimitMs = 5000;
    enum class Progress { Idle, Pending, Connected, Failed };

    // now: a monotonic clock in milliseconds.
    NetConnector(NetResolver resolve, std::function<int64_t()> now);
    ~NetConnector();
    NetConnector(const NetConnector&) = delete;
    NetConnector& operator=(const NetConnector&) = delete;

    // Starts anew (whatever was under way is dropped).
    void start(const NetAddress& address);
    // Moves resolving and connecting on without waiting.
    Progress advance();
    Progress progress() const { return progress_; }
    // The connected socket; the connector is idle afterwards.
    UniqueFd take();
    // Drops whatever is under way; a resolver still at work finishes on its own.
    void cancel();
    // Why it failed (after Failed).
    const Error& error() const { return error_; }
    // The descriptor to watch while pending; -1 otherwise.
    int fd() const;

  private:
    struct ResolveJob;

    void startResolve();
    void connectNext();
    void fail(Error error);

    NetResolver resolve_;
    std::function<int64_t()> now_;
    NetAddress address_;
    Progress progress_ = Progress::Idle;
    std::shared_ptr<ResolveJob> job_;
    std::vector<NetEndpoint> endpoints_;
    std::size_t nextEndpoint_ = 0;
    Error lastError_;
    UniqueFd socket_;
    bool connecting_ = false;  // socket_ holds a connect under way
    int64_t startedMs_ = 0;
    Error error_;
};

}  // namespace kestrel
