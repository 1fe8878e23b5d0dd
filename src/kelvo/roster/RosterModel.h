// The roster store as a Qt item model with one column: rows follow the
// store's inserts, removals and moves as they happen; what a node shows, and
// its flags and edits, are asked of the owner's functions. Main thread only.
#pragma once

#include "kelvo/roster/RosterStore.h"

#include <QAbstractItemModel>

#include <functional>

namespace vx::host {

class TVxRosterModel : public QAbstractItemModel, public TVxRosterStoreListener {
public:
    static constexpr const char* kMimeType = "application/x-kelvo-roster-node";

    TVxRosterModel(TVxRosterStore& store, QObject* parent = nullptr);
    ~TVxRosterModel() override;

    TVxRosterStore& Store() { return FStore; }
    QModelIndex IndexOf(const TVxRosterNode* node) const;
    static TVxRosterNode* NodeOf(const QModelIndex& index);

    // What the owner answers; each may be empty.
    std::function<QVariant(TVxRosterNode&, int role)> OnData;
    std::function<Qt::ItemFlags(TVxRosterNode&)> OnFlags;
    std::function<bool(TVxRosterNode&, const QVariant&, int role)> OnSetData;
    // Told after a node came in (with its subtree), after a reset, and when a
    // node's visibility changed.
    std::function<void(TVxRosterNode&)> OnInserted;
    std::function<void()> OnReset;
    std::function<void(TVxRosterNode&)> OnVisibilityChanged;

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    Qt::DropActions supportedDropActions() const override { return Qt::CopyAction | Qt::MoveAction; }
    Qt::DropActions supportedDragActions() const override { return Qt::CopyAction | Qt::MoveAction; }

    // Every row of the node changed (texts, counters, pictures).
    void Repaint();
    // Shows every node's children in the reverse of the store's order (a
    // new layout: persistent indexes, the view's open and selected nodes
    // with them, stay on their nodes).
    void SetDescending(bool value);
    bool Descending() const { return FDescending; }

    // TVxRosterStoreListener
    void BeginInsert(TVxRosterNode& parent, int row) override;
    void EndInsert() override;
    void BeginRemove(TVxRosterNode& parent, int row) override;
    void EndRemove() override;
    void BeginMove(TVxRosterNode& from, int fromRow, TVxRosterNode& to, int toRow) override;
    void EndMove() override;
    void BeginReset() override;
    void EndReset() override;
    void NodeChanged(TVxRosterNode& node) override;
    void VisibilityChanged(TVxRosterNode& node) override;

private:
    // The row the model shows for the store's row among `count` children.
    int ShownRow(int row, int count) const { return FDescending ? count - 1 - row : row; }

    TVxRosterStore& FStore;
    bool FDescending = false;
    TVxRosterNode* FInsertParent = nullptr;
    int FInsertRow = -1;
};

} // namespace vx::host
