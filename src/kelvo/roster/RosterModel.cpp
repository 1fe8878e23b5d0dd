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
    return createIndex(node->Row(), 0, const_cast<TVxRosterNode*>(node));
}

QModelIndex TVxRosterModel::index(int row, int column, const QModelIndex& parent) const
{
    const TVxRosterNode* node = parent.isValid() ? NodeOf(parent) : &FStore.Root();
    if (column != 0 || row < 0 || row >= node->ChildCount())
        return {};
    return createIndex(row, 0, node->Child(row));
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

void TVxRosterModel::BeginInsert(TVxRosterNode& parent, int row)
{
    FInsertParent = &parent;
    FInsertRow = row;
    beginInsertRows(IndexOf(&parent), row, row);
}

void TVxRosterModel::EndInsert()
{
    endInsertRows();
    if (OnInserted && FInsertParent)
        OnInserted(*FInsertParent->Child(FInsertRow));
    FInsertParent = nullptr;
}

void TVxRosterModel::BeginRemove(TVxRosterNode& parent, int row) { beginRemoveRows(IndexOf(&parent), row, row); }

void TVxRosterModel::EndRemove() { endRemoveRows(); }

void TVxRosterModel::BeginMove(TVxRosterNode& from, int fromRow, TVxRosterNode& to, int toRow)
{
    // Qt names the row before which the node goes, counted before the move.
    const int destination = &from == &to && toRow > fromRow ? toRow + 1 : toRow;
    beginMoveRows(IndexOf(&from), fromRow, fromRow, IndexOf(&to), destination);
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
