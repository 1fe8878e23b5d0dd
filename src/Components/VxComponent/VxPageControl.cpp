/*
 * Puts the user's page changes to the program before they happen and keeps each page's tab state
 * in step with its tab. The private tab bar sends arrow keys and wheel turns to ChangePage; a
 * click asks AllowChange itself and is then left to Qt. Whatever caused a change, currentChanged
 * leads to ShownPageChanged, which tells the old page and then the new one. A page finds its
 * control through its parent widgets and remembers its caption, visibility and highlight, which
 * tabInserted applies when it joins. The destructor cuts the signal and detaches the bar before
 * the pages go.
 */
#include "Components/VxComponent/VxPageControl.h"

#include "Components/VxComponent/VxOutsideText.h"
#include <QApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QStackedWidget>
#include <QStyle>
#include <QStyleOptionTabBarBase>
#include <QStylePainter>
#include <QTabBar>

#include <cstdlib>

namespace vx {

namespace {

// The tab bar of a page control: every change of the shown tab by mouse,
// key or wheel goes through the page control's question first.
class TVxTabBar final : public QTabBar {
public:
    explicit TVxTabBar(TVxPageControl& owner) : QTabBar(&owner), FOwner(&owner) {}
    // The page control is going: the bar behaves as Qt's own from now on.
    void Detach() { FOwner = nullptr; }

protected:
    // The style decides whether press or release selects a tab, so both go through Select, which
    // asks only on the deciding one.
    void mousePressEvent(QMouseEvent* event) override
    {
        Select(event, [&] { QTabBar::mousePressEvent(event); });
    }
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        Select(event, [&] { QTabBar::mouseReleaseEvent(event); });
    }

    void keyPressEvent(QKeyEvent* event) override
    {
        if (!FOwner || (event->key() != Qt::Key_Left && event->key() != Qt::Key_Right)) {
            QTabBar::keyPressEvent(event);
            return;
        }
        // In a right-to-left layout the tabs run the other way, so Right steps to the lower index
        // there.
        const int offset = event->key() == (isRightToLeft() ? Qt::Key_Right : Qt::Key_Left) ? -1 : 1;
        if (const int target = Next(offset); target >= 0)
            FOwner->ChangePage(target);
        event->accept();
    }

    void wheelEvent(QWheelEvent* event) override
    {
        const QPoint angle = event->angleDelta();
        // The axis turned further decides: an angle of (0, 120) gives 120 and steps to the
        // previous tab, (0, -120) to the next.
        const int delta = std::abs(angle.y()) > std::abs(angle.x()) ? angle.y() : angle.x();
        if (!FOwner || delta == 0 || !style()->styleHint(QStyle::SH_TabBar_AllowWheelScrolling, nullptr, this)) {
            QTabBar::wheelEvent(event);
            return;
        }
        if (const int target = Next(delta > 0 ? -1 : 1); target >= 0)
            FOwner->ChangePage(target);
        event->accept();
    }

    QSize tabSizeHint(int index) const override
    {
        QSize size = QTabBar::tabSizeHint(index);
        if (!FOwner)
            return size;
        // TabWidth runs along the text, so on a side bar it is the height: 120 by 24 gives tabs 24
        // wide and 120 high there.
        const bool vertical = shape() == RoundedWest || shape() == RoundedEast || shape() == TriangularWest ||
                              shape() == TriangularEast;
        if (FOwner->TabWidth() > 0)
            (vertical ? size.rheight() : size.rwidth()) = FOwner->TabWidth();
        if (FOwner->TabHeight() > 0)
            (vertical ? size.rwidth() : size.rheight()) = FOwner->TabHeight();
        return size;
    }
    QSize minimumTabSizeHint(int index) const override
    {
        return FOwner && (FOwner->TabWidth() > 0 || FOwner->TabHeight() > 0) ? tabSizeHint(index)
                                                                : QTabBar::minimumTabSizeHint(index);
    }

    void paintEvent(QPaintEvent* event) override
    {
        const bool deselected = FOwner && FOwner->TabDeselected();
        if (deselected) {
            // No tab is selected: every tab drawn as an unselected one.
            QStylePainter tabs(this);
            for (int i = 0; i < count(); ++i) {
                if (!isTabVisible(i))
                    continue;
                QStyleOptionTab option;
                initStyleOption(&option, i);
                option.state &= ~QStyle::State_Selected;
                tabs.drawControl(QStyle::CE_TabBarTab, option);
            }
        } else {
            QTabBar::paintEvent(event);
        }
        if (!FOwner || !FOwner->OwnerDraw())
            return;
        QPainter painter(this);
        for (int i = 0; i < count(); ++i) {
            if (!isTabVisible(i))
                continue;
            const bool active = !deselected && i == currentIndex();
            if (FOwner->OnDrawTab) {
                painter.save();
                FOwner->OnDrawTab(painter, i, tabRect(i), active);
                painter.restore();
            }
            emit FOwner->TabDrawn(i, active);
        }
    }

private:
    // The next tab that can be shown in the direction, as the bar's own keys go.
    int Next(int offset) const
    {
        // Steps over disabled and hidden tabs and stops at the ends without wrapping: from tab 0
        // with tab 1 disabled, offset 1 gives 2; from the last tab it gives -1.
        for (int i = currentIndex() + offset; i >= 0 && i < count(); i += offset)
            if (isTabEnabled(i) && isTabVisible(i))
                return i;
        return -1;
    }

