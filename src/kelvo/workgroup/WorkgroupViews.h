// Trees that show workgroups and apps, as the workgroup and apps requests
// expect them: a workgroup node holds the workgroup element and the
// workgroup's room, an apps tree keeps the app items the apps service listed.
// The program shows neither; plugins and later views build on them.
// Main thread only.
#pragma once

#include "REZAVoz/oxel/xml/XMLTag.h"
#include "REZAVoz/rooms/RoomsTypes.h"
#include "kelvo/base/VirtualTree.h"

#include <QStandardItemModel>

#include <map>
#include <memory>
#include <vector>

namespace vx::host {

// A workgroup node's data: the workgroup element ("jid", and while joined the
// queue's "status", "count" and "time") and its room, or none.
struct TVxWorkgroupNodeData {
    std::unique_ptr<TXMLTag> Workgroup;
    ComPtr<IVxXMPPConferenceRoom> Room;
};

class TVxWorkgroupTree : public TVxVirtualTree {
public:
    explicit TVxWorkgroupTree(QWidget* owner = nullptr);
    ~TVxWorkgroupTree() override;

    // A node for a copy of the workgroup element, with its room or none.
    QModelIndex AddWorkgroup(const TXMLTag& workgroup, ComPtr<IVxXMPPConferenceRoom> room = {});
    // The node's data; none for no node.
    TVxWorkgroupNodeData* NodeData(const QModelIndex& node) const;
    void Clear();
    // Shows the node's element again (its jid and queue state).
    void RepaintNode(const QModelIndex& node);
    int NodeCount() const { return FModel.rowCount(); }

private:
    QStandardItemModel FModel;
    std::map<const TVxWorkgroupNodeData*, std::unique_ptr<TVxWorkgroupNodeData>> FData;
};

class TVxAppsTree : public TVxVirtualTree {
public:
    explicit TVxAppsTree(QWidget* owner = nullptr);
    ~TVxAppsTree() override;

    // Keeps copies of the items ("name", "jid", "passwdset") and shows their names.
    void SetAppItems(const TXMLTagList& items);
    const std::vector<std::unique_ptr<TXMLTag>>& AppItems() const { return FItems; }
    void Clear();

private:
    QStandardItemModel FModel;
    std::vector<std::unique_ptr<TXMLTag>> FItems;
};

} // namespace vx::host
