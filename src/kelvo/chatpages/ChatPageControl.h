// The page control of a one-to-one chat window's information column: it makes
// the page for a session or a side panel when one comes up, keeps the tabs in
// order of their keys, and drops call and desktop pages when their session
// ends. Main thread only.
#pragma once

#include "kelvo/chatpages/ChatTabSheets.h"
#include "kelvo/com/EventController.h"

#include <QPointer>

#include <functional>

namespace vx::host {

class TVxChatWindowPanel;
struct TVxChatWindowPanelData;

class TVxChatPageControl : public TVxPageControl, public TVxEventOwner {
public:
    // Hooks the three side-panel events and the Jingle terminate event.
    explicit TVxChatPageControl(QWidget* owner = nullptr);
    ~TVxChatPageControl() override;

    // The page of a call, desktop or file session; other interfaces do nothing.
    void ShowJingleSession(IUnknown* session);
    // The card page, once.
    void ShowUserInfo();
    // One page for each panel of the registry, in its order.
    void LoadPanels();
    void SelectDefaultPage();
    // A call page (audio or video) exists.
    bool HasMediaSession() const;
    // The one-to-one chat frame that holds the control; none outside one.
    TVxChatPageHost* GetChatFrame() const;

    // Makes a page of that class with the control as owner and puts it in
    // order of the key; its tab stays hidden when it ends up last.
    template <class Sheet>
    Sheet* AddSheet(std::int32_t orderKey)
    {
        auto* sheet = new Sheet(this);
        PlaceSheet(sheet, orderKey);
        return sheet;
    }

    void AddPanelPage(const TVxChatWindowPanelData& panel);
    void InsertPanel(std::int32_t handle);
    void UpdatePanel(std::int32_t handle);
    void RemovePanel(std::int32_t handle);

    TVxAudioTabSheet* AudioPage() const { return FAudio; }
    TVxVideoTabSheet* VideoPage() const { return FVideo; }
    TVxVNCTabSheet* VNCPage() const { return FVNC; }
    TVxUserInfoTabSheet* UserInfoPage() const { return FUserInfo; }
    TVxFileTabSheet* FilePage() const { return FFile; }
    // The first panel page of the handle; none when none.
    TVxPanelTabSheet* PanelPage(std::int32_t handle) const;

protected:
    // Always answers not handled.
    bool OnEvent(std::int32_t HookHandle, const Variant& wParam, const Variant& lParam,
                 Variant* pValResult) override;

private:
    void PlaceSheet(TVxChatTabSheet* sheet, std::int32_t orderKey);
    void SessionEnded(const WideString& sessionID);
    void ShowPage(TVxJingleTabSheet* page, IUnknown* session);

    QPointer<TVxAudioTabSheet> FAudio;
    QPointer<TVxVideoTabSheet> FVideo;
    QPointer<TVxVNCTabSheet> FVNC;
    QPointer<TVxUserInfoTabSheet> FUserInfo;
    QPointer<TVxFileTabSheet> FFile;
    std::int32_t FChangeHook = 0;
    std::int32_t FInsertHook = 0;
    std::int32_t FRemoveHook = 0;
    std::int32_t FTerminateHook = 0;
};

// The registry of the program's main-frame service; none without one.
TVxChatWindowPanel* ChatWindowPanels();

} // namespace vx::host
