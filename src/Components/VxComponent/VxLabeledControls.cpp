// Label placement and the caption label of the labelled controls.
#include "Components/VxComponent/VxLabeledControls.h"

namespace vx {

// Works out where a caption label stands beside its control and keeps the label sized to its text.
// A caption change resizes the label, and resizeEvent then calls OnSizeChanged, through which the
// owning control places it again.
QPoint LabelPlace(const QRect& control, const QSize& label, TLabelPosition position, int spacing)
{
    switch (position) {
    case lpBelow:
        return {control.left(), control.top() + control.height() + spacing};
    case lpLeft:
        return {control.left() - label.width() - spacing, control.top() + (control.height() - label.height()) / 2};
    case lpRight:
        return {control.left() + control.width() + spacing, control.top() + (control.height() - label.height()) / 2};
    case lpAbove:
    default:
        return {control.left(), control.top() - label.height() - spacing};
    }
}

TVxBoundLabel::TVxBoundLabel(QWidget* owner) : QLabel(nullptr)
{
    setObjectName(QStringLiteral("SubLabel"));
    // Markup in a caption is shown as typed, not rendered.
    setTextFormat(Qt::PlainText);
    setBuddy(owner);
    SetCaption(owner->objectName());
}

void TVxBoundLabel::SetCaption(const QString& caption)
{
    setText(caption);
    if (FAutoSize)
        adjustSize();
}

void TVxBoundLabel::SetAutoSize(bool value)
{
    FAutoSize = value;
    if (FAutoSize)
        adjustSize();
}

void TVxBoundLabel::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    // The owner's callback only moves the label, so it brings no further resize event.
    if (OnSizeChanged)
        OnSizeChanged();
}

} // namespace vx
