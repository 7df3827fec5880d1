#pragma once
// Modal message boxes and questions. The window shows real ones; the headless program prints the
// text and answers Yes; tests record what was asked.
#include <string>

namespace kestrel {

enum class MsgIcon { None, Critical, Question, Exclamation, Information };
enum class MsgButtons { Ok, YesNo };
enum class MsgResult { Ok, Yes, No };

class MessageBoxes {
  public:
    virtual ~MessageBoxes() = default;
    // defaultNo: No is the default button of a Yes/No question.
    virtual MsgResult Show(const std::string& title, const std::string& text, MsgIcon icon,
                           MsgButtons buttons, bool defaultNo = false) = 0;
    // The program's warning box: "Kestrel Warning", the exclamation mark and OK.
    void WarningBox(const std::string& text) {
        (void)Show("Kestrel Warning", text, MsgIcon::Exclamation, MsgButtons::Ok);
    }
};

}  // namespace kestrel
