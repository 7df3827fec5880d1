#pragma once
// The service host of the fuzz targets on the services: the settings they read (outside paths
// always off) and every frame they send; the window's state the server would show is kept, the
// rest ignored.
#include <string>
#include <vector>

#include "server/window_state.h"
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
    WindowState state() const { return state_; }
    void fileOpened(const RequestFile& file) override {
        state_ = static_cast<WindowState>(file.activity);
    }
    void fileRefused(const RequestFile&, int) override {}
    void bytesMoved(Direction, int64_t) override {}
    void requestBytesMoved(Direction, int64_t) override {}
    void fileDone(Direction) override {}
    void fileFinished() override {}
    void fileClosed() override {}
    void requestEnded() override {
        if (state_ != WindowState::LinkError) state_ = WindowState::WaitLink;
    }
    int DataFileType() const override { return dataFileType; }
    std::string DownloadPath() const override { return download; }
    bool AllowOutsidePaths() const override { return false; }
    int KeepVersions() const override { return 0; }
    void requestExit() override {}
    void requestShutdown() override {}
    void DebugTrace(const std::string&, const std::string&) override {}

  private:
    WindowState state_ = WindowState::Connect;
};

}  // namespace kestrel::fuzz
