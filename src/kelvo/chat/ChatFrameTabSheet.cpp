// Main thread only.
#include "kelvo/chat/ChatFrameTabSheet.h"

#include "Components/VxComponent/VxOutsideText.h"
#include "kelvo/core/JIDRoutines.h"
#include "kelvo/skin/PngImageList.h"

#include <QPixmap>
#include <QShowEvent>
#include <QTabWidget>
#include <QVBoxLayout>

namespace vx::host {

// Hosts one conversation frame as a page of a tab control. SetFrame seats the frame in the sheet's
// layout, and from then on the page's show and hide events reach it as Activated and Deactivated.
// Caption and icon calls look up the sheet's index afresh, so they follow the page when tabs move.
TVxChatFrameTabSheet::TVxChatFrameTabSheet(QTabWidget* pages, const TVxPngImageList* images)
    : QWidget(pages), FPages(pages), FImages(images)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
}

// The QPointer is null once the frame has been deleted elsewhere, so it is not freed twice.
TVxChatFrameTabSheet::~TVxChatFrameTabSheet() { delete FFrame.data(); }

// Null before SetFrame, after the frame is gone, or for a widget of another type; the event
// handlers depend on that.
TVxChatFrame* TVxChatFrameTabSheet::Frame() const { return dynamic_cast<TVxChatFrame*>(FFrame.data()); }

// Gives -1 when the sheet is not among the pages.
int TVxChatFrameTabSheet::Index() const { return FPages->indexOf(const_cast<TVxChatFrameTabSheet*>(this)); }

HRESULT TVxChatFrameTabSheet::IsActive(WordBool* result)
{
    *result = FPages->currentWidget() == this ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

HRESULT TVxChatFrameTabSheet::GetCaption(WideString* result)
{
    *result = FPages->tabText(Index()).toStdU16String();
    return S_OK;
}

HRESULT TVxChatFrameTabSheet::SetFrame(QWidget* frame)
{
    FFrame = frame;
    PlaceFrame(this, frame);
    return S_OK;
}

HRESULT TVxChatFrameTabSheet::SetIcon(TVxPngImageList*, std::int32_t index)
{
    // Stored before the tab lookup, so ImageIndex() returns the last index asked for even without
    // a tab, or when it lies outside the list and the icon is cleared.
    FImageIndex = index;
    const int tab = Index();
    if (tab < 0)
        return S_OK;
    if (FImages && index >= 0 && index < FImages->Count())
        FPages->setTabIcon(tab, QIcon(QPixmap::fromImage(FImages->Get(index))));
    else
        FPages->setTabIcon(tab, QIcon());
    return S_OK;
}

HRESULT TVxChatFrameTabSheet::ShowFrame(WordBool show)
{
    const int index = Index();
    if (show) {
        FPages->setCurrentIndex(index);
        return S_OK;
    }
    // Hiding the shown page shows a neighbour: the next one inside the row,
    // else the one before (none before the first: the page stays).
    const int count = FPages->count();
    if (FPages->currentWidget() != this || count <= 1)
        return S_OK;
    // With four pages, index 1 moves to 2, index 2 to 1 and index 3 to 2.
    FPages->setCurrentIndex(index > 0 && index < count - 2 ? index + 1 : index - 1);
    return S_OK;
}

HRESULT TVxChatFrameTabSheet::SetCaption(const WideString& caption)
{
    FPages->setTabText(Index(), OutsideText(DisplayJID(caption), kOutsideHeadingLimit));
    return S_OK;
}

void TVxChatFrameTabSheet::showEvent(QShowEvent* e)
{
    QWidget::showEvent(e);
    if (TVxChatFrame* frame = Frame())
        frame->Activated();
}

void TVxChatFrameTabSheet::hideEvent(QHideEvent* e)
{
    QWidget::hideEvent(e);
    if (TVxChatFrame* frame = Frame())
        frame->Deactivated();
}

} // namespace vx::host
