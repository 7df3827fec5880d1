#pragma once
// The service host of the fuzz targets on the services: the settings they read (outside paths
// always off) and every frame they send; the window's state is kept, the rest ignored.
#include <string>
#include <vector>

#include "services/service_host.h"

namespace kestrel::fuzz {

class FuzzServiceHost final : public ServiceHost {
  public:
    struct Frame {
        FrameType type;
        Bytes payload;
    };
    std::vector<Frame> frames;
    int dataFileType = 0;
    std::string download;

    void SendFrame(FrameType type, const Bytes& payload) override {
        frames.push_back({type, payload});
    }
    int state() const override { return state_; }
    void setState(int s) override { state_ = s; }
    void setCurrentFile(const std::string&) override {}
    void SetStats(int, int) override {}
    int DataFileType() const override { return dataFileType; }
    std::string DownloadPath() const override { return download; }
    bool AllowOutsidePaths() const override { return false; }
    void requestExit() override {}
    void requestShutdown() override {}
    void DebugTrace(const std::string&, const std::string&) override {}

  private:
    int state_ = kStateConnect;
};

}  // namespace kestrel::fuzz