    // A click that would show another tab asks first; refused, the tab is
    // not selectable while the bar handles the click (everything else of it,
    // tabBarClicked among them, stays).
    template <class Base>
    void Select(QMouseEvent* event, Base&& base)
    {
        QStyleOptionTabBarBase option;
        option.initFrom(this);
        option.documentMode = documentMode();
        const bool selects = event->button() == Qt::LeftButton &&
                             event->type() == style()->styleHint(QStyle::SH_TabBar_SelectMouseType, &option, this);
        const int target = selects ? tabAt(event->position().toPoint()) : -1;
        // Qt sends no currentChanged for a click on the tab that is already current, so
        // ShownPageChanged would not clear the mark; it is cleared here, without asking.
        if (FOwner && target >= 0 && target == currentIndex() && FOwner->TabDeselected()) {
            FOwner->SetTabDeselected(false); // the shown page's tab is selected again
            base();
            return;
        }
        if (!FOwner || target < 0 || target == currentIndex() || !isTabEnabled(target) || FOwner->AllowChange()) {
            base();
            return;
        }
        setTabEnabled(target, false);
        base();
        setTabEnabled(target, true);
    }

    // Null after Detach; each use tests it first, since the bar outlives the TVxPageControl part
    // of its owner.
    TVxPageControl* FOwner;
};

} // namespace

// --- page -------------------------------------------------------------------

TVxTabSheet::TVxTabSheet(QWidget* parent) : TVxWithPopupMenu(parent) {}

TVxPageControl* TVxTabSheet::PageControl() const
{
    // QTabWidget keeps its pages in an inner stacked widget, so the control is the grandparent. A
    // page taken out keeps that stack as its parent, hence the indexOf test.
    QWidget* stack = parentWidget();
    auto* pages = stack ? qobject_cast<TVxPageControl*>(stack->parentWidget()) : nullptr;
    return pages && pages->indexOf(const_cast<TVxTabSheet*>(this)) >= 0 ? pages : nullptr;
}

int TVxTabSheet::PageIndex() const
{
    const TVxPageControl* pages = PageControl();
    return pages ? pages->indexOf(const_cast<TVxTabSheet*>(this)) : -1;
}

bool TVxTabSheet::SetPageIndex(int index)
{
    TVxPageControl* pages = PageControl();
    if (!pages || index < 0 || index >= pages->count())
        return false;
    const int from = pages->indexOf(this);
    // The tab widget moves the page along with its tab. With A B C D, moving A to 2 gives B C A D.
    if (from != index)
        pages->tabBar()->moveTab(from, index);
    return true;
}

QString TVxTabSheet::Caption() const
{
    const TVxPageControl* pages = PageControl();
    if (!pages)
        return windowTitle();
    // The tab shows the caption marked; what it was given is read back, unless
    // the tab's text was set otherwise since (a translation).
    const QString shown = pages->tabText(PageIndex());
    // A caption with U+202E in it shows as "[U+202E]" in the tab; as that equals the marked form
    // of FCaption, the raw caption is returned.
    return shown == OutsideText(FCaption, kOutsideHeadingLimit) ? FCaption : shown;
}

void TVxTabSheet::SetCaption(const QString& caption)
{
    FCaption = caption;
    // The window title is what Caption answers without a page control and what tabInserted takes
    // for a tab without text.
    setWindowTitle(caption);
    if (TVxPageControl* pages = PageControl()) {
        pages->setTabText(PageIndex(), OutsideText(caption, kOutsideHeadingLimit));
        emit pages->TabsChanged();
    }
}

bool TVxTabSheet::TabVisible() const
{
    const TVxPageControl* pages = PageControl();
    return pages ? pages->isTabVisible(PageIndex()) : FTabVisible;
}

void TVxTabSheet::SetTabVisible(bool visible)
{
    FTabVisible = visible;
    if (TVxPageControl* pages = PageControl()) {
        pages->setTabVisible(PageIndex(), visible);
        emit pages->TabsChanged();
    }
}

