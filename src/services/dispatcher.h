#pragma once
// The single entry point through which the link engine hands events to the services: it keeps the
// service that owns the open request, routes each event to it, refuses unknown services with reason
// 190 and tidies up when a request ends.
#include <string>
#include <utility>
#include <vector>

#include "services/service_host.h"

namespace kestrel {

// The working record shared by all services; the per-service fields live in the service objects.
struct ServiceSession {
    std::string CurrentService;  // upper-cased name of the service owning the request, or empty
};

class Dispatcher final : public RequestSink {
  public:
    explicit Dispatcher(ServiceHost& host) : host_(host) {}
    // Adds a row to the routing table; names are compared exactly, in the order added.
    void addService(std::string name, Service& handler);
    void DispatchRequest(int& event, const Bytes& data) override;
    const ServiceSession& session() const { return session_; }

  private:
    ServiceHost& host_;
    ServiceSession session_;
    std::vector<std::pair<std::string, Service*>> routes_;
};

}  // namespace kestrel
