// The pages of a one-to-one chat window's information column: the peer's
// card, one page per call or desktop session, the file transfers, and one
// page per side panel of the plugins. Each page has an order key and asks the
// column for its own width while it is shown. Main thread only.
#pragma once

#include "Components/VxComponent/VxPageControl.h"
#include "REZAVoz/VxREZAVozrary.h"
#include "kelvo/com/VxMainLibrary.h"

#include <QPointer>

#include <cstdint>
#include <functional>

namespace vx::host {

class TVxChatPageControl;
class TfrmUserInfo;

// What the page control and its pages ask of the one-to-one chat frame that
// holds them; the frame derives from it.
class TVxChatPageHost {
public:
    virtual ~TVxChatPageHost() = default;
    // The peer's JID.
    virtual WideString ChatPageJID() const = 0;
    // The frame's service for plugins; none when it has none.
    virtual IVxChatWindowService* ChatWindowService() const = 0;
    // Gives the information column that width, widening or narrowing the
    // window by the difference.
    virtual void SetInfoPanelWidth(int width) = 0;
    // Shows a system text in the conversation, as plain text; a host without
    // a conversation view shows nothing.
    virtual void AppendSysText(const WideString& text) { (void)text; }
    // Shows a system notice the program wrote in HTML (its own links stay
    // links, anything else is cleaned away); nothing without a view.
    virtual void AppendSysHtml(const WideString& html) { (void)html; }
};

class TVxChatTabSheet : public TVxTabSheet {
public:
    static constexpr int kDefaultWidth = 160;

    // Created by the page control, its owner.
    explicit TVxChatTabSheet(QWidget* owner = nullptr);

    std::int32_t OrderKey() const { return FOrderKey; }
    void SetOrderKey(std::int32_t key) { FOrderKey = key; }
    // The width the information column gets while this page is shown.
    virtual int PreferredWidth() const { return kDefaultWidth; }

    TVxChatPageControl* GetPageControl() const;
    // The chat frame of the page control; none outside one.
    TVxChatPageHost* ChatFrame() const;

private:
    // The page became the shown one.
    void DoShow();

    std::int32_t FOrderKey = 0;
};

// The card of the peer.
class TVxUserInfoTabSheet : public TVxChatTabSheet {
public:
    static constexpr std::int32_t kOrderKey = 500;
    explicit TVxUserInfoTabSheet(QWidget* owner = nullptr);

    // Makes the peer information frame filling the page, for the chat
    // frame's peer, and lets it load.
    void CreateUserInfo();
    TfrmUserInfo* UserInfo() const { return FUserInfo; }

private:
    TfrmUserInfo* FUserInfo = nullptr; // a child: freed with the page
};

// Base of the pages of a Jingle session.
class TVxJingleTabSheet : public TVxChatTabSheet {
public:
    using TVxChatTabSheet::TVxChatTabSheet;
    virtual void SetSession(IUnknown* session);
    IUnknown* Session() const { return FSession.Get(); }
    // The kept session's id; empty without one.
    WideString SessionID() const;

protected:
    ComPtr<IUnknown> FSession;
};

// The frames of the session pages and the file page's transfer list come from
// the parts that build them; what is not installed gives no frame. Each
// function makes its frame with the page as owner; the layout of the page
// fills the page with it.
struct TVxSessionPageFrames {
    // The call panel for an audio session: made, then handed the session
    // through its SetSession (which shows Accept for an incoming call).
    std::function<QWidget*(QWidget* page, IVxJingleAudioSession* session)> Audio;
    // The video call frame, handed the session.
    std::function<QWidget*(QWidget* page, IVxJingleVideoSession* session)> Video;
    // The remote-assistance frame, handed the session.
    std::function<QWidget*(QWidget* page, IVxJingleVNCSession* session)> Desktop;
    // Whether the remote-assistance frame is asking the user about a control
    // request (it then closes its page itself).
    std::function<bool(QWidget* frame)> DesktopAsking;
    // The transfer list of the file page, made with the page; and adding a
    // row for a session to it.
    std::function<QWidget*(QWidget* page)> FileList;
    std::function<void(QWidget* list, IVxJingleFileSession* session)> AddFileSession;
};

const TVxSessionPageFrames& SessionPageFrames();
void SetSessionPageFrames(TVxSessionPageFrames frames);

class TVxFileTabSheet : public TVxJingleTabSheet {
public:
    static constexpr std::int32_t kOrderKey = 501;
    // Makes the transfer list with the page.
    explicit TVxFileTabSheet(QWidget* owner = nullptr);
    int PreferredWidth() const override { return 220; }
    // Keeps nothing: the session becomes a row of the transfer list.
    void SetSession(IUnknown* session) override;
    QWidget* TransferList() const { return FList; }

private:
    QPointer<QWidget> FList;
};

class TVxVideoTabSheet : public TVxJingleTabSheet {
public:
    static constexpr std::int32_t kOrderKey = 510;
    explicit TVxVideoTabSheet(QWidget* owner = nullptr);
    int PreferredWidth() const override { return 350; }
    void SetSession(IUnknown* session) override;
    QWidget* VideoFrame() const { return FFrame; }

private:
    QPointer<QWidget> FFrame;
};

class TVxAudioTabSheet : public TVxJingleTabSheet {
public:
    static constexpr std::int32_t kOrderKey = 511;
    explicit TVxAudioTabSheet(QWidget* owner = nullptr);
    void SetSession(IUnknown* session) override;
    QWidget* CallPanel() const { return FFrame; }

private:
    QPointer<QWidget> FFrame;
};

class TVxVNCTabSheet : public TVxJingleTabSheet {
public:
    static constexpr std::int32_t kOrderKey = 512;
    explicit TVxVNCTabSheet(QWidget* owner = nullptr);
    void SetSession(IUnknown* session) override;
    QWidget* AssistanceFrame() const { return FFrame; }
    // The frame is asking the user about a control request.
    bool Asking() const;

private:
    QPointer<QWidget> FFrame;
};

// A page of one registered side panel: caption, key, width and visibility
// from the registry.
class TVxPanelTabSheet : public TVxChatTabSheet {
public:
    using TVxChatTabSheet::TVxChatTabSheet;
    std::int32_t Handle() const { return FHandle; }
    // A new handle is stored and gives the caption.
    virtual void SetHandle(std::int32_t handle);
    // The registry's width of the panel; 160 for a handle it no longer holds.
    int PreferredWidth() const override;
    // The chat frame's service; none when none.
    IVxChatWindowService* GetChatWindowService() const;

private:
    std::int32_t FHandle = 0;
};

// A panel whose window a plugin's factory makes for each chat window.
class TVxNormalWindowPanel : public TVxPanelTabSheet {
public:
    using TVxPanelTabSheet::TVxPanelTabSheet;
    // A new handle also asks the factory for the window, once.
    void SetHandle(std::int32_t handle) override;
    IVxEmbedWindow* Window() const { return FWindow.Get(); }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void CreateWindow();
    void PlaceWindow();

    ComPtr<IVxEmbedWindow> FWindow;
};

} // namespace vx::host
