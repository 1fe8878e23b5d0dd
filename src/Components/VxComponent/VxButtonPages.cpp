// Panels are placed by hand in the pages' contents rectangle, as docked
// controls would be: a top stack, a bottom stack and the open panel between.
#include "Components/VxComponent/VxButtonPages.h"

#include "Components/VxComponent/VxOutsideText.h"

#include <algorithm>

namespace vx {

// Keeps a list of titled panels and opens at most one at a time. A title click, an insertion or
// the loss of the open panel leads to SetActivePanel, which asks OnChanging, informs the panels
// and then lets ArrangePanels set geometries and show or hide contents. FPanels and each panel's
// FPageControl describe the same membership, so code that adds or removes a panel has to update
// both. FDestroying shuts these paths off while the pages delete their panels.
TVxBtnPanel::TVxBtnPanel(QWidget* parent) : QWidget(parent), FTitleButton(new TVxPngSpeedButton(this))
{
    FTitleButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    FTitleButton->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(FTitleButton, &QToolButton::clicked, this, &TVxBtnPanel::TitleClick);
    Layout();
}

TVxBtnPanel::~TVxBtnPanel()
{
    // A panel deleted from elsewhere must leave the list here, or the pages would keep a dangling
    // pointer. When the pages do the deleting, the link is already null.
    if (FPageControl)
        FPageControl->PanelGone(this);
}

int TVxBtnPanel::TitleHeight() const
{
    return FTitleButton->sizeHint().height();
}

void TVxBtnPanel::SetFramePanel(QWidget* panel)
{
    if (!panel || panel == FFramePanel)
        return;
    if (auto* frame = qobject_cast<QFrame*>(panel))
        frame->setFrameShape(QFrame::NoFrame);
    // Qt hides a widget when its parent changes; ArrangePanels shows the content once this panel
    // is the open one.
    panel->setParent(this);
    FFramePanel = panel;
    Layout();
}

void TVxBtnPanel::SetPageControl(TVxButtonPages* pages)
{
    if (pages == FPageControl)
        return;
    if (TVxButtonPages* old = FPageControl) {
        // Cleared before PanelGone, which may open another panel and run handlers; they already
        // see this one without pages.
        FPageControl = nullptr;
        old->PanelGone(this);
    }
    if (pages)
        pages->AddPanel(this);
}

void TVxBtnPanel::SetHint(const QString& hint)
{
    FHint = hint;
    FTitleButton->setToolTip(FShowHint ? OutsideToolTip(FHint) : QString());
}

void TVxBtnPanel::SetTitle(const QString& title)
{
    FTitle = title;
    FTitleButton->setText(OutsideText(title, kOutsideHeadingLimit));
}

void TVxBtnPanel::SetShowHint(bool show)
{
    FShowHint = show;
    FTitleButton->setToolTip(FShowHint ? OutsideToolTip(FHint) : QString());
}

void TVxBtnPanel::TitleClick()
{
    // For the panel that is already open SetActivePanel does nothing, but OnTitleClick still
    // fires.
    if (FPageControl)
        FPageControl->SetActivePanel(this);
    if (OnTitleClick)
        OnTitleClick(FTitleButton);
}

void TVxBtnPanel::DoHide()
{
    if (OnHide)
        OnHide(this);
}

void TVxBtnPanel::DoShow()
{
    if (OnShow)
        OnShow(this);
}

void TVxBtnPanel::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    Layout();
    if (OnResize)
        OnResize(this);
}

void TVxBtnPanel::Layout()
{
    const int title = TitleHeight();
    FTitleButton->setGeometry(0, 0, width(), title);
    // A panel of height 20 with a title of 24 gives its content height 0, not -4.
    if (FFramePanel)
        FFramePanel->setGeometry(0, title, width(), std::max(0, height() - title));
}

TVxButtonPages::TVxButtonPages(QWidget* parent) : QFrame(parent) {}

TVxButtonPages::~TVxButtonPages()
{
    FDestroying = true;
    while (!FPanels.isEmpty()) {
        TVxBtnPanel* panel = FPanels.takeLast();
        // With the link cleared, the panel's destructor does not call back into pages that are
        // being destroyed.
        panel->FPageControl = nullptr;
        delete panel;
    }
}

TVxBtnPanel* TVxButtonPages::GetPanel(int index) const
{
    return index >= 0 && index < FPanels.size() ? FPanels[index] : nullptr;
}

