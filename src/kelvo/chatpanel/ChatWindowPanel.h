// The registry of the chat windows' side panels: plugins add a web page or a
// window factory of their own, and every one-to-one chat window shows it on a
// page of its information column. The registry keeps the list and announces
// its changes on the bus; the chat windows' page controls build the pages.
// Main thread only.
#pragma once

#include "VxCommon/VxComObj.h"
#include "kelvo/com/VxMainLibrary.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace vx::host {

inline constexpr const char16_t* kChatWindowPanelChangeEvent = u"/event/main/chatwindowpanel/change";
inline constexpr const char16_t* kChatWindowPanelInsertEvent = u"/event/main/chatwindowpanel/insert";
inline constexpr const char16_t* kChatWindowPanelRemoveEvent = u"/event/main/chatwindowpanel/remove";

// The width of the information column a panel asks for until it sets its own.
inline constexpr std::int32_t kDefaultPanelWidth = 160;
// The widest column a panel can ask for; the chat window grows by the
// difference, so a plugin's stray value must not make it wider than any screen.
inline constexpr std::int32_t kMaxPanelWidth = 2000;

enum class TVxPanelKind : std::uint8_t { Url = 0, Window = 1 };

// One registered panel, owned by the registry.
struct TVxChatWindowPanelData {
    // The order key of its tab among the pages of a chat window.
    std::int32_t Weight = 0;
    // Its identity for plugins: a counter, never reused in a run.
    std::int32_t Handle = 0;
    TVxPanelKind Kind = TVxPanelKind::Url;
    WideString Title;
    WideString URL;
    ComPtr<IVxEmbedWindowFactory> Factory;
    bool Visible = false;
    std::int32_t Width = kDefaultPanelWidth;
};

class TVxChatWindowPanel : public VxImplements<TVxDispatchObject, IVxChatWindowPanel> {
public:
    // Registers the three events.
    TVxChatWindowPanel();
    ~TVxChatWindowPanel() override;

    // Append a record and announce it (asynchronously, handle first).
    HRESULT InsertUrlPanel(std::int32_t valWeight, const WideString& valURL, std::int32_t* pvalHandle) override;
    HRESULT InsertNormalPanel(std::int32_t valWeight, IVxEmbedWindowFactory* valFactory,
                              std::int32_t* pvalHandle) override;
    // Frees the record, then announces it synchronously; an unknown handle
    // does nothing and succeeds.
    HRESULT Remove(std::int32_t valHandle) override;
    HRESULT Get_Count(std::int32_t* result) override;
    // Unknown handles read false, 160 and the empty text; writes to them do nothing.
    HRESULT Get_Visible(std::int32_t valHandle, WordBool* result) override;
    HRESULT Set_Visible(std::int32_t valHandle, WordBool value) override;
    HRESULT Get_Width(std::int32_t valHandle, std::int32_t* result) override;
    HRESULT Set_Width(std::int32_t valHandle, std::int32_t value) override;
    HRESULT Get_Title(std::int32_t valHandle, WideString* result) override;
    HRESULT Set_Title(std::int32_t valHandle, const WideString& value) override;

    // Program side: the records in order of registration.
    std::size_t PanelCount() const { return FPanels.size(); }
    const TVxChatWindowPanelData* GetPanel(std::size_t index) const;
    // The record of the handle; none when no record has it.
    const TVxChatWindowPanelData* FindPanel(std::int32_t handle) const;

private:
    std::int32_t Insert(std::unique_ptr<TVxChatWindowPanelData> panel);
    TVxChatWindowPanelData* Find(std::int32_t handle) const;
    void Changed(std::int32_t handle);

    std::vector<std::unique_ptr<TVxChatWindowPanelData>> FPanels;
    std::int32_t FChangeEvent = 0;
    std::int32_t FInsertEvent = 0;
    std::int32_t FRemoveEvent = 0;
};

} // namespace vx::host
