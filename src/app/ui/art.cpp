#include "app/ui/art.h"

#include <QIcon>
#include <QPainter>
#include <QScreen>
#include <QStringDecoder>
#include <QSvgRenderer>

namespace kestrel::ui {

double PixelsPerTwip(const QWidget* w) {
    const QScreen* s = w && w->screen() ? w->screen() : nullptr;
    const double dpi = s ? s->logicalDotsPerInchX() : 96.0;
    return (dpi > 0 ? dpi : 96.0) / 1440.0;
}

QRect Twips(double k, int left, int top, int width, int height) {
    const int x = qRound(left * k), y = qRound(top * k);
    return QRect(x, y, qRound((left + width) * k) - x, qRound((top + height) * k) - y);
}

void RegisterFontSubstitutes() {
    QFont::insertSubstitution("Courier New", "Liberation Mono");
    QFont::insertSubstitution("Arial", "Liberation Sans");
    QFont::insertSubstitution("MS Sans Serif", "Liberation Sans");
}

QFont NamedFont(const char* family, double points, bool bold, bool underline) {
    QFont f{QString::fromLatin1(family)};
    f.setPointSizeF(points);
    f.setBold(bold);
    f.setUnderline(underline);
    f.setStyleHint(QString::fromLatin1(family) == "Courier New" ? QFont::TypeWriter
                                                                : QFont::SansSerif);
    return f;
}

QString ToQ(const std::string& s) {
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8(QByteArray::fromRawData(s.data(), static_cast<qsizetype>(s.size())));
    if (!utf8.hasError()) return text;
    return QString::fromLatin1(s.data(), static_cast<qsizetype>(s.size()));
}

std::string FromQ(const QString& s) {
    return s.toStdString();
}

QIcon AppIcon() {
    return QIcon(QString::fromLatin1(kIconArt));
}

SvgPicture::SvgPicture(const char* resource, QWidget* parent)
    : QWidget(parent), renderer_(new QSvgRenderer(QString::fromLatin1(resource), this)) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

SvgPicture::~SvgPicture() = default;

bool SvgPicture::valid() const {
    return renderer_->isValid();
}

void SvgPicture::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    renderer_->render(&p, QRectF(rect()));
}

}  // namespace kestrel::ui
