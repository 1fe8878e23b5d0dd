// The information column's page control. Main thread only.
#include "kelvo/chatpages/ChatPageControl.h"
#include "VxInterface/Events/VxXMPPEvent.h"

#include "kelvo/chatpages/ChatUrlTabSheet.h"
#include "kelvo/chatpanel/ChatWindowPanel.h"
#include "kelvo/pluginui/VxMainFrameService.h"

namespace vx::host {

namespace {

// Builds and drops the pages of a chat window's information column as sessions and side panels
// come and go. Callers hand over a session or load the panels; later changes arrive through
// OnEvent, which sorts them by the four hook handles kept from the constructor. New pages pass
// through PlaceSheet, which orders them by key. The session pages are held in guarded pointers
// that turn null when a page is deleted, so these pointers also tell whether a call or desktop
// page exists.
constexpr const char16_t* kJingleTerminateEvent = EVENT_XMPP_JINGLE_SESSION_TERMINATE;

// Asks by QueryInterface and needs both success and a pointer; the reference gained is released on
// return, so the test keeps no hold on the session.
template <class I>
bool Supports(IUnknown* session)
{
    ComPtr<I> result;
    return Succeeded(session->QueryInterface(I::iid, reinterpret_cast<void**>(result.ReleaseAndGetAddressOf()))) &&
           result;
}

} // namespace

TVxChatWindowPanel* ChatWindowPanels()
{
    TVxMainFrameService* service = MainFrameService();
    return service ? service->ChatWindowPanel() : nullptr;
}

TVxChatPageControl::TVxChatPageControl(QWidget* owner) : TVxPageControl(owner)
{
    FChangeHook = HookEvent(kChatWindowPanelChangeEvent);
    FInsertHook = HookEvent(kChatWindowPanelInsertEvent);
    FRemoveHook = HookEvent(kChatWindowPanelRemoveEvent);
    FTerminateHook = HookEvent(kJingleTerminateEvent);
}

// The event owner unhooks the four before the pages go.
TVxChatPageControl::~TVxChatPageControl() = default;

TVxChatPageHost* TVxChatPageControl::GetChatFrame() const
{
    for (QObject* owner = parent(); owner; owner = owner->parent())
        if (auto* frame = dynamic_cast<TVxChatPageHost*>(owner))
            return frame;
    return nullptr;
}

// Adds the page last, then moves it by key. With keys 10, 20 and 30 present, a new 20 starts at
// index 3, passes 10 and 20 and stops at 30, so it goes to index 2 and its tab shows. A first
// page, or one left last, keeps a hidden tab until the caller shows it.
void TVxChatPageControl::PlaceSheet(TVxChatTabSheet* sheet, std::int32_t orderKey)
{
    sheet->SetTabVisible(false);
    addTab(sheet, sheet->windowTitle());
    sheet->SetOrderKey(orderKey);
    if (count() < 2)
        return;
    // In front of the first page of a greater key: equal keys keep the older
    // page first. With none greater the page stays last, its tab hidden.
    for (int i = 0; i < count(); ++i) {
        auto* other = dynamic_cast<TVxChatTabSheet*>(widget(i));
        if (!other || other == sheet || other->OrderKey() <= orderKey)
            continue;
        sheet->SetPageIndex(i);
        sheet->SetTabVisible(true);
        return;
    }
}

void TVxChatPageControl::ShowJingleSession(IUnknown* session)
{
    if (!session)
        return;
    TVxJingleTabSheet* page = nullptr;
    // Video is asked before audio, so a session that offers both gets the video page. The two
    // share one place: with either page present, a further call is dropped without a page.
    if (Supports<IVxJingleVideoSession>(session)) {
        if (FAudio || FVideo)
            return;
        page = FVideo = AddSheet<TVxVideoTabSheet>(TVxVideoTabSheet::kOrderKey);
    } else if (Supports<IVxJingleAudioSession>(session)) {
        if (FAudio || FVideo)
            return;
        page = FAudio = AddSheet<TVxAudioTabSheet>(TVxAudioTabSheet::kOrderKey);
    } else if (Supports<IVxJingleVNCSession>(session)) {
        if (FVNC)
            return;
        page = FVNC = AddSheet<TVxVNCTabSheet>(TVxVNCTabSheet::kOrderKey);
    } else if (Supports<IVxJingleFileSession>(session)) {
        if (!FFile)
            FFile = AddSheet<TVxFileTabSheet>(TVxFileTabSheet::kOrderKey);
        page = FFile;
    } else {
        return;
    }
    ShowPage(page, session);
}

void TVxChatPageControl::ShowPage(TVxJingleTabSheet* page, IUnknown* session)
{
    page->SetTabVisible(true);
    page->SetSession(session);
    setCurrentWidget(page);
}

void TVxChatPageControl::ShowUserInfo()
{
    if (FUserInfo)
        return;
    FUserInfo = AddSheet<TVxUserInfoTabSheet>(TVxUserInfoTabSheet::kOrderKey);
    FUserInfo->SetTabVisible(true);
    // Runs once the page is in the control, since the card finds its JID through the control's
    // chat frame.
    FUserInfo->CreateUserInfo();
}

void TVxChatPageControl::LoadPanels()
{
    TVxChatWindowPanel* panels = ChatWindowPanels();
    if (!panels)
        return;
    for (std::size_t i = 0; i < panels->PanelCount(); ++i)
        AddPanelPage(*panels->GetPanel(i));
}

void TVxChatPageControl::AddPanelPage(const TVxChatWindowPanelData& panel)
{
    // The insert event of a panel that LoadPanels already met would give it
    // a second page.
    if (PanelPage(panel.Handle))
        return;
    TVxPanelTabSheet* page = nullptr;
    switch (panel.Kind) {
    case TVxPanelKind::Url:
        page = AddSheet<TVxURLTabSheet>(panel.Weight);
        break;
    case TVxPanelKind::Window:
        page = AddSheet<TVxNormalWindowPanel>(panel.Weight);
        break;
    }
    if (!page)
        return;
    // The page must already sit in the control: a window page creates its window here and needs
    // the chat frame above it. The panel's own visibility then replaces the tab state PlaceSheet
    // chose.
    page->SetHandle(panel.Handle);
    page->SetTabVisible(panel.Visible);
}

TVxPanelTabSheet* TVxChatPageControl::PanelPage(std::int32_t handle) const
{
    for (int i = 0; i < count(); ++i)
        if (auto* page = dynamic_cast<TVxPanelTabSheet*>(widget(i)); page && page->Handle() == handle)
            return page;
    return nullptr;
}

void TVxChatPageControl::InsertPanel(std::int32_t handle)
{
    TVxChatWindowPanel* panels = ChatWindowPanels();
    if (const TVxChatWindowPanelData* panel = panels ? panels->FindPanel(handle) : nullptr)
        AddPanelPage(*panel);
}

void TVxChatPageControl::UpdatePanel(std::int32_t handle)
{
    TVxChatWindowPanel* panels = ChatWindowPanels();
    const TVxChatWindowPanelData* panel = panels ? panels->FindPanel(handle) : nullptr;
    if (!panel)
        return;
    bool found = false;
    for (int i = 0; i < count(); ++i) {
        auto* page = dynamic_cast<TVxPanelTabSheet*>(widget(i));
        if (!page || page->Handle() != handle)
            continue;
        found = true;
        page->SetTabVisible(panel->Visible);
        page->SetCaption(QString::fromStdU16String(panel->Title));
    }
    if (found)
        if (TVxChatPageHost* frame = GetChatFrame())
            frame->SetInfoPanelWidth(panel->Width);
}

void TVxChatPageControl::RemovePanel(std::int32_t handle) { delete PanelPage(handle); }

// Deleting a page clears its guarded pointer, so HasMediaSession turns false and a new call can
// get a page. A desktop page that is still asking outlives its session, and the file page is not
// touched here.
void TVxChatPageControl::SessionEnded(const WideString& sessionID)
{
    if (FAudio && FAudio->SessionID() == sessionID)
        delete FAudio.data();
    if (FVideo && FVideo->SessionID() == sessionID)
        delete FVideo.data();
    if (FVNC && FVNC->SessionID() == sessionID && !FVNC->Asking())
        delete FVNC.data();
}

bool TVxChatPageControl::HasMediaSession() const { return FAudio || FVideo; }

void TVxChatPageControl::SelectDefaultPage()
{
    if (QWidget* media = FAudio ? static_cast<QWidget*>(FAudio)
                         : FVideo ? static_cast<QWidget*>(FVideo)
                                  : static_cast<QWidget*>(FVNC)) {
        setCurrentWidget(media);
        return;
    }
    // A lone page is selected even with its tab hidden, as PlaceSheet leaves it.
    if (count() < 2) {
        if (count() == 1)
            setCurrentIndex(0);
        return;
    }
    for (int i = 0; i < count(); ++i) {
        if (isTabVisible(i)) {
            setCurrentIndex(i);
            return;
        }
    }
}

bool TVxChatPageControl::OnEvent(std::int32_t HookHandle, const Variant& wParam, const Variant& lParam, Variant*)
{
    // Zero is the value of a hook field not yet set, so it must not match one.
    if (HookHandle == 0)
        return false;
    // Panel events carry the panel's handle in wParam; the terminate event carries its session ID
    // in lParam.
    if (HookHandle == FChangeHook)
        UpdatePanel(wParam.ToInt32());
    else if (HookHandle == FInsertHook)
        InsertPanel(wParam.ToInt32());
    else if (HookHandle == FRemoveHook)
        RemovePanel(wParam.ToInt32());
    else if (HookHandle == FTerminateHook)
        SessionEnded(lParam.ToString());
    return false;
}

} // namespace vx::host
