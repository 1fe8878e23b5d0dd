// Main thread only.
#include "kelvo/base/VirtualTree.h"

#include "kelvo/base/Pinyin.h"

#include <QApplication>
#include <QHeaderView>
#include <QIdentityProxyModel>
#include <QMouseEvent>
#include <QPointer>
#include <QScrollBar>
#include <QSortFilterProxyModel>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>
#include <vector>

namespace vx::host {

namespace {

// Gives two kinds of tree view the same selection, type-ahead search and mouse handling through
// TVxTreeBase, and builds TVxVirtualTree on the QTreeView one. TVxVirtualTree shows its source
// model through FLayer, a sorting proxy until ShowModelOrder puts an identity proxy in its place,
// so the view's indexes are the layer's, not the source's. A mouse gesture runs from press through
// move to release or double click, which share the FBeside, FDragEnded and FDoubleClicked state;
// Click then decides whether a node was hit and calls the event hooks.
WideString WideOf(const QString& text) { return WideString(reinterpret_cast<const char16_t*>(text.utf16()), text.size()); }

QString TextOf(const QModelIndex& node) { return node.siblingAtColumn(0).data(Qt::DisplayRole).toString(); }

class TNodeDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // Keeps the style's width but fixes the height, so font and icon do not change the row height.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        return {QStyledItemDelegate::sizeHint(option, index).width(), TVxVirtualTree::DefaultNodeHeight};
    }
};

// Every node below `parent` in tree order.
void AllNodes(const QAbstractItemModel* model, const QModelIndex& parent, std::vector<QModelIndex>& nodes)
{
    for (int row = 0; row < model->rowCount(parent); ++row) {
        const QModelIndex node = model->index(row, 0, parent);
        nodes.push_back(node);
        AllNodes(model, node, nodes);
    }
}

} // namespace

// Sorts only when asked, by the tree's DoCompare.
class TVxVirtualTree::TSortModel : public QSortFilterProxyModel {
public:
    explicit TSortModel(TVxVirtualTree* tree) : QSortFilterProxyModel(tree), tree_(tree)
    {
        setDynamicSortFilter(false);
    }

protected:
    bool lessThan(const QModelIndex& left, const QModelIndex& right) const override
    {
        // The proxy passes indexes of the source model here, not of the view. For descending order
        // it swaps the arguments itself, so DoCompare need not know the direction.
        return tree_->DoCompare(left, right, left.column()) < 0;
    }

private:
    TVxVirtualTree* tree_;
};

// FLayer starts as the sort model itself. Members are initialised in the order they are declared,
// so FSortModel must be declared before FLayer.
TVxVirtualTree::TVxVirtualTree(QWidget* owner, TVxTreeForm form)
    : TVxTreeBase<QTreeView>(owner), FForm(form), FSortModel(new TSortModel(this)), FLayer(FSortModel)
{
    setHeaderHidden(true);
    setRootIsDecorated(true);
    // QTreeView then measures one row and uses its height for the rest, so a delegate must not
    // give rows different heights.
    setUniformRowHeights(true);
    if (form == TVxTreeForm::Standard)
        setItemDelegate(new TNodeDelegate(this));
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setEditTriggers(QAbstractItemView::EditKeyPressed | QAbstractItemView::SelectedClicked);
    // Milliseconds: a closed node opens after a drag has rested on it for one second.
    setAutoExpandDelay(1000);
    setFrameShape(QFrame::NoFrame);
    QTreeView::setModel(FSortModel);
}

TVxVirtualTree::~TVxVirtualTree() = default;

// Changes what lies beneath the layer, so the view keeps its model and selection model. The source
// is not owned by the layer.
void TVxVirtualTree::SetTreeModel(QAbstractItemModel* source) { FLayer->setSourceModel(source); }

// A second call does nothing, as FSortModel is null by then. From here on ApplySortDirection goes
// to DoSortDirection instead of the proxy.
void TVxVirtualTree::ShowModelOrder()
{
    if (!FSortModel)
        return;
    QAbstractItemModel* source = FSortModel->sourceModel();
    FLayer = new QIdentityProxyModel(this);
    FLayer->setSourceModel(source);
    QItemSelectionModel* selection = selectionModel();
    // The view must move to the new layer before the sort model is deleted below. Indexes of the
    // old proxy mean nothing to the new one, so selection is not carried over.
    QTreeView::setModel(FLayer);
    delete selection; // the view made a new one for the layer
    delete std::exchange(FSortModel, nullptr);
}

