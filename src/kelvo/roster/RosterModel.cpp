// Main thread only.
#include "kelvo/roster/RosterModel.h"

#include <QMetaObject>
#include <QMimeData>

#include <utility>

namespace vx::host {

// Presents the store's visible nodes as rows and turns the store's Begin and End calls into Qt's
// row signals. A Begin call works out the row from the store as it still is and notes in FPending
// what Qt was told, so the End call closes just that. Look-ups go through RowCount, RowNode and
// RowOf, which count in the store's order and can answer with the rows as they were; ShownRow
// mirrors the result for Qt while descending. Too many changes in one turn make Burst detach the
// model, which then has no rows until Attach resets it.
TVxRosterModel::TVxRosterModel(TVxRosterStore& store, QObject* parent) : QAbstractItemModel(parent), FStore(store)
{
    FStore.SetListener(this);
    FCountersLater.setSingleShot(true);
    connect(&FCountersLater, &QTimer::timeout, this, [this] { ShowCounters(); });
}

// The store has to outlive the model, because the destructor still calls it; without this the
// store would go on telling a destroyed listener.
TVxRosterModel::~TVxRosterModel() { FStore.SetListener(nullptr); }

TVxRosterNode* TVxRosterModel::NodeOf(const QModelIndex& index)
{
    return index.isValid() ? static_cast<TVxRosterNode*>(index.internalPointer()) : nullptr;
}

bool TVxRosterModel::Shown(const TVxRosterNode* node)
{
    if (!node)
        return false;
    // The loop ends at the root without testing it, so the root counts as shown whatever its own
    // flag says.
    for (; node->Parent(); node = node->Parent())
        if (!node->Visible())
            return false;
    return true;
}

// The view asks for a parent's rows for every index it holds at every
// change: the store's children count their visible ones, so no look-up
// walks the siblings (one group may hold tens of thousands).

int TVxRosterModel::RowCount(const TVxRosterNode& parent) const
{
    // Kept rows come first: during a batch the store's weights already describe the new state,
    // which Qt has not heard of yet.
    if (KeptRows(parent))
        return static_cast<int>(parent.ModelRows.size());
    int count = parent.Children().Weight();
    // The flag of FAsBefore is already the new one. If the store counts 5 and the node has just
    // been shown, Qt still knows 4 rows; if it has just been hidden, Qt still knows 6.
    if (FAsBefore && FAsBefore->Parent() == &parent)
        count += FAsBefore->Visible() ? -1 : 1;
    return count;
}

TVxRosterNode* TVxRosterModel::RowNode(const TVxRosterNode& parent, int row) const
{
    if (KeptRows(parent))
        return row >= 0 && row < static_cast<int>(parent.ModelRows.size()) ? parent.ModelRows[static_cast<std::size_t>(row)]
                                                                            : nullptr;
    if (FAsBefore && FAsBefore->Parent() == &parent) {
        // Undoes the one change Qt has not heard of. With the node at row 2 and just shown, old
        // row 2 is found at 3 in the store; with it just hidden, row 2 is the node itself and old
        // row 3 is found at 2.
        const int at = FAsBefore->VisibleRow();
        if (FAsBefore->Visible()) {
            if (row >= at)
                ++row; // it was no row
        } else if (row == at) {
            return const_cast<TVxRosterNode*>(FAsBefore); // it was one
        } else if (row > at) {
            --row;
        }
    }
    return parent.Children().AtWeight(row);
}

int TVxRosterModel::RowOf(const TVxRosterNode& node) const
{
    const TVxRosterNode* parent = node.Parent();
    if (!parent)
        return -1;
    if (KeptRows(*parent)) {
        const std::vector<TVxRosterNode*>& rows = parent->ModelRows;
        const int row = node.ModelRow;
        // Forget leaves ModelRow on the nodes, so the number may be stale; it counts only if that
        // slot really holds this node.
        return row >= 0 && row < static_cast<int>(rows.size()) && rows[static_cast<std::size_t>(row)] == &node ? row : -1;
    }
    // A visible node has a row and a hidden one has none, but for FAsBefore it is the other way
    // round: just shown it has no row yet, just hidden it still has one.
    if (node.Visible() == (&node == FAsBefore))
        return -1;
    int row = node.VisibleRow();
    // Only siblings behind FAsBefore in the store are shifted by it; those ahead of it keep their
    // row.
    if (FAsBefore && FAsBefore != &node && FAsBefore->Parent() == parent && FAsBefore->Row() < node.Row())
        row += FAsBefore->Visible() ? -1 : 1;
    return row;
}

int TVxRosterModel::VisibleBefore(const TVxRosterNode& parent, int count, const TVxRosterNode* except)
{
    int visible = parent.Children().WeightBefore(count);
    // The excepted node is taken off only if it was counted, that is, if it is visible and lies
    // among the first `count` children.
    if (except && except->Parent() == &parent && except->Visible() && except->Row() < count)
        --visible;
    return visible;
}

void TVxRosterModel::Forget(const TVxRosterNode& parent) const
{
    // The kept rows live in the nodes themselves, so the const look-ups have to cast to change
    // them. Age 0 never matches FAge, which starts at 1 and only grows.
    auto& node = const_cast<TVxRosterNode&>(parent);
    node.ModelRowsAge = 0;
    node.ModelRows.clear();
}

void TVxRosterModel::ForgetSubtree(const TVxRosterNode& node) const
{
    // Goes through hidden children as well, so nothing below the node keeps rows from an earlier
    // state.
    Forget(node);
    for (const auto& child : node.Children())
        ForgetSubtree(*child);
}

QModelIndex TVxRosterModel::IndexOf(const TVxRosterNode* node) const
{
    // By the kept rows, not by the nodes' flags: while Qt hears of a change
    // the rows are still those before it.
    if (!node || !node->Parent() || FDetached)
        return {};
    const TVxRosterNode* parent = node->Parent();
    // The root has no index of its own, so only deeper parents are checked. The recursion makes a
    // node below a hidden one come out invalid, even if it is visible itself.
    if (parent->Parent() && !IndexOf(parent).isValid())
        return {};
    const int row = RowOf(*node);
    if (row < 0)
        return {}; // not among the parent's rows
    return createIndex(ShownRow(row, RowCount(*parent)), 0, const_cast<TVxRosterNode*>(node));
}

QModelIndex TVxRosterModel::index(int row, int column, const QModelIndex& parent) const
{
    if (FDetached)
        return {};
    // An invalid parent index stands for the store's root, which is no row itself.
    const TVxRosterNode* node = parent.isValid() ? NodeOf(parent) : &FStore.Root();
    const int count = RowCount(*node);
    if (column != 0 || row < 0 || row >= count)
        return {};
    // ShownRow is its own inverse, so it also leads from Qt's row back to the store's. Descending
    // with 5 rows, Qt's row 1 is row 3 in the store's order, and row 3 is 1.
    TVxRosterNode* child = RowNode(*node, ShownRow(row, count));
    return child ? createIndex(row, 0, child) : QModelIndex();
}

QModelIndex TVxRosterModel::parent(const QModelIndex& child) const
{
    // Qt asks this of every index it holds at every change of rows: the
    // child's index stands for a shown node, so its parent is shown too and
    // only the parent's own row is looked up.
    const TVxRosterNode* node = NodeOf(child);
    const TVxRosterNode* parent = node ? node->Parent() : nullptr;
    // Nodes right below the root are top-level rows, whose parent in Qt's terms is the invalid
    // index.
    if (!parent || !parent->Parent() || FDetached)
        return {};
    const int row = RowOf(*parent);
    if (row < 0)
        return {};
    return createIndex(ShownRow(row, RowCount(*parent->Parent())), 0, const_cast<TVxRosterNode*>(parent));
}

int TVxRosterModel::rowCount(const QModelIndex& parent) const
{
    if (parent.column() > 0 || FDetached)
        return 0;
    const TVxRosterNode* node = parent.isValid() ? NodeOf(parent) : &FStore.Root();
    return RowCount(*node);
}

int TVxRosterModel::columnCount(const QModelIndex&) const { return 1; }

QVariant TVxRosterModel::data(const QModelIndex& index, int role) const
{
    TVxRosterNode* node = NodeOf(index);
    return node && OnData ? OnData(*node, role) : QVariant();
}

bool TVxRosterModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    TVxRosterNode* node = NodeOf(index);
    // Without an OnSetData function the edit is refused, as it is for an invalid index.
    return node && OnSetData && OnSetData(*node, value, role);
}

