// Main thread only. Every request is sent without waiting; an answer finds
// its nodes by the identity of the service object it carries, and an answer
// for a service no longer in the tree is dropped.
#include "kelvo/services/ServiceTree.h"

#include "Components/VxComponent/VxOutsideText.h"
#include "VxCommon/VxDebug.h"
#include "VxInterface/Events/VxXMPPEvent.h"
#include "kelvo/base/QtStrings.h"
#include "kelvo/core/XMPPSession.h"

#include <QHeaderView>
#include <QSortFilterProxyModel>

#include <unordered_map>

namespace vx::host {

namespace {

// Shows the results of XMPP service discovery as a tree in which a node stands for one service
// object. Browse puts in a root and asks for its information and items; the answers come back as
// bus events to OnEvent, which looks up the nodes by service pointer in the model's index. The end
// of an item list goes through AddChildren to SetChildren, which rebuilds that node's rows.
// Expanding a node takes the Qt path of canFetchMore, fetchMore and StartFetch, whose answer
// arrives the same way. The view sits on a proxy model, so indexes must pass through ViewOf or
// SourceOf between the two sides.
constexpr const char16_t* kDiscoInfoEvent = EVENT_XMPP_SERVICE_DISCOINFO;
constexpr const char16_t* kListItemEvent = EVENT_XMPP_SERVICE_LISTITEMS_ITEM;
constexpr const char16_t* kListOverEvent = EVENT_XMPP_SERVICE_LISTITEMS_OVER;


// Reads one string property through a pointer to its getter. A failing getter raises through
// OleCheck, so callers that answer Qt wrap this in a try block.
WideString Text(IVxXMPPService* service, HRESULT (IVxXMPPService::*get)(WideString*))
{
    WideString text;
    OleCheck((service->*get)(&text));
    return text;
}

} // namespace

// Looks the feature up by its index in the service's list. A null service gives false instead of
// raising, which TfrmServices::UpdateActions relies on when nothing is selected.
bool ServiceOffers(IVxXMPPService* service, WideStringView feature)
{
    if (!service)
        return false;
    ComPtr<IVxWideStringList> features;
    OleCheck(service->Get_Features(features.ReleaseAndGetAddressOf()));
    // Stays -1 when the service has no feature list, so the result is then false.
    std::int32_t index = -1;
    if (features)
        OleCheck(features->IndexOf(WideString(feature), &index));
    return index >= 0;
}

// Both strings are tested because the lookup matches a whole entry: a service that lists just the
// "#items" form is not found under the shorter one.
bool ServiceBrowsable(IVxXMPPService* service)
{
    return ServiceOffers(service, u"http://jabber.org/protocol/disco") ||
           ServiceOffers(service, u"http://jabber.org/protocol/disco#items");
}

namespace {

// The tooltip: name and JID, one line per identity, the features; empty on
// any failure.
WideString ServiceHint(IVxXMPPService* service)
{
    if (!service)
        return {};
    try {
        WideString identities;
        ComPtr<IVxXMPPServiceIdentitySet> set;
        OleCheck(service->Get_Identities(set.ReleaseAndGetAddressOf()));
        std::int32_t count = 0;
        if (set)
            OleCheck(set->Get_Count(&count));
        for (std::int32_t i = 0; i < count; ++i) {
            TVxXMPPServiceIdentity identity;
            OleCheck(set->Get_Items(i, &identity));
            // An identity "Rooms" of category "conference" and type "text" becomes the line: Rooms
            // (Category: "conference"; Type: "text").
            identities += WideString(identity.Name) + u" (Category: \"" + identity.Category + u"\"; Type: \"" +
                          identity.Types + u"\")\n";
        }
        WideString features;
        ComPtr<IVxWideStringList> list;
        OleCheck(service->Get_Features(list.ReleaseAndGetAddressOf()));
        std::int32_t featureCount = 0;
        if (list)
            OleCheck(list->Get_Count(&featureCount));
        for (std::int32_t i = 0; i < featureCount; ++i) {
            WideString feature;
            OleCheck(list->Get_Strings(i, &feature));
            // The line break goes in front of each feature but the first, so the tooltip does not
            // end in an empty line.
            features += (i > 0 ? u"\n" : u"") + feature;
        }
        return Text(service, &IVxXMPPService::Get_Name) + u" <" + Text(service, &IVxXMPPService::Get_JID) +
               u">\n\nIdentities: \n" + identities + u"\nFeatures: \n" + features;
    } catch (...) {
        // A failure part of the way drops the text gathered so far, and the exception does not
        // reach the view that asked for the tooltip.
        return {};
    }
}

} // namespace

// The nodes: each holds its service; children come from the service's items.
class TVxServiceTree::TServiceModel : public QAbstractItemModel {
public:
    // Children are held by unique_ptr so that a node keeps its address while the vector grows;
    // model indexes and FIndex store that address.
    struct TNode {
        // The reference held here keeps the service object alive, so its address stays valid as a
        // key of FIndex for as long as the node is indexed.
        ComPtr<IVxXMPPService> Service;
        // Null for the hidden root alone; a top-level node points to FRoot.
        TNode* Parent = nullptr;
        std::vector<std::unique_ptr<TNode>> Children;
        bool Fetching = false; // its items were asked for
        bool Fetched = false;  // its items are in
    };

