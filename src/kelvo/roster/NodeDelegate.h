// How the contact and room trees draw a node: every node one height, the
// frame picture behind a contact's or room's picture while the node is not
// selected, and ghosted nodes half transparent. Main thread only.
#pragma once

#include <QStyledItemDelegate>

namespace vx::host {

class TVxNodeDelegate : public QStyledItemDelegate {
public:
    // Extra roles of the trees' models: the node is drawn ghosted; the picture frame is drawn.
    static constexpr int GhostedRole = Qt::UserRole + 1;
    static constexpr int FramedRole = Qt::UserRole + 2;

    TVxNodeDelegate(int nodeHeight, QObject* parent) : QStyledItemDelegate(parent), FNodeHeight(nodeHeight) {}

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    int FNodeHeight;
};

} // namespace vx::host
