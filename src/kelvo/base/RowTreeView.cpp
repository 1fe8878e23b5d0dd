// Main thread only.
#include "kelvo/base/RowTreeView.h"

#include "kelvo/base/CountedList.h"
#include "kelvo/base/RowTreeAccessible.h"

#include <QCursor>
#include <QDrag>
#include <QDragMoveEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>
#include <QStyleOptionSlider>

#include <algorithm>
#include <unordered_set>
#include <utility>

namespace vx::host {

// One node of the model as the view keeps it. A node takes one line, and
// the lines of its children's subtrees below it while it is open; `Sub`
// counts those (kept whether the node is open or not), and its children's
// list counts each child's lines, told whenever one child's subtree grows or
// shrinks: a node's line and the node at a line are found without walking
// the siblings.
struct TVxRowTreeView::TRowTraits {
    // The counted list keeps its own place data inside the node, so a node can be in one parent's
    // list at a time and is asked for its line or next sibling without a search.
    static TVxCountedSlot& Slot(TRow& row);
    // The weight is the node's lines, so the weights before a sibling add up to a line offset.
    // Whatever changes `Lines()` of a listed node must tell the list through `AddWeight`.
    static int Weight(const TRow& row);
};

// The parent's `Children` owns the node; `FRows` and `Parent` only point to it. The root is a node
// that stands for no row: it has no `Key` and no `Parent`, stays open, and its `Sub` is the number
// of rows shown.
struct TVxRowTreeView::TRow {
    // Nodes are found by this pointer alone, so the model has to give each node a different one
    // that stays the same while the node lives. It is compared and never followed.
    const void* Key = nullptr; // the model index's internal pointer
    TRow* Parent = nullptr;
    // Kept for nodes without children too, so children that come to an open node show at once.
    bool Open = false;
    // The sum of the children's `Lines()`. With two closed children and an open one that has three
    // leaves it is 1 + 1 + 4 = 6; the node then takes 7 lines open and 1 closed.
    int Sub = 0;
    TVxCountedList<TRow, TRowTraits> Children;
    TVxCountedSlot Slot; // among the parent's children

    int Lines() const { return 1 + (Open ? Sub : 0); }
    // The model's row under the parent.
    int Index() const { return Parent->Children.IndexOf(*this); }
    // The sibling after this one (none for the last).
    TRow* Next() const { return Parent->Children.Next(*this); }
};

TVxCountedSlot& TVxRowTreeView::TRowTraits::Slot(TRow& row) { return row.Slot; }
int TVxRowTreeView::TRowTraits::Weight(const TRow& row) { return row.Lines(); }

// Adds `delta` to the node's `Sub` and carries it up as long as the nodes on the way are open. A
// closed node takes the change into its own `Sub` and stops it there, since it still takes one
// line: closed with `Sub` 3 and a delta of 2, it has 5 to show when opened, and its parents hear
// nothing.
void TVxRowTreeView::Grow(TRow* row, int delta)
{
    while (delta != 0) {
        row->Sub += delta;
        if (!row->Parent || !row->Open)
            return;
        // The parent's list sums weights of its own, so it hears of the change before the parent's
        // `Sub` takes it in the next round.
        row->Parent->Children.AddWeight(*row, delta);
        row = row->Parent;
    }
}

namespace {

// A scroll bar that repaints at a change of its range only when the
// slider or an end of its track changes: rows that come and go far from
// the top of a long list leave it as it was.
class TRowScrollBar : public QScrollBar {
public:
    using QScrollBar::QScrollBar;

protected:
    void sliderChange(SliderChange change) override
    {
        // Before the first paint there is no look to compare with, so the change goes through.
        // Later the comparison is with the look last painted, not with the last range: many small
        // changes add up until the slider really differs from what is on screen.
        if (change == SliderRangeChange && FPainted) {
            const TLook look = Look();
            if (look == FLook)
                return;
        }
        QScrollBar::sliderChange(change);
    }
    void paintEvent(QPaintEvent* event) override
    {
        FLook = Look();
        FPainted = true;
        QScrollBar::paintEvent(event);
    }

private:
    // The ends are kept beside the slider's place because a style may draw the bar differently at
    // its minimum or maximum while the slider's rectangle stays the same.
    struct TLook {
        QRect Slider;
        bool AtMinimum, AtMaximum;
        bool operator==(const TLook&) const = default;
    };
    TLook Look() const
    {
        QStyleOptionSlider option;
        initStyleOption(&option);
        return {style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, this),
                value() == minimum(), value() == maximum()};
    }

    TLook FLook{};
    bool FPainted = false;
};

} // namespace

TVxRowTreeView::TVxRowTreeView(QWidget* owner) : QTreeView(owner), FRoot(std::make_unique<TRow>())
{
    // Open from the start, so that top-level rows count as shown and `NextShown` goes down into
    // them.
    FRoot->Open = true;
    // The item view heard of the scroll bar it made (the row under the
    // mouse after a scroll, `entered`); the new one tells it the same.
    QScrollBar* bar = new TRowScrollBar(Qt::Vertical, this);
    setVerticalScrollBar(bar);
    connect(bar, &QScrollBar::valueChanged, this, &TVxRowTreeView::verticalScrollbarValueChanged);
    connect(bar, &QScrollBar::actionTriggered, this, &TVxRowTreeView::verticalScrollbarAction);
    setHeaderHidden(true);
    setUniformRowHeights(true);
    // A static's initializer runs once, whatever the number of views made, and here before the
    // first of them is complete.
    static const bool accessible = (RowTreeAccessibility::Install(), true);
    Q_UNUSED(accessible);
}

TVxRowTreeView::~TVxRowTreeView()
{
    // The connected lambdas use this class's members, which are gone by the time `QObject` drops
    // its connections by itself; a model that ends in between would call into them.
    for (const QMetaObject::Connection& connection : FConnections)
        disconnect(connection);
}

