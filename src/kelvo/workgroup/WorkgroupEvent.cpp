// Main thread only.
#include "kelvo/workgroup/WorkgroupEvent.h"

#include "VxCommon/VxUtils.h"
#include "VxInterface/Events/VxXMPPEvent.h"
#include "kelvo/core/HostEvents.h"
#include "kelvo/workgroup/WorkgroupStanzas.h"

namespace vx::host {

namespace {

// Payloads count only from the organisation's own service: its domain exactly.
bool FromService(const TXMLTag& stanza, const WideString& service)
{
    // An empty service name matches nothing, whatever the sender is.
    return !service.empty() && WideSameText(JIDServer(stanza.AttributeView(u"from")), service);
}

WideString XMLOf(const TXMLTag* tag)
{
    WideString out;
    if (tag)
        tag->AppendXML(out);
    return out;
}

HRESULT Answer(Variant* result, Variant value)
{
    // A caller may pass no place for the result; the call succeeds all the same.
    if (result)
        *result = std::move(value);
    return S_OK;
}

} // namespace

TWorkgroupEventObj::TWorkgroupEventObj(std::unique_ptr<TXMLTag> stanza) : FStanza(std::move(stanza))
{
    // Makes the handler for one text field. It reads the field at each call, so the values Receive
    // fills in after construction are seen. The member pointer is captured by value because the
    // parameter is gone by then.
    auto text = [this](std::string TWorkgroupEventObj::*field) {
        return [this, field](TVxDynamicObject*, DISPID, DISPPARAMS*, Variant* result, EXCEPINFO*) {
            return Answer(result, Variant(Utf8ToWide(this->*field)));
        };
    };
    AddMethod("Kind", text(&TWorkgroupEventObj::Kind));
    AddMethod("From", text(&TWorkgroupEventObj::From));
    AddMethod("BareFrom", text(&TWorkgroupEventObj::BareFrom));
    AddMethod("To", text(&TWorkgroupEventObj::To));
    AddMethod("Element", [this](TVxDynamicObject*, DISPID, DISPPARAMS*, Variant* result, EXCEPINFO*) {
        return Answer(result, Variant(XMLOf(Element)));
    });
    AddMethod("ElementCount", [this](TVxDynamicObject*, DISPID, DISPPARAMS*, Variant* result, EXCEPINFO*) {
        return Answer(result, Variant(std::int32_t{Elements.Count()}));
    });
    AddMethod("Elements", [this](TVxDynamicObject*, DISPID, DISPPARAMS* params, Variant* result, EXCEPINFO*) {
        // The index is the one argument; a call without parameters is refused the same way.
        if (!params || params->cArgs != 1)
            return DISP_E_BADPARAMCOUNT;
        const TXMLTag* tag = Elements.GetTag(params->rgvarg[0].ToInt32());
        return tag ? Answer(result, Variant(XMLOf(tag))) : DISP_E_BADINDEX;
    });
}

ComPtr<TWorkgroupEventObj> WorkgroupEventObjOf(const Variant& wParam)
{
    if (!wParam.IsInterface())
        return {};
    const ComPtr<IUnknown> unknown = wParam.ToUnknown();
    // The cast gives null for an object of another class, and so an empty reference.
    return ComPtr<TWorkgroupEventObj>(dynamic_cast<TWorkgroupEventObj*>(InterfaceToObject(unknown.Get())));
}

TVxWorkgroupEvent::TVxWorkgroupEvent()
{
    // The order must be that of TEvent, because Fire picks the handle by the enum value.
    const char16_t* paths[evCount] = {kWorkgroupListEvent, kWorkgroupStatusEvent, kWorkgroupInvitedEvent,
                                      kAppsListEvent, kAppsInvokeEvent};
    for (int i = 0; i < evCount; ++i)
        RegisterEvent(paths[i], &FEvents[static_cast<size_t>(i)]);
}

TVxWorkgroupEvent::~TVxWorkgroupEvent()
{
    if (FReceiveHook)
        UnHookEvent(FReceiveHook);
    for (std::int32_t handle : FEvents)
        if (handle)
            RemoveEvent(handle);
}

void TVxWorkgroupEvent::Start()
{
    // A second call keeps the first hook, so it does not register another.
    if (!FReceiveHook)
        FReceiveHook = HookEvent(EVENT_XMPP_RECEIVEXML);
}

bool TVxWorkgroupEvent::OnEvent(std::int32_t HookHandle, const Variant& wParam, const Variant& lParam,
                                Variant* pValResult)
{
    const bool handled = TVxEventListen::OnEvent(HookHandle, wParam, lParam, pValResult);
    // The second test keeps a zero handle from matching before Start. Receive has no say in the
    // result, which stays that of the base class.
    if (HookHandle == FReceiveHook && FReceiveHook)
        Receive(VarToStr(wParam));
    return handled;
}

void TVxWorkgroupEvent::Fire(TEvent event, const ComPtr<TWorkgroupEventObj>& obj)
{
    Variant result;
    // The call is synchronous, and whatever the listeners put in the result is dropped.
    FireSyncEvent(FEvents[static_cast<size_t>(event)], Variant(static_cast<IDispatch*>(obj.Get())), Variant(),
                  &result);
}

void TVxWorkgroupEvent::Receive(WideStringView text)
{
    // A plain text search first, so that stanzas naming neither namespace are dropped without
    // being parsed. A hit proves little; the path queries below decide. Text naming both
    // namespaces is treated as workgroup only.
    const bool workgroup = text.find(kWorkgroupNamespace) != WideStringView::npos;
    const WideString appsNamespace = AppsNamespace();
    if (!workgroup && text.find(appsNamespace) == WideStringView::npos)
        return;
    std::unique_ptr<TXMLTag> stanza = CreateTagFromXML(text);
    if (!stanza || !FromService(*stanza, workgroup ? WorkgroupService() : AppsService()))
        return;
    // Taken before make moves the ownership into the event object. The tag itself stays where it
    // is, so this reference and the lists queried from it remain valid while that object lives. As
    // the stanza can be given away once, make may run only once per call; the branches exclude
    // each other.
    TXMLTag& tag = *stanza;
    auto make = [&](const char* kind) {
        ComPtr<TWorkgroupEventObj> obj = MakeCom<TWorkgroupEventObj>(std::move(stanza));
        obj->Kind = kind;
        obj->From = WideToUtf8(tag.AttributeView(u"from"));
        obj->BareFrom = obj->From;
        obj->To = WideToUtf8(tag.AttributeView(u"to"));
        return obj;
    };

    if (workgroup) {
        if (TXMLTagList list = tag.QueryXPTags(u"/iq/workgroups/workgroup"); !list.Empty()) {
            auto obj = make("list");
            obj->Elements = list;
            Fire(evList, obj);
        } else if (TXMLTagList queue = tag.QueryXPTags(u"/presence/notify-queue"); !queue.Empty()) {
            auto obj = make("status");
            // The cut is at the first slash: "queue/nick/x" gives "queue".
            const size_t slash = obj->From.find('/');
            obj->BareFrom = slash == std::string::npos ? std::string() : obj->From.substr(0, slash);
            // Only the first notify-queue is passed on; the list is known not to be empty here.
            obj->Element = queue.GetTag(0);
            Fire(evStatus, obj);
        } else if (!tag.QueryXPTags(u"/iq[@type=\"set\"]/offer/metadata").Empty()) {
            // An invitation has the kind "list" as well. Listeners tell it apart by the event's
            // path, or by Element, which a workgroup list leaves null.
            auto obj = make("list");
            obj->Element = tag.GetFirstTag(u"offer");
            Fire(evInvited, obj);
        }
        // A workgroup stanza of no known shape fires nothing and is not tried as an apps one.
        return;
    }
    if (TXMLTagList items = tag.QueryXPTags(u"/iq/apps/item"); !items.Empty()) {
        auto obj = make("list");
        obj->Elements = items;
        Fire(evAppsList, obj);
    } else if (TXMLTagList apps = tag.QueryXPTags(u"/presence/app"); !apps.Empty()) {
        auto obj = make("invoke");
        obj->Elements = apps;
        Fire(evAppsInvoke, obj);
    }
}

} // namespace vx::host
