// A tree view for very large one-column trees of rows of one height (the
// roster of an organisation): it keeps its own tree of the model's nodes,
// each knowing how many rows its open subtree takes, its children kept in
// counted blocks, so a row inserted, removed, moved or changed costs the
// view the depth of the tree times the blocks and one block's length, not
// the number of rows (fifty thousand in one group); painting
// asks the model only for the rows in the viewport. It is a QTreeView for
// its looks (style sheets name QTreeView) and its settings (indentation,
// decorated root, expand on double click, auto-expand delay), but none of
// QTreeView's own layout runs: open nodes are kept on its own nodes, not as
// persistent indexes. The model's internal pointers must name its nodes.
// Main thread only.
#pragma once

#include <QBasicTimer>
#include <QTreeView>

#include <memory>
#include <unordered_map>
#include <vector>

namespace vx::host {

class TVxRowTreeView : public QTreeView {
    // Assistive tools meet this class before QTreeView, whose interface
    // reads QTreeView's own layout (see RowTreeAccessible.h).
    Q_OBJECT

public:
    explicit TVxRowTreeView(QWidget* owner = nullptr);
    ~TVxRowTreeView() override;

    void setModel(QAbstractItemModel* model) override;

    // Open and closed nodes, as QTreeView's (these hide QTreeView's own).
    bool isExpanded(const QModelIndex& index) const;
    void expand(const QModelIndex& index);
    void collapse(const QModelIndex& index);
    void setExpanded(const QModelIndex& index, bool expanded);
    void expandAll();
    void collapseAll();
    // The node and the nodes below it down to `depth` levels (-1: all) open;
    // every node down to `depth` levels from the top open, the rest closed.
    void expandRecursively(const QModelIndex& index, int depth = -1);
    void expandToDepth(int depth);
    bool isRowHidden(int, const QModelIndex&) const { return false; }
    // The node on the shown line above or below the index's (none at an end).
    QModelIndex indexAbove(const QModelIndex& index) const;
    QModelIndex indexBelow(const QModelIndex& index) const;
    // The rows shown (those below closed nodes are not).
    int ShownRows() const;
    // The node on a shown line (none past the last), a node's line among the
    // shown ones (-1: below a closed node or not in the view), and the node
    // whose model index has this internal pointer (none: not in the view).
    QModelIndex ShownIndex(int line) const;
    int ShownLine(const QModelIndex& index) const;
    QModelIndex NodeIndex(const void* key) const;

    QRect visualRect(const QModelIndex& index) const override;
    QModelIndex indexAt(const QPoint& point) const override;
    void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;
    void doItemsLayout() override;
    void reset() override;
    void selectAll() override;
    // Without a tree of its own above it, the item view's search among the
    // current node's siblings.
    void keyboardSearch(const QString& search) override;
    int sizeHintForColumn(int column) const override;

protected:
    QSize viewportSizeHint() const override;
    void rowsInserted(const QModelIndex& parent, int first, int last) override;
    void rowsAboutToBeRemoved(const QModelIndex& parent, int first, int last) override;
    void dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                     const QList<int>& roles = QList<int>()) override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
    void selectionChanged(const QItemSelection& selected, const QItemSelection& deselected) override;
    QModelIndex moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers) override;
    int horizontalOffset() const override;
    int verticalOffset() const override;
    bool isIndexHidden(const QModelIndex&) const override { return false; }
    void setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags command) override;
    QRegion visualRegionForSelection(const QItemSelection& selection) const override;
    void updateGeometries() override;
    void scrollContentsBy(int dx, int dy) override;
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    // The selected rows that may be dragged go with a picture of their own
    // rows (the item view's drag draws them through QTreeView's rows).
    void startDrag(Qt::DropActions supportedActions) override;
    void timerEvent(QTimerEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    struct TRow;
    struct TRowTraits;

    TRow* RowOf(const QModelIndex& index) const;
    QModelIndex IndexOf(const TRow* row) const;
    // The row's line among the shown ones (-1: below a closed node).
    int LineOf(const TRow* row) const;
    TRow* RowAtLine(int line) const;
    // The next shown row after `row` (none at the end).
    static TRow* NextShown(TRow* row);
    static int Depth(const TRow* row);
    int LineHeight() const;
    int VisibleLines() const;
    // Left edge of the row's item (its indentation).
    int ItemLeft(const TRow* row) const;
    // The expand button's rectangle of a row, empty when it has none.
    QRect ButtonRect(const TRow* row, int top) const;
    // The row whose expand button is at `pos`: only a row with children has
    // one to press (beside a row without, the mouse is the item view's).
    TRow* ButtonAt(const QPoint& pos) const;
    // Makes the rows below `row` (or the root's for none) anew from the model.
    void Build(TRow& row, const QModelIndex& index);
    void Rebuild(bool keepOpen);
    void Forget(TRow& row);
    void SetOpen(TRow& row, bool open);
    // The lines of `row`'s children grew by `delta`: so do those of every
    // open node above it, up to the first closed one.
    static void Grow(TRow* row, int delta);
    // The rows shown changed from `line` on (none: -1): the scroll bar
    // follows, and the viewport repaints from that line if it shows it.
    void Relayout(int line);
    // Repaints the row if the viewport shows it.
    void UpdateRow(const TRow* row);
    void DrawRow(QPainter& painter, const TRow& row, const QModelIndex& index, int top);
    void MoveRows(const QModelIndex& from, int first, int last, const QModelIndex& to, int at);

    std::unique_ptr<TRow> FRoot;
    std::unordered_map<const void*, TRow*> FRows;
    mutable int FLineHeight = 0;
    const void* FHover = nullptr;
    QRect FDropRect;
    // A press on an expand button: the moves and the release up to the
    // button's release are the button's, not the item view's.
    bool FButtonHeld = false;
    // Rows are leaving the model: the current row it moved to is told to
    // assistive tools once they have gone (before, the lines and the model's
    // rows still disagree).
    bool FRemoving = false;
    bool FFocusAfterRemoval = false;
    QBasicTimer FOpenTimer;
    std::vector<QMetaObject::Connection> FConnections;
};

} // namespace vx::host