    explicit TServiceModel(QObject* parent) : QAbstractItemModel(parent) {}

    // An invalid index gives null, not the root. Methods for which it means the top level put
    // &FRoot in themselves.
    TNode* NodeOf(const QModelIndex& index) const
    {
        return index.isValid() ? static_cast<TNode*>(index.internalPointer()) : nullptr;
    }
    // The root maps to the invalid index, as Qt expects of the top level. The row is not stored
    // but searched among the siblings, so it stays right after rows change, at a cost that grows
    // with their number.
    QModelIndex IndexOf(const TNode* node, int column = 0) const
    {
        if (!node || node == &FRoot)
            return {};
        const auto& siblings = node->Parent->Children;
        for (std::size_t row = 0; row < siblings.size(); ++row)
            if (siblings[row].get() == node)
                return createIndex(static_cast<int>(row), column, const_cast<TNode*>(node));
        return {};
    }
    // Several nodes may hold the same service object, hence a list; it is empty for a service that
    // is not in the tree.
    std::vector<TNode*> Find(IVxXMPPService* service) const
    {
        std::vector<TNode*> nodes;
        const auto [from, to] = FIndex.equal_range(service);
        for (auto it = from; it != to; ++it)
            nodes.push_back(it->second);
        return nodes;
    }

    // A model reset makes the views drop their indexes, which carry node addresses, before those
    // nodes are used again. FIndex must be emptied along with the nodes, or Find would return
    // freed ones.
    void Clear()
    {
        beginResetModel();
        FRoot.Children.clear();
        FIndex.clear();
        endResetModel();
    }
    TNode* AddRoot(ComPtr<IVxXMPPService> service)
    {
        // Qt wants the row number before the insertion: in an empty tree this is 0, and
        // beginInsertRows announces rows 0 to 0.
        const int row = static_cast<int>(FRoot.Children.size());
        beginInsertRows({}, row, row);
        TNode* node = Adopt(&FRoot, std::move(service));
        endInsertRows();
        return node;
    }
    // Replaces the whole child list: the old rows go first, then the new ones are inserted, each
    // step inside its own begin and end call so that the proxy and the view stay in step.
    void SetChildren(TNode* node, const std::vector<ComPtr<IVxXMPPService>>& services)
    {
        const QModelIndex parent = IndexOf(node);
        if (!node->Children.empty()) {
            // The last row is inclusive: three children are rows 0 to 2. An empty list would give
            // 0 to -1, so both the removal and the insertion are skipped for it.
            beginRemoveRows(parent, 0, static_cast<int>(node->Children.size()) - 1);
            // Forget reads the nodes and their subtrees, so it has to run before clear() frees
            // them.
            for (const auto& child : node->Children)
                Forget(child.get());
            node->Children.clear();
            endRemoveRows();
        }
        node->Fetching = false;
        // Set for an empty list too. hasChildren and canFetchMore then answer false, and the view
        // does not ask for the items again.
        node->Fetched = true;
        if (!services.empty()) {
            beginInsertRows(parent, 0, static_cast<int>(services.size()) - 1);
            for (const ComPtr<IVxXMPPService>& service : services)
                Adopt(node, service);
            endInsertRows();
        }
        // Without children the expand button goes.
        Changed(node);
    }
    void Changed(TNode* node) { emit dataChanged(IndexOf(node, 0), IndexOf(node, 2)); }
    // The flag is set before the request, so asking again while an answer is due sends nothing.
    // SetChildren clears it, as do a stopped list in OnEvent and a failed request in fetchMore.
    void StartFetch(TNode* node)
    {
        if (node->Fetching)
            return;
        node->Fetching = true;
        OleCheck(node->Service->BrowseItem(VARIANT_FALSE));
    }
    // Called from hasChildren and canFetchMore, which Qt runs while it lays out the tree; a
    // failure to read the features counts as not browsable instead of raising there.
    bool Browsable(const TNode* node) const
    {
        try {
            return ServiceBrowsable(node->Service.Get());
        } catch (...) {
            return false;
        }
    }

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override
    {
        const TNode* owner = parent.isValid() ? NodeOf(parent) : &FRoot;
        if (row < 0 || column < 0 || column > 2 || static_cast<std::size_t>(row) >= owner->Children.size())
            return {};
        // The three columns of a row carry the same node pointer; data() tells them apart by the
        // column.
        return createIndex(row, column, owner->Children[static_cast<std::size_t>(row)].get());
    }
    // A top-level node has FRoot as its parent, for which IndexOf gives the invalid index.
    QModelIndex parent(const QModelIndex& child) const override
    {
        const TNode* node = NodeOf(child);
        return node ? IndexOf(node->Parent) : QModelIndex();
    }
    int rowCount(const QModelIndex& parent = {}) const override
    {
        // Children hang on column 0 only, the Qt convention for tree models; hasChildren and
        // canFetchMore keep to the same rule.
        if (parent.column() > 0)
            return 0;
        const TNode* owner = parent.isValid() ? NodeOf(parent) : &FRoot;
        return static_cast<int>(owner->Children.size());
    }
    int columnCount(const QModelIndex& = {}) const override { return 3; }
    bool hasChildren(const QModelIndex& parent = {}) const override
    {
        if (!parent.isValid())
            return !FRoot.Children.empty();
        const TNode* node = NodeOf(parent);
        // A node shows its expand button before its items are known. One that lists the disco
        // feature and was not fetched gives true; after a list of no items Fetched is set and it
        // gives false.
        return parent.column() == 0 && (!node->Children.empty() || (!node->Fetched && Browsable(node)));
    }
    // Fetching is not looked at here, so Qt may call fetchMore again while an answer is due;
    // StartFetch ignores the repeat.
    bool canFetchMore(const QModelIndex& parent) const override
    {
        const TNode* node = NodeOf(parent);
        return node && parent.column() == 0 && node->Children.empty() && !node->Fetched && Browsable(node);
    }
    void fetchMore(const QModelIndex& parent) override
    {
        if (TNode* node = NodeOf(parent)) {
            try {
                StartFetch(node);
            } catch (const std::exception& e) {
                // The flag is taken back so that expanding the node later can send the request
                // again.
                node->Fetching = false;
                DebugMsg(std::string("services: the items could not be asked for: ") + e.what(), kDebugError);
            }
        }
    }
    QVariant data(const QModelIndex& index, int role) const override
    {
        const TNode* node = NodeOf(index);
        if (!node)
            return {};
        try {
            IVxXMPPService* service = node->Service.Get();
            if (role == Qt::DisplayRole) {
                // The text is read from the service at each call and not kept in the node, so
                // Changed is enough to show a new name.
                switch (index.column()) {
                case 0:
                    return OutsideText(Text(service, &IVxXMPPService::Get_Name), kOutsideHeadingLimit);
                case 1:
                    return OutsideText(Text(service, &IVxXMPPService::Get_JID), kOutsideHeadingLimit);
                default: {
                    const WideString nodeName = Text(service, &IVxXMPPService::Get_Node);
                    return nodeName.empty() ? QStringLiteral("       ") : OutsideText(nodeName, kOutsideHeadingLimit);
                }
                }
            }
            if (role == Qt::ToolTipRole)
                return OutsideToolTip(ServiceHint(service));
        } catch (...) {
        }
        // Other roles, and services whose properties cannot be read, end here with an empty value.
        return {};
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        static const char* const names[] = {"Name", "JID", "Nodes"};
        if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < 3)
            return QString::fromLatin1(names[section]);
        return {};
    }

private:
    // Must run between beginInsertRows and endInsertRows, as AddRoot and SetChildren do, because
    // it changes the child list directly.
    TNode* Adopt(TNode* parent, ComPtr<IVxXMPPService> service)
    {
        auto node = std::make_unique<TNode>();
        node->Service = std::move(service);
        node->Parent = parent;
        // Comes before push_back, which moves `node` away and leaves it null.
        FIndex.emplace(node->Service.Get(), node.get());
        parent->Children.push_back(std::move(node));
        return parent->Children.back().get();
    }
    // Takes the node and its whole subtree out of FIndex but frees nothing; the caller does that
    // afterwards.
    void Forget(TNode* node)
    {
        for (const auto& child : node->Children)
            Forget(child.get());
        const auto [from, to] = FIndex.equal_range(node->Service.Get());
        // Other nodes may share the service, so the entry is matched by its node. Erasing
        // invalidates `it`, so the loop must end right there.
        for (auto it = from; it != to; ++it)
            if (it->second == node) {
                FIndex.erase(it);
                break;
            }
    }