// The lambdas on the old model go first, so it no longer reaches the kept tree. The new ones are
// connected after the base class's own, and Qt calls slots in the order of connection: they run
// when the item view has already dealt with the signal.
void TVxRowTreeView::setModel(QAbstractItemModel* model)
{
    for (const QMetaObject::Connection& connection : FConnections)
        disconnect(connection);
    FConnections.clear();
    QTreeView::setModel(model);
    if (model) {
        // The header stays hidden and one column wide: it need not hear of
        // every row that changes (it still hears of columns, resets and the
        // model's end).
        QHeaderView* columns = header();
        disconnect(model, &QAbstractItemModel::dataChanged, columns, nullptr);
        disconnect(model, &QAbstractItemModel::rowsAboutToBeInserted, columns, nullptr);
        disconnect(model, &QAbstractItemModel::rowsInserted, columns, nullptr);
        disconnect(model, &QAbstractItemModel::rowsAboutToBeRemoved, columns, nullptr);
        disconnect(model, &QAbstractItemModel::rowsRemoved, columns, nullptr);
        disconnect(model, &QAbstractItemModel::rowsAboutToBeMoved, columns, nullptr);
        disconnect(model, &QAbstractItemModel::rowsMoved, columns, nullptr);
        FConnections.push_back(connect(model, &QAbstractItemModel::rowsMoved, this,
                                       [this](const QModelIndex& from, int first, int last, const QModelIndex& to,
                                              int at) { MoveRows(from, first, last, to, at); }));
        // A layout change may reorder or reparent anything, so the tree is read anew, with the
        // open nodes found again by their keys.
        FConnections.push_back(connect(model, &QAbstractItemModel::layoutChanged, this, [this] { Rebuild(true); }));
        // Assistive tools let go of the rows that went (the kept tree has
        // forgotten them by now), and of every row at a reset.
        FConnections.push_back(connect(model, &QAbstractItemModel::rowsRemoved, this, [this] {
            // Ends the span begun in `rowsAboutToBeRemoved`, during which a change of the current
            // row is only noted. It is announced here, once, with the row number the model has
            // settled on after the removal.
            FRemoving = false;
            RowTreeAccessibility::RowsGone(*this);
            if (std::exchange(FFocusAfterRemoval, false))
                RowTreeAccessibility::CurrentChanged(*this, currentIndex());
        }));
        // Connected after the rebuild above and so called after it: `RowsGone` has to compare with
        // the new tree.
        FConnections.push_back(connect(model, &QAbstractItemModel::layoutChanged, this,
                                       [this] { RowTreeAccessibility::RowsGone(*this); }));
        FConnections.push_back(connect(model, &QAbstractItemModel::modelReset, this,
                                       [this] { RowTreeAccessibility::AllGone(*this); }));
        // A model that goes before the view: the kept tree names its nodes,
        // and the view shows none from now on (the item view has let go of
        // the model already).
        FConnections.push_back(connect(model, &QObject::destroyed, this, [this] {
            for (const QMetaObject::Connection& connection : FConnections)
                disconnect(connection);
            FConnections.clear();
            // `model()` gives none by now, so `Build` is skipped and an empty root is left.
            Rebuild(false);
            RowTreeAccessibility::AllGone(*this);
        }));
    }
    // With no model this leaves an empty root, so the other methods need no check for a missing
    // tree.
    Rebuild(false);
    RowTreeAccessibility::AllGone(*this);
}

// --- the kept tree ----------------------------------------------------------

TVxRowTreeView::TRow* TVxRowTreeView::RowOf(const QModelIndex& index) const
{
    // Nodes stand for column 0 of the view's own model. An index of another model, such as a
    // proxy's source, is refused because its pointer says nothing about a node here.
    if (!index.isValid() || index.model() != model() || index.column() != 0)
        return nullptr;
    const auto found = FRows.find(index.internalPointer());
    return found == FRows.end() ? nullptr : found->second;
}

// Asks the model for the index from the top down, one call for each level. Null and the root give
// an invalid index, which is also how Qt names the model's root, so the result can be passed on as
// a parent.
QModelIndex TVxRowTreeView::IndexOf(const TRow* row) const
{
    if (!row || !row->Parent || !model())
        return {};
    return model()->index(row->Index(), 0, IndexOf(row->Parent));
}

// Adds up, from the node to the root, the lines of the siblings before it and one line for each
// parent that has a row. With A open over A1 and A2, and B after A: A2 is 1 + 1 + 0 = 2, and B is
// 3, the lines of A. Null, the root and a node under a closed parent give -1; whether the node
// itself is open does not matter.
int TVxRowTreeView::LineOf(const TRow* row) const
{
    if (!row || !row->Parent)
        return -1;
    int line = 0;
    for (; row->Parent; row = row->Parent) {
        const TRow* parent = row->Parent;
        if (parent->Parent) {
            if (!parent->Open)
                return -1;
            ++line;
        }
        line += parent->Children.WeightBefore(*row);
    }
    return line;
}

TVxRowTreeView::TRow* TVxRowTreeView::RowAtLine(int line) const
{
    // Lines outside the rows shown give none, which callers rely on for points below the last row.
    if (line < 0 || line >= FRoot->Sub)
        return nullptr;
    const TRow* parent = FRoot.get();
    for (;;) {
        TRow* row = parent->Children.AtWeight(line);
        if (!row || line == 0)
            return row;
        // Steps over the child's own line, so that the rest counts among its children.
        --line;
        parent = row;
    }
}

// The node on the next line, for walks over neighbouring lines that would otherwise search from
// the root each time. The node given must itself be shown, since closed parents are not looked
// for.
TVxRowTreeView::TRow* TVxRowTreeView::NextShown(TRow* row)
{
    if (row->Open && !row->Children.empty())
        return row->Children.front().get();
    // After the last child the walk climbs until a parent has a next sibling; reaching the root
    // means that was the last row.
    for (; row->Parent; row = row->Parent)
        if (TRow* next = row->Next())
            return next;
    return nullptr;
}

// The root is 0 and a top-level node 1, so callers that count levels from 0 take one off.
int TVxRowTreeView::Depth(const TRow* row)
{
    int depth = 0;
    for (; row->Parent; row = row->Parent)
        ++depth;
    return depth;
}

// Reads the whole subtree under `index` into `row`, which must be empty. New nodes are closed, so
// each adds one line to its parent however much lies below it. The nodes above `row` are not told:
// a caller that builds into a live tree does that with `Grow`.
void TVxRowTreeView::Build(TRow& row, const QModelIndex& index)
{
    QAbstractItemModel* source = model();
    const int count = source->rowCount(index);
    for (int i = 0; i < count; ++i) {
        const QModelIndex child = source->index(i, 0, index);
        auto node = std::make_unique<TRow>();
        node->Key = child.internalPointer();
        node->Parent = &row;
        FRows[node->Key] = node.get();
        Build(*node, child);
        row.Sub += node->Lines();
        row.Children.PushBack(std::move(node));
    }
}

// Reads the tree anew from the model. With `keepOpen` the keys of the open nodes are noted first
// and looked up afterwards; a key that no longer names a node is passed over.
void TVxRowTreeView::Rebuild(bool keepOpen)
{
    std::unordered_set<const void*> open;
    if (keepOpen)
        for (const auto& [key, row] : FRows)
            if (row->Open)
                open.insert(key);
    // These entries point into the tree that the new root replaces, so they are dropped before it
    // goes.
    FRows.clear();
    FHover = nullptr;
    FRemoving = false;
    FRoot = std::make_unique<TRow>();
    FRoot->Open = true;
    if (model())
        Build(*FRoot, QModelIndex());
    // The order does not matter: opening a node under a closed parent only changes the parent's
    // `Sub`, which counts when the parent opens in its turn.
    for (const void* key : open)
        if (const auto found = FRows.find(key); found != FRows.end())
            SetOpen(*found->second, true);
    // The first row or the delegate may be another one now, so the height is measured again.
    FLineHeight = 0;
    updateGeometries();
    viewport()->update();
}

// Takes a subtree out of the lookup and the hover while its nodes still exist. It leaves the
// counts and the parent's list alone; the caller sees to both.
void TVxRowTreeView::Forget(TRow& row)
{
    if (FHover == row.Key)
        FHover = nullptr;
    // The entry goes only if it still names this node: a key taken over by a newer node must keep
    // finding that one.
    if (const auto found = FRows.find(row.Key); found != FRows.end() && found->second == &row)
        FRows.erase(found);
    for (const auto& child : row.Children)
        Forget(*child);
}