void TVxVirtualTree::DockAsTable(QWidget* panel, QAbstractItemModel* model, QAbstractItemView::SelectionMode selection,
                                 std::initializer_list<int> widths, bool stretchLast)
{
    if (panel) {
        // A layout the panel already has is reused, since a widget takes only one. Without a panel
        // the caller places the tree.
        auto* layout = panel->layout() ? panel->layout() : new QVBoxLayout(panel);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(this);
    }
    // The model comes before the widths, because the header has no sections to size until the
    // model supplies columns.
    SetTreeModel(model);
    setHeaderHidden(false);
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(selection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setAllColumnsShowFocus(true);
    header()->setStretchLastSection(stretchLast);
    // A column is never narrower than its caption in the font in use.
    int column = 0;
    for (const int width : widths) {
        // A width of 60 under a caption needing 74 becomes 74; a width of 90 stays 90. Columns
        // beyond the list keep the width they had.
        header()->resizeSection(column, std::max(width, header()->sectionSizeHint(column)));
        ++column;
    }
}

// Current and selected are separate states in Qt: a Ctrl click can deselect the node that stays
// current. Such a node yields an invalid index, and so does an empty tree.
template <class TView>
QModelIndex TVxTreeBase<TView>::GetSelectedNode() const
{
    const QModelIndex node = this->currentIndex();
    return node.isValid() && this->selectionModel()->isSelected(node) ? node : QModelIndex();
}

// Adds the node to the selection without clearing it; a caller wanting it alone clears first, as
// keyboardSearch does.
template <class TView>
void TVxTreeBase<TView>::SelectNode(const QModelIndex& node)
{
    if (!node.isValid())
        return;
    if (node.parent().isValid())
        this->expand(node.parent());
    this->selectionModel()->setCurrentIndex(node, QItemSelectionModel::NoUpdate);
    this->selectionModel()->select(node, QItemSelectionModel::Select | QItemSelectionModel::Rows);
    // scrollTo may also shift the view sideways to the node, so the horizontal position is put
    // back afterwards.
    const int horizontal = this->horizontalScrollBar()->value();
    this->scrollTo(node, QAbstractItemView::PositionAtCenter);
    this->horizontalScrollBar()->setValue(horizontal);
}

template <class TView>
void TVxTreeBase<TView>::SetSortDirection(Qt::SortOrder direction)
{
    FSortDirection = direction;
    ApplySortDirection(direction);
}

// The proxy sorts by column 0; once it is gone, ordering is left to DoSortDirection.
void TVxVirtualTree::ApplySortDirection(Qt::SortOrder direction)
{
    if (FSortModel)
        FSortModel->sort(0, direction);
    else
        DoSortDirection(direction);
}

// The area that counts as the node's text for presses and clicks. With the cell at 40, a margin of
// 3, a 16 pixel icon and no check box, the text starts at 40 + 16 + 6 = 62; a text 50 wide gives a
// width of 56. The width follows the text, not the column.
template <class TView>
QRect TVxTreeBase<TView>::TextRect(const QModelIndex& node) const
{
    const QRect cell = this->visualRect(node.siblingAtColumn(0));
    const int margin = this->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, this) + 1;
    int left = cell.left() + CheckBoxWidth(node);
    if (!node.siblingAtColumn(0).data(Qt::DecorationRole).isNull()) {
        const int icon = this->iconSize().isValid() ? this->iconSize().width()
                                                    : this->style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, this);
        left += icon + 2 * margin;
    }
    return {left, cell.top(), this->fontMetrics().horizontalAdvance(TextOf(node)) + 2 * margin, cell.height()};
}

// The picture's place between check box and text: in TextRect's example from 40 to 62, so 22 wide.
// Empty without a sign or a picture, and an empty rectangle contains no point.
template <class TView>
QRect TVxTreeBase<TView>::SignRect(const QModelIndex& node) const
{
    if (!HasSign(node) || node.siblingAtColumn(0).data(Qt::DecorationRole).isNull())
        return {};
    const QRect cell = this->visualRect(node.siblingAtColumn(0));
    const int left = cell.left() + CheckBoxWidth(node);
    return {left, cell.top(), TextRect(node).left() - left, cell.height()};
}

