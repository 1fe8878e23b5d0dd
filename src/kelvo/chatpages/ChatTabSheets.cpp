// The pages of the information column. Main thread only.
#include "kelvo/chatpages/ChatTabSheets.h"

#include "VxCommon/VxDebug.h"
#include "kelvo/chatpages/ChatPageControl.h"
#include "kelvo/chatpanel/ChatWindowPanel.h"
#include "kelvo/userinfo/UserInfo.h"
#include "kelvo/language/Language.h"
#include "kelvo/skin/ModSkin.h"
#include "kelvo/pluginui/VxVCLComObject.h"

#include <QVBoxLayout>

namespace vx::host {

namespace {

// Makes the content of the information column's pages and ties them to the chat frame around them.
// Session pages take a session through SetSession and let callbacks build their frames; those
// callbacks sit in one static table that the pages share and that must be filled before a page
// needs them. Panel pages take a handle instead and read title, width and factory from the panel
// registry. Whenever a page is shown, DoShow sets the column to that page's width and skins the
// window.
TVxSessionPageFrames& Frames()
{
    static TVxSessionPageFrames frames;
    return frames;
}

QString Translated(WideStringView text) { return QString::fromStdU16String(TranslateText(text)); }

// A page's only child fills it.
void Fill(QWidget* page, QWidget* child)
{
    if (!child)
        return;
    if (!page->layout()) {
        auto* layout = new QVBoxLayout(page);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
    }
    page->layout()->addWidget(child);
}

template <class I>
ComPtr<I> Query(IUnknown* session)
{
    ComPtr<I> result;
    if (session)
        (void)session->QueryInterface(I::iid, reinterpret_cast<void**>(result.ReleaseAndGetAddressOf()));
    return result;
}

} // namespace

const TVxSessionPageFrames& SessionPageFrames() { return Frames(); }
void SetSessionPageFrames(TVxSessionPageFrames frames) { Frames() = std::move(frames); }

TVxChatTabSheet::TVxChatTabSheet(QWidget* owner) : TVxTabSheet(owner)
{
    connect(this, &TVxTabSheet::PageShown, this, [this] { DoShow(); });
}

TVxChatPageControl* TVxChatTabSheet::GetPageControl() const { return dynamic_cast<TVxChatPageControl*>(PageControl()); }

TVxChatPageHost* TVxChatTabSheet::ChatFrame() const
{
    TVxChatPageControl* pages = GetPageControl();
    return pages ? pages->GetChatFrame() : nullptr;
}

void TVxChatTabSheet::DoShow()
{
    if (TVxChatPageHost* frame = ChatFrame())
        frame->SetInfoPanelWidth(PreferredWidth());
    if (TmodSkin* skin = modSkin())
        skin->SkinControl(window(), nullptr);
}

TVxUserInfoTabSheet::TVxUserInfoTabSheet(QWidget* owner) : TVxChatTabSheet(owner)
{
    SetCaption(Translated(u"VCard"));
}

void TVxUserInfoTabSheet::CreateUserInfo()
{
    if (FUserInfo)
        return;
    // The skin's style sheet reaches the frame through its window; the frame
    // is no window of its own to skin.
    FUserInfo = new TfrmUserInfo(this);
    Fill(this, FUserInfo);
    // The JID is set before Refresh, which comes last; outside a chat frame the card is refreshed
    // without one.
    if (TVxChatPageHost* frame = ChatFrame())
        FUserInfo->SetJID(frame->ChatPageJID());
    FUserInfo->Refresh();
}

void TVxJingleTabSheet::SetSession(IUnknown* session) { FSession = session; }

// Empty when the page holds no session or the session is no IVxJingleSession; the page control
// compares it with the ended session's ID.
WideString TVxJingleTabSheet::SessionID() const
{
    WideString id;
    if (const ComPtr<IVxJingleSession> session = Query<IVxJingleSession>(FSession.Get()))
        (void)session->Get_SessionID(&id);
    return id;
}

TVxFileTabSheet::TVxFileTabSheet(QWidget* owner) : TVxJingleTabSheet(owner)
{
    SetCaption(Translated(u"File"));
    // Asked for once, here: a callback set after the page exists gives it no list, and its
    // sessions are then only logged.
    if (const auto& make = SessionPageFrames().FileList) {
        FList = make(this);
        Fill(this, FList);
    }
}

// The base is not called, so the page keeps no session and its SessionID stays empty; one list can
// thus take many sessions.
void TVxFileTabSheet::SetSession(IUnknown* session)
{
    const ComPtr<IVxJingleFileSession> file = Query<IVxJingleFileSession>(session);
    if (!file)
        return;
    if (FList && SessionPageFrames().AddFileSession)
        SessionPageFrames().AddFileSession(FList, file.Get());
    else
        DebugMsg("chat window: no transfer list shows the file session", kDebugError);
}

TVxVideoTabSheet::TVxVideoTabSheet(QWidget* owner) : TVxJingleTabSheet(owner)
{
    SetCaption(Translated(u"Video"));
}

void TVxVideoTabSheet::SetSession(IUnknown* session)
{
    TVxJingleTabSheet::SetSession(session);
    const ComPtr<IVxJingleVideoSession> video = Query<IVxJingleVideoSession>(session);
    // A frame is made once, for the first session that offers video. A later session replaces the
    // stored one but not the frame. While the callback is missing or returns null, the next call
    // tries again.
    if (video && !FFrame && SessionPageFrames().Video) {
        FFrame = SessionPageFrames().Video(this, video.Get());
        Fill(this, FFrame);
    }
}

TVxAudioTabSheet::TVxAudioTabSheet(QWidget* owner) : TVxJingleTabSheet(owner)
{
    SetCaption(Translated(u"Audio"));
}

// The call panel only takes the session: an incoming call waits for the
// user's Accept there.
void TVxAudioTabSheet::SetSession(IUnknown* session)
{
    TVxJingleTabSheet::SetSession(session);
    const ComPtr<IVxJingleAudioSession> audio = Query<IVxJingleAudioSession>(session);
    if (audio && !FFrame && SessionPageFrames().Audio) {
        FFrame = SessionPageFrames().Audio(this, audio.Get());
        Fill(this, FFrame);
    }
}

TVxVNCTabSheet::TVxVNCTabSheet(QWidget* owner) : TVxJingleTabSheet(owner)
{
    SetCaption(Translated(u"Assistance"));
}

void TVxVNCTabSheet::SetSession(IUnknown* session)
{
    TVxJingleTabSheet::SetSession(session);
    const ComPtr<IVxJingleVNCSession> desktop = Query<IVxJingleVNCSession>(session);
    if (desktop && !FFrame && SessionPageFrames().Desktop) {
        FFrame = SessionPageFrames().Desktop(this, desktop.Get());
        Fill(this, FFrame);
    }
}

// False without a frame or without the callback; while it is true, the page control keeps the page
// when its session ends.
bool TVxVNCTabSheet::Asking() const
{
    return FFrame && SessionPageFrames().DesktopAsking && SessionPageFrames().DesktopAsking(FFrame);
}

void TVxPanelTabSheet::SetHandle(std::int32_t handle)
{
    if (handle == FHandle)
        return;
    FHandle = handle;
    // Without a registry the title stays empty and so does the caption.
    WideString title;
    if (TVxChatWindowPanel* panels = ChatWindowPanels())
        (void)panels->Get_Title(handle, &title);
    SetCaption(QString::fromStdU16String(title));
}

// Read from the registry on each call, so a changed width counts the next time the page is shown;
// without a registry the default stands.
int TVxPanelTabSheet::PreferredWidth() const
{
    std::int32_t width = kDefaultWidth;
    if (TVxChatWindowPanel* panels = ChatWindowPanels())
        (void)panels->Get_Width(FHandle, &width);
    return width;
}

IVxChatWindowService* TVxPanelTabSheet::GetChatWindowService() const
{
    TVxChatPageHost* frame = ChatFrame();
    return frame ? frame->ChatWindowService() : nullptr;
}

void TVxNormalWindowPanel::SetHandle(std::int32_t handle)
{
    if (handle == Handle())
        return;
    // The base runs first because CreateWindow looks the panel up by the stored handle.
    TVxPanelTabSheet::SetHandle(handle);
    CreateWindow();
}

void TVxNormalWindowPanel::CreateWindow()
{
    if (FWindow)
        return;
    TVxChatWindowPanel* panels = ChatWindowPanels();
    const TVxChatWindowPanelData* panel = panels ? panels->FindPanel(Handle()) : nullptr;
    IVxChatWindowService* service = GetChatWindowService();
    // Any of the three can be missing: the panel may have left the registry or have no factory, or
    // the page may sit outside a chat frame. The page then stays empty.
    if (!panel || !panel->Factory || !service)
        return;
    ComPtr<IVxEmbedWindow> window;
    const HRESULT hr = panel->Factory->New(service, window.ReleaseAndGetAddressOf());
    if (Failed(hr) || !window) {
        DebugMsg(kDebugError, "chat window: a side panel's factory made no window (%08X)",
                 static_cast<unsigned>(hr));
        return;
    }
    FWindow = window;
    (void)FWindow->SetParentWindow(NativeWindowId(*this));
    (void)FWindow->Set_Visible(VARIANT_TRUE);
    PlaceWindow();
}

void TVxNormalWindowPanel::PlaceWindow()
{
    if (!FWindow)
        return;
    (void)FWindow->Set_Left(0);
    (void)FWindow->Set_Top(0);
    (void)FWindow->Set_Width(width());
    (void)FWindow->Set_Height(height());
}

void TVxNormalWindowPanel::resizeEvent(QResizeEvent* event)
{
    TVxPanelTabSheet::resizeEvent(event);
    // The embedded window is in no layout, so it is sized by hand after each resize; before one
    // exists this does nothing.
    PlaceWindow();
}

} // namespace vx::host