Qt::ItemFlags TVxRosterModel::flags(const QModelIndex& index) const
{
    TVxRosterNode* node = NodeOf(index);
    // An invalid index stands for the view's empty area, which thus accepts drops too.
    if (!node)
        return Qt::ItemIsDropEnabled;
    return OnFlags ? OnFlags(*node) : Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

QStringList TVxRosterModel::mimeTypes() const { return {QString::fromLatin1(kMimeType)}; }

QMimeData* TVxRosterModel::mimeData(const QModelIndexList&) const
{
    // The dragged nodes are the tree's selection; the data only marks the source.
    auto* data = new QMimeData;
    // The payload is empty on purpose: a drop target looks for the presence of the format, not for
    // its bytes.
    data->setData(QString::fromLatin1(kMimeType), QByteArray());
    return data;
}

void TVxRosterModel::Repaint()
{
    // A std::function rather than a plain lambda, since it calls itself. One dataChanged covers
    // the rows of a single parent, so each parent with rows sends its own.
    std::function<void(const QModelIndex&)> all = [&](const QModelIndex& parent) {
        const int rows = rowCount(parent);
        if (rows == 0)
            return;
        emit dataChanged(index(0, 0, parent), index(rows - 1, 0, parent));
        for (int row = 0; row < rows; ++row)
            all(index(row, 0, parent));
    };
    all({});
}

void TVxRosterModel::SetDescending(bool value)
{
    if (FDescending == value)
        return;
    emit layoutAboutToBeChanged();
    // The old indexes are collected before the flag flips and looked up again by node after it.
    // With 3 rows, the index at row 0 moves to row 2 and still holds the same node. Both lists
    // must match entry by entry for changePersistentIndexList.
    const QModelIndexList before = persistentIndexList();
    FDescending = value;
    QModelIndexList after;
    after.reserve(before.size());
    for (const QModelIndex& index : before)
        after.push_back(IndexOf(NodeOf(index)));
    changePersistentIndexList(before, after);
    emit layoutChanged();
}

// The store's rows count every child; the model's only the visible ones,
// reversed while descending. Each Begin call works out what Qt hears from the
// store as it is before the change (the kept rows of a parent are that state
// until its End call forgets them).

void TVxRosterModel::BeginInsert(TVxRosterNode& parent, int row, const TVxRosterNode& node)
{
    FPending = TPending::None;
    FChangeParent = &parent;
    FInsertRow = row;
    // With FPending left at None, EndInsert tells Qt nothing. Burst is asked first, so changes to
    // hidden nodes count towards the burst too.
    if (Burst() || !node.Visible() || !Shown(&parent))
        return;
    // The node is not in the store yet, so it is added to the count. Descending, with 4 visible
    // children and 1 of them ahead of the new node, the count is 5 and the row is 5 - 1 - 1 = 3.
    const int count = RowCount(parent) + 1;
    const int at = ShownInsertRow(VisibleBefore(parent, row), count);
    beginInsertRows(IndexOf(&parent), at, at);
    FPending = TPending::Insert;
}

void TVxRosterModel::EndInsert()
{
    TVxRosterNode* parent = std::exchange(FChangeParent, nullptr);
    // Must come before endInsertRows, during which listeners already ask for the new rows.
    Forget(*parent);
    if (std::exchange(FPending, TPending::None) != TPending::Insert)
        return;
    endInsertRows();
    // FInsertRow is the store's row, hidden siblings included, so it finds the new node through
    // Child and not through a model row.
    if (OnInserted)
        OnInserted(*parent->Child(FInsertRow));
}

void TVxRosterModel::BeginRemove(TVxRosterNode& parent, int row)
{
    FPending = TPending::None;
    FChangeParent = &parent;
    const TVxRosterNode& node = *parent.Child(row);
    if (Burst()) {
        // Qt has no rows to lose while detached, but Held stores bare pointers: the node and
        // everything below it must leave the set along with the removal.
        DropHeld(node);
        return;
    }
    if (node.Visible() && Shown(&parent)) {
        // The node is still in the store here, so the count includes it, as ShownRow expects.
        const int count = RowCount(parent);
        const int at = ShownRow(VisibleBefore(parent, row), count);
        beginRemoveRows(IndexOf(&parent), at, at);
        FPending = TPending::Remove;
    }
    ForgetSubtree(node);
}

void TVxRosterModel::EndRemove()
{
    Forget(*std::exchange(FChangeParent, nullptr));
    if (std::exchange(FPending, TPending::None) == TPending::Remove)
        endRemoveRows();
}

void TVxRosterModel::BeginMove(TVxRosterNode& from, int fromRow, TVxRosterNode& to, int toRow)
{
    FPending = TPending::None;
    FMoveFrom = &from;
    FMoveTo = &to;
    TVxRosterNode& node = *from.Child(fromRow);
    FMoved = &node;
    if (Burst())
        return;
    // The node may be shown at one end of the move and not at the other. Qt then hears of a
    // removal or an insertion, and of a move only when both ends are shown.
    const bool fromShown = node.Visible() && Shown(&from);
    const bool toShown = node.Visible() && Shown(&to);
    const int fromCount = fromShown ? RowCount(from) : 0;
    const int shownFrom = fromShown ? ShownRow(VisibleBefore(from, fromRow), fromCount) : 0;
    if (&from == &to) {
        if (!fromShown)
            return;
        // The visible siblings before the node where it ends: the children
        // without the node up to its new row.
        const int before = VisibleBefore(from, toRow < fromRow ? toRow : toRow + 1, &node);
        // A move within one parent leaves the number of rows as it was. With A B C D visible and A
        // going from row 0 to 2, the first 3 children without A hold 2 visible ones, so A ends at
        // row 2.
        const int shownTo = ShownRow(before, fromCount);
        if (shownTo == shownFrom)
            return; // it passes hidden siblings only
        // Qt names the row before which the node goes, counted before the move.
        beginMoveRows(IndexOf(&from), shownFrom, shownFrom, IndexOf(&to), shownTo > shownFrom ? shownTo + 1 : shownTo);
        // For A above, Qt is given 3, the row of D before the move; going up from row 3 to 1 it is
        // given 1. Set after the call, so that EndMove closes it with endMoveRows.
        FPending = TPending::Move;
        return;
    }
    const int shownTo =
        toShown ? ShownInsertRow(VisibleBefore(to, toRow), RowCount(to) + 1) : 0;
    if (fromShown && toShown) {
        beginMoveRows(IndexOf(&from), shownFrom, shownFrom, IndexOf(&to), shownTo);
        FPending = TPending::Move;
    } else if (fromShown) {
        beginRemoveRows(IndexOf(&from), shownFrom, shownFrom);
        FPending = TPending::Remove;
    } else if (toShown) {
        beginInsertRows(IndexOf(&to), shownTo, shownTo);
        FPending = TPending::Insert;
    }
    // Where the node ends up it is no row, so nothing kept for it or below it may be found again
    // later.
    if (!toShown)
        ForgetSubtree(node);
}

void TVxRosterModel::EndMove()
{
    // Both parents are forgotten before Qt is told the end; for a move within one parent the
    // second call does nothing new.
    Forget(*std::exchange(FMoveFrom, nullptr));
    Forget(*std::exchange(FMoveTo, nullptr));
    TVxRosterNode* node = std::exchange(FMoved, nullptr);
    switch (std::exchange(FPending, TPending::None)) {
    case TPending::Move:
        endMoveRows();
        break;
    case TPending::Remove:
        endRemoveRows();
        break;
    case TPending::Insert:
        endInsertRows();
        // Only a node that came out of a hidden place is new to the owner; after a plain move it
        // was in the model all along.
        if (OnInserted)
            OnInserted(*node);
        break;
    case TPending::None:
        break;
    }
}

void TVxRosterModel::BeginReset()
{
    // A reset may replace any node, so no pointer in Held can be kept across it.
    Held.clear();
    beginResetModel();
    ++FAge;
}

void TVxRosterModel::EndReset()
{
    // A new age before endResetModel makes every look-up that follows read the store afresh.
    ++FAge;
    endResetModel();
    if (OnReset)
        OnReset();
}

void TVxRosterModel::NodeChanged(TVxRosterNode& node)
{
    // A hidden node, or any node while detached, has no index, and the change is dropped: its row
    // is read anew when it is shown.
    const QModelIndex index = IndexOf(&node);
    if (index.isValid())
        emit dataChanged(index, index);
}

void TVxRosterModel::CountersChanged()
{
    if (std::exchange(FCountersPosted, true))
        return;
    // The first change after a quiet spell shows in this turn of the loop;
    // those that follow it closely wait for the interval's end, together.
    const qint64 since = FCountersShown.isValid() ? FCountersShown.elapsed() : FCounterInterval;
    // With an interval of 100 ms, a change 250 ms after the last showing is queued at once, while
    // one after 30 ms starts the timer for the remaining 70.
    if (since >= FCounterInterval)
        QMetaObject::invokeMethod(this, [this] { ShowCounters(); }, Qt::QueuedConnection);
    else
        FCountersLater.start(static_cast<int>(FCounterInterval - since));
}

void TVxRosterModel::ShowCounters()
{
    if (!FCountersPosted)
        return;
    // Cleared before the rows are told, so a counter that changes in the meantime posts a new call
    // instead of being lost.
    FCountersPosted = false;
    FCountersLater.stop();
    FCountersShown.start();
    for (TVxRosterNode* group : FStore.TakeChangedCounters())
        NodeChanged(*group);
}

bool TVxRosterModel::Burst()
{
    if (FDetached)
        return true;
    // The first change of a turn posts the call that sets the count back to zero, so FChanges
    // measures one turn of the loop and not the model's whole life.
    if (!FTurnPosted) {
        FTurnPosted = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                FTurnPosted = false;
                FChanges = 0;
            },
            Qt::QueuedConnection);
    }
    // Change number 200 is still told row by row and number 201 detaches. A visibility batch is
    // never cut short here, because EndVisibilityBatch needs the rows it noted at the start.
    if (++FChanges <= kBurst || FBatch > 0)
        return false;
    if (OnDetach)
        OnDetach();
    beginResetModel();
    // The flag flips between the two reset calls: Qt must not see the rows vanish before
    // beginResetModel, and must find none after endResetModel.
    FDetached = true;
    ++FAge;
    endResetModel();
    QMetaObject::invokeMethod(this, [this] { Attach(); }, Qt::QueuedConnection);
    return true;
}

