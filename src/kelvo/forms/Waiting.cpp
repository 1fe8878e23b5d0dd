// The login's waiting frame. Main thread only.
#include "kelvo/forms/Waiting.h"

#include "Components/VxComponent/VxClickLabel.h"
#include "Components/VxComponent/VxOutsideText.h"
#include "kelvo/language/Language.h"
#include "kelvo/skin/ModSkin.h"

#include <QLabel>
#include <QMovie>

namespace vx::host {

namespace {

// Stacks a picture, a text and a cancel link and keeps them centred. The constructor takes the
// picture from the skin and passes the link's click on to OnCancel. CenterControls places the
// labels by hand, and runs again after a text change or a resize.
constexpr int kGap = 12;

} // namespace

TfrmWaiting::TfrmWaiting(QWidget* owner) : TVxFrame(owner)
{
    setObjectName("frmWaiting");
    imgWait = new QLabel(this);
    imgWait->setObjectName("imgWait");
    // The skin's waiting picture: its animation when the skin has one.
    if (TmodSkin* skin = modSkin(); skin && skin->imgWait) {
        if (QMovie* movie = skin->imgWait->movie())
            imgWait->setMovie(movie);
        else
            imgWait->setPixmap(skin->imgWait->pixmap());
    }

    lblWaiting = new QLabel(this);
    lblWaiting->setObjectName("lblWaiting");
    lblWaiting->setTextFormat(Qt::PlainText);

    lblCancel = new TVxClickLabel(this);
    lblCancel->setObjectName("lblCancel");
    lblCancel->SetCaption(QString::fromStdU16String(TranslateText(u"Cancel")));
    lblCancel->setStyleSheet("color: blue;");
    QFont font = lblCancel->font();
    font.setUnderline(true);
    lblCancel->setFont(font);
    lblCancel->setCursor(Qt::PointingHandCursor);
    // OnCancel is looked up at the click, so it may be set after construction; while it is unset,
    // a click does nothing.
    lblCancel->OnClick = [this](TVxClickLabel*) {
        if (OnCancel)
            OnCancel();
    };
    CenterControls();
}

void TfrmWaiting::SetText(const QString& text)
{
    ShowOutsideText(*lblWaiting, text);
    CenterControls();
}

void TfrmWaiting::resizeEvent(QResizeEvent* event)
{
    TVxFrame::resizeEvent(event);
    CenterControls();
}

// Each control centred across the frame; the three stacked in the middle.
void TfrmWaiting::CenterControls()
{
    // Sizes are settled first, since the total and the positions come from them.
    for (QLabel* label : {imgWait, lblWaiting, static_cast<QLabel*>(lblCancel)})
        label->adjustSize();
    const int total = imgWait->height() + kGap + lblWaiting->height() + kGap + lblCancel->height();
    // Height 200 with labels of 60, 16 and 16: total 116, tops 42, 114 and 142. In a frame lower
    // than the stack it starts at 0 and runs off the bottom.
    int top = std::max(0, (height() - total) / 2);
    for (QLabel* label : {imgWait, lblWaiting, static_cast<QLabel*>(lblCancel)}) {
        label->move((width() - label->width()) / 2, top);
        top += label->height() + kGap;
    }
}

} // namespace vx::host
