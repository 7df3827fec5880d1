#pragma once
// EXIT and SHUTDOWN: keep answering with empty DATA frames until the Organiser drops the link;
// the drop sets the engine's flag, which the main window acts on at its next port tick.
#include "services/service_host.h"

namespace kestrel {

class ExitService final : public Service {
  public:
    enum class Kind { Exit, Shutdown };
    ExitService(ServiceHost& host, Kind kind) : host_(host), kind_(kind) {}
    void Handle(int& event, const Bytes& data) override;

  private:
    ServiceHost& host_;
    Kind kind_;
};

}  // namespace kestrel