void TVxRosterModel::Attach()
{
    if (!FDetached)
        return;
    beginResetModel();
    FDetached = false;
    FChanges = 0;
    ++FAge;
    endResetModel();
    if (OnReset)
        OnReset();
    // Emptied only after OnReset, so the owner can still read there which of its nodes survived.
    Held.clear();
}

void TVxRosterModel::DropHeld(const TVxRosterNode& node)
{
    if (Held.empty())
        return;
    Held.erase(&node);
    for (const auto& child : node.Children())
        DropHeld(*child);
}

void TVxRosterModel::VisibilityChanged(TVxRosterNode& node)
{
    if (FBatch > 0 || Burst())
        return; // told at the batch's end, or at the burst's
    // The node must have a parent; the root's own visibility is not told this way.
    TVxRosterNode& parent = *node.Parent();
    if (!Shown(&parent)) {
        Forget(parent);
        return;
    }
    // The parent's rows as they were until Qt has heard of the change: the
    // node's visibility is new already.
    Forget(parent);
    FAsBefore = &node;
    // Clears FAsBefore on every way out, an exception included; left set, it would make later row
    // counts wrong by one.
    struct TAsBefore {
        const TVxRosterNode*& Node;
        ~TAsBefore() { Node = nullptr; }
    } asBefore{FAsBefore};
    // Counts the visible siblings ahead of the node, which its own flag does not touch, so the row
    // holds for both the old and the new state.
    const int row = node.VisibleRow();
    const int count = RowCount(parent);
    if (node.Visible()) {
        const int at = ShownInsertRow(row, count + 1);
        beginInsertRows(IndexOf(&parent), at, at);
        // From here on look-ups give the new rows, which endInsertRows requires.
        FAsBefore = nullptr;
        endInsertRows();
        if (OnInserted)
            OnInserted(node);
    } else {
        const int at = ShownRow(row, count);
        beginRemoveRows(IndexOf(&parent), at, at);
        ForgetSubtree(node);
        FAsBefore = nullptr;
        endRemoveRows();
    }
}