// Changes the state and the counts, with no signal and no repaint, which are left to the caller.
// Opening a node with `Sub` 5 takes it from 1 line to 6, so the parent's list and `Sub` grow by 5;
// the node's own `Sub` stays. Not for the root, which has no parent to tell.
void TVxRowTreeView::SetOpen(TRow& row, bool open)
{
    if (row.Open == open)
        return;
    row.Open = open;
    const int delta = open ? row.Sub : -row.Sub;
    row.Parent->Children.AddWeight(row, delta);
    Grow(row.Parent, delta);
}

// --- lines and geometry -----------------------------------------------------

int TVxRowTreeView::LineHeight() const
{
    // All rows have the same height, taken from the first one, so lines and pixels convert by one
    // multiplication or division. Zero means not measured yet.
    if (FLineHeight > 0)
        return FLineHeight;
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    const QModelIndex first = model() ? model()->index(0, 0) : QModelIndex();
    int height = itemDelegate() ? itemDelegate()->sizeHint(option, first).height() : 0;
    // The height is a divisor all over the view and so is kept at 1 or more. This fallback is not
    // stored, so a later call asks the delegate again.
    if (height <= 0)
        return std::max(1, fontMetrics().height());
    // Without a first row the hint was not given for real data, so it serves this call and is not
    // kept.
    if (first.isValid())
        FLineHeight = height;
    return height;
}

// Whole lines only: 105 pixels at a height of 20 give 5, and the part of a sixth is not counted.
// At least 1, so a page step moves even in a very low viewport.
int TVxRowTreeView::VisibleLines() const { return std::max(1, viewport()->height() / LineHeight()); }

int TVxRowTreeView::ShownRows() const { return FRoot->Sub; }

QModelIndex TVxRowTreeView::ShownIndex(int line) const { return IndexOf(RowAtLine(line)); }

int TVxRowTreeView::ShownLine(const QModelIndex& index) const { return LineOf(RowOf(index)); }

// The key is only looked up, so the pointer of a node that has gone may be passed and gives an
// invalid index, unless a new node has the same one.
QModelIndex TVxRowTreeView::NodeIndex(const void* key) const
{
    const auto found = FRows.find(key);
    return found == FRows.end() ? QModelIndex() : IndexOf(found->second);
}

// The left edge of the item, after its indentation. At an indentation of 20 a top-level row starts
// at 20 when the root is decorated and at 0 when not; a row of depth 3 starts at 60 or 40.
int TVxRowTreeView::ItemLeft(const TRow* row) const
{
    return indentation() * (Depth(row) - 1 + (rootIsDecorated() ? 1 : 0));
}

// The last step of the indentation, just left of the item; `top` is in viewport pixels. A
// top-level row of an undecorated root has no such step. Rows without children get a rectangle as
// well, since branch lines are drawn there; `ButtonAt` leaves them out.
QRect TVxRowTreeView::ButtonRect(const TRow* row, int top) const
{
    if (!row || (Depth(row) == 1 && !rootIsDecorated()) || indentation() <= 0)
        return {};
    return {ItemLeft(row) - indentation(), top, indentation(), LineHeight()};
}

TVxRowTreeView::TRow* TVxRowTreeView::ButtonAt(const QPoint& pos) const
{
    // Integer division rounds towards zero, so y = -5 would otherwise count as the top line.
    if (pos.y() < 0)
        return nullptr;
    // The vertical scroll bar counts lines, not pixels, so its value is the line at the top of the
    // viewport.
    const int top = verticalScrollBar()->value();
    const int line = top + pos.y() / LineHeight();
    TRow* row = RowAtLine(line);
    if (!row || row->Children.empty())
        return nullptr;
    return ButtonRect(row, (line - top) * LineHeight()).contains(pos) ? row : nullptr;
}

// Sets the bars from the kept tree and then calls the item view directly, because `QTreeView`
// would set them from its own layout. 100 rows with 10 visible give a range of 0 to 90, so the
// last page ends at the last row. Rows are as wide as the viewport, so nothing scrolls sideways.
void TVxRowTreeView::updateGeometries()
{
    const int visible = VisibleLines();
    verticalScrollBar()->setSingleStep(1);
    verticalScrollBar()->setPageStep(visible);
    verticalScrollBar()->setRange(0, std::max(0, FRoot->Sub - visible));
    horizontalScrollBar()->setRange(0, 0);
    QAbstractItemView::updateGeometries();
}

void TVxRowTreeView::doItemsLayout()
{
    // Asked by Qt after rows moved or went, which the kept tree has followed
    // already, and after a new delegate or model.
    updateGeometries();
}

// Called after the rows from `line` on have changed places: sets the scroll range and repaints
// from that line down. A line of -1, for a change under a closed node, needs no repaint.
void TVxRowTreeView::Relayout(int line)
{
    updateGeometries();
    if (line < 0 || !isVisible())
        return;
    // Read after the range was set, since a shorter range may have moved the value.
    const int top = verticalScrollBar()->value();
    if (line > top + VisibleLines())
        return; // below what is shown
    const int y = std::max(0, line - top) * LineHeight();
    viewport()->update(0, y, viewport()->width(), viewport()->height() - y);
}

// Repaints one row over the full width, its expand button included. For the root or a hidden node
// the line is -1 and nothing happens, so callers pass any parent without a check.
void TVxRowTreeView::UpdateRow(const TRow* row)
{
    if (!isVisible())
        return;
    const int line = LineOf(row);
    if (line < 0)
        return;
    const int height = LineHeight();
    const int y = (line - verticalScrollBar()->value()) * height;
    if (y + height > 0 && y < viewport()->height())
        viewport()->update(0, y, viewport()->width(), height);
}

int TVxRowTreeView::horizontalOffset() const { return 0; }

// The item view works with offsets in pixels, for instance to keep the place of a press while
// scrolling, so the bar's lines are converted.
int TVxRowTreeView::verticalOffset() const { return verticalScrollBar()->value() * LineHeight(); }

// Covers the item without its indentation, in viewport coordinates, and may lie above or below the
// viewport. A row that is not shown gives an invalid rectangle. Callers that repaint a whole row
// take only the top and height from it.
QRect TVxRowTreeView::visualRect(const QModelIndex& index) const
{
    const TRow* row = RowOf(index);
    const int line = LineOf(row);
    if (line < 0)
        return {};
    const int left = ItemLeft(row);
    return {left, (line - verticalScrollBar()->value()) * LineHeight(), std::max(0, viewport()->width() - left),
            LineHeight()};
}

QModelIndex TVxRowTreeView::indexAt(const QPoint& point) const
{
    // Within the viewport's width any x belongs to the row, the indentation too; a point below the
    // last row gives an invalid index.
    if (point.y() < 0 || point.x() < 0 || point.x() >= viewport()->width())
        return {};
    return IndexOf(RowAtLine(verticalScrollBar()->value() + point.y() / LineHeight()));
}

