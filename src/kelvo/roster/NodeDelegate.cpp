// Main thread only.
#include "kelvo/roster/NodeDelegate.h"

#include "kelvo/skin/ModSkin.h"

#include <QPainter>

namespace vx::host {

// The width comes from the base class, so long texts still widen the node; the height is replaced,
// whatever the font or picture would ask for.
QSize TVxNodeDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    return {QStyledItemDelegate::sizeHint(option, index).width(), FNodeHeight};
}

void TVxNodeDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    painter->save();
    if (index.data(FramedRole).toBool() && !(option.state & QStyle::State_Selected)) {
        if (TmodSkin* skin = modSkin()) {
            const QImage frame = skin->imlMain.Get(11);
            if (!frame.isNull()) {
                QStyleOptionViewItem opt = option;
                initStyleOption(&opt, index);
                const QWidget* widget = opt.widget;
                if (QStyle* style = widget ? widget->style() : nullptr) {
                    // The style places the picture from the filled option. A 20 by 20 picture at
                    // (10, 2) gets a 25 by 25 frame at (8, -1).
                    const QRect icon = style->subElementRect(QStyle::SE_ItemViewItemDecoration, &opt, widget);
                    painter->drawImage(icon.adjusted(-2, -3, 3, 2), frame);
                }
            }
        }
    }
    // Set after the frame is drawn, so a ghosted node keeps a full-strength frame; restore() ends
    // the opacity before the next node.
    if (index.data(GhostedRole).toBool())
        painter->setOpacity(0.45);
    QStyledItemDelegate::paint(painter, option, index);
    painter->restore();
}

} // namespace vx::host
