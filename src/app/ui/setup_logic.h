#pragma once
// The setup dialog without widgets: what opening probes and selects, how the port options,
// the number box, "check", OK and Cancel behave, and the colour and text of each port's status.
// The dialog widget (frmSetup) mirrors this state and forwards the user's actions; tests drive
// it with scripted probe results.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>

namespace kestrel {

struct Rgb {
    int r = 0, g = 0, b = 0;
    bool operator==(const Rgb&) const = default;
};

// What the dialog reads when it opens and writes on OK.
struct SetupValues {
    int16_t commPort = 1;
    std::string settings = "9600,N,8,1";
    bool autoStart = false;
    bool autoPort = false;
    int dataFileType = 0;
    // On OK only: the device commPort opens from now on (a [Ports] entry to keep), when the
    // user chose it by its stable name from the device list.
    std::optional<std::string> portPath;
};

// What a probe found: the port result code and, beside it, why (empty when there is nothing to
// add to the status text).
struct ProbeResult {
    ProbeResult(int code = 0, std::string why = {})  // NOLINT: a bare code is a result too
        : result(static_cast<int16_t>(code)), reason(std::move(why)) {}
    int16_t result;
    std::string reason;
};

class SetupLogic {
  public:
    // Probes one port: the port result codes 1..6 with their reason (in the program the main
    // window's checkPort(port, 2)).
    using Probe = std::function<ProbeResult(int16_t port)>;
    // The device a port number opens, if any (for the tool tips and the device line).
    using DevicePath = std::function<std::optional<std::string>(int port)>;

    static constexpr int kOtherPort = 5;  // the option whose number is typed in the box
    static constexpr std::size_t kPortBoxMax = 2;
    static constexpr int kSearchLast = 32;
    static inline const std::array<const char*, 4> kFileTypes = {
        "ODB (tab-delimited)", "TXT (tab-delimited)", "CSV (comma)", "CSV (semicolon)"};
    static inline const std::array<int, 3> kBauds = {9600, 2400, 1200};

    struct Status {
        Rgb colour;
        std::string text;
        std::string reason;  // why, beside the text (missing device, refused, error)
    };

    explicit SetupLogic(Probe probe, DevicePath devicePath = {});

    // Opening: remembers the port, fills the controls from the values and probes the ports.
    void Load(const SetupValues& values);

    // A click on port option i (1..5), or the dialog selecting it.
    void selectPort(int i);
    // The number box's text changed (typed, deleted, pasted digits).
    void setPortText(const std::string& text);
    // A key typed in the number box: true when it is accepted (digits, backspace, tab); a
    // rejected key beeps.
    static bool acceptsKey(char c);
    // The left mouse button went down in the number box.
    void pressPortBox();
    // "check": false when the box is empty (the dialog beeps), otherwise probes the number.
    bool check();
    // A device chosen from the device list: selects its number (typed into the box above 4)
    // and, when path is given, keeps path as the device of that number for OK.
    void chooseDevice(int port, const std::optional<std::string>& path);
    void selectBaud(int baud);
    void selectFileType(int index);
    void setAutoStart(bool on) { autoStart_ = on; }

    // OK: the values to write (port, settings, AutoStart, AutoPort false, DataFileType).
    SetupValues accept() const;
    // Cancel: only the port number is written back, the one oComm had at opening.
    int16_t cancelPort() const { return openingPort_; }

    // The shown state.
    int selectedPort() const { return selected_; }
    const std::string& portText() const { return portText_; }
    bool portBoxLocked() const { return selected_ != kOtherPort; }
    bool checkEnabled() const { return selected_ == kOtherPort; }
    bool okEnabled() const { return selected_ != kOtherPort || !portText_.empty(); }
    // The focus belongs in the number box (option 5 selected).
    bool wantsPortBoxFocus() const { return selected_ == kOtherPort; }
    const std::string& statusLabel() const { return statusLabel_; }
    // Why the selected port has its status (the line under the status label); may be empty.
    const std::string& reasonLabel() const { return reasonLabel_; }
    const Status& status(int option) const { return status_.at(static_cast<std::size_t>(option)); }
    int baud() const { return baud_; }
    int fileType() const { return fileType_; }
    bool autoStart() const { return autoStart_; }
    // The port number option i stands for (the typed number for option 5; 0 when none).
    int portOf(int option) const;
    // "COM3 = /dev/ttyS2" or "COM3: no device" for option i; empty without a device map.
    std::string deviceText(int option) const;

    // The status of a probe result (0 clears it).
    static Status StatusFor(int port, int result);
    // The leading decimal value of a text ("07" 7, "" 0).
    static int LeadingValue(const std::string& text);

  private:
    void ShowPortStatus(int option, const ProbeResult& found);
    void showStatusOf(int option);
    // Selects the option's button and what follows from it, without touching the status line.
    void markSelected(int i);

    Probe probe_;
    DevicePath devicePath_;
    int16_t openingPort_ = 1;
    int selected_ = 1;
    std::string portText_;
    std::string statusLabel_ = "COM99  wasn't checked yet";
    std::string reasonLabel_;
    // The device chosen by name from the list, for its number.
    std::optional<std::pair<int, std::string>> chosenPath_;
    std::array<Status, 6> status_{};  // indexed by option 1..5
    int baud_ = 9600;
    int fileType_ = 0;
    bool autoStart_ = false;
};

}  // namespace kestrel
