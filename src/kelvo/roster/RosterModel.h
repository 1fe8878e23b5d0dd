// The roster store as a Qt item model with one column: the model holds the
// store's visible nodes (a hidden node, and everything below it, is no row
// at all), and its rows follow the store's inserts, removals, moves and
// visibility changes as they happen; what a node shows, and its flags and
// edits, are asked of the owner's functions. Main thread only.
#pragma once

#include "kelvo/roster/RosterStore.h"

#include <QAbstractItemModel>
#include <QElapsedTimer>
#include <QTimer>

#include <functional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace vx::host {

class TVxRosterModel : public QAbstractItemModel, public TVxRosterStoreListener {
public:
    static constexpr const char* kMimeType = "application/x-kelvo-roster-node";
    // Group counters are redrawn at most once per this many ms (see FCountersPosted).
    static constexpr int kCounterInterval = 100;
    void SetCounterInterval(int ms) { FCounterInterval = ms; }

    TVxRosterModel(TVxRosterStore& store, QObject* parent = nullptr);
    ~TVxRosterModel() override;

    TVxRosterStore& Store() { return FStore; }
    // The node's index; none for a node that is hidden or below a hidden one.
    QModelIndex IndexOf(const TVxRosterNode* node) const;
    static TVxRosterNode* NodeOf(const QModelIndex& index);
    // The node and every node above it are visible.
    static bool Shown(const TVxRosterNode* node);

    // What the owner answers; each may be empty.
    std::function<QVariant(TVxRosterNode&, int role)> OnData;
    std::function<Qt::ItemFlags(TVxRosterNode&)> OnFlags;
    std::function<bool(TVxRosterNode&, const QVariant&, int role)> OnSetData;
    // Told after a node came into the model (with its subtree: a node
    // inserted, or one that was hidden shown again) and after a reset.
    std::function<void(TVxRosterNode&)> OnInserted;
    std::function<void()> OnReset;

    // A burst of changes in one turn of the event loop (the roster's pushes
    // and presences at login) is not told row by row: one reset costs less
    // than thousands of rows told one by one to every listener (the view,
    // the selection, Qt's persistent indexes). Past kBurst changes the model shows no rows
    // until the turn ends, then every row in one reset. OnDetach is told
    // first (the owner may note what it shows), then OnReset at the end.
    static constexpr int kBurst = 200;
    std::function<void()> OnDetach;
    bool Detached() const { return FDetached; }
    // Nodes the owner keeps across a detached spell: those removed meanwhile
    // leave the set.
    std::unordered_set<const TVxRosterNode*> Held;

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
    void BeginInsert(TVxRosterNode& parent, int row, const TVxRosterNode& node) override;
    void EndInsert() override;
    void BeginRemove(TVxRosterNode& parent, int row) override;
    void EndRemove() override;
    void BeginMove(TVxRosterNode& from, int fromRow, TVxRosterNode& to, int toRow) override;
    void EndMove() override;
    void BeginReset() override;
    void EndReset() override;
    void NodeChanged(TVxRosterNode& node) override;
    void VisibilityChanged(TVxRosterNode& node) override;
    void BeginVisibilityBatch() override;
    void EndVisibilityBatch() override;
    // The group rows whose counters changed are told once the loop turns.
    void CountersChanged() override;

private:
    // What the model told Qt at a Begin call, for its End call.
    enum class TPending { None, Insert, Remove, Move };

    // The parent's rows in the store's order: the rows kept for it while Qt
    // hears of a batch, else its visible children as the store counts them
    // (but for the node whose visibility Qt is hearing of, which counts as
    // it was). Their number, the node at a row (none past the end), and a
    // node's row (-1: none).
    bool KeptRows(const TVxRosterNode& parent) const { return parent.ModelRowsAge == FAge; }
    int RowCount(const TVxRosterNode& parent) const;
    TVxRosterNode* RowNode(const TVxRosterNode& parent, int row) const;
    int RowOf(const TVxRosterNode& node) const;
    // The visible children among the first `count` of the parent's, leaving out `except`.
    static int VisibleBefore(const TVxRosterNode& parent, int count, const TVxRosterNode* except = nullptr);
    // The row shown for the `row`th of `count` visible children.
    int ShownRow(int row, int count) const { return FDescending ? count - 1 - row : row; }
    // The row before which a node goes that ends `row`th among `count` visible children (itself counted).
    int ShownInsertRow(int row, int count) const { return FDescending ? count - 1 - row : row; }
    void Forget(const TVxRosterNode& parent) const;
    // Keeps the rows as the parent's, each node's row with it.
    void Keep(const TVxRosterNode& parent, std::vector<TVxRosterNode*> rows) const;
    // The visible children of every shown parent below the node, as they are.
    void Snapshot(const TVxRosterNode& parent);
    // Tells Qt how the visible children of the parent (shown before the batch
    // and after it) and of the nodes below it changed since the snapshot.
    void ApplyBatch(const TVxRosterNode& parent);
    void ForgetSubtree(const TVxRosterNode& node) const;
    // Counts a change of rows; past the burst's size detaches the view until
    // the loop turns. True while detached: the view hears nothing of the change.
    bool Burst();
    void Attach();
    void DropHeld(const TVxRosterNode& node);

    TVxRosterStore& FStore;
    bool FDescending = false;
    TPending FPending = TPending::None;
    TVxRosterNode* FChangeParent = nullptr; // of an insert or a removal
    int FInsertRow = -1;
    TVxRosterNode* FMoveFrom = nullptr;
    TVxRosterNode* FMoveTo = nullptr;
    TVxRosterNode* FMoved = nullptr;
    // The node whose visibility Qt is hearing of: the rows are as they were.
    const TVxRosterNode* FAsBefore = nullptr;
    // The kept rows of every parent are those whose ModelRowsAge is this;
    // a new age forgets them all at once.
    mutable std::uint64_t FAge = 1;
    int FChanges = 0; // of rows in this turn of the loop
    bool FTurnPosted = false;
    // Group counters are redrawn at most once per interval: a storm
    // of presences changes them with nearly every one, and a row's text
    // costs as much to draw as the store's whole share of a change.
    bool FCountersPosted = false;
    int FCounterInterval = kCounterInterval;
    QElapsedTimer FCountersShown;
    QTimer FCountersLater;
    void ShowCounters();
    bool FDetached = false;
    int FBatch = 0; // depth of visibility batches
    std::unordered_map<const TVxRosterNode*, std::vector<TVxRosterNode*>> FBefore; // rows when the batch began
};

} // namespace vx::host
