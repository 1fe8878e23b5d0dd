// The places where the pieces that join the main window plug in: the login
// frame, the waiting frame, the message pool and the chat-window router, the
// main-frame service and the pop-up notice. The main window only talks to
// these small interfaces; each piece makes its own object in the matching
// Create... function (MainWindowSeams.cpp), which until then answers a plain
// stand-in or nothing. Main thread only.
#pragma once

#include "REZAVoz/VxREZAVozrary.h"
#include "kelvo/com/VxMainLibrary.h"
#include "kelvo/messages/VxMessageFilter.h"

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QWidget;

namespace vx::host {

class TfrmMain;

// The login frame, shown while logged out. It calls TfrmMain::Login when the
// user logs in.
class TVxLoginFrameSeam {
public:
    virtual ~TVxLoginFrameSeam() = default;
    virtual QWidget* Widget() = 0;
    // Fills the frame each time it is shown: the last login when there is
    // one, else an empty frame.
    virtual void FillFrame() {}
    // Lays out the frame's tool links once, after the window is built.
    virtual void StackToolLinks() {}
    // The "network" link and the lost-password link.
    virtual void SetLinksVisible(bool network, bool lostPassword) { (void)network, (void)lostPassword; }
    // The account the frame shows, and the one it offers next time.
    virtual WideString LoginJID() const { return {}; }
    virtual void SetLastLoginName(const WideString& name) { (void)name; }
    // After a successful login: remembered password, automatic login, status, resources.
    virtual void SaveLoginSettings() {}
    // The status chosen on the frame for its login (saved only once the server took it).
    virtual std::optional<int> ChosenStatus() const { return std::nullopt; }
    // A line for the user above the login's fields (empty: the frame's own).
    virtual void SetNotice(const WideString& text) { (void)text; }
};
// Made once by the main window, as a child of `parent`.
std::unique_ptr<TVxLoginFrameSeam> CreateLoginFrame(TfrmMain& main, QWidget* parent);
// The remembered password of a saved login; empty when there is none.
WideString GetSavedPassword(const WideString& loginName);

// The waiting frame shown while a login runs; its cancel link calls
// TfrmMain::CancelLogin.
class TVxWaitingFrameSeam {
public:
    virtual ~TVxWaitingFrameSeam() = default;
    virtual QWidget* Widget() = 0;
    virtual void SetText(const WideString& text) = 0;
    virtual WideString Text() const = 0;
};
std::unique_ptr<TVxWaitingFrameSeam> CreateWaitingFrame(TfrmMain& main, QWidget* parent);

// The message pool: every incoming message passes its filters in the order
// they were added.
class TVxMessagePoolSeam {
public:
    virtual ~TVxMessagePoolSeam() = default;
    virtual void AddFilter(IVxMessageFilter* filter) = 0;
    virtual void RemoveFilter(IVxMessageFilter* filter) = 0;
    // Takes a message in as if it had arrived.
    virtual void ProcessMessage(IVxXMPPMessage* message) = 0;
    // The messages held, in pool order.
    virtual std::vector<ComPtr<IVxXMPPMessage>> Messages() const = 0;
    virtual void Clear() = 0;
};
// None until the pool exists.
std::unique_ptr<TVxMessagePoolSeam> CreateMessagePool(TfrmMain& main);

// The chat-window router.
class TVxMsgConcentratorSeam {
public:
    virtual ~TVxMsgConcentratorSeam() = default;
    // Asks every chat window to close.
    virtual void CloseAll() = 0;
    // Chat windows still open.
    virtual int GetCount() const = 0;
    // After CloseAll left windows that answer later: `then` runs once they
    // have all closed, never when one refuses. False when none answers later.
    virtual bool AfterAnswers(std::function<void()> then)
    {
        (void)then;
        return false;
    }
};
// None until the router exists (then: the tabbed one when `tabbed`).
std::unique_ptr<TVxMsgConcentratorSeam> CreateMsgConcentrator(TfrmMain& main, bool tabbed);

// The main-frame service "/service/ui/mainframe" for plugins.
class TVxMainFrameSeam {
public:
    virtual ~TVxMainFrameSeam() = default;
    // The login handler a plugin set; none otherwise.
    virtual ComPtr<IVxMainUIHandler> UIHandler() const = 0;
    virtual void SetUIHandler(IVxMainUIHandler* handler) = 0;
    // Makes the main window's controls known to plugins; RemoveUIObjects at the end.
    virtual void RegisterUIObjects(TfrmMain& main) { (void)main; }
    virtual void RemoveUIObjects() {}
};
// Registers the service; the stand-in only keeps the handler.
std::unique_ptr<TVxMainFrameSeam> CreateMainFrameService(TfrmMain& main);

// A notice at the screen's corner that goes after `milliseconds`; kind 3 an error.
void ShowSysPopup(int kind, const WideString& title, const WideString& text, int milliseconds);

} // namespace vx::host
