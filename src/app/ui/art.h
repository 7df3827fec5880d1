#pragma once
// Kestrel's pictures (resources/*.svg, compiled in) and the twips-to-pixels rule of the windows.
#include <QFont>
#include <QRect>
#include <QString>
#include <QWidget>
#include <string>

class QSvgRenderer;

namespace kestrel::ui {

// Resource paths of the pictures.
inline const char* const kOrganiserArt = ":/kestrel/organiser.svg";
inline const char* const kProgNameArt = ":/kestrel/progname.svg";
inline const char* const kFolderArt = ":/kestrel/folder.svg";
inline const char* const kIconArt = ":/kestrel/kestrel.svg";

// Pixels per twip for a widget: its screen's logical DPI over 1440. The device pixel ratio of a
// high-DPI screen comes on top of this, so pictures and text stay sharp.
double PixelsPerTwip(const QWidget* w);
QRect Twips(double pxPerTwip, int left, int top, int width, int height);

// The named fonts of the windows, with their metric-compatible stand-ins registered (Liberation
// Mono for Courier New, Liberation Sans for Arial and MS Sans Serif).
void RegisterFontSubstitutes();
QFont NamedFont(const char* family, double points, bool bold = false, bool underline = false);

// Program texts are 8-bit; UTF-8 where it is valid (paths), one character a byte otherwise.
QString ToQ(const std::string& s);
std::string FromQ(const QString& s);

// The application icon.
QIcon AppIcon();

// A picture drawn from its SVG at every paint, so it is sharp at any scale.
class SvgPicture final : public QWidget {
  public:
    SvgPicture(const char* resource, QWidget* parent);
    ~SvgPicture() override;
    bool valid() const;

  protected:
    void paintEvent(QPaintEvent*) override;

  private:
    QSvgRenderer* renderer_;
};

}  // namespace kestrel::ui
