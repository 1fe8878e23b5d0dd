// The side-panel registry. Main thread only.
#include "kelvo/chatpanel/ChatWindowPanel.h"

#include "kelvo/core/HostEvents.h"

#include <algorithm>

namespace vx::host {

namespace {

// Handles count up for the whole run, so a removed panel's handle never
// comes back for another panel.
std::int32_t gLastPanelHandle = 0;

} // namespace

TVxChatWindowPanel::TVxChatWindowPanel()
{
    InstallMainTypeLibrary();
    OleCheck(RegisterEvent(kChatWindowPanelChangeEvent, &FChangeEvent));
    OleCheck(RegisterEvent(kChatWindowPanelInsertEvent, &FInsertEvent));
    OleCheck(RegisterEvent(kChatWindowPanelRemoveEvent, &FRemoveEvent));
}

TVxChatWindowPanel::~TVxChatWindowPanel()
{
    // An id still zero stands for no registration and is passed over.
    for (const std::int32_t event : {FChangeEvent, FInsertEvent, FRemoveEvent})
        if (event)
            (void)RemoveEvent(event);
}

std::int32_t TVxChatWindowPanel::Insert(std::unique_ptr<TVxChatWindowPanelData> panel)
{
    // The increment comes first, so the first panel gets 1 and no panel gets 0 from a fresh
    // counter. Pages start with handle 0 and ignore a handle equal to their own, so a panel
    // numbered 0 would never get its content.
    panel->Handle = ++gLastPanelHandle;
    // Copied now because the move below leaves the pointer null.
    const std::int32_t handle = panel->Handle;
    FPanels.push_back(std::move(panel));
    // The event carries only the handle, so the record has to be in the list before this call for
    // a listener to find it.
    FireAsyncNoResultEvent(FInsertEvent, Variant(handle), Variant());
    return handle;
}

HRESULT TVxChatWindowPanel::InsertUrlPanel(std::int32_t valWeight, const WideString& valURL,
                                           std::int32_t* pvalHandle)
{
    return SafeCall([&] {
        // Title, width and visibility keep their defaults: the panel starts hidden, untitled and
        // 160 wide until the setters are called.
        auto panel = std::make_unique<TVxChatWindowPanelData>();
        panel->Weight = valWeight;
        panel->Kind = TVxPanelKind::Url;
        panel->URL = valURL;
        *pvalHandle = Insert(std::move(panel));
    });
}

HRESULT TVxChatWindowPanel::InsertNormalPanel(std::int32_t valWeight, IVxEmbedWindowFactory* valFactory,
                                              std::int32_t* pvalHandle)
{
    return SafeCall([&] {
        auto panel = std::make_unique<TVxChatWindowPanelData>();
        panel->Weight = valWeight;
        panel->Kind = TVxPanelKind::Window;
        panel->Factory = valFactory;
        *pvalHandle = Insert(std::move(panel));
    });
}

HRESULT TVxChatWindowPanel::Remove(std::int32_t valHandle)
{
    return SafeCall([&] {
        // Walks the list itself instead of using Find, because erasing needs the iterator.
        for (auto it = FPanels.begin(); it != FPanels.end(); ++it) {
            if ((*it)->Handle != valHandle)
                continue;
            // This destroys the record, so pointers got earlier from FindPanel or GetPanel dangle
            // from here on. During the event below a lookup of the handle already gives null;
            // listeners must match their pages by the handle alone.
            FPanels.erase(it);
            FireSyncNoResultEvent(FRemoveEvent, Variant(valHandle), Variant());
            // The erase invalidated the iterator, so the loop must not go on; handles are unique,
            // so there is no second match.
            return;
        }
    });
}

HRESULT TVxChatWindowPanel::Get_Count(std::int32_t* result)
{
    *result = static_cast<std::int32_t>(FPanels.size());
    return S_OK;
}

HRESULT TVxChatWindowPanel::Get_Visible(std::int32_t valHandle, WordBool* result)
{
    const TVxChatWindowPanelData* panel = Find(valHandle);
    *result = panel && panel->Visible ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

HRESULT TVxChatWindowPanel::Set_Visible(std::int32_t valHandle, WordBool value)
{
    return SafeCall([&] {
        if (TVxChatWindowPanelData* panel = Find(valHandle)) {
            // Any nonzero value counts as true, so 1 works as well as VARIANT_TRUE, which is -1.
            panel->Visible = value != VARIANT_FALSE;
            Changed(valHandle);
        }
    });
}

HRESULT TVxChatWindowPanel::Get_Width(std::int32_t valHandle, std::int32_t* result)
{
    const TVxChatWindowPanelData* panel = Find(valHandle);
    *result = panel ? panel->Width : kDefaultPanelWidth;
    return S_OK;
}

HRESULT TVxChatWindowPanel::Set_Width(std::int32_t valHandle, std::int32_t value)
{
    return SafeCall([&] {
        // The stored width is the limited one: -40 becomes 0 and 5000 becomes 2000, and Get_Width
        // then returns that instead of the value passed in.
        if (TVxChatWindowPanelData* panel = Find(valHandle)) {
            // A negative width would turn the column and the window inside out.
            panel->Width = std::clamp(value, std::int32_t{0}, kMaxPanelWidth);
            Changed(valHandle);
        }
    });
}

HRESULT TVxChatWindowPanel::Get_Title(std::int32_t valHandle, WideString* result)
{
    return SafeCall([&] {
        const TVxChatWindowPanelData* panel = Find(valHandle);
        *result = panel ? panel->Title : WideString();
    });
}

HRESULT TVxChatWindowPanel::Set_Title(std::int32_t valHandle, const WideString& value)
{
    return SafeCall([&] {
        if (TVxChatWindowPanelData* panel = Find(valHandle)) {
            panel->Title = value;
            Changed(valHandle);
        }
    });
}

const TVxChatWindowPanelData* TVxChatWindowPanel::GetPanel(std::size_t index) const
{
    // The records are held by pointer, so one returned here stays in place when later inserts grow
    // the vector; only its removal or the registry's end frees it.
    return index < FPanels.size() ? FPanels[index].get() : nullptr;
}

const TVxChatWindowPanelData* TVxChatWindowPanel::FindPanel(std::int32_t handle) const { return Find(handle); }

// Const only for the list: the record returned is writable, which the setters rely on.
TVxChatWindowPanelData* TVxChatWindowPanel::Find(std::int32_t handle) const
{
    for (const auto& panel : FPanels)
        if (panel->Handle == handle)
            return panel.get();
    return nullptr;
}

void TVxChatWindowPanel::Changed(std::int32_t handle)
{
    // Sent even when the new value equals the old one. Delivery is asynchronous, so the panel may
    // be removed before a listener runs; it has to look the handle up again and accept null.
    FireAsyncNoResultEvent(FChangeEvent, Variant(handle), Variant());
}

} // namespace vx::host