void TVxRowTreeView::scrollTo(const QModelIndex& index, ScrollHint hint)
{
    TRow* row = RowOf(index);
    if (!row)
        return;
    // As QTreeView: the node's closed parents open.
    if (state() == NoState && itemsExpandable())
        for (QModelIndex parent = index.parent(); parent.isValid(); parent = parent.parent())
            expand(parent);
    // Read after the parents have opened; under a closed one it would be -1.
    const int line = LineOf(row);
    if (line < 0)
        return;
    const int visible = VisibleLines();
    const int top = verticalScrollBar()->value();
    int to = top;
    switch (hint) {
    case EnsureVisible:
        if (line < top)
            to = line;
        else if (line >= top + visible)
            to = line - visible + 1;
        break;
    case PositionAtTop:
        to = line;
        break;
    case PositionAtBottom:
        to = line - visible + 1;
        break;
    case PositionAtCenter:
        to = line - (visible - 1) / 2;
        break;
    }
    // Targets outside the range, such as a negative one near the start, are bounded by the scroll
    // bar itself.
    verticalScrollBar()->setValue(to);
}

void TVxRowTreeView::scrollContentsBy(int, int dy)
{
    // `dy` counts lines here, so it serves only as a sign that the rows moved, and the whole
    // viewport is repainted rather than shifted by pixels.
    if (dy != 0) {
        // Rows moved under a mouse that did not move (the wheel): no hover
        // event tells which is under it now.
        if (FHover || viewport()->underMouse()) {
            const QPoint pos = viewport()->mapFromGlobal(QCursor::pos());
            const TRow* row = viewport()->rect().contains(pos) ? RowOf(indexAt(pos)) : nullptr;
            FHover = row ? row->Key : nullptr;
        }
        viewport()->update();
    }
    // Open editors are widgets of their own and have to be put back over their rows.
    updateEditorGeometries();
}

// --- open and closed nodes --------------------------------------------------

bool TVxRowTreeView::isExpanded(const QModelIndex& index) const
{
    const TRow* row = RowOf(index);
    return row && row->Open;
}

// The way a single node opens or closes with a signal and a repaint. The signals go out once the
// counts are right, so a handler that asks for lines gets the new ones.
void TVxRowTreeView::setExpanded(const QModelIndex& index, bool expanded)
{
    TRow* row = RowOf(index);
    if (!row || row->Open == expanded)
        return;
    // Opening or closing moves only the rows below the node, so its own line stays right. After
    // the signals this number is all that is used, because a handler may have removed the node.
    const int line = LineOf(row);
    SetOpen(*row, expanded);
    // The parameter hides the signal of the same name, hence the qualified names.
    if (expanded)
        emit QTreeView::expanded(index);
    else
        emit QTreeView::collapsed(index);
    Relayout(line);
}

void TVxRowTreeView::expand(const QModelIndex& index) { setExpanded(index, true); }

void TVxRowTreeView::collapse(const QModelIndex& index) { setExpanded(index, false); }

// Changes the counts node by node and repaints once, without an `expanded` signal for each node.
// Nodes without children are marked open as well, so children they get later show at once.
void TVxRowTreeView::expandAll()
{
    for (const auto& [key, row] : FRows)
        SetOpen(*row, true);
    Relayout(0);
}

// As `expandAll`: no signals, one repaint, and nodes hidden under others are closed too.
void TVxRowTreeView::collapseAll()
{
    for (const auto& [key, row] : FRows)
        SetOpen(*row, false);
    Relayout(0);
}

// Goes through `expand`, so every node that opens sends its signal.
void TVxRowTreeView::expandRecursively(const QModelIndex& index, int depth)
{
    TRow* top = RowOf(index);
    if (!top)
        return;
    std::vector<std::pair<TRow*, int>> rows{{top, 0}};
    while (!rows.empty()) {
        auto [row, level] = rows.back();
        rows.pop_back();
        expand(IndexOf(row));
        // A negative depth means no limit. Depth 0 opens the node alone, depth 1 its children as
        // well.
        if (depth < 0 || level < depth)
            for (const auto& child : row->Children)
                rows.emplace_back(child.get(), level + 1);
    }
}

// Also closes what lies deeper. Levels count from 0 here, so a depth of 1 opens top-level nodes
// and their children and closes the third level. Nodes without children keep their state.
void TVxRowTreeView::expandToDepth(int depth)
{
    std::vector<TRow*> nodes;
    for (const auto& [key, row] : FRows)
        if (!row->Children.empty())
            nodes.push_back(row);
    for (TRow* row : nodes)
        setExpanded(IndexOf(row), Depth(row) - 1 <= depth);
}

QModelIndex TVxRowTreeView::indexAbove(const QModelIndex& index) const
{
    const int line = LineOf(RowOf(index));
    // A hidden or unknown row has line -1 and, like the first row, nothing above it.
    return line > 0 ? IndexOf(RowAtLine(line - 1)) : QModelIndex();
}

QModelIndex TVxRowTreeView::indexBelow(const QModelIndex& index) const
{
    const int line = LineOf(RowOf(index));
    // After the last row `RowAtLine` finds none, which becomes an invalid index.
    return line >= 0 ? IndexOf(RowAtLine(line + 1)) : QModelIndex();
}

// Passes over `QTreeView`'s search, which goes through the layout that this view leaves empty.
void TVxRowTreeView::keyboardSearch(const QString& search) { QAbstractItemView::keyboardSearch(search); }

int TVxRowTreeView::sizeHintForColumn(int column) const
{
    if (!model() || column != 0)
        return -1;
    // The rows the viewport shows, as QTreeView measures them.
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    const int top = verticalScrollBar()->value();
    int width = -1;
    TRow* row = RowAtLine(top);
    // One line more than `VisibleLines`, for the row that shows only in part at the bottom.
    // Without rows the width stays -1.
    for (int line = top; row && line <= top + VisibleLines(); ++line, row = NextShown(row)) {
        const QModelIndex index = IndexOf(row);
        width = std::max(width, ItemLeft(row) + itemDelegateForIndex(index)->sizeHint(option, index).width());
    }
    return width;
}

QSize TVxRowTreeView::viewportSizeHint() const
{
    const QSize base = QAbstractItemView::viewportSizeHint();
    // The height is that of all rows shown, not of the visible ones. A column hint of -1 loses
    // against the base width.
    return {std::max(base.width(), sizeHintForColumn(0)), ShownRows() * LineHeight()};
}

// --- what the model tells ---------------------------------------------------

void TVxRowTreeView::reset()
{
    QAbstractItemView::reset();
    // Everything comes back closed: after a reset an old key may belong to quite another node.
    Rebuild(false);
}