void TVxRosterModel::Keep(const TVxRosterNode& parent, std::vector<TVxRosterNode*> rows) const
{
    auto& node = const_cast<TVxRosterNode&>(parent);
    // Each node learns its place as well, so RowOf needs no search through the list.
    for (std::size_t i = 0; i < rows.size(); ++i)
        rows[i]->ModelRow = static_cast<int>(i);
    node.ModelRows = std::move(rows);
    node.ModelRowsAge = FAge;
}

void TVxRosterModel::Snapshot(const TVxRosterNode& parent)
{
    std::vector<TVxRosterNode*> rows;
    for (const auto& child : parent.Children())
        if (child->Visible()) {
            rows.push_back(child.get());
            // Only visible children are followed. A shown parent whose children are all hidden
            // still gets an entry, an empty one, so that rows appearing later can be told.
            if (child->ChildCount() > 0)
                Snapshot(*child);
        }
    FBefore[&parent] = std::move(rows);
}

void TVxRosterModel::BeginVisibilityBatch()
{
    // Batches may nest; only the outermost takes the snapshot and only its end applies it.
    if (FBatch++ == 0 && !FDetached)
        Snapshot(FStore.Root());
}

void TVxRosterModel::EndVisibilityBatch()
{
    if (--FBatch > 0 || FDetached)
        return;
    // Until Qt has heard all of it, every parent shows the rows it had.
    ++FAge;
    for (const auto& [parent, rows] : FBefore)
        Keep(*parent, rows);
    ApplyBatch(FStore.Root());
    FBefore.clear();
    ++FAge;
}

