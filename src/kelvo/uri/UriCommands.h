// The command processor: command URIs of the program's own URL protocols,
// given on the command line ("/URI"), handed over by a second start, sent as
// copy data or clicked in a chat view, log a user in, open the add-contact
// dialog or open a chat window. A command that needs a login stays pending
// and is run again once after the next login. Main thread only.
#pragma once

#include "REZAVoz/VxREZAVozrary.h"
#include "kelvo/pluginui/VxMainFrameService.h"
#include "platform/loop/Message.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace vx::host {

// The parameters of a command URI: "name=value" pairs joined by "&".
class TVxUriParams {
public:
    explicit TVxUriParams(WideStringView text = {});
    // The value of the first pair of that name (names compared without
    // regard to ASCII case); empty when there is none.
    WideString Value(WideStringView name) const;
    // Leaves out every pair of that name.
    void Remove(WideStringView name);
    bool Has(WideStringView name) const;
    // The pairs joined by "&" again.
    WideString Text() const;

private:
    std::vector<WideString> items_;
};

// What the command processor needs of the program. The program's own host
// (ProgramUriCommandHost) is used unless a test sets another.
struct TVxUriCommandHost {
    // The main window and its XMPP session exist.
    std::function<bool()> Ready;
    std::function<TVxXMPPSessionState()> SessionState;
    // The own bare JID of the connected session.
    std::function<WideString()> OwnBareJID;
    // The scheme is a URL protocol whose desktop entry starts this program.
    std::function<bool(const std::string& scheme)> IsURLProtocolRegistered;
    // login\resource of System.
    std::function<WideString()> DefaultResource;
    std::function<void(const TVxLastURI& uri)> SetLastURI;
    // The main window's login, its letting go of a plugin's login window,
    // its add-contact dialog, and the router's chat window.
    std::function<void(const WideString& jid, const WideString& resource, const WideString& password)> Login;
    std::function<void()> CancelLoginUI;
    std::function<void(const WideString& jid, const WideString& name, const WideString& group)> ShowAddContactDialog;
    std::function<void(const WideString& jid)> OpenChat;
    // Asks the user whether the command may log `account` in; `answer` gets
    // the choice, now or later (the program asks once the current message is done).
    std::function<void(const WideString& account, const WideString& command, std::function<void(bool)> answer)>
        AskLogin;
};

// What the main window offers the processor; it acts only while `Window` is
// the program's main form.
struct TVxUriMainWindow {
    QPointer<QWidget> Window;
    std::function<void(const WideString& jid, const WideString& resource, const WideString& password)> Login;
    std::function<void()> CancelLoginUI;
    std::function<void(const WideString& jid, const WideString& name, const WideString& group)> ShowAddContactDialog;
};
void SetUriMainWindow(TVxUriMainWindow window);

// The offer of a main window class with Login and CancelLoginUI (and
// ShowAddContactDialog, where it has one).
template <class Main>
TVxUriMainWindow UriMainWindowOf(Main& main)
{
    TVxUriMainWindow offer;
    offer.Window = &main;
    offer.Login = [&main](const WideString& jid, const WideString& resource, const WideString& password) {
        main.Login(jid, resource, password);
    };
    offer.CancelLoginUI = [&main] { main.CancelLoginUI(); };
    if constexpr (requires(const WideString& t) { main.ShowAddContactDialog(t, t, t); })
        offer.ShowAddContactDialog = [&main](const WideString& jid, const WideString& name, const WideString& group) {
            main.ShowAddContactDialog(jid, name, group);
        };
    return offer;
}

// The program's host: the main window offered, the session, the main-frame
// service, the router, the configuration, and a question box.
TVxUriCommandHost ProgramUriCommandHost();
// Replaces the host (tests); an empty host brings the program's back.
void SetUriCommandHost(TVxUriCommandHost host);

// The parameter of that index in a command line, quotes taken off; index 0
// is this program's file. Empty past the last one.
std::string GetCommandLineParam(int index, std::string_view commandLine);

// "/URI" uri ["/URICODE" "UTF8"|"BASE64"]: true when the command was taken.
bool ExecuteCommandLine(std::string_view commandLine);
// The process's own command line (as the single-instance guard joined it).
std::string ProcessCommandLine();
bool ExecuteProcessCommandLine();

// True when the command ran, waits for the user's answer or stays pending
// for the replay after the next login.
bool ExecuteURICommand(const WideString& uri);
// Runs the pending URI again (after a login); nothing when there is none.
void RunPendingURI();
void ClearPendingURI();
// The last URI given to ExecuteURICommand, without a password once its login started.
const std::string& PendingURI();

bool URILoginCommand(const WideString& authority, const WideString& target, const TVxUriParams& params);
bool URIAddCommand(const WideString& authority, const WideString& target, const TVxUriParams& params);
bool URIOpenChatCommand(const WideString& authority, const WideString& target, const TVxUriParams& params);

// The main window's WM_COPYDATA: the record's data is a URI (8-bit text).
LRESULT UriCopyDataProc(UINT msg, WPARAM wParam, LPARAM lParam);

} // namespace vx::host