void TVxTabSheet::SetHighlighted(bool highlighted)
{
    FHighlighted = highlighted;
    if (TVxPageControl* pages = PageControl())
        pages->tabBar()->setTabTextColor(PageIndex(),
                                         highlighted ? pages->palette().color(QPalette::Highlight) : QColor());
}

// --- page control -----------------------------------------------------------

TVxPageControl::TVxPageControl(QWidget* parent) : TVxWithPopupMenu(parent)
{
    // Qt wants the bar set before the first page is added; the destructor's cast relies on it
    // staying this one.
    setTabBar(new TVxTabBar(*this));
    FShownWatch = connect(this, &QTabWidget::currentChanged, this, [this] { ShownPageChanged(); });
}

// The pages go with the widget after this: nothing of this class may run then.
TVxPageControl::~TVxPageControl()
{
    disconnect(FShownWatch);
    static_cast<TVxTabBar*>(tabBar())->Detach();
}

bool TVxPageControl::AllowChange()
{
    bool allow = true;
    if (OnChanging)
        OnChanging(allow);
    // The signal carries the answer by value: listeners hear it but cannot change it.
    emit Changing(allow);
    return allow;
}

bool TVxPageControl::ChangePage(int index)
{
    if (index < 0 || index >= count())
        return false;
    if (index == currentIndex())
        return true;
    if (!AllowChange())
        return false;
    setCurrentIndex(index);
    // Compared again because handlers run on the way may have removed pages or shown another one.
    return currentIndex() == index;
}

TVxTabSheet* TVxPageControl::ActivePage() const { return qobject_cast<TVxTabSheet*>(currentWidget()); }

void TVxPageControl::SetOwnerDraw(bool ownerDraw)
{
    FOwnerDraw = ownerDraw;
    tabBar()->update();
}

void TVxPageControl::SetTabSize(int width, int height)
{
    FTabWidth = width;
    FTabHeight = height;
    // The bar lays its tabs out again when its style options change.
    tabBar()->setIconSize(tabBar()->iconSize());
    tabBar()->updateGeometry();
    tabBar()->update();
}

void TVxPageControl::keyPressEvent(QKeyEvent* event)
{
    const bool control = (event->modifiers() & Qt::ControlModifier) != 0;
    if (!control || count() < 2 || (event->key() != Qt::Key_Tab && event->key() != Qt::Key_Backtab)) {
        QTabWidget::keyPressEvent(event);
        return;
    }
    const int step = event->key() == Qt::Key_Backtab || (event->modifiers() & Qt::ShiftModifier) ? -1 : 1;
    int page = currentIndex();
    // Adding count() keeps the remainder from going negative: from page 0 of 4 backwards, (0 - 1 +
    // 4) % 4 is 3. The last pass comes back to the shown page, for which ChangePage asks nothing;
    // a refused page ends the search.
    for (int pass = 0; pass < count(); ++pass) {
        page = (page + step + count()) % count();
        if (isTabEnabled(page) && isTabVisible(page)) {
            ChangePage(page);
            break;
        }
    }
    // If the focus was lost with the hidden page, the bar takes it so that further keys still
    // arrive.
    if (!QApplication::focusWidget())
        tabBar()->setFocus();
}

void TVxPageControl::tabInserted(int index)
{
    QTabWidget::tabInserted(index);
    if (auto* sheet = qobject_cast<TVxTabSheet*>(widget(index))) {
        if (tabText(index).isEmpty())
        {
            sheet->FCaption = sheet->windowTitle();
            setTabText(index, OutsideText(sheet->FCaption, kOutsideHeadingLimit));
        }
        if (!sheet->FTabVisible)
            setTabVisible(index, false);
        // Called again now that PageControl finds this control, as the colour could not be set
        // before.
        if (sheet->FHighlighted)
            sheet->SetHighlighted(true);
    }
    emit TabsChanged();
}

void TVxPageControl::tabRemoved(int index)
{
    QTabWidget::tabRemoved(index);
    emit TabsChanged();
}

void TVxPageControl::SetTabDeselected(bool deselected)
{
    if (FTabDeselected == deselected)
        return;
    FTabDeselected = deselected;
    tabBar()->update();
}

void TVxPageControl::ShownPageChanged()
{
    SetTabDeselected(false);
    QWidget* now = currentWidget();
    // The index can change while the page stays, as when a page before it is removed; the pages
    // hear nothing then.
    if (now == FShown)
        return;
    // FShown is updated before the signals, so a slot that changes the page again starts from the
    // right one. The QPointer is null when the old page was deleted, and PageHidden is then left
    // out.
    const QPointer<QWidget> was = FShown;
    FShown = now;
    if (auto* sheet = qobject_cast<TVxTabSheet*>(was.data()))
        emit sheet->PageHidden();
    if (auto* sheet = qobject_cast<TVxTabSheet*>(now))
        emit sheet->PageShown();
}

} // namespace vx