// Called when the model already has the rows. The new nodes are built apart and then put into the
// list, and the parents hear of the lines in one `Grow`.
void TVxRowTreeView::rowsInserted(const QModelIndex& parent, int first, int last)
{
    // An invalid parent is the model's root. A valid one the tree does not know gives null, and
    // then only the item view is told.
    TRow* row = parent.isValid() ? RowOf(parent) : FRoot.get();
    if (row && first >= 0 && first <= static_cast<int>(row->Children.size()) && last >= first) {
        std::vector<std::unique_ptr<TRow>> made;
        int lines = 0;
        for (int i = first; i <= last; ++i) {
            const QModelIndex child = model()->index(i, 0, parent);
            auto node = std::make_unique<TRow>();
            node->Key = child.internalPointer();
            node->Parent = row;
            FRows[node->Key] = node.get();
            Build(*node, child);
            lines += node->Lines();
            made.push_back(std::move(node));
        }
        // Each node goes one place after the last: three rows inserted at 2 land at 2, 3 and 4.
        for (std::size_t i = 0; i < made.size(); ++i)
            row->Children.Insert(first + static_cast<int>(i), std::move(made[i]));
        Grow(row, lines);
        // Under a closed parent the line is -1, so only the scroll range is seen to.
        Relayout(LineOf(row->Children[static_cast<std::size_t>(first)].get()));
        // Its first children: the node's row shows an expand button now.
        if (row->Children.size() == static_cast<std::size_t>(last - first + 1))
            UpdateRow(row);
    }
    // Comes last, so that what the item view asks about places is answered with the new rows
    // counted.
    QAbstractItemView::rowsInserted(parent, first, last);
}

// Runs while the model still has the rows. The nodes go now, because afterwards the model could no
// longer tell which they were.
void TVxRowTreeView::rowsAboutToBeRemoved(const QModelIndex& parent, int first, int last)
{
    FRemoving = true;
    // The item view may move the current row away from those that go, so the nodes are still in
    // place for it. `FRemoving` is set before, which makes `currentChanged` put off its
    // announcement.
    QAbstractItemView::rowsAboutToBeRemoved(parent, first, last);
    TRow* row = parent.isValid() ? RowOf(parent) : FRoot.get();
    if (!row || first < 0 || last < first || last >= static_cast<int>(row->Children.size()))
        return;
    // Taken before the nodes go; the rows after them will move up to this line.
    const int line = LineOf(row->Children[static_cast<std::size_t>(first)].get());
    int lines = 0;
    TRow* child = row->Children[static_cast<std::size_t>(first)].get();
    // Counts and forgets while the nodes are still linked, since `Next` needs the list. An open
    // node counts with all its shown lines, not as one.
    for (int i = first; i <= last; ++i, child = child->Next()) {
        lines += child->Lines();
        Forget(*child);
    }
    // The following node moves down to `first` each time, so the place does not advance. The node
    // that is taken out is freed here.
    for (int i = first; i <= last; ++i)
        row->Children.Take(first);
    Grow(row, -lines);
    Relayout(line);
    // Its last children: the node's row loses its expand button.
    if (row->Children.empty())
        UpdateRow(row);
}

// Carries the nodes over with their subtrees, so what was open stays open and the entries in
// `FRows` stay right. A move the tree cannot follow ends in a full rebuild that keeps the open
// nodes.
void TVxRowTreeView::MoveRows(const QModelIndex& from, int first, int last, const QModelIndex& to, int at)
{
    TRow* source = from.isValid() ? RowOf(from) : FRoot.get();
    TRow* target = to.isValid() ? RowOf(to) : FRoot.get();
    if (!source || !target || first < 0 || last < first || last >= static_cast<int>(source->Children.size())) {
        Rebuild(true);
        return;
    }
    const int lineBefore = LineOf(source->Children[static_cast<std::size_t>(first)].get());
    std::vector<std::unique_ptr<TRow>> moved;
    for (int i = first; i <= last; ++i)
        moved.push_back(source->Children.Take(first));
    int lines = 0;
    for (const auto& row : moved)
        lines += row->Lines();
    // The source gives up the lines before the target gets them, so the counts are right also when
    // both are the same node or one lies under the other.
    Grow(source, -lines);
    // Qt names the row before which they go, counted before the move.
    if (source == target && at > last)
        at -= last - first + 1;
    // Moving rows 1 and 2 to before row 5 of the same parent has given 5 - 2 = 3 by here, the
    // place among the rows that are left.
    at = std::clamp(at, 0, static_cast<int>(target->Children.size()));
    // Set before the nodes are listed again: `LineOf` and `Grow` climb by `Parent`.
    for (const auto& row : moved)
        row->Parent = target;
    // Kept apart because `moved` gives its pointers up to the target's list.
    TRow* head = moved.front().get();
    for (std::size_t i = 0; i < moved.size(); ++i)
        target->Children.Insert(at + static_cast<int>(i), std::move(moved[i]));
    Grow(target, lines);
    const int lineAfter = LineOf(head);
    if (lineBefore < 0 || lineAfter < 0)
        Relayout(std::max(lineBefore, lineAfter));
    else
        Relayout(std::min(lineBefore, lineAfter));
    // A node that lost its last children or got its first: its expand button
    // went or came.
    if (source != target) {
        if (source->Children.empty())
            UpdateRow(source);
        if (target->Children.size() == static_cast<std::size_t>(last - first + 1))
            UpdateRow(target);
    }
}

void TVxRowTreeView::dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight, const QList<int>& roles)
{
    if (isVisible()) {
        // A single row repaints alone, and only if it is in view. A wider range may span many
        // rows, so the whole viewport is repainted instead of working out each place.
        if (topLeft == bottomRight) {
            const QRect rect = visualRect(topLeft);
            if (rect.isValid() && rect.intersects(viewport()->rect()))
                viewport()->update(0, rect.top(), viewport()->width(), rect.height());
        } else {
            viewport()->update();
        }
    }
    QAbstractItemView::dataChanged(topLeft, bottomRight, roles);
}

// --- selection --------------------------------------------------------------

void TVxRowTreeView::currentChanged(const QModelIndex& current, const QModelIndex& previous)
{
    QAbstractItemView::currentChanged(current, previous);
    // In the middle of a removal the row numbers are about to change, so the announcement waits
    // for `rowsRemoved`.
    if (FRemoving)
        FFocusAfterRemoval = true;
    else
        RowTreeAccessibility::CurrentChanged(*this, current);
    // The row that loses the focus mark and the one that gets it. Their places are read after the
    // base call, which may have scrolled.
    for (const QModelIndex& index : {previous, current}) {
        const QRect rect = visualRect(index);
        if (rect.isValid())
            viewport()->update(0, rect.top(), viewport()->width(), rect.height());
    }
}

void TVxRowTreeView::selectionChanged(const QItemSelection& selected, const QItemSelection& deselected)
{
    QAbstractItemView::selectionChanged(selected, deselected);
    RowTreeAccessibility::SelectionChanged(*this, selected, deselected);
}