// An indicator of 13 with a margin of 3 takes 19. A node whose model gives no check state takes
// none, which lets the callers add this unconditionally.
template <class TView>
int TVxTreeBase<TView>::CheckBoxWidth(const QModelIndex& node) const
{
    if (node.siblingAtColumn(0).data(Qt::CheckStateRole).isNull())
        return 0;
    const int margin = this->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, this) + 1;
    return this->style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, this) + 2 * margin;
}

// The column is ignored: the text of column 0 decides, whichever column is sorted.
int TVxVirtualTree::DoCompare(const QModelIndex& node1, const QModelIndex& node2, int) const
{
    return CompareText(WideToCodePage(WideOf(TextOf(node1)), kTreeCodePage),
                       WideToCodePage(WideOf(TextOf(node2)), kTreeCodePage));
}

// Zero means a match. The initials are cut to the typed length: typed "zs" matches initials "zsf",
// while initials "z" are too short and differ. Cutting past the end is harmless, as substr stops
// there.
template <class TView>
int TVxTreeBase<TView>::DoIncrementalSearch(const QModelIndex& node, const QString& text) const
{
    const std::string initials = PinyinInitials(WideOf(TextOf(node)));
    const std::string typed = WideToCodePage(WideOf(text), kTreeCodePage);
    return CompareText(std::string_view(initials).substr(0, static_cast<std::size_t>(text.size())), typed);
}

template <class TView>
void TVxTreeBase<TView>::keyboardSearch(const QString& search)
{
    if (search.isEmpty()) {
        FSearchText.clear();
        return;
    }
    const Clock::TimePoint now = FClock->Now();
    // The time runs from the previous key, not the first, so steady typing can go on extending the
    // text.
    const bool extend = !FSearchText.isEmpty() && now - FLastSearch <= IncrementalSearchTimeout;
    FLastSearch = now;
    FSearchText = extend ? FSearchText + search : search;

    std::vector<QModelIndex> nodes;
    // Nodes below closed parents are listed too, so a search can land on one; SelectNode opens its
    // parent.
    AllNodes(this->model(), QModelIndex(), nodes);
    if (nodes.empty())
        return;
    // An extended text may still match the focused node; a new one starts after it.
    std::size_t start = 0;
    const QModelIndex current = this->currentIndex().siblingAtColumn(0);
    for (std::size_t i = 0; current.isValid() && i < nodes.size(); ++i)
        if (nodes[i] == current)
            start = extend ? i : i + 1;
    // Visits each node once, wrapping at the end. With five nodes and the current one at 3, a new
    // text tries 4, 0, 1, 2, 3 and an extended one 3, 4, 0, 1, 2. From the last node `start`
    // equals the size, and the remainder brings it to 0. Without a match the selection stays as it
    // was.
    for (std::size_t k = 0; k < nodes.size(); ++k) {
        const QModelIndex& node = nodes[(start + k) % nodes.size()];
        if (DoIncrementalSearch(node, FSearchText) == 0) {
            this->selectionModel()->clearSelection();
            SelectNode(node);
            return;
        }
    }
}

// With a cell at 40 and text from 62 to 117, a press at 30 (expand button) or 70 (text) goes to
// the view, while one at 50 or 200 is kept back and remembered for the move and release.
template <class TView>
void TVxTreeBase<TView>::mousePressEvent(QMouseEvent* e)
{
    const QPoint pos = e->position().toPoint();
    const QModelIndex node = this->indexAt(pos);
    FBesideHeld = false;
    FDragEnded = false;
    // Beside a node's text (but not on its expand button or its check box) a left press does nothing.
    const bool checkBox = node.isValid() && pos.x() < this->visualRect(node).left() + CheckBoxWidth(node);
    if (e->button() == Qt::LeftButton && node.isValid() && pos.x() >= this->visualRect(node).left() && !checkBox &&
        !TextRect(node).contains(pos)) {
        FBesidePressed = node;
        FBesideAt = pos;
        FBesideHeld = true;
        e->accept();
        return;
    }
    TView::mousePressEvent(e);
}

