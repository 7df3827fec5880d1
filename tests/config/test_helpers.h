#pragma once
// Helpers of the configuration tests, shared with the settings and window-position tests: a
// message-box recorder and an environment variable that is restored when the test ends.
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "platform/message_box.h"

namespace kestrel::test {

class RecordingBoxes final : public MessageBoxes {
  public:
    struct Box {
        std::string title;
        std::string text;
        MsgIcon icon;
        MsgButtons buttons;
    };
    MsgResult Show(const std::string& title, const std::string& text, MsgIcon icon,
                   MsgButtons buttons, bool) override {
        shown.push_back({title, text, icon, buttons});
        return buttons == MsgButtons::Ok ? MsgResult::Ok : MsgResult::Yes;
    }
    std::vector<Box> shown;
};

// Sets (or with nullopt unsets) one environment variable for the life of the object.
class ScopedEnv {
  public:
    ScopedEnv(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
        if (const char* old = std::getenv(name_.c_str())) old_ = old;
        if (value) {
            ::setenv(name_.c_str(), value->c_str(), 1);
        } else {
            ::unsetenv(name_.c_str());
        }
    }
    ~ScopedEnv() {
        if (old_) {
            ::setenv(name_.c_str(), old_->c_str(), 1);
        } else {
            ::unsetenv(name_.c_str());
        }
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    std::string name_;
    std::optional<std::string> old_;
};

}  // namespace kestrel::test
