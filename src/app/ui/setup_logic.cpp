#include "app/ui/setup_logic.h"

#include <algorithm>

namespace kestrel {

namespace {

constexpr Rgb kGreen{0, 128, 0};
constexpr Rgb kOrange{255, 128, 0};
constexpr Rgb kRed{255, 0, 0};
constexpr Rgb kDarkRed{192, 0, 0};
constexpr Rgb kBlack{0, 0, 0};

}  // namespace

SetupLogic::SetupLogic(Probe probe, DevicePath devicePath)
    : probe_(std::move(probe)), devicePath_(std::move(devicePath)) {}

int SetupLogic::LeadingValue(const std::string& text) {
    int v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') break;
        v = v * 10 + (c - '0');
        if (v > 32767) return 32767;  // port numbers are 16-bit
    }
    return v;
}

SetupLogic::Status SetupLogic::StatusFor(int port, int result) {
    const std::string com = "COM" + std::to_string(port);
    switch (result) {
        case 1:
            return {kGreen, com + " is available", {}};
        case 2:
            return {kOrange, com + " is used (modem)", {}};
        case 3:
            return {kOrange, com + " is used (device)", {}};
        case 4:
            return {kRed, com + " is in use", {}};
        case 5:
            return {kDarkRed, com + " is not accessible", {}};
        case 6:
            return {kRed, com + " reports error", {}};
        default:
            return {kBlack, {}, {}};
    }
}

int SetupLogic::portOf(int option) const {
    if (option >= 1 && option <= 4) return option;
    if (option == kOtherPort && !portText_.empty()) return LeadingValue(portText_);
    return 0;
}

void SetupLogic::ShowPortStatus(int option, const ProbeResult& found) {
    Status& st = status_.at(static_cast<std::size_t>(option));
    st = StatusFor(portOf(option), found.result);
    if (found.result != 0) st.reason = found.reason;
}

void SetupLogic::showStatusOf(int option) {
    statusLabel_ = status(option).text;
    reasonLabel_ = status(option).reason;
}

void SetupLogic::Load(const SetupValues& values) {
    openingPort_ = values.commPort;
    int current = values.commPort;
    fileType_ = std::clamp(values.dataFileType, 0, 3);
    autoStart_ = values.autoStart;
    const int baud = LeadingValue(values.settings);
    baud_ = std::find(kBauds.begin(), kBauds.end(), baud) != kBauds.end() ? baud : 9600;

    bool searching = values.autoPort;
    for (int p = 1; p <= 4; ++p) {
        const ProbeResult r = probe_(static_cast<int16_t>(p));
        if (searching && r.result == 1) {
            current = p;
            searching = false;
        }
        ShowPortStatus(p, r);
    }
    if (searching) {
        for (int p = 5; p <= kSearchLast && searching; ++p) {
            if (probe_(static_cast<int16_t>(p)).result == 1) {
                current = p;
                searching = false;
            }
        }
        if (searching) {
            // No free port: option 5 with an empty box, so OK waits for a number.
            setPortText("");
            markSelected(kOtherPort);
            return;
        }
    }
    if (current > 4 || current < 1) {
        // The program's own number goes in whole; only typing is held to two digits.
        portText_ = current < 1 ? std::string() : std::to_string(current);
        ShowPortStatus(kOtherPort, 0);
        selectPort(kOtherPort);
        if (current >= 1) {
            ShowPortStatus(kOtherPort, probe_(static_cast<int16_t>(current)));
            showStatusOf(kOtherPort);
        }
    } else {
        selectPort(current);
    }
}

void SetupLogic::markSelected(int i) {
    selected_ = std::clamp(i, 1, kOtherPort);
}

void SetupLogic::selectPort(int i) {
    markSelected(i);
    showStatusOf(selected_);
}

void SetupLogic::setPortText(const std::string& text) {
    // The box takes digits only and at most two of them, whatever the way they came in.
    std::string digits;
    for (char c : text) {
        if (c >= '0' && c <= '9' && digits.size() < kPortBoxMax) digits += c;
    }
    portText_ = digits;
    ShowPortStatus(kOtherPort, 0);
}

bool SetupLogic::acceptsKey(char c) {
    return (c >= '0' && c <= '9') || c == '\b' || c == '\t';
}

void SetupLogic::pressPortBox() {
    if (selected_ != kOtherPort) selectPort(kOtherPort);
}

bool SetupLogic::check() {
    if (portText_.empty()) return false;
    const int port = LeadingValue(portText_);
    ShowPortStatus(kOtherPort, probe_(static_cast<int16_t>(port)));
    showStatusOf(kOtherPort);
    return true;
}

void SetupLogic::chooseDevice(int port, const std::optional<std::string>& path) {
    if (port < 1) return;
    if (port <= 4) {
        selectPort(port);
    } else {
        pressPortBox();
        // The program's own number goes in whole, as one from the settings does.
        portText_ = std::to_string(std::min(port, 32767));
        ShowPortStatus(kOtherPort, 0);
        selectPort(kOtherPort);
    }
    if (path) chosenPath_ = std::make_pair(port, *path);
}

void SetupLogic::selectBaud(int baud) {
    if (std::find(kBauds.begin(), kBauds.end(), baud) != kBauds.end()) baud_ = baud;
}

void SetupLogic::selectFileType(int index) {
    if (index >= 0 && index <= 3) fileType_ = index;
}

SetupValues SetupLogic::accept() const {
    SetupValues v;
    v.commPort =
        static_cast<int16_t>(selected_ == kOtherPort ? LeadingValue(portText_) : selected_);
    v.settings = std::to_string(baud_) + ",N,8,1";
    v.autoStart = autoStart_;
    v.autoPort = false;
    v.dataFileType = fileType_;
    if (chosenPath_ && chosenPath_->first == v.commPort) v.portPath = chosenPath_->second;
    return v;
}

std::string SetupLogic::deviceText(int option) const {
    if (!devicePath_) return {};
    const int port = portOf(option);
    if (port < 1) return {};
    const std::optional<std::string> path = chosenPath_ && chosenPath_->first == port
                                                ? std::optional(chosenPath_->second)
                                                : devicePath_(port);
    const std::string com = "COM" + std::to_string(port);
    return path ? com + " = " + *path : com + ": no device";
}

}  // namespace kestrel
