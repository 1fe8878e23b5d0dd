// What assistive tools (screen readers) are told of a TVxRowTreeView: a tree
// whose children are the rows shown, in the view's order, read from the
// view's own layout (QTreeView's interface reads QTreeView's, which this view
// never fills), with one column as a table, and the view's announcements.
// Main thread only.
#pragma once

#include <QItemSelection>
#include <QString>

class QAccessibleEvent;

namespace vx::host {

class TVxRowTreeView;

namespace RowTreeAccessibility {

// The actions of a row with children besides press and toggle: they open and
// close it through the view.
inline const QString ExpandAction = QStringLiteral("expand");
inline const QString CollapseAction = QStringLiteral("collapse");

// Installs the interface for the view's class (once, before the first view).
void Install();
// Where the announcements below go instead of to Qt, which hands them to the
// assistive tools only where a platform bridge is on (tests hear them on any
// platform); returns the one before. None: to Qt.
using TListener = void (*)(QAccessibleEvent* event);
TListener SetListener(TListener listener);
// The focus moved to the current row; rows were selected and deselected.
// Both cost nothing while no assistive tool or listener listens.
void CurrentChanged(TVxRowTreeView& view, const QModelIndex& current);
void SelectionChanged(TVxRowTreeView& view, const QItemSelection& selected, const QItemSelection& deselected);
// Rows left the view (their interfaces go), or every row did (a new model,
// a reset).
void RowsGone(const TVxRowTreeView& view);
void AllGone(const TVxRowTreeView& view);

} // namespace RowTreeAccessibility

} // namespace vx::host