    // Hidden and without a service; it just owns the top-level nodes.
    TNode FRoot;
    std::unordered_multimap<IVxXMPPService*, TNode*> FIndex;
};

// The model is a Qt child of the tree, which deletes it; FModel does not own it.
TVxServiceTree::TVxServiceTree(QWidget* owner)
    : TVxEventVirtualTree(owner, TVxTreeForm::DoubleClick), FModel(new TServiceModel(this))
{
    setObjectName("ServiceTree");
    SetTreeModel(FModel);
    setHeaderHidden(false);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    header()->setStretchLastSection(true);
    OnVTDbClickEvent = [this](TVxVirtualTree*, const QModelIndex&) {
        if (OnServiceTreeDbClick)
            OnServiceTreeDbClick();
    };
    // OnEvent tells the three kinds of answer apart by these handles.
    FDiscoInfoHook = HookEvent(kDiscoInfoEvent);
    FItemHook = HookEvent(kListItemEvent);
    FOverHook = HookEvent(kListOverEvent);
}

TVxServiceTree::~TVxServiceTree() = default;

// Model indexes to view indexes. The cast needs the view's model to be a QSortFilterProxyModel
// over FModel.
QModelIndex TVxServiceTree::ViewOf(const QModelIndex& source) const
{
    return static_cast<QSortFilterProxyModel*>(model())->mapFromSource(source);
}

