// A flat-capable button drawing a PNG picture with alpha beside its caption;
// while disabled the picture is blended or greyed as PngOptions say. Main thread only.
#pragma once

#include <QFlags>
#include <QImage>
#include <QToolButton>

namespace vx {

enum TPngOption { pngBlendOnDisabled = 0x1, pngGrayscaleOnDisabled = 0x2 };
Q_DECLARE_FLAGS(TPngOptions, TPngOption)
Q_DECLARE_OPERATORS_FOR_FLAGS(TPngOptions)

class TVxPngSpeedButton : public QToolButton {
    Q_OBJECT
public:
    explicit TVxPngSpeedButton(QWidget* parent = nullptr);

    // The picture, drawn at its own size; a null image shows none.
    QImage PngImage() const { return FPngImage; }
    void SetPngImage(const QImage& image);
    TPngOptions PngOptions() const { return FPngOptions; }
    void SetPngOptions(TPngOptions options);
    bool Flat() const { return autoRaise(); }
    void SetFlat(bool flat) { setAutoRaise(flat); }
    // True when the picture came from the linked action.
    bool ImageFromAction() const { return FImageFromAction; }
    // Links the action as QToolButton does; its icon becomes the picture while
    // the button has none of its own.
    void setDefaultAction(QAction* action);

    // The picture as drawn while disabled: alpha halved (blend) and/or grey.
    static QImage DisabledImage(const QImage& image, TPngOptions options);

protected:
    void actionEvent(QActionEvent* event) override;

private:
    void CreatePngGlyph();
    void TakeActionImage();

    bool FImageFromAction = false;
    QImage FPngImage;
    TPngOptions FPngOptions = pngBlendOnDisabled;
};

} // namespace vx