void TVxButtonPages::SetActivePanel(TVxBtnPanel* panel)
{
    if (FDestroying || !panel || panel == FActivePanel || !FPanels.contains(panel))
        return;
    bool allow = true;
    if (OnChanging)
        OnChanging(this, allow);
    if (!allow)
        return;
    // Set before the handlers run, so ActivePanel() gives them the new panel.
    FActivePanel = panel;
    // Handlers may add or free panels; walk a copy and skip those gone.
    const QList<TVxBtnPanel*> panels = FPanels;
    for (TVxBtnPanel* p : panels) {
        if (!FPanels.contains(p))
            continue;
        if (p == FActivePanel)
            p->DoShow();
        else
            p->DoHide();
    }
    if (OnChange)
        OnChange(this);
    ArrangePanels();
}

void TVxButtonPages::AddPanel(TVxBtnPanel* panel)
{
    InsertPanel(GetPanelCount(), panel);
}

void TVxButtonPages::InsertPanel(int index, TVxBtnPanel* panel)
{
    if (FDestroying || !panel)
        return;
    // A panel belongs to one set of pages at most, so it first leaves the old one, which may open
    // another panel there.
    if (panel->FPageControl && panel->FPageControl != this)
        panel->SetPageControl(nullptr);
    // Taking the panel out first makes a repeated insertion a move, not a duplicate. The index is
    // clamped to the shortened list: re-adding one of three panels asks for 3 and lands at 2, the
    // end.
    FPanels.removeOne(panel);
    FPanels.insert(std::clamp<qsizetype>(index, 0, FPanels.size()), panel);
    panel->setParent(this);
    panel->FPageControl = this;
    // The change of parent hid the panel, so it must be shown again.
    panel->show();
    SetActivePanel(panel);
    // Needed when SetActivePanel returned early, because OnChanging refused or the panel was
    // already open; its new place still has to be laid out.
    ArrangePanels();
}

void TVxButtonPages::FreePanel(TVxBtnPanel* panel)
{
    if (FDestroying || !panel || !FPanels.contains(panel))
        return;
    panel->setParent(nullptr);
    // The successor opens while this panel still exists; clearing the link afterwards keeps the
    // destructor from reporting it again.
    PanelGone(panel);
    panel->FPageControl = nullptr;
    delete panel;
}

void TVxButtonPages::RemovePanel(int index)
{
    FreePanel(GetPanel(index));
}

void TVxButtonPages::PanelGone(TVxBtnPanel* panel)
{
    if (FDestroying || !FPanels.removeOne(panel))
        return;
    if (panel == FActivePanel) {
        // If OnChanging refuses the successor, no panel is open.
        FActivePanel = nullptr;
        if (!FPanels.isEmpty())
            SetActivePanel(FPanels.first());
    }
    ArrangePanels();
}

void TVxButtonPages::ArrangePanels()
{
    if (FDestroying)
        return;
    const QRect area = contentsRect();
    // This is -1 when no panel is open; the first loop then does nothing and the last one stacks
    // every title at the bottom.
    const qsizetype active = FPanels.indexOf(FActivePanel);

    int top = area.top();
    for (qsizetype i = 0; i < active; ++i) {
        TVxBtnPanel* p = FPanels[i];
        if (p->FFramePanel)
            p->FFramePanel->hide();
        p->setGeometry(area.left(), top, area.width(), p->TitleHeight());
        top += p->TitleHeight();
    }

    int below = 0;
    for (qsizetype i = active + 1; i < FPanels.size(); ++i)
        below += FPanels[i]->TitleHeight();
    // With a height of 300, four titles of 20 and the second panel open, top is 20 and bottom 260
    // from the area's top, so the open panel gets 240. In too small an area it still keeps its
    // title height.
    int bottom = area.top() + area.height() - below;
    if (active >= 0) {
        TVxBtnPanel* p = FPanels[active];
        p->setGeometry(area.left(), top, area.width(), std::max(p->TitleHeight(), bottom - top));
        if (p->FFramePanel)
            p->FFramePanel->show();
    }
    for (qsizetype i = active + 1; i < FPanels.size(); ++i) {
        TVxBtnPanel* p = FPanels[i];
        if (p->FFramePanel)
            p->FFramePanel->hide();
        p->setGeometry(area.left(), bottom, area.width(), p->TitleHeight());
        bottom += p->TitleHeight();
    }
}

void TVxButtonPages::resizeEvent(QResizeEvent* event)
{
    QFrame::resizeEvent(event);
    ArrangePanels();
}

} // namespace vx
