// The button is a child of the edit, kept square inside its frame; the edit's
// right text margin keeps typed text from running under it.
#include "Components/VxComponent/VxButtonEdit.h"

#include <QStyle>

#include <algorithm>

namespace vx {

// Wires the edit to its button. Typing reaches DoFilter under fsAutoFilter, a click goes through
// ButtonClick, and with fsNone neither filters. The subclass fills both hooks and passes them to
// its callbacks when these are set. Construction, resizing and visibility changes end in
// PlaceButton, so button and margin stay in step.
TVxCustomButtonEdit::TVxCustomButtonEdit(QWidget* parent) : QLineEdit(parent), FButton(new TVxPngSpeedButton(this))
{
    setFocusPolicy(Qt::ClickFocus);
    FButton->SetFlat(true);
    FButton->setCursor(Qt::PointingHandCursor);
    FButton->setToolButtonStyle(Qt::ToolButtonIconOnly);
    connect(FButton, &QToolButton::clicked, this, &TVxCustomButtonEdit::ButtonClick);
    connect(this, &QLineEdit::textChanged, this, [this] {
        if (FFilterState == fsAutoFilter)
            DoFilter();
    });
    PlaceButton();
}

void TVxCustomButtonEdit::ButtonClick()
{
    // The button's action runs first, so a text it changes is already in place when the filter
    // runs.
    DoButtonClick();
    setFocus();
    if (FFilterState == fsUserFilter)
        DoFilter();
}

void TVxCustomButtonEdit::resizeEvent(QResizeEvent* event)
{
    QLineEdit::resizeEvent(event);
    PlaceButton();
}

void TVxCustomButtonEdit::PlaceButton()
{
    const int b = hasFrame() ? style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, this) : 0;
    // At height 24 with a frame of 2 the side is 20, and in a width of 200 the button starts at
    // 178.
    const int side = std::max(0, height() - 2 * b);
    FButton->setGeometry(width() - side - b, b, side, side);
    setTextMargins(0, 0, FButton->isHidden() ? 0 : side, 0);
}

void TVxButtonEdit::SetButtonVisible(bool visible)
{
    Button()->setVisible(visible);
    PlaceButton();
}

void TVxButtonEdit::DoFilter()
{
    if (OnFilter)
        OnFilter(this);
}

void TVxButtonEdit::DoButtonClick()
{
    if (OnButtonClick)
        OnButtonClick(this);
}

} // namespace vx
