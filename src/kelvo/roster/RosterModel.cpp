// Main thread only.
#include "kelvo/roster/RosterModel.h"

#include <QMimeData>

namespace vx::host {

TVxRosterModel::TVxRosterModel(TVxRosterStore& store, QObject* parent) : QAbstractItemModel(parent), FStore(store)
{
    FStore.SetListener(this);
}

TVxRosterModel::~TVxRosterModel() { FStore.SetListener(nullptr); }

TVxRosterNode* TVxRosterModel::NodeOf(const QModelIndex& index)
{
    return index.isValid() ? static_cast<TVxRosterNode*>(index.internalPointer()) : nullptr;
}

QModelIndex TVxRosterModel::IndexOf(const TVxRosterNode* node) const
{
    if (!node || !node->Parent())
        return {};
    return createIndex(ShownRow(node->Row(), node->Parent()->ChildCount()), 0, const_cast<TVxRosterNode*>(node));
}

QModelIndex TVxRosterModel::index(int row, int column, const QModelIndex& parent) const
{
    const TVxRosterNode* node = parent.isValid() ? NodeOf(parent) : &FStore.Root();
    if (column != 0 || row < 0 || row >= node->ChildCount())
        return {};
    return createIndex(row, 0, node->Child(ShownRow(row, node->ChildCount())));
}

QModelIndex TVxRosterModel::parent(const QModelIndex& child) const
{
    const TVxRosterNode* node = NodeOf(child);
    return node ? IndexOf(node->Parent()) : QModelIndex();
}

int TVxRosterModel::rowCount(const QModelIndex& parent) const
{
    if (parent.column() > 0)
        return 0;
    const TVxRosterNode* node = parent.isValid() ? NodeOf(parent) : &FStore.Root();
    return node->ChildCount();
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
    return node && OnSetData && OnSetData(*node, value, role);
}

Qt::ItemFlags TVxRosterModel::flags(const QModelIndex& index) const
{
    TVxRosterNode* node = NodeOf(index);
    if (!node)
        return Qt::ItemIsDropEnabled;
    return OnFlags ? OnFlags(*node) : Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

QStringList TVxRosterModel::mimeTypes() const { return {QString::fromLatin1(kMimeType)}; }

QMimeData* TVxRosterModel::mimeData(const QModelIndexList&) const
{
    // The dragged nodes are the tree's selection; the data only marks the source.
    auto* data = new QMimeData;
    data->setData(QString::fromLatin1(kMimeType), QByteArray());
    return data;
}

void TVxRosterModel::Repaint()
{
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
    const QModelIndexList before = persistentIndexList();
    FDescending = value;
    QModelIndexList after;
    after.reserve(before.size());
    for (const QModelIndex& index : before)
        after.push_back(IndexOf(NodeOf(index)));
    changePersistentIndexList(before, after);
    emit layoutChanged();
}

void TVxRosterModel::BeginInsert(TVxRosterNode& parent, int row)
{
    FInsertParent = &parent;
    FInsertRow = row;
    // Reversed, the new node comes after the `count - row` ones that follow it in the store.
    const int shown = FDescending ? parent.ChildCount() - row : row;
    beginInsertRows(IndexOf(&parent), shown, shown);
}

void TVxRosterModel::EndInsert()
{
    endInsertRows();
    if (OnInserted && FInsertParent)
        OnInserted(*FInsertParent->Child(FInsertRow));
    FInsertParent = nullptr;
}

void TVxRosterModel::BeginRemove(TVxRosterNode& parent, int row)
{
    const int shown = ShownRow(row, parent.ChildCount());
    beginRemoveRows(IndexOf(&parent), shown, shown);
}

void TVxRosterModel::EndRemove() { endRemoveRows(); }

void TVxRosterModel::BeginMove(TVxRosterNode& from, int fromRow, TVxRosterNode& to, int toRow)
{
    // The rows as shown: the node's row now, and the row it ends at (under
    // another parent, among that parent's children and itself).
    const int shownFrom = ShownRow(fromRow, from.ChildCount());
    const int shownTo = &from == &to ? ShownRow(toRow, to.ChildCount()) : ShownRow(toRow, to.ChildCount() + 1);
    // Qt names the row before which the node goes, counted before the move.
    const int destination = &from == &to && shownTo > shownFrom ? shownTo + 1 : shownTo;
    beginMoveRows(IndexOf(&from), shownFrom, shownFrom, IndexOf(&to), destination);
}

void TVxRosterModel::EndMove() { endMoveRows(); }

void TVxRosterModel::BeginReset() { beginResetModel(); }

void TVxRosterModel::EndReset()
{
    endResetModel();
    if (OnReset)
        OnReset();
}

void TVxRosterModel::NodeChanged(TVxRosterNode& node)
{
    const QModelIndex index = IndexOf(&node);
    emit dataChanged(index, index);
}

void TVxRosterModel::VisibilityChanged(TVxRosterNode& node)
{
    if (OnVisibilityChanged)
        OnVisibilityChanged(node);
}

} // namespace vx::host
