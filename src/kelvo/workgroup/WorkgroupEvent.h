// The receiving half of workgroups and apps: every received stanza is looked
// at, and workgroup and apps payloads from the organisation's own services
// are republished on the bus as five events for plugins that build views of
// them. Main thread only.
#pragma once

#include "REZAVoz/oxel/xml/XMLTag.h"
#include "kelvo/com/DynamicObject.h"
#include "kelvo/com/EventController.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>

namespace vx::host {

inline constexpr char16_t kWorkgroupListEvent[] = u"/xmpp/event/workgroup/list";
inline constexpr char16_t kWorkgroupStatusEvent[] = u"/xmpp/event/workgroup/status";
inline constexpr char16_t kWorkgroupInvitedEvent[] = u"/event/xmpp/workgroup/guest/invited";
inline constexpr char16_t kAppsListEvent[] = u"/xmpp/event/apps/list";
inline constexpr char16_t kAppsInvokeEvent[] = u"/xmpp/event/apps/invoke";

// One received payload: the first parameter of the five events, as an object
// reference the listeners hold as long as they need it. In-process listeners
// read the fields; others read them through automation by name: "Kind",
// "From", "BareFrom", "To", "Element" (its XML text, empty without one),
// "ElementCount" and "Elements"(index) (the XML text of one).
class TWorkgroupEventObj : public TVxDynamicObject {
public:
    // Takes the parsed stanza the elements below point into.
    explicit TWorkgroupEventObj(std::unique_ptr<TXMLTag> stanza);

    std::string Kind;     // "list", "status" or "invoke"
    std::string From;     // the stanza's "from"
    std::string BareFrom; // "status": From up to its first "/" (empty without one); else From
    std::string To;
    TXMLTag* Element = nullptr; // "status": the notify-queue; invitation: the offer
    TXMLTagList Elements;       // the workgroups, the app items or the apps

    const TXMLTag& Stanza() const { return *FStanza; }

private:
    std::unique_ptr<TXMLTag> FStanza;
};

// The object an event's first parameter refers to, for listeners of this
// program; none for anything else.
ComPtr<TWorkgroupEventObj> WorkgroupEventObjOf(const Variant& wParam);

class TVxWorkgroupEvent : public TVxEventListen {
public:
    // Registers the five events as their publisher.
    TVxWorkgroupEvent();
    // Removes the five events (and the hook).
    ~TVxWorkgroupEvent() override;

    // Starts watching received stanzas.
    void Start();

    // What one received stanza fires (the receive hook's work).
    void Receive(WideStringView text);

protected:
    bool OnEvent(std::int32_t HookHandle, const Variant& wParam, const Variant& lParam, Variant* pValResult) override;

private:
    enum TEvent { evList, evStatus, evInvited, evAppsList, evAppsInvoke, evCount };
    void Fire(TEvent event, const ComPtr<TWorkgroupEventObj>& obj);

    std::array<std::int32_t, evCount> FEvents{};
    std::int32_t FReceiveHook = 0;
};

} // namespace vx::host
