#pragma once
// A Port that passes every call to another port: the base of the decorators, which override only
// the members they change. The target can change between calls (MappedPort picks one at each open).
#include "serial/port.h"

namespace kestrel {

class ForwardingPort : public Port {
  public:
    Status OpenPort() override { return target_->OpenPort(); }
    void ClosePort() override { target_->ClosePort(); }
    Status Send(const Bytes& data) override { return target_->Send(data); }
    Result<Bytes> GetInput(int16_t maxCount) override { return target_->GetInput(maxCount); }
    Result<int16_t> InBufferCount() override { return target_->InBufferCount(); }
    const Error& error() const override { return target_->error(); }
    std::size_t OutBufferCount() const override { return target_->OutBufferCount(); }
    Status FlushOutput() override { return target_->FlushOutput(); }
    bool wantsWritable() const override { return target_->wantsWritable(); }
    void setCommPort(int16_t port) override { target_->setCommPort(port); }
    int16_t CommPort() const override { return target_->CommPort(); }
    std::string DevicePath() const override { return target_->DevicePath(); }
    bool DevicePresent() override { return target_->DevicePresent(); }
    std::string DeviceMismatch() const override { return target_->DeviceMismatch(); }
    std::string OpenNote() const override { return target_->OpenNote(); }
    std::string TakeNotice() override { return target_->TakeNotice(); }
    Status setSettings(const std::string& settings) override {
        return target_->setSettings(settings);
    }
    std::string Settings() const override { return target_->Settings(); }
    Status setPortOpen(bool open) override { return target_->setPortOpen(open); }
    bool PortOpen() const override { return target_->PortOpen(); }
    bool Connected() const override { return target_->Connected(); }
    Status setDTREnable(bool on) override { return target_->setDTREnable(on); }
    bool DTREnable() const override { return target_->DTREnable(); }
    int fd() const override { return target_->fd(); }

  protected:
    explicit ForwardingPort(Port& target) : target_(&target) {}
    Port& target() const { return *target_; }
    void retarget(Port& target) { target_ = &target; }

  private:
    Port* target_;
};

}  // namespace kestrel
