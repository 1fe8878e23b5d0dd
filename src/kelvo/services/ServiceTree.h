// The service browser's tree: the entities of the network by service
// discovery, one discovered service per node (name, JID and node in three
// columns, identities and features in the tooltip), children fetched when a
// node that offers discovery is expanded, and the browse history.
// Main thread only; answers arrive as bus events.
#pragma once

#include "kelvo/base/VirtualTree.h"
#include "REZAVoz/VxREZAVozrary.h"

#include <functional>
#include <optional>
#include <vector>

namespace vx::host {

// One entry of the browse history.
struct TBrowseData {
    WideString JID;
    WideString Node;
    bool operator==(const TBrowseData&) const = default;
};

// Whether the service's features list the feature (exactly).
bool ServiceOffers(IVxXMPPService* service, WideStringView feature);
// Whether the service can list items: the feature "http://jabber.org/protocol/disco",
// or its items part "http://jabber.org/protocol/disco#items" that servers announce.
bool ServiceBrowsable(IVxXMPPService* service);

class TVxServiceTree : public TVxEventVirtualTree {
public:
    explicit TVxServiceTree(QWidget* owner = nullptr);
    ~TVxServiceTree() override;

    // Empties the tree, shows the JID and node's service as the only root and
    // asks it for its information and items.
    void Browse(const WideString& jid, const WideString& node);
    IVxXMPPService* SelectedService() const;
    // The service of a node (view index), none for none.
    IVxXMPPService* NodeService(const QModelIndex& node) const;
    // The nodes (view indexes) that hold that service object.
    std::vector<QModelIndex> FindNodes(IVxXMPPService* service) const;
    // Rebuilds the node's children from its service's items received so far.
    void AddChildren(const QModelIndex& node);
    // Lists arriving after a stop are not shown until the next browse.
    void Stop() { FStop = true; }
    bool Stopped() const { return FStop; }
    // Whether the node shows an expand button.
    bool HasExpandButton(const QModelIndex& node) const;
    WideString GetNodeHint(const QModelIndex& node) const;

    // History: the current entry is the one at Position() - 1.
    void PushHistory(const WideString& jid, const WideString& node);
    std::optional<TBrowseData> HistoryBack();
    std::optional<TBrowseData> HistoryForward();
    bool AtFirstEntry() const { return FPosition < 2; }
    bool AtLastEntry() const { return FPosition >= static_cast<int>(FHistory.size()); }
    void ClearHistory();
    int Position() const { return FPosition; }
    const std::vector<TBrowseData>& History() const { return FHistory; }

    // After a double click on a node.
    std::function<void()> OnServiceTreeDbClick;

protected:
    bool OnEvent(std::int32_t HookHandle, const Variant& wParam, const Variant& lParam, Variant* pValResult) override;

private:
    class TServiceModel;
    QModelIndex ViewOf(const QModelIndex& source) const;
    QModelIndex SourceOf(const QModelIndex& view) const;

    TServiceModel* FModel;
    std::vector<TBrowseData> FHistory;
    int FPosition = 0;
    bool FStop = false;
    std::int32_t FDiscoInfoHook = 0, FItemHook = 0, FOverHook = 0;
};

} // namespace vx::host
