#include "app/headless_view.h"

namespace kestrel {

MsgResult HeadlessView::Show(const std::string& title, const std::string& text, MsgIcon icon,
                             MsgButtons buttons, bool) {
    // Nobody is there to answer: a question is printed and taken as Yes.
    std::string flat;
    for (char c : text) {
        if (c == '\r') continue;
        flat += c == '\n' ? ' ' : c;  // one line per message, for logs
    }
    if (buttons == MsgButtons::YesNo) {
        err_.line(LogLevel::Notice, title + ": " + flat + " [answered Yes]");
        return MsgResult::Yes;
    }
    const LogLevel level = icon == MsgIcon::Critical      ? LogLevel::Error
                           : icon == MsgIcon::Exclamation ? LogLevel::Warning
                                                          : LogLevel::Info;
    err_.line(level, title + ": " + flat);
    return MsgResult::Ok;
}

}  // namespace kestrel
