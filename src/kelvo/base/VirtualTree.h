// Bases of the program's trees: what every tree shares (clicks that count
// only on a node's text, incremental search by pinyin initials), the
// QTreeView over a sorting layer of its own, sorting by node text in the
// legacy code page's order, and the variant that takes bus events in
// OnEvent. Main thread only.
#pragma once

#include "kelvo/base/RowTreeView.h"
#include "kelvo/com/EventController.h"
#include "platform/sys/Clock.h"

#include <QAbstractProxyModel>
#include <QTreeView>

#include <functional>
#include <initializer_list>

namespace vx::host {

// The two forms of the tree. The double-click form also fires the control's
// ordinary double-click event and a published node double-click event, and
// keeps the toolkit's own node height.
enum class TVxTreeForm { Standard, DoubleClick };

// What every tree of the program shares, over the view that lays out its
// rows (QTreeView, or TVxRowTreeView for a very large tree): clicks that
// count only on a node's text, incremental search by pinyin initials, the
// selected node and its selection, and the sort direction.
template <class TView>
class TVxTreeBase : public TView {
public:
    static constexpr int DefaultNodeHeight = 26;
    static constexpr std::chrono::milliseconds IncrementalSearchTimeout{500};

    explicit TVxTreeBase(QWidget* owner) : TView(owner) {}

    // The focused node when it is also selected, else none.
    QModelIndex GetSelectedNode() const;
    // Expands the node's parent, focuses, selects and centres it vertically.
    void SelectNode(const QModelIndex& node);
    // Sorts the children of every node (see ApplySortDirection).
    void SetSortDirection(Qt::SortOrder direction);
    Qt::SortOrder SortDirection() const { return FSortDirection; }

    // The rectangle of the node's text in the main column (viewport coordinates).
    QRect TextRect(const QModelIndex& node) const;
    // Where a node whose picture is its open or closed sign (HasSign) shows
    // it, before the text; empty for any other node.
    QRect SignRect(const QModelIndex& node) const;

    // Typed text within the search time-out extends the search; every node is
    // searched, from the focused one on.
    void keyboardSearch(const QString& search) override;
    // The clock of the search time-out and of the tree's other waits (tests).
    void SetClock(const Clock& clock) { FClock = &clock; }
    const Clock& TreeClock() const { return *FClock; }

protected:
    // How the direction is applied; by default the model is asked (DoSortDirection).
    virtual void ApplySortDirection(Qt::SortOrder direction) { DoSortDirection(direction); }
    // A model that keeps its nodes in order itself shows them in the direction.
    virtual void DoSortDirection(Qt::SortOrder) {}
    // 0 when the node's text, its Chinese characters read as pinyin
    // initials, starts with the typed text.
    virtual int DoIncrementalSearch(const QModelIndex& node, const QString& text) const;
    // A double click on a node's text, and a click.
    virtual void DoVTDbClickEvent(const QModelIndex&) {}
    virtual void DoVTClickEvent(const QModelIndex&) {}
    // Any double click on the control, before the node's.
    virtual void DoDblClick() {}
    // Whether the node's picture is its open or closed sign: by default any
    // node with children (a tree whose other nodes show pictures narrows it).
    virtual bool HasSign(const QModelIndex& node) const { return this->model() && this->model()->hasChildren(node); }

    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    // The release that ends a drag is no click.
    void startDrag(Qt::DropActions supportedActions) override;

private:
    // The room the node's check box takes before its picture and text (0: none).
    int CheckBoxWidth(const QModelIndex& node) const;
    // Focuses and selects the node whose text is at `pos`, then reports it.
    void Click(const QPoint& pos, bool doubleClick);

    Qt::SortOrder FSortDirection = Qt::AscendingOrder;
    QString FSearchText;
    Clock::TimePoint FLastSearch{};
    const Clock* FClock = &Clock::System();
    bool FDoubleClicked = false;
    // A left press beside a node's text, which the item view did not hear:
    // the moves up to its release are not the item view's either (they would
    // select from the press before), and a move far enough drags the node.
    QPersistentModelIndex FBesidePressed;
    QPoint FBesideAt;
    bool FBesideHeld = false;
    bool FDragEnded = false;
};

extern template class TVxTreeBase<QTreeView>;
extern template class TVxTreeBase<TVxRowTreeView>;

// Base of every tree of the program but the roster: a QTreeView over a
// sorting layer of its own, sorting by node text in the legacy code page's
// order, and the double-click form.
class TVxVirtualTree : public TVxTreeBase<QTreeView> {
public:
    explicit TVxVirtualTree(QWidget* owner = nullptr, TVxTreeForm form = TVxTreeForm::Standard);
    ~TVxVirtualTree() override;

    TVxTreeForm Form() const { return FForm; }
    // Double-click form only: any double click on the control, first; then,
    // on a node's text, the node's double click.
    std::function<void()> OnDblClick;
    std::function<void(TVxVirtualTree* Sender, const QModelIndex& Node)> OnVTDbClickEvent;

    // Shows the model's nodes; nodes are the indexes of model(), the sorting
    // layer (or the layer of ShowModelOrder).
    void SetTreeModel(QAbstractItemModel* source);

protected:
    // For a tree that is a table in a panel of a form: fills the panel (when
    // given) edge to edge and shows the model as flat rows under a header,
    // both scroll bars always shown, whole rows selected in `selection` mode,
    // nothing edited in place, the columns `widths` wide (wider where their
    // caption needs it), the last one taking the room left when `stretchLast`.
    void DockAsTable(QWidget* panel, QAbstractItemModel* model, QAbstractItemView::SelectionMode selection,
                     std::initializer_list<int> widths, bool stretchLast);
    // For a large model that keeps its nodes in order itself (before
    // SetTreeModel): the view shows it through a layer that passes each move
    // on as one move, where the sorting layer lays out the whole tree anew
    // for every move. model() is still a proxy of the source.
    void ShowModelOrder();
    // Sorts the children of every node, collapsed ones too, by the main
    // column; after ShowModelOrder, DoSortDirection turns the model's order.
    void ApplySortDirection(Qt::SortOrder direction) override;

    // Nodes of the source model; the texts of the main column in the legacy
    // code page by CompareText.
    virtual int DoCompare(const QModelIndex& node1, const QModelIndex& node2, int column) const;
    // The double-click form fires OnVTDbClickEvent; the standard one does nothing.
    void DoVTDbClickEvent(const QModelIndex& node) override;
    void DoDblClick() override;

private:
    class TSortModel;

    TVxTreeForm FForm;
    TSortModel* FSortModel; // none after ShowModelOrder
    QAbstractProxyModel* FLayer; // the layer the view shows
};

class TVxEventVirtualTree : public TVxVirtualTree, public TVxEventOwner {
public:
    explicit TVxEventVirtualTree(QWidget* owner = nullptr, TVxTreeForm form = TVxTreeForm::Standard)
        : TVxVirtualTree(owner, form)
    {
    }
};

} // namespace vx::host