// View indexes to model indexes. This has to come before NodeOf, since the internal pointer of a
// proxy index is not a TNode.
QModelIndex TVxServiceTree::SourceOf(const QModelIndex& view) const
{
    return static_cast<QSortFilterProxyModel*>(model())->mapToSource(view);
}

void TVxServiceTree::Browse(const WideString& jid, const WideString& node)
{
    try {
        FModel->Clear();
    } catch (...) {
    }
    // Lifted before the new requests go out, or their item lists would be ignored in OnEvent.
    FStop = false;
    const ComPtr<IVxXMPPSession> session = GetXMPPSession();
    if (!session)
        RaiseHResult(E_POINTER);
    ComPtr<IVxXMPPService> service;
    OleCheck(session->QueryServices(jid, node, service.ReleaseAndGetAddressOf()));
    if (!service)
        return;
    // The root has to be in the tree before the requests: OnEvent drops an answer whose service
    // Find does not know.
    TServiceModel::TNode* root = FModel->AddRoot(service);
    OleCheck(service->DiscoInfo(VARIANT_FALSE));
    // Asked for directly and not through canFetchMore, so the root's items are requested before
    // its features are known.
    FModel->StartFetch(root);
}

// The pointer is borrowed from the node, so it must not be kept across a change of the tree. Any
// column will do, as the lookup goes through column 0.
IVxXMPPService* TVxServiceTree::NodeService(const QModelIndex& node) const
{
    const TServiceModel::TNode* data = FModel->NodeOf(SourceOf(node.siblingAtColumn(0)));
    return data ? data->Service.Get() : nullptr;
}

IVxXMPPService* TVxServiceTree::SelectedService() const { return NodeService(GetSelectedNode()); }

std::vector<QModelIndex> TVxServiceTree::FindNodes(IVxXMPPService* service) const
{
    std::vector<QModelIndex> nodes;
    for (const TServiceModel::TNode* node : FModel->Find(service))
        nodes.push_back(ViewOf(FModel->IndexOf(node)));
    return nodes;
}

