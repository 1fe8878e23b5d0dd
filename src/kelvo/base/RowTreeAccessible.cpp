// Main thread only.
#include "kelvo/base/RowTreeAccessible.h"

#include "kelvo/base/RowTreeView.h"
#include "kelvo/base/Translate.h"

#include <QAccessibleWidget>
#include <QHash>
#include <QPointer>

#include <libintl.h>

#include <algorithm>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vx::host::RowTreeAccessibility {

namespace {

// Presents a TVxRowTreeView to assistive tools both as a tree of its shown rows and as a
// one-column table. Once Install has run, Qt asks Factory for a TTree when a tool queries a view,
// and the TTree makes a TRowCell for a row on demand. Both ask the view, its model and its
// selection at each call instead of copying rows. Changes travel the other way: CurrentChanged,
// SelectionChanged and the expand signals build events that Send hands on. RowsGone and AllGone
// reach the view's TTree through Trees to drop cells.
class TTree;

// While set, it receives the events in place of QAccessible; null means they go to Qt.
TListener Listener = nullptr;

// A listener counts even when no tool is active. Callers ask this before they build an event, so
// nothing is announced when nobody would hear it.
bool Listening() { return Listener || QAccessible::isActive(); }

// The names a tool tells for the view's own actions, in the program's language.
QString Translated(const char* text) { return QString::fromUtf8(dgettext(kDefaultTextDomain, text)); }

// The event lives on the caller's stack, so a listener must copy what it wants to keep after it
// returns.
void Send(QAccessibleEvent& event)
{
    if (Listener)
        Listener(&event);
    else
        QAccessible::updateAccessibility(&event);
}

// The interfaces of the views that have one, for the views to reach when
// rows go (an interface is made when a tool first asks for one).
QHash<const QObject*, TTree*>& Trees()
{
    static QHash<const QObject*, TTree*> trees;
    return trees;
}

// The view behind an interface, none once it is being destroyed (its class
// is then no longer TVxRowTreeView).
TVxRowTreeView* ViewOf(QObject* object) { return qobject_cast<TVxRowTreeView*>(object); }

// Contiguous selection counts too, since it can hold several rows at once; single and no selection
// do not.
bool MultiSelecting(const QAbstractItemView& view)
{
    const QAbstractItemView::SelectionMode mode = view.selectionMode();
    return mode == QAbstractItemView::MultiSelection || mode == QAbstractItemView::ExtendedSelection ||
           mode == QAbstractItemView::ContiguousSelection;
}

// One row of the view, named by its node's internal pointer so it follows
// the node when rows move; it is no longer valid once the node has left the
// view. QAccessible's cache owns it; its tree drops it when its node goes.
class TRowCell : public QAccessibleInterface,
                 public QAccessibleTableCellInterface,
                 public QAccessibleActionInterface {
public:
    TRowCell(TVxRowTreeView* view, const void* key) : FView(view), FKey(key) {}

    // Validity is looked up anew each time: the cell turns invalid as soon as the view no longer
    // finds an index for its key.
    bool isValid() const override { return Index().isValid(); }
    // A row is no QObject of its own; tools reach the view through parent() instead.
    QObject* object() const override { return nullptr; }
    QWindow* window() const override
    {
        const TVxRowTreeView* view = View();
        return view ? view->window()->windowHandle() : nullptr;
    }
    QAccessibleInterface* parent() const override
    {
        TVxRowTreeView* view = View();
        return view ? QAccessible::queryAccessibleInterface(view) : nullptr;
    }
    QAccessibleInterface* child(int) const override { return nullptr; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* focusChild() const override { return nullptr; }

    QString text(QAccessible::Text t) const override
    {
        const QModelIndex index = Index();
        if (!index.isValid())
            return {};
        switch (t) {
        case QAccessible::Name: {
            // The model's texts are plain text: told as they are.
            const QString text = index.data(Qt::AccessibleTextRole).toString();
            // The accessible text wins when the model gives one; otherwise the row is named by
            // what it displays.
            return text.isEmpty() ? index.data(Qt::DisplayRole).toString() : text;
        }
        case QAccessible::Description:
            return index.data(Qt::AccessibleDescriptionRole).toString();
        default:
            return {};
        }
    }
    void setText(QAccessible::Text, const QString&) override {}

    QRect rect() const override
    {
        const TVxRowTreeView* view = View();
        const QModelIndex index = Index();
        if (!index.isValid())
            return {};
        // visualRect is in viewport coordinates while tools expect screen coordinates, hence the
        // shift by the viewport's origin. A row without a valid rectangle yields an empty one.
        const QRect rect = view->visualRect(index);
        return rect.isValid() ? rect.translated(view->viewport()->mapToGlobal(QPoint(0, 0))) : QRect();
    }
    QAccessible::Role role() const override { return QAccessible::TreeItem; }
    QAccessible::State state() const override
    {
        QAccessible::State st;
        const TVxRowTreeView* view = View();
        const QModelIndex index = Index();
        // A valid index also proves that the view exists, because Index() returns an invalid one
        // without it. The code below therefore uses view unchecked.
        if (!index.isValid()) {
            st.invalid = true;
            return st;
        }
        const QRect rect = view->visualRect(index);
        // A row scrolled out of the viewport is still a child of the tree, so it is reported as
        // offscreen rather than left out.
        if (!rect.isValid() || !view->viewport()->rect().intersects(rect)) {
            st.invisible = true;
            st.offscreen = true;
        }
        const Qt::ItemFlags flags = index.flags();
        if (!(flags & Qt::ItemIsEnabled))
            st.disabled = true;
        st.focusable = true;
        if ((flags & Qt::ItemIsSelectable) && view->selectionMode() != QAbstractItemView::NoSelection) {
            st.selectable = true;
            st.multiSelectable = MultiSelecting(*view);
            st.extSelectable = view->selectionMode() == QAbstractItemView::ExtendedSelection;
        }
        st.selected = view->selectionModel() && view->selectionModel()->isSelected(index);
        // The current row has the focus only while the view itself holds it; otherwise two widgets
        // could claim the focus at once.
        st.focused = view->hasFocus() && view->currentIndex() == index;
        if (flags & Qt::ItemIsUserCheckable) {
            st.checkable = true;
            st.checked = index.data(Qt::CheckStateRole).toInt() == Qt::Checked;
        }
        if (flags & Qt::ItemIsEditable)
            st.editable = true;
        // A row without children gets none of these flags, so a tool does not offer to open it.
        // For the others exactly one of expanded and collapsed is set.
        if (view->model()->hasChildren(index)) {
            st.expandable = true;
            st.expanded = view->isExpanded(index);
            st.collapsed = !st.expanded;
        }
        return st;
    }
    void* interface_cast(QAccessible::InterfaceType type) override
    {
        // The caller casts the void pointer straight back to the interface type. With several base
        // classes each base has its own address, so the static_cast must come before the
        // conversion to void.
        if (type == QAccessible::TableCellInterface)
            return static_cast<QAccessibleTableCellInterface*>(this);
        if (type == QAccessible::ActionInterface)
            return static_cast<QAccessibleActionInterface*>(this);
        return nullptr;
    }

    // --- one cell of a one-column table ---
    bool isSelected() const override { return state().selected; }
    QList<QAccessibleInterface*> columnHeaderCells() const override { return {}; }
    QList<QAccessibleInterface*> rowHeaderCells() const override { return {}; }
    int columnIndex() const override { return 0; }
    int rowIndex() const override
    {
        const TVxRowTreeView* view = View();
        // The line is asked of the view each time, since opening or closing a node higher up moves
        // this row.
        return view ? view->ShownLine(Index()) : -1;
    }
    int columnExtent() const override { return 1; }
    int rowExtent() const override { return 1; }
    QAccessibleInterface* table() const override { return parent(); }

    // --- actions: press makes the row current and selects it, toggle
    // selects or deselects it (as Qt's own cells), expand and collapse open
    // and close a row with children through the view's own layout ---
    QStringList actionNames() const override
    {
        QStringList names{pressAction(), toggleAction()};
        const TVxRowTreeView* view = View();
        const QModelIndex index = Index();
        // Only the action that would change something is offered: collapse for an open row, expand
        // for a closed one, neither for a row without children.
        if (index.isValid() && view->itemsExpandable() && view->model()->hasChildren(index))
            names << (view->isExpanded(index) ? CollapseAction : ExpandAction);
        return names;
    }
    QString localizedActionName(const QString& name) const override
    {
        if (name == ExpandAction)
            return Translated("Expand");
        if (name == CollapseAction)
            return Translated("Collapse");
        // Press and toggle have their translations in Qt; only the view's own two actions are
        // translated here.
        return QAccessibleActionInterface::localizedActionName(name);
    }
    void doAction(const QString& name) override
    {
        TVxRowTreeView* view = View();
        const QModelIndex index = Index();
        // A tool may hold the cell after its node has gone; the action then does nothing.
        if (!index.isValid() || !view->selectionModel())
            return;
        QItemSelectionModel* selection = view->selectionModel();
        const bool selectable =
            (index.flags() & Qt::ItemIsSelectable) && view->selectionMode() != QAbstractItemView::NoSelection;
        if (name == pressAction()) {
            // A row that can't be selected still becomes current, but NoUpdate leaves the
            // selection as it was.
            selection->setCurrentIndex(index, selectable ? QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows
                                                         : QItemSelectionModel::NoUpdate);
        } else if (name == toggleAction()) {
            if (!selectable)
                return;
            // A selected row is deselected in every mode. An unselected one joins the others where
            // several may be selected and replaces them otherwise: with row 2 selected, toggling
            // row 5 gives 2 and 5 in extended mode, but only 5 in single mode.
            if (selection->isSelected(index))
                selection->select(index, QItemSelectionModel::Deselect | QItemSelectionModel::Rows);
            else if (MultiSelecting(*view))
                selection->select(index, QItemSelectionModel::Select | QItemSelectionModel::Rows);
            else
                selection->select(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        } else if (name == ExpandAction || name == CollapseAction) {
            // The view's own (QTreeView's would open QTreeView's rows).
            if (view->itemsExpandable())
                view->setExpanded(index, name == ExpandAction);
        }
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    TVxRowTreeView* View() const { return ViewOf(FView.data()); }
    // Turns the key back into an index through the view at every call. An index is not stored
    // because it would go stale when the model changes.
    QModelIndex Index() const
    {
        const TVxRowTreeView* view = View();
        return view ? view->NodeIndex(FKey) : QModelIndex();
    }

    // Becomes null when the view is deleted, so a cell that outlives its view answers as invalid
    // instead of reaching freed memory.
    QPointer<TVxRowTreeView> FView;
    // The node's internal pointer, used here only as an identity to pass to NodeIndex and never
    // dereferenced by the cell.
    const void* FKey;
};

// The view: a tree of the rows shown, in the order the view lays them out
// (a row below a closed node is not a child), and a one-column table of
// them. A row's interface is made when asked for and kept by QAccessible's
// cache until its node leaves the view or this interface goes.
class TTree : public QAccessibleWidget, public QAccessibleTableInterface {
public:
    explicit TTree(TVxRowTreeView* view) : QAccessibleWidget(view, QAccessible::Tree), FViewKey(view)
    {
        // Registered from construction on, so that RowsGone and AllGone can find this interface;
        // the destructor takes the entry out again.
        Trees().insert(FViewKey, this);
        // A row opened or closed is told as its state's change.
        for (void (QTreeView::*signal)(const QModelIndex&) : {&QTreeView::expanded, &QTreeView::collapsed})
            FConnections.push_back(QObject::connect(view, signal, view, [view](const QModelIndex& index) {
                // The lambda captures the view and not this interface, and the view is also the
                // connection's context, so the connection ends with the view at the latest.
                const int line = view->ShownLine(index);
                if (!Listening() || line < 0)
                    return;
                // In a state change event the bits name the states that changed, not their new
                // values. Opening or closing flips both, so both are set either way; the tool
                // reads the new value from the row's state().
                QAccessible::State changed;
                changed.expanded = true;
                changed.collapsed = true;
                QAccessibleStateChangeEvent event(view, changed);
                // The child number is the row's shown line, the same number that child() takes.
                event.setChild(line);
                Send(event);
            }));
    }
    ~TTree() override
    {
        // The view may outlive this interface and get another one later. A connection left behind
        // would then announce each opening or closing twice.
        for (const QMetaObject::Connection& connection : FConnections)
            QObject::disconnect(connection);
        // The entry is erased only if it still names this interface, so one registered later for
        // the same view stays.
        if (const auto found = Trees().find(FViewKey); found != Trees().end() && found.value() == this)
            Trees().erase(found);
        // The cells belong to QAccessible's cache and would not go with this object by themselves.
        DropAll();
    }

    // While the view is being destroyed its QObject still exists but no longer casts to
    // TVxRowTreeView, so the base class's check alone is not enough.
    bool isValid() const override { return QAccessibleWidget::isValid() && View(); }
    QAccessible::State state() const override
    {
        QAccessible::State st = QAccessibleWidget::state();
        if (const TVxRowTreeView* view = View()) {
            st.multiSelectable = MultiSelecting(*view);
            st.extSelectable = view->selectionMode() == QAbstractItemView::ExtendedSelection;
        }
        return st;
    }
    int childCount() const override
    {
        const TVxRowTreeView* view = View();
        return view ? view->ShownRows() : 0;
    }
    QAccessibleInterface* child(int index) const override
    {
        const TVxRowTreeView* view = View();
        // An index that is out of range has no valid model index, for which Cell returns null.
        return view ? Cell(view->ShownIndex(index)) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        // A row of this tree names it as its table.
        QAccessibleTableCellInterface* cell =
            child ? const_cast<QAccessibleInterface*>(child)->tableCellInterface() : nullptr;
        // table() asks QAccessible for the view's interface, which is this very object for our own
        // rows. Rows of another tree and children that are not table cells give -1.
        return cell && cell->table() == this ? cell->rowIndex() : -1;
    }
    QAccessibleInterface* childAt(int x, int y) const override
    {
        const TVxRowTreeView* view = View();
        if (!view)
            return nullptr;
        // The point arrives in screen coordinates. One over the header or a scroll bar lies
        // outside the viewport and hits no row; one below the last row gives an invalid index and
        // so null.
        const QPoint pos = view->viewport()->mapFromGlobal(QPoint(x, y));
        if (!view->viewport()->rect().contains(pos))
            return nullptr;
        return Cell(view->indexAt(pos));
    }
    QAccessibleInterface* focusChild() const override
    {
        const TVxRowTreeView* view = View();
        if (!view)
            return nullptr;
        const QModelIndex current = view->currentIndex();
        // The current row may lie below a closed node; it is then not a child of this tree and
        // can't be reported as its focus.
        return view->ShownLine(current) >= 0 ? Cell(current) : nullptr;
    }
    void* interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::TableInterface)
            return static_cast<QAccessibleTableInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    // --- a table of one column ---
    QAccessibleInterface* caption() const override { return nullptr; }
    QAccessibleInterface* summary() const override { return nullptr; }
    QAccessibleInterface* cellAt(int row, int column) const override { return column == 0 ? child(row) : nullptr; }
    // Counts shown rows only, so it agrees with selectedCells() and may be less than the selection
    // model's own count.
    int selectedCellCount() const override { return static_cast<int>(SelectedLines().size()); }
    QList<QAccessibleInterface*> selectedCells() const override
    {
        QList<QAccessibleInterface*> cells;
        for (const int line : SelectedLines())
            cells.append(child(line));
        return cells;
    }
    QString columnDescription(int column) const override
    {
        const TVxRowTreeView* view = View();
        return view && column == 0 ? view->model()->headerData(0, Qt::Horizontal).toString() : QString();
    }
    QString rowDescription(int) const override { return {}; }
    int selectedColumnCount() const override { return 0; }
    int selectedRowCount() const override { return selectedCellCount(); }
    int columnCount() const override { return View() && View()->model() ? 1 : 0; }
    int rowCount() const override { return childCount(); }
    QList<int> selectedColumns() const override { return {}; }
    QList<int> selectedRows() const override { return SelectedLines(); }
    bool isColumnSelected(int) const override { return false; }
    bool isRowSelected(int row) const override
    {
        const TVxRowTreeView* view = View();
        const QModelIndex index = view ? view->ShownIndex(row) : QModelIndex();
        return index.isValid() && view->selectionModel() && view->selectionModel()->isSelected(index);
    }
    bool selectRow(int row) override
    {
        TVxRowTreeView* view = View();
        const QModelIndex index = view ? view->ShownIndex(row) : QModelIndex();
        if (!index.isValid() || !view->selectionModel() || view->selectionMode() == QAbstractItemView::NoSelection)
            return false;
        // Multi and extended selection keep the rows already selected; in the other modes the new
        // row replaces them.
        const bool keep = view->selectionMode() == QAbstractItemView::MultiSelection ||
                          view->selectionMode() == QAbstractItemView::ExtendedSelection;
        view->selectionModel()->select(index, (keep ? QItemSelectionModel::Select : QItemSelectionModel::ClearAndSelect) |
                                                  QItemSelectionModel::Rows);
        return true;
    }
    bool unselectRow(int row) override
    {
        TVxRowTreeView* view = View();
        const QModelIndex index = view ? view->ShownIndex(row) : QModelIndex();
        if (!index.isValid() || !view->selectionModel() || view->selectionMode() == QAbstractItemView::NoSelection)
            return false;
        view->selectionModel()->select(index, QItemSelectionModel::Deselect | QItemSelectionModel::Rows);
        return true;
    }
    bool selectColumn(int) override { return false; }
    bool unselectColumn(int) override { return false; }
    // Rows are named by their nodes, not by their lines, so nothing moves
    // with the model's changes; the view drops the rows of nodes gone itself
    // (RowsGone, AllGone), whether a tool listens or not.
    void modelChange(QAccessibleTableModelChangeEvent*) override {}

    // Lets go of the rows whose nodes left the view.
    void DropGone()
    {
        // Call this after the nodes have left the view, since a cell is kept as long as NodeIndex
        // still finds its key. Dropping promptly matters because keys are addresses: a new node at
        // a reused address would otherwise inherit the old cell. Without a view every cell goes.
        const TVxRowTreeView* view = View();
        for (auto it = FCells.begin(); it != FCells.end();) {
            if (view && view->NodeIndex(it->first).isValid()) {
                ++it;
                continue;
            }
            // Deletes the cell itself, so pointers to it that a tool or caller still holds are
            // dead from here on.
            QAccessible::deleteAccessibleInterface(it->second);
            it = FCells.erase(it);
        }
    }
    void DropAll()
    {
        for (const auto& [key, id] : FCells)
            QAccessible::deleteAccessibleInterface(id);
        FCells.clear();
    }

private:
    TVxRowTreeView* View() const { return ViewOf(object()); }

    QAccessibleInterface* Cell(const QModelIndex& index) const
    {
        TVxRowTreeView* view = View();
        if (!view || !index.isValid())
            return nullptr;
        const void* key = index.internalPointer();
        // One cell per node: asking again for the same row returns the same interface, with the
        // same id, even after the row has moved.
        if (const auto found = FCells.find(key); found != FCells.end()) {
            // The cache is asked by id instead of keeping a raw pointer here. If it no longer
            // knows the id, the entry is stale and a new cell is made below.
            if (QAccessibleInterface* cell = QAccessible::accessibleInterface(found->second))
                return cell;
            FCells.erase(found);
        }
        auto* cell = new TRowCell(view, key);
        // Registering hands the cell over to QAccessible's cache; only its id is kept here for
        // deleting it later.
        FCells.emplace(key, QAccessible::registerAccessibleInterface(cell));
        return cell;
    }
    // The shown lines of the selected rows, in order.
    QList<int> SelectedLines() const
    {
        QList<int> lines;
        const TVxRowTreeView* view = View();
        if (!view || !view->selectionModel())
            return lines;
        for (const QModelIndex& index : view->selectionModel()->selectedRows())
            if (const int line = view->ShownLine(index); line >= 0)
                lines.append(line);
        std::sort(lines.begin(), lines.end());
        return lines;
    }

    // Kept apart from object(), which may already be null when the destructor needs the key. It is
    // only compared, never followed.
    const QObject* FViewKey;
    std::vector<QMetaObject::Connection> FConnections;
    // Node key to the id of its cell. Mutable because const queries such as child() fill it on
    // demand.
    mutable std::unordered_map<const void*, QAccessible::Id> FCells;
};

QAccessibleInterface* Factory(const QString& className, QObject* object)
{
    // Qt offers each class name up the object's inheritance chain in turn, so classes derived from
    // the view are served too. Null for other names lets Qt go on to other factories.
    if (className != QLatin1String(TVxRowTreeView::staticMetaObject.className()))
        return nullptr;
    TVxRowTreeView* view = ViewOf(object);
    return view ? new TTree(view) : nullptr;
}

// The event names the view as its object and the row by its line, so no cell has to be made just
// to announce it.
void Announce(TVxRowTreeView& view, QAccessible::Event type, int line)
{
    QAccessibleEvent event(&view, type);
    event.setChild(line);
    Send(event);
}

// The first shown row of a selection (siblings are shown or hidden
// together, so a range's top row tells for the range), -1 for none.
int FirstShown(const TVxRowTreeView& view, const QItemSelection& selection)
{
    int first = -1;
    for (const QItemSelectionRange& range : selection)
        if (const int line = view.ShownLine(QModelIndex(range.topLeft()).siblingAtColumn(0)); line >= 0)
            first = first < 0 ? line : std::min(first, line);
    return first;
}

} // namespace

// Needed before a tool first queries a view, since Qt caches the interface it makes then.
void Install() { QAccessible::installFactory(&Factory); }

// Returns the previous listener so that a caller can put it back; null restores delivery to
// QAccessible.
TListener SetListener(TListener listener) { return std::exchange(Listener, listener); }

void CurrentChanged(TVxRowTreeView& view, const QModelIndex& current)
{
    // Without the keyboard focus a change of the current row is kept quiet, in line with the
    // focused flag in the cell's state().
    if (!Listening() || !current.isValid() || !view.hasFocus())
        return;
    if (const int line = view.ShownLine(current); line >= 0)
        Announce(view, QAccessible::Focus, line);
}

void SelectionChanged(TVxRowTreeView& view, const QItemSelection& selected, const QItemSelection& deselected)
{
    if (!Listening() || !view.selectionModel())
        return;
    const int added = FirstShown(view, selected);
    // One row selected in place of the others: the selection as a whole.
    const QItemSelection now = view.selectionModel()->selection();
    if (added >= 0 && now.size() == 1 && now.first().height() == 1 && selected.size() == 1) {
        Announce(view, QAccessible::Selection, added);
        return;
    }
    if (added >= 0)
        Announce(view, QAccessible::SelectionAdd, added);
    if (const int removed = FirstShown(view, deselected); removed >= 0)
        Announce(view, QAccessible::SelectionRemove, removed);
}

void RowsGone(const TVxRowTreeView& view)
{
    // value() gives null for a view no tool has asked about, so no interface is made just to clean
    // it up.
    if (TTree* tree = Trees().value(&view))
        tree->DropGone();
}

void AllGone(const TVxRowTreeView& view)
{
    // Drops every cell without asking the view about its nodes, so it does not matter whether
    // their keys can still be looked up.
    if (TTree* tree = Trees().value(&view))
        tree->DropAll();
}

} // namespace vx::host::RowTreeAccessibility