template <class TView>
void TVxTreeBase<TView>::mouseMoveEvent(QMouseEvent* e)
{
    if (!FBesideHeld || !(e->buttons() & Qt::LeftButton)) {
        FBesideHeld = false;
        TView::mouseMoveEvent(e);
        return;
    }
    // A node without children pressed beside its text (a contact on its
    // picture) is dragged as if pressed on it: it becomes the current node,
    // selected with the others unless it was not. A node with children is
    // dragged by its text only: beside it the delegate may draw its open or
    // closed sign, which a press there means, not a drag of the whole group.
    const QModelIndex node = FBesidePressed;
    // The remembered index is persistent, so it turns invalid if its row goes while the button is
    // held. Until the pointer has gone the drag distance, moves are swallowed.
    if (!node.isValid() || this->model()->hasChildren(node) || !this->dragEnabled() ||
        !(node.flags() & Qt::ItemIsDragEnabled) ||
        (e->position().toPoint() - FBesideAt).manhattanLength() < QApplication::startDragDistance())
        return;
    // Cleared before the drag, so that later moves of the same press cannot start a second one.
    FBesidePressed = QPersistentModelIndex();
    QItemSelectionModel* selection = this->selectionModel();
    if (!selection->isSelected(node))
        selection->select(node, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    selection->setCurrentIndex(node, QItemSelectionModel::NoUpdate);
    // The tree may be gone when this returns, so nothing of it may be used afterwards.
    startDrag(this->model()->supportedDragActions());
}

template <class TView>
void TVxTreeBase<TView>::startDrag(Qt::DropActions supportedActions)
{
    // The drag runs a loop of its own, in which the tree may go.
    const QPointer<QObject> self(this);
    TView::startDrag(supportedActions);
    // Qt hands the release that ended the drag to the view after the drag.
    if (self)
        FDragEnded = true;
}

template <class TView>
void TVxTreeBase<TView>::mouseReleaseEvent(QMouseEvent* e)
{
    // Both flags are taken and cleared before any return, so neither leaks into the next gesture.
    // The view never saw a press beside the text, hence gets no release for it, but Click still
    // runs: the press may have been on the sign.
    const bool beside = std::exchange(FBesideHeld, false);
    if (std::exchange(FDragEnded, false) && e->button() == Qt::LeftButton)
        return;
    if (!beside)
        TView::mouseReleaseEvent(e);
    // The release that ends a double click is no click of its own.
    if (e->button() == Qt::LeftButton && !std::exchange(FDoubleClicked, false))
        Click(e->position().toPoint(), false);
}

// A double click on a text arrives as press, release, double click, release. The first release
// reports a click, this reports the double click, and FDoubleClicked silences the last release.
// DoDblClick runs wherever the pointer is and for whichever button, DoVTDbClickEvent just for the
// left button on a text.
template <class TView>
void TVxTreeBase<TView>::mouseDoubleClickEvent(QMouseEvent* e)
{
    TView::mouseDoubleClickEvent(e);
    DoDblClick();
    if (e->button() == Qt::LeftButton) {
        FDoubleClicked = true;
        Click(e->position().toPoint(), true);
    }
}

void TVxVirtualTree::DoDblClick()
{
    if (FForm == TVxTreeForm::DoubleClick && OnDblClick)
        OnDblClick();
}

void TVxVirtualTree::DoVTDbClickEvent(const QModelIndex& node)
{
    if (FForm == TVxTreeForm::DoubleClick && OnVTDbClickEvent)
        OnVTDbClickEvent(this, node);
}

template <class TView>
void TVxTreeBase<TView>::Click(const QPoint& pos, bool doubleClick)
{
    const QModelIndex node = this->indexAt(pos);
    // The text, or the open or closed sign of a node with children (a click there opens or closes it).
    if (!node.isValid() || !(TextRect(node).contains(pos) || (!doubleClick && SignRect(node).contains(pos))))
        return;
    // A press on the sign was kept from the view, so this is where such a node becomes current and
    // selected. Select adds to the selection without clearing it.
    this->selectionModel()->setCurrentIndex(node, QItemSelectionModel::NoUpdate);
    this->selectionModel()->select(node, QItemSelectionModel::Select | QItemSelectionModel::Rows);
    if (doubleClick)
        DoVTDbClickEvent(node);
    else
        DoVTClickEvent(node);
}

// The template bodies live in this source file, so other sources can link against these two
// instances; a further view type needs its own line here.
template class TVxTreeBase<QTreeView>;
template class TVxTreeBase<TVxRowTreeView>;

} // namespace vx::host