void TVxRowTreeView::setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags command)
{
    if (!selectionModel() || rect.isNull())
        return;
    // The rectangle starts at the anchor's row, which may have scrolled
    // above the viewport (a negative y) or below it: its lines count from
    // the top of all the rows, not of the viewport.
    const int rows = ShownRows();
    if (rows == 0)
        return;
    // Turns a viewport y into a line, bounded to the rows there are. The sum is 64 bits wide
    // because lines times height can pass the range of an int. Negative values round down, not
    // towards zero: at height 20, -5 gives -(24 / 20) = -1, which is then bounded to 0.
    const auto lineAt = [this, rows](int y) {
        const int height = LineHeight();
        const long long at = static_cast<long long>(verticalScrollBar()->value()) * height + y;
        const long long line = at >= 0 ? at / height : -((-at + height - 1) / height);
        return static_cast<int>(std::clamp<long long>(line, 0, rows - 1));
    };
    // The drag may have gone upwards, so either edge can be the upper one.
    const int first = lineAt(std::min(rect.top(), rect.bottom()));
    const int last = lineAt(std::max(rect.top(), rect.bottom()));
    // Qt's selection ranges hold siblings only, so the lines are cut into runs with one parent.
    // With A open over A1 and A2, and B after it, the ranges are A, then A1 to A2, then B.
    QItemSelection selection;
    const TRow* runParent = nullptr;
    int runFirst = 0, runLast = -1;
    // Adds the run gathered so far; before the first row there is none.
    const auto close = [&] {
        if (runParent) {
            const QModelIndex parent = IndexOf(runParent);
            selection.append(QItemSelectionRange(model()->index(runFirst, 0, parent), model()->index(runLast, 0, parent)));
        }
    };
    TRow* row = RowAtLine(first);
    const TRow* previous = nullptr;
    for (int line = first; row && line <= last; ++line, previous = row, row = NextShown(row)) {
        // A run goes on with the next sibling of the row before.
        if (row->Parent == runParent && previous && previous->Parent == runParent && previous->Next() == row) {
            // Counting on saves asking for the row's index each time.
            ++runLast;
            continue;
        }
        close();
        runParent = row->Parent;
        runFirst = runLast = row->Index();
    }
    close();
    // One call for all runs, so the selection changes once.
    selectionModel()->select(selection, command);
}

QRegion TVxRowTreeView::visualRegionForSelection(const QItemSelection& selection) const
{
    QRegion region;
    const QRect shown = viewport()->rect();
    for (const QItemSelectionRange& range : selection) {
        // Nodes exist for column 0 alone, so a range of any column is measured there.
        const QRect top = visualRect(QModelIndex(range.topLeft()).siblingAtColumn(0));
        const QRect bottom = visualRect(QModelIndex(range.bottomRight()).siblingAtColumn(0));
        if (!top.isValid() || !bottom.isValid())
            continue;
        // Spans from the first sibling to the last, with the open subtrees between them, cut to
        // the viewport. `bottom()` is the last pixel inside, hence the + 1.
        const QRect rows = QRect(0, top.top(), shown.width(), bottom.bottom() - top.top() + 1) & shown;
        if (!rows.isEmpty())
            region += rows;
    }
    return region;
}

// Selects the rows shown, as one range for each open parent. Children of closed nodes are left
// out.
void TVxRowTreeView::selectAll()
{
    if (!selectionModel() || selectionMode() == SingleSelection || selectionMode() == NoSelection)
        return;
    QItemSelection selection;
    std::vector<const TRow*> open{FRoot.get()};
    while (!open.empty()) {
        const TRow* row = open.back();
        open.pop_back();
        if (row->Children.empty())
            continue;
        const QModelIndex parent = IndexOf(row);
        selection.append(QItemSelectionRange(model()->index(0, 0, parent),
                                             model()->index(static_cast<int>(row->Children.size()) - 1, 0, parent)));
        for (const auto& child : row->Children)
            if (child->Open)
                open.push_back(child.get());
    }
    selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

QModelIndex TVxRowTreeView::moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers)
{
    const int rows = ShownRows();
    if (rows == 0)
        return {};
    const QModelIndex current = currentIndex();
    TRow* row = RowOf(current);
    const int line = LineOf(row);
    // No current row, or one hidden under a closed node: the keys start from the first row.
    if (line < 0)
        return IndexOf(RowAtLine(0));
    const int page = VisibleLines();
    // The style decides whether Left and Right also move to the parent and into the children.
    const bool descend = style()->styleHint(QStyle::SH_ItemView_ArrowKeysNavigateIntoChildren, nullptr, this);
    switch (cursorAction) {
    case MoveUp:
    case MovePrevious:
        return IndexOf(RowAtLine(std::max(0, line - 1)));
    case MoveDown:
    case MoveNext:
        return IndexOf(RowAtLine(std::min(rows - 1, line + 1)));
    case MovePageUp:
        return IndexOf(RowAtLine(std::max(0, line - page)));
    case MovePageDown:
        return IndexOf(RowAtLine(std::min(rows - 1, line + page)));
    case MoveHome:
        return IndexOf(RowAtLine(0));
    case MoveEnd:
        return IndexOf(RowAtLine(rows - 1));
    case MoveLeft:
        // Left closes an open node first and stays there; pressed again it goes to the parent.
        // Top-level rows stay, as the root has no row to go to.
        if (row->Open && !row->Children.empty() && itemsExpandable())
            collapse(current);
        else if (descend && row->Parent != FRoot.get())
            return IndexOf(row->Parent);
        return current;
    case MoveRight:
        // The mirror of Left: opens first, and goes to the first child at the next press.
        if (!row->Open && !row->Children.empty() && itemsExpandable())
            expand(current);
        else if (descend && row->Open && !row->Children.empty())
            return IndexOf(row->Children.front().get());
        return current;
    }
    return current;
}

// --- painting ---------------------------------------------------------------

void TVxRowTreeView::paintEvent(QPaintEvent* event)
{
    QPainter painter(viewport());
    const int height = LineHeight();
    const int top = verticalScrollBar()->value();
    const QRect area = event->rect();
    const int first = top + std::max(0, area.top()) / height;
    const int last = top + std::max(0, area.bottom()) / height;
    // One search from the root for the first row; the others follow by `NextShown`.
    TRow* row = RowAtLine(first);
    for (int line = first; row && line <= last; ++line, row = NextShown(row))
        DrawRow(painter, *row, IndexOf(row), (line - top) * height);
    if (state() == DraggingState && showDropIndicator() && FDropRect.isValid()) {
        QStyleOption option;
        option.initFrom(this);
        option.rect = FDropRect;
        style()->drawPrimitive(QStyle::PE_IndicatorItemViewItemDrop, &option, &painter, this);
    }
}

