#include "app/headless_view.h"

namespace kestrel {

MsgResult HeadlessView::Show(const std::string& title, const std::string& text, MsgIcon, MsgButtons buttons,
                             bool) {
    // Nobody is there to answer: a question is printed and taken as Yes.
    std::string flat;
    for (char c : text) {
        if (c != '\r') flat += c;  // CR LF line breaks print as plain line ends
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

void HeadlessView::setDisplayLine(int line, const std::string& text) {
    if (line < 1 || line > 2 || lines_[line - 1] == text) return;
    lines_[line - 1] = text;
    std::fprintf(out_, "[%s] [%s]\n", lines_[0].c_str(), lines_[1].c_str());
    std::fflush(out_);
}

void HeadlessView::setBottomText(int line, const std::string& text) {
    if (line < 1 || line > 3) return;
    bottom_[line] = text;
}

void HeadlessView::setBottomVisible(int line, bool visible) {
    if (line < 1 || line > 3) return;
    bottomVisible_[line] = visible;
    // ShowWarning fills the lines first and makes line 3 visible last.
    if (warningVisible_ && line == 3 && visible) printWarning();
}

void HeadlessView::setWarningVisible(bool visible) { warningVisible_ = visible; }

std::string HeadlessView::warningText() const {
    std::string text = bottom_[2];
    if (!bottom_[3].empty()) text += (text.empty() ? "" : " - ") + bottom_[3];
    return text;
}

void HeadlessView::printWarning() {
    std::fprintf(err_, "%s: %s\n", warningCaption_.c_str(), warningText().c_str());
    std::fflush(err_);
}

std::string HeadlessView::summary() const {
    return "files received " + counters_[0] + ", bytes received " + counters_[1] + ", files sent " + counters_[2] +
           ", bytes sent " + counters_[3];
}

}  // namespace kestrel
