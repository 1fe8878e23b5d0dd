// The picture becomes the button's icon in two modes, normal and disabled, so
// the style lays out picture and caption; the disabled pixmap is made here.
#include "Components/VxComponent/VxPngSpeedButton.h"

#include <QAction>
#include <QActionEvent>
#include <QIcon>
#include <QPixmap>

namespace vx {

TVxPngSpeedButton::TVxPngSpeedButton(QWidget* parent) : QToolButton(parent)
{
    setFocusPolicy(Qt::NoFocus);
    setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
}

void TVxPngSpeedButton::SetPngImage(const QImage& image)
{
    // Qt draws stored pixel values and applies no gamma, so a picture looks the
    // same here whatever gamma its file declared.
    FPngImage = image.isNull() ? QImage() : image.convertToFormat(QImage::Format_ARGB32);
    FImageFromAction = false;
    CreatePngGlyph();
}

void TVxPngSpeedButton::SetPngOptions(TPngOptions options)
{
    if (options == FPngOptions)
        return;
    FPngOptions = options;
    CreatePngGlyph();
}

QImage TVxPngSpeedButton::DisabledImage(const QImage& image, TPngOptions options)
{
    QImage out = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < out.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < out.width(); ++x) {
            QRgb p = line[x];
            if (options.testFlag(pngGrayscaleOnDisabled)) {
                const int g = qGray(p);
                p = qRgba(g, g, g, qAlpha(p));
            }
            if (options.testFlag(pngBlendOnDisabled))
                p = qRgba(qRed(p), qGreen(p), qBlue(p), qAlpha(p) / 2);
            line[x] = p;
        }
    }
    return out;
}

void TVxPngSpeedButton::CreatePngGlyph()
{
    if (FPngImage.isNull()) {
        setIcon(QIcon());
        return;
    }
    QIcon icon;
    icon.addPixmap(QPixmap::fromImage(FPngImage), QIcon::Normal);
    icon.addPixmap(QPixmap::fromImage(DisabledImage(FPngImage, FPngOptions)), QIcon::Disabled);
    setIconSize(FPngImage.size());
    setIcon(icon);
}

void TVxPngSpeedButton::setDefaultAction(QAction* action)
{
    QToolButton::setDefaultAction(action);
    TakeActionImage();
}

// The base class copies the action's icon on every change; the button shows
// its own picture instead.
void TVxPngSpeedButton::actionEvent(QActionEvent* event)
{
    QToolButton::actionEvent(event);
    TakeActionImage();
}

void TVxPngSpeedButton::TakeActionImage()
{
    QAction* action = defaultAction();
    const QIcon icon = action ? action->icon() : QIcon();
    if (!icon.isNull() && (FPngImage.isNull() || FImageFromAction)) {
        QSize size = iconSize();
        for (const QSize& s : icon.availableSizes())
            if (s.width() * s.height() > size.width() * size.height())
                size = s;
        FPngImage = icon.pixmap(size).toImage().convertToFormat(QImage::Format_ARGB32);
        FImageFromAction = true;
    }
    CreatePngGlyph();
}

} // namespace vx