// Paints from back to front: the indentation's background, the item's background, the branches,
// and last the delegate's content. `top` is in viewport pixels.
void TVxRowTreeView::DrawRow(QPainter& painter, const TRow& row, const QModelIndex& index, int top)
{
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    const int height = LineHeight();
    const int width = viewport()->width();
    const int left = ItemLeft(&row);
    option.showDecorationSelected = (selectionBehavior() & SelectRows) || option.showDecorationSelected;
    if (selectionModel() && selectionModel()->isSelected(index))
        option.state |= QStyle::State_Selected;
    if (hasFocus() && index == currentIndex())
        option.state |= QStyle::State_HasFocus;
    // Checked for null first, because a null `FHover` means that no row is under the mouse.
    const bool hover = FHover && FHover == row.Key;
    option.state.setFlag(QStyle::State_MouseOver, hover);
    option.state.setFlag(QStyle::State_Children, !row.Children.empty());
    option.state.setFlag(QStyle::State_Open, row.Open);
    option.state.setFlag(QStyle::State_Sibling, row.Next() != nullptr);
    if (option.state & QStyle::State_Enabled) {
        // A row the model disables is drawn disabled in an enabled view. In a disabled view the
        // option keeps the state it came with.
        if (!model() || !(model()->flags(index) & Qt::ItemIsEnabled)) {
            option.state &= ~QStyle::State_Enabled;
            option.palette.setCurrentColorGroup(QPalette::Disabled);
        } else {
            option.palette.setCurrentColorGroup(option.state & QStyle::State_Active ? QPalette::Active
                                                                                    : QPalette::Inactive);
        }
    }
    // There is one column, so the item is both the first and the last of its row.
    option.viewItemPosition = QStyleOptionViewItem::OnlyOne;

    // The indentation: its background (the selection's when the style
    // selects it), then the expand button and the lines of the levels above.
    const QRect branches(0, top, left, height);
    if (branches.width() > 0) {
        QStyleOptionViewItem back = option;
        back.rect = branches;
        back.showDecorationSelected = style()->styleHint(QStyle::SH_ItemView_ShowDecorationSelected, &back, this);
        style()->drawPrimitive(QStyle::PE_PanelItemViewRow, &back, &painter, this);
    }
    QStyleOptionViewItem background = option;
    // The selected state is left out of this background; the delegate gets it with its own option
    // at the end.
    background.state &= ~QStyle::State_Selected;
    background.rect = QRect(left, top, width - left, height);
    style()->drawPrimitive(QStyle::PE_PanelItemViewRow, &background, &painter, this);
    if (indentation() > 0 && branches.width() > 0) {
        QStyleOptionViewItem branch;
        initViewItemOption(&branch);
        QStyle::State extra = QStyle::State_None;
        if (isEnabled())
            extra |= QStyle::State_Enabled;
        if (hasFocus())
            extra |= QStyle::State_HasFocus;
        if (isActiveWindow())
            extra |= QStyle::State_Active;
        if (option.state & QStyle::State_Selected)
            extra |= QStyle::State_Selected;
        if (hover && option.showDecorationSelected)
            extra |= QStyle::State_MouseOver;
        QRect rect = ButtonRect(&row, top);
        if (rect.isValid()) {
            const bool more = row.Next() != nullptr;
            branch.rect = rect;
            branch.state = QStyle::State_Item | extra | (more ? QStyle::State_Sibling : QStyle::State_None) |
                           (row.Children.empty() ? QStyle::State_None : QStyle::State_Children) |
                           (row.Open ? QStyle::State_Open : QStyle::State_None);
            style()->drawPrimitive(QStyle::PE_IndicatorBranch, &branch, &painter, this);
            // The levels above: a line where the ancestor has siblings below.
            const int outer = rootIsDecorated() ? 0 : 1;
            // Steps one indentation to the left for each parent. At 20 pixels with a decorated
            // root, a row of depth 3 has its button at 40, its parent's line at 20 and the top
            // level's at 0. Undecorated, the button is at 20, the parent's line at 0, and the top
            // level has no column.
            for (const TRow* above = row.Parent; above->Parent && Depth(above) - 1 >= outer; above = above->Parent) {
                rect.translate(-indentation(), 0);
                branch.rect = rect;
                const bool siblings = above->Next() != nullptr;
                branch.state = extra | (siblings ? QStyle::State_Sibling : QStyle::State_None);
                style()->drawPrimitive(QStyle::PE_IndicatorBranch, &branch, &painter, this);
            }
        }
    }
    option.rect = QRect(left, top, width - left, height);
    itemDelegateForIndex(index)->paint(&painter, option, index);
}

// --- keys and the mouse -----------------------------------------------------

void TVxRowTreeView::keyPressEvent(QKeyEvent* event)
{
    const QModelIndex current = currentIndex();
    if (current.isValid() && itemsExpandable() && state() != EditingState) {
        switch (event->key()) {
        case Qt::Key_Asterisk: {
            // Opens the whole subtree with a stack of its own instead of recursion. A current
            // index outside column 0 has no node, which the check below passes over.
            std::vector<TRow*> rows{RowOf(current)};
            while (!rows.empty()) {
                TRow* row = rows.back();
                rows.pop_back();
                if (!row)
                    continue;
                expand(IndexOf(row));
                for (const auto& child : row->Children)
                    rows.push_back(child.get());
            }
            break;
        }
        case Qt::Key_Plus:
            expand(current);
            break;
        case Qt::Key_Minus:
            collapse(current);
            break;
        default:
            break;
        }
    }
    // The item view gets these keys too and turns the arrows into calls of `moveCursor`.
    // `QTreeView`'s handler is left out, since its keys were dealt with above.
    QAbstractItemView::keyPressEvent(event);
}

void TVxRowTreeView::mousePressEvent(QMouseEvent* event)
{
    if (TRow* row = ButtonAt(event->position().toPoint())) {
        // The expand button opens or closes the node; nothing is selected,
        // and the item view, which still holds the row pressed before, hears
        // nothing of this press up to its release (a small move would drag
        // the rows selected before, as QTreeView forgets the pressed row).
        FButtonHeld = true;
        // Other buttons on the expand button do nothing, but their press is kept from the item
        // view as well.
        if (itemsExpandable() && event->button() == Qt::LeftButton)
            setExpanded(IndexOf(row), !row->Open);
        return;
    }
    FButtonHeld = false;
    QAbstractItemView::mousePressEvent(event);
}

void TVxRowTreeView::mouseReleaseEvent(QMouseEvent* event)
{
    if (FButtonHeld) {
        // `buttons()` tells what is still held after this release, so the hold ends with the last
        // button.
        if (event->buttons() == Qt::NoButton)
            FButtonHeld = false;
        return;
    }
    QAbstractItemView::mouseReleaseEvent(event);
}

void TVxRowTreeView::mouseMoveEvent(QMouseEvent* event)
{
    // A move with no button down means the release never came here, so the hold ends and the move
    // is passed on.
    if (FButtonHeld && event->buttons() != Qt::NoButton)
        return;
    FButtonHeld = false;
    QAbstractItemView::mouseMoveEvent(event);
}

void TVxRowTreeView::mouseDoubleClickEvent(QMouseEvent* event)
{
    const QPoint pos = event->position().toPoint();
    if (state() != NoState || !viewport()->rect().contains(pos))
        return;
    TRow* row = RowAtLine(verticalScrollBar()->value() + pos.y() / LineHeight());
    // A quick second click on the expand button arrives as a double click and is dropped, so it
    // does not toggle the node again.
    if (!row || ButtonAt(pos))
        return;
    // The key is kept instead of the node, which a handler of the double click may free.
    const void* key = row->Key;
    QAbstractItemView::mouseDoubleClickEvent(event);
    // The double click's handlers may have changed the model.
    const auto found = FRows.find(key);
    if (state() == NoState && itemsExpandable() && expandsOnDoubleClick() && event->button() == Qt::LeftButton &&
        found != FRows.end() && !found->second->Children.empty())
        setExpanded(IndexOf(found->second), !found->second->Open);
}

