#include "app/headless_view.h"

namespace kestrel {

MsgResult HeadlessView::Show(const std::string& title, const std::string& text, MsgIcon,
                             MsgButtons buttons, bool) {
    // Nobody is there to answer: a question is printed and taken as Yes.
    std::string flat;
    for (char c : text) {
        if (c == '\r') continue;
        flat += c == '\n' ? ' ' : c;  // one line per message, for logs
    }
    if (buttons == MsgButtons::YesNo) {
        std::fprintf(err_, "%s: %s [answered Yes]\n", title.c_str(), flat.c_str());
        std::fflush(err_);
        return MsgResult::Yes;
    }
    std::fprintf(err_, "%s: %s\n", title.c_str(), flat.c_str());
    std::fflush(err_);
    return MsgResult::Ok;
}

}  // namespace kestrel
