// Main thread only.
#include "kelvo/workgroup/WorkgroupViews.h"

#include "Components/VxComponent/VxOutsideText.h"

#include <QAbstractProxyModel>

namespace vx::host {

namespace {

QString Q(WideStringView text) { return QString::fromStdU16String(WideString(text)); }

// The queue state is added only when "status" is set: jid "help@x", status "open" and count "3"
// give "help@x (open, 3)", while an empty status leaves the jid alone.
QString NodeText(const TXMLTag& workgroup)
{
    QString text = Q(workgroup.AttributeView(u"jid"));
    const WideStringView status = workgroup.AttributeView(u"status");
    if (!status.empty())
        text += QStringLiteral(" (%1, %2)").arg(Q(status), Q(workgroup.AttributeView(u"count")));
    // The server's texts, shown as one line.
    return OutsideText(text, kOutsideHeadingLimit);
}

} // namespace

TVxWorkgroupTree::TVxWorkgroupTree(QWidget* owner) : TVxVirtualTree(owner)
{
    setHeaderHidden(true);
    SetTreeModel(&FModel);
}

// FModel is a member, so it is destroyed before the base class; the base must let go of it while
// it still exists.
TVxWorkgroupTree::~TVxWorkgroupTree() { SetTreeModel(nullptr); }

QModelIndex TVxWorkgroupTree::AddWorkgroup(const TXMLTag& workgroup, ComPtr<IVxXMPPConferenceRoom> room)
{
    auto data = std::make_unique<TVxWorkgroupNodeData>();
    data->Workgroup = std::make_unique<TXMLTag>(workgroup);
    data->Room = std::move(room);
    auto* item = new QStandardItem(NodeText(*data->Workgroup));
    item->setEditable(false);
    // The item carries the data's address as a plain number, which NodeData uses as its key into
    // FData.
    item->setData(QVariant::fromValue(reinterpret_cast<quintptr>(data.get())), Qt::UserRole);
    // std::move is only a cast here, so data.get() still yields the address in either order of
    // evaluation. The entry goes in before the row appears, so NodeData already finds it for
    // whatever reacts to the insertion.
    FData.emplace(data.get(), std::move(data));
    FModel.appendRow(item);
    // Callers get an index of the view's model, not of FModel; without a proxy the row is still
    // added but the index is invalid.
    const auto* proxy = qobject_cast<const QAbstractProxyModel*>(model());
    return proxy ? proxy->mapFromSource(item->index()) : QModelIndex();
}

TVxWorkgroupNodeData* TVxWorkgroupTree::NodeData(const QModelIndex& node) const
{
    if (!node.isValid())
        return nullptr;
    // The stored number is looked up and not dereferenced; an index without one gives a null key,
    // which matches no entry.
    const auto it = FData.find(reinterpret_cast<const TVxWorkgroupNodeData*>(node.data(Qt::UserRole).value<quintptr>()));
    return it == FData.end() ? nullptr : it->second.get();
}

void TVxWorkgroupTree::Clear()
{
    // Rows go first, so none is left holding the address of freed data.
    FModel.clear();
    FData.clear();
}

void TVxWorkgroupTree::RepaintNode(const QModelIndex& node)
{
    if (TVxWorkgroupNodeData* data = NodeData(node))
        model()->setData(node, NodeText(*data->Workgroup), Qt::DisplayRole);
}

TVxAppsTree::TVxAppsTree(QWidget* owner) : TVxVirtualTree(owner)
{
    setHeaderHidden(true);
    SetTreeModel(&FModel);
}

TVxAppsTree::~TVxAppsTree() { SetTreeModel(nullptr); }

void TVxAppsTree::SetAppItems(const TXMLTagList& items)
{
    Clear();
    for (const TXMLTag* item : items) {
        // Copy and row are appended together after Clear, so FItems[i] belongs to row i of FModel.
        FItems.push_back(std::make_unique<TXMLTag>(*item));
        auto* row = new QStandardItem(Q(item->AttributeView(u"name")));
        row->setEditable(false);
        FModel.appendRow(row);
    }
}

void TVxAppsTree::Clear()
{
    FModel.clear();
    FItems.clear();
}

} // namespace vx::host