bool TVxServiceTree::HasExpandButton(const QModelIndex& node) const { return model()->hasChildren(node); }

void TVxServiceTree::AddChildren(const QModelIndex& node)
{
    TServiceModel::TNode* data = FModel->NodeOf(SourceOf(node.siblingAtColumn(0)));
    if (!data)
        return;
    // Gathered completely before the tree is touched, so an error while reading leaves the old
    // children in place.
    std::vector<ComPtr<IVxXMPPService>> services;
    ComPtr<IVxXMPPServiceSet> set;
    OleCheck(data->Service->Get_SubServices(set.ReleaseAndGetAddressOf()));
    std::int32_t count = 0;
    if (set)
        OleCheck(set->Get_Count(&count));
    for (std::int32_t i = 0; i < count && !FStop; ++i) {
        ComPtr<IVxXMPPService> service;
        OleCheck(set->Get_Items(i, service.ReleaseAndGetAddressOf()));
        if (service)
            services.push_back(service);
    }
    FModel->SetChildren(data, services);
    // Looked up afresh because `node` is a plain index, which need not hold after rows were
    // removed and inserted.
    const QModelIndex view = ViewOf(FModel->IndexOf(data));
    if (!isExpanded(view) && !services.empty())
        expand(view);
    for (int column = 0; column < 3; ++column)
        resizeColumnToContents(column);
}

WideString TVxServiceTree::GetNodeHint(const QModelIndex& node) const { return ServiceHint(NodeService(node)); }

void TVxServiceTree::PushHistory(const WideString& jid, const WideString& node)
{
    // Cuts off the entries after the current one. With A, B, C and the position at 2, B is
    // current; pushing D leaves A, B, D and the position at 3.
    FHistory.resize(static_cast<std::size_t>(FPosition));
    FHistory.push_back({jid, node});
    ++FPosition;
}

std::optional<TBrowseData> TVxServiceTree::HistoryBack()
{
    if (AtFirstEntry())
        return std::nullopt;
    // The check above lets through positions of 2 or more, so the new one is at least 1. From 3 in
    // A, B, D it becomes 2, and index 1 gives B.
    --FPosition;
    return FHistory[static_cast<std::size_t>(FPosition - 1)];
}

std::optional<TBrowseData> TVxServiceTree::HistoryForward()
{
    if (AtLastEntry())
        return std::nullopt;
    // The position is also the index of the next entry: at 1 in A, B this returns B and moves on
    // to 2.
    return FHistory[static_cast<std::size_t>(FPosition++)];
}

// Both go together: a position left beyond the list would make PushHistory's resize fill in empty
// entries.
void TVxServiceTree::ClearHistory()
{
    FHistory.clear();
    FPosition = 0;
}

// wParam carries the service that was asked, lParam the item found. It returns false on every
// path.
bool TVxServiceTree::OnEvent(std::int32_t HookHandle, const Variant& wParam, const Variant& lParam, Variant*)
{
    const ComPtr<IVxXMPPService> service = wParam.ToInterface<IVxXMPPService>();
    if (!service)
        return false;
    const std::vector<TServiceModel::TNode*> nodes = FModel->Find(service.Get());
    if (nodes.empty())
        return false; // an answer for a service the tree no longer shows
    if (HookHandle == FDiscoInfoHook) {
        // The expand button follows the features.
        for (TServiceModel::TNode* node : nodes)
            FModel->Changed(node);
    } else if (HookHandle == FItemHook) {
        // A found item is asked for its own features at once; they decide whether its node gets an
        // expand button.
        if (const ComPtr<IVxXMPPService> item = lParam.ToInterface<IVxXMPPService>())
            OleCheck(item->DiscoInfo(VARIANT_FALSE));
    } else if (HookHandle == FOverHook) {
        // The children stay as they were. Fetching is cleared without setting Fetched, so the node
        // does not count as loaded.
        if (FStop) {
            for (TServiceModel::TNode* node : nodes)
                node->Fetching = false;
            return false;
        }
        for (TServiceModel::TNode* node : nodes)
            AddChildren(ViewOf(FModel->IndexOf(node)));
    }
    return false;
}

} // namespace vx::host