void TVxRosterModel::ApplyBatch(const TVxRosterNode& parent)
{
    // No entry means that the parent was not shown with children when the batch began, so there
    // are no old rows to compare.
    const auto found = FBefore.find(&parent);
    if (found == FBefore.end())
        return;
    // Qt hears one removal per run of rows that went, from the last run to
    // the first, then one insertion per run of rows that came; the kept rows
    // follow each step.
    std::vector<TVxRosterNode*> rows = found->second;
    Keep(parent, rows);
    // The rows above this parent were settled before the recursion came here, so its index stays
    // right while its children change.
    const QModelIndex index = IndexOf(&parent);
    for (std::size_t end = rows.size(); end > 0;) {
        if (rows[end - 1]->Visible()) {
            --end;
            continue;
        }
        std::size_t begin = end - 1;
        while (begin > 0 && !rows[begin - 1]->Visible())
            --begin;
        const int count = static_cast<int>(rows.size());
        // Rows A B C D E with B, C and E gone: first E goes as row 4, then B and C as rows 1 to 2.
        // Descending, E is row 0 of 5, then B and C are rows 4 - 3 = 1 to 2 of 4.
        const int first = FDescending ? count - static_cast<int>(end) : static_cast<int>(begin);
        beginRemoveRows(index, first, first + static_cast<int>(end - begin) - 1);
        for (std::size_t i = begin; i < end; ++i)
            ForgetSubtree(*rows[i]);
        rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(begin), rows.begin() + static_cast<std::ptrdiff_t>(end));
        // The shorter list has to be in place before endRemoveRows, as listeners read the rows
        // there.
        Keep(parent, rows);
        endRemoveRows();
        end = begin;
    }
    const std::unordered_set<const TVxRosterNode*> kept(rows.begin(), rows.end());
    std::vector<TVxRosterNode*> now;
    for (const auto& child : parent.Children())
        if (child->Visible())
            now.push_back(child.get());
    for (std::size_t begin = 0; begin < now.size();) {
        if (kept.count(now[begin])) {
            ++begin;
            continue;
        }
        std::size_t end = begin + 1;
        while (end < now.size() && !kept.count(now[end]))
            ++end;
        // The rows before the run are now[0, begin) already.
        const int count = static_cast<int>(rows.size() + (end - begin));
        // With A and D left and A B C D visible now, the run is [1, 3) and goes in as rows 1 to 2.
        // Rows ahead of the run are complete by then, so its place in `now` is also its place in
        // `rows`.
        const int first = FDescending ? count - static_cast<int>(end) : static_cast<int>(begin);
        beginInsertRows(index, first, first + static_cast<int>(end - begin) - 1);
        rows.insert(rows.begin() + static_cast<std::ptrdiff_t>(begin), now.begin() + static_cast<std::ptrdiff_t>(begin),
                    now.begin() + static_cast<std::ptrdiff_t>(end));
        Keep(parent, rows);
        endInsertRows();
        if (OnInserted)
            for (std::size_t i = begin; i < end; ++i)
                OnInserted(*now[i]);
        begin = end;
    }
    // Only nodes that were rows before and still are need a comparison of their children; a node
    // that has just come brought its subtree with the insertion.
    for (TVxRosterNode* node : rows)
        if (kept.count(node))
            ApplyBatch(*node);
}

} // namespace vx::host