void TVxRowTreeView::dragMoveEvent(QDragMoveEvent* event)
{
    QAbstractItemView::dragMoveEvent(event);
    const QModelIndex index = indexAt(event->position().toPoint());
    QRect rect;
    if (index.isValid()) {
        const QRect item = visualRect(index);
        switch (dropIndicatorPosition()) {
        case AboveItem:
            rect = QRect(item.left(), item.top(), item.width(), 0);
            break;
        case BelowItem:
            rect = QRect(item.left(), item.bottom() + 1, item.width(), 0);
            break;
        case OnItem:
            rect = item;
            break;
        case OnViewport:
            break;
        }
    }
    if (rect != FDropRect) {
        FDropRect = rect;
        viewport()->update();
    }
    // Every move starts the wait again, so a node opens only under a drag that rests. A negative
    // delay turns this off.
    if (autoExpandDelay() >= 0)
        FOpenTimer.start(autoExpandDelay(), this);
}

void TVxRowTreeView::dragLeaveEvent(QDragLeaveEvent* event)
{
    FOpenTimer.stop();
    FDropRect = QRect();
    QAbstractItemView::dragLeaveEvent(event);
}

void TVxRowTreeView::dropEvent(QDropEvent* event)
{
    // Stopped first, so that no node opens or closes after the drop.
    FOpenTimer.stop();
    FDropRect = QRect();
    QAbstractItemView::dropEvent(event);
}

void TVxRowTreeView::startDrag(Qt::DropActions supportedActions)
{
    QAbstractItemModel* source = model();
    if (!source || !selectionModel())
        return;
    QModelIndexList indexes;
    for (const QModelIndex& index : selectionModel()->selectedRows())
        if (source->flags(index) & Qt::ItemIsDragEnabled)
            indexes.append(index);
    if (indexes.isEmpty())
        return;
    // Owned here until the drag takes it over, so the early return leaks nothing.
    std::unique_ptr<QMimeData> data(source->mimeData(indexes));
    if (!data)
        return;
    // The picture: the dragged rows the viewport shows, drawn as selected.
    const QRect shown = viewport()->rect();
    // Rows out of view give an empty rectangle and add nothing, so the picture never grows beyond
    // the viewport.
    QRect area;
    for (const QModelIndex& index : indexes)
        area |= visualRect(index) & shown;
    QPixmap picture;
    if (area.isValid()) {
        const qreal scale = devicePixelRatio();
        // Sized in device pixels: an area of 200 by 40 at a scale of 2 makes a picture of 400 by
        // 80, painted in the area's own coordinates.
        picture = QPixmap(area.size() * scale);
        picture.setDevicePixelRatio(scale);
        picture.fill(Qt::transparent);
        QPainter painter(&picture);
        for (const QModelIndex& index : indexes) {
            const QRect rect = visualRect(index) & shown;
            if (!rect.isValid())
                continue;
            QStyleOptionViewItem option;
            initViewItemOption(&option);
            option.state |= QStyle::State_Selected;
            // The full rectangle, moved so that the area's corner is at 0, 0; the picture's edge
            // cuts off what the viewport did not show.
            option.rect = visualRect(index).translated(-area.topLeft());
            itemDelegateForIndex(index)->paint(&painter, option, index);
        }
    }
    // Rows shift as others are removed, and plain indexes would then name the wrong ones. These
    // follow along, and turn invalid when a row has already gone with its parent.
    std::vector<QPersistentModelIndex> dragged(indexes.begin(), indexes.end());
    // The drag is the item view's object while it runs (Qt frees it at its end).
    QDrag* drag = new QDrag(this);
    drag->setMimeData(data.release());
    if (!picture.isNull()) {
        drag->setPixmap(picture);
        // The cursor's place within the picture, so the rows stay under the mouse where they were
        // gripped.
        drag->setHotSpot(viewport()->mapFromGlobal(QCursor::pos()) - area.topLeft());
    }
    // The action proposed to the target: a move within the view if that is the mode, else the
    // view's default if it is supported, else a copy.
    Qt::DropAction action = Qt::IgnoreAction;
    if (dragDropMode() == InternalMove)
        action = Qt::MoveAction;
    else if (defaultDropAction() != Qt::IgnoreAction && (supportedActions & defaultDropAction()))
        action = defaultDropAction();
    else if (supportedActions & Qt::CopyAction)
        action = Qt::CopyAction;
    // The drag runs a loop of its own, in which the view or the rows may go.
    const QPointer<TVxRowTreeView> self(this);
    const Qt::DropAction done = drag->exec(supportedActions, action);
    if (!self)
        return;
    FDropRect = QRect();
    viewport()->update();
    // Moved away: the rows leave this model, as the item view does it.
    if (done == Qt::MoveAction && model() == source && (dragDropMode() != InternalMove || drag->target() == viewport()))
        for (const QPersistentModelIndex& index : dragged)
            if (index.isValid())
                source->removeRow(index.row(), index.parent());
}

void TVxRowTreeView::timerEvent(QTimerEvent* event)
{
    // The base classes run timers of their own.
    if (event->timerId() != FOpenTimer.timerId()) {
        QTreeView::timerEvent(event);
        return;
    }
    // The timer would fire again and again, toggling the node each time.
    FOpenTimer.stop();
    // A drag resting on a node opens or closes it.
    const QPoint pos = viewport()->mapFromGlobal(QCursor::pos());
    if (state() == DraggingState && viewport()->rect().contains(pos)) {
        const QModelIndex index = indexAt(pos);
        // Over no row the index is invalid, and `setExpanded` does nothing.
        setExpanded(index, !isExpanded(index));
    }
}

bool TVxRowTreeView::viewportEvent(QEvent* event)
{
    switch (event->type()) {
    case QEvent::HoverEnter:
    case QEvent::HoverMove:
    case QEvent::HoverLeave: {
        const void* hover = nullptr;
        if (event->type() != QEvent::HoverLeave)
            if (const TRow* row = RowOf(indexAt(static_cast<QHoverEvent*>(event)->position().toPoint())))
                hover = row->Key;
        if (hover != FHover) {
            // Repaints the row the mouse left and the one it came to. Either may be none, and the
            // lookup also passes over a row that has gone.
            for (const void* key : {FHover, hover})
                if (const auto found = key ? FRows.find(key) : FRows.end(); found != FRows.end()) {
                    const QRect rect = visualRect(IndexOf(found->second));
                    if (rect.isValid())
                        viewport()->update(0, rect.top(), viewport()->width(), rect.height());
                }
            // Set after the repaints are asked for, which is early enough: `update` paints later,
            // from the event loop.
            FHover = hover;
        }
        break;
    }
    default:
        break;
    }
    return QAbstractItemView::viewportEvent(event);
}

void TVxRowTreeView::changeEvent(QEvent* event)
{
    QTreeView::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
        // The delegate's size follows the font and the style. The scroll range depends on the
        // height, so it is set again as well.
        FLineHeight = 0;
        updateGeometries();
        viewport()->update();
    }
}

} // namespace vx::host
