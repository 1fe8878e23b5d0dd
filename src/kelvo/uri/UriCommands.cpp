/*
 * Runs commands that arrive as URIs, from the command line, from another process by WM_COPYDATA or
 * from the pending URI. Each source ends in ExecuteURICommand, which stores the URI as pending,
 * parses it, checks scheme and account and passes it to the login, add or chat handler. A command
 * that needs a login first asks the user and stays pending; RunPendingURI replays it afterwards.
 * The handlers reach the program through the callbacks of Host(), which in turn use the registered
 * main window. Pending URI, window and host are plain globals without a lock.
 */
#include "kelvo/uri/UriCommands.h"

#include "Components/VxComponent/VxUri.h"
#include "VxCommon/VxDebug.h"
#include "VxCommon/VxUtils.h"
#include "kelvo/base/Form.h"
#include "kelvo/core/ConfigData.h"
#include "kelvo/core/Folders.h"
#include "kelvo/core/MessageBoxes.h"
#include "kelvo/core/XMPPSession.h"
#include "kelvo/instance/SingleInstance.h"
#include "kelvo/language/Language.h"
#include "kelvo/messages/MsgConcentrator.h"
#include "platform/com/ModuleLoader.h"

#include <QCoreApplication>
#include <QTimer>

#include <algorithm>

namespace vx::host {

namespace {

constexpr std::size_t kMaxModuleName = 260;

// The last URI given to ExecuteURICommand, as ANSI text, until ClearPendingURI empties it. It can
// hold a password, which ForgetPassword takes out after the login call.
std::string gPendingURI;
TVxUriMainWindow gMainWindow;
TVxUriCommandHost gHost;
bool gHostSet = false;

// Built on first use unless SetUriCommandHost supplied one before.
const TVxUriCommandHost& Host()
{
    if (!gHostSet) {
        gHost = ProgramUriCommandHost();
        gHostSet = true;
    }
    return gHost;
}

// Folds A to Z only, so "Pass" equals "pass" while other letters have to match exactly. The sizes
// are compared first, which keeps std::equal from reading past the end of b.
bool SameNameAscii(WideStringView a, WideStringView b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char16_t x, char16_t y) {
               auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c; };
               return lower(x) == lower(y);
           });
}

// Without "=" find gives npos and the whole item is the name. A bare "pass" is thus seen by Has
// and Remove, though Value finds nothing for it.
WideStringView NameOf(WideStringView item) { return item.substr(0, item.find(u'=')); }

bool MainWindowThere()
{
    // A registered window that is no longer the program's main form counts as none.
    return gMainWindow.Window && MainForm() == gMainWindow.Window.data();
}

// The URI as ParseVxUri read it, with these parameters.
WideString RebuildUri(const WideString& scheme, const WideString& from, const WideString& to,
                      const WideString& command, const WideString& params)
{
    WideString uri = scheme + (from.empty() ? u":" + to : u"://" + from + (to.empty() ? WideString() : u"/" + to));
    if (!command.empty())
        uri += u"?" + command + (params.empty() ? WideString() : u";" + params);
    return uri;
}

// The pending URI without its password, when it is still the one given.
void ForgetPassword(const std::string& given)
{
    // The question and the login can take a while, and another URI may have become pending or this
    // one may have been cleared. Such a newer state is left alone.
    if (gPendingURI != given)
        return;
    WideString scheme, from, params, command, to;
    const WideString uri = AnsiToWide(given);
    ParseVxUri(uri, scheme, from, params, command, to);
    TVxUriParams list(params);
    // Without a password the text stays exactly as given instead of being put together again.
    if (!list.Has(u"pass"))
        return;
    list.Remove(u"pass");
    gPendingURI = WideToAnsi(RebuildUri(scheme, from, to, command, list.Text()));
}

// Asks before a command logs an account in; the login runs on a yes. A no
// drops the pending URI (with its password) when it is still this one.
void LoginAfterAsking(const WideString& account, const WideString& command, std::function<void()> login)
{
    // Copied because the answer may come after this function has returned and after gPendingURI
    // has changed. Both outcomes compare against this copy before touching the pending URI.
    const std::string given = gPendingURI;
    Host().AskLogin(account, command, [given, login = std::move(login)](bool yes) {
        if (!yes) {
            if (gPendingURI == given)
                ClearPendingURI();
            return;
        }
        // The login closure holds its own copy of the password, so the pending text can lose it
        // right after.
        login();
        ForgetPassword(given);
    });
}

WideString ResourceOr(const WideString& resource)
{
    return resource.empty() ? Host().DefaultResource() : resource;
}

// The shape "add" and chat commands share; `run` acts on a connected session.
bool AccountCommand(const WideString& authority, const WideString& target, const TVxUriParams& params,
                    const WideString& command, bool defaultResource, const std::function<void()>& run)
{
    const TVxUriCommandHost& host = Host();
    // Results: true when the command ran or a login question was put, false when the program is
    // not ready, the account differs, there is no session to act on or the target is empty.
    if (!host.Ready())
        return false;
    const bool connected = host.SessionState() == XMPPssConnected;
    if (!authority.empty()) {
        if (!connected) {
            const WideString password = params.Value(u"pass");
            const WideString resource = defaultResource ? ResourceOr(params.Value(u"resource")) : params.Value(u"resource");
            // The URI stays pending: the command runs on the replay after this login.
            LoginAfterAsking(authority, command, [authority, resource, password] {
                // Every state but connected leads here, a login under way included, so its
                // interface is cancelled before the new login starts.
                Host().CancelLoginUI();
                Host().Login(authority, resource, password);
            });
            return true;
        }
        // Repeats the account check of ExecuteURICommand in effect, since the add and chat
        // handlers can also be called directly.
        if (!WideSameText(authority, host.OwnBareJID()))
            return false;
    }
    // No account named and no session: the URI stays pending for RunPendingURI, and
    // ExecuteURICommand still reports true because the authority is empty.
    if (!connected)
        return false;
    // Taken before it runs: the login's replay may come while the command's
    // dialog is open, and must find nothing left to run a second time.
    ClearPendingURI();
    // An empty target runs nothing, yet the URI has been used up by now.
    const bool ran = !target.empty();
    if (ran)
        run();
    return ran;
}

} // namespace

// --- parameters -------------------------------------------------------------------------------

TVxUriParams::TVxUriParams(WideStringView text)
{
    // Empty items are dropped: "a=1&&b=2&" gives "a=1" and "b=2". Names and values are kept as
    // written, with no decoding.
    while (!text.empty()) {
        const std::size_t amp = text.find(u'&');
        const WideStringView item = text.substr(0, amp);
        if (!item.empty())
            items_.emplace_back(item);
        if (amp == WideStringView::npos)
            break;
        text.remove_prefix(amp + 1);
    }
}

WideString TVxUriParams::Value(WideStringView name) const
{
    for (const WideString& item : items_) {
        // Split at the first "=", so "k=a=b" has the value "a=b". The first item of that name
        // wins; an item without "=" is passed over.
        const std::size_t eq = item.find(u'=');
        if (eq != WideString::npos && SameNameAscii(WideStringView(item).substr(0, eq), name))
            return item.substr(eq + 1);
    }
    return {};
}

bool TVxUriParams::Has(WideStringView name) const
{
    return std::any_of(items_.begin(), items_.end(),
                       [name](const WideString& item) { return SameNameAscii(NameOf(item), name); });
}

void TVxUriParams::Remove(WideStringView name)
{
    std::erase_if(items_, [name](const WideString& item) { return SameNameAscii(NameOf(item), name); });
}

WideString TVxUriParams::Text() const
{
    // Joins the items in their order, so what the constructor dropped does not come back: "a=1&&b"
    // reads "a=1&b".
    WideString text;
    for (const WideString& item : items_)
        text += (text.empty() ? u"" : u"&") + item;
    return text;
}

// --- host -------------------------------------------------------------------------------------

void SetUriMainWindow(TVxUriMainWindow window) { gMainWindow = std::move(window); }

// The callbacks look up session, configuration and window at each call, so the host can be kept
// across logins.
TVxUriCommandHost ProgramUriCommandHost()
{
    TVxUriCommandHost host;
    host.Ready = [] { return MainWindowThere() && GetXMPPSession() != nullptr; };
    host.SessionState = [] {
        // The preset value makes an absent session read as disconnected, which is the state
        // URILoginCommand asks for.
        TVxXMPPSessionState state = XMPPssDisconnect;
        if (const ComPtr<IVxXMPPSession> session = GetXMPPSession())
            OleCheck(session->Get_SessionState(&state));
        return state;
    };
    host.OwnBareJID = [] { return GetOwnJID(); };
    host.IsURLProtocolRegistered = [](const std::string& scheme) {
        TVxConfigData* config = GlobalConfigData();
        return config && config->IsURLProtocolRegistered(scheme);
    };
    host.DefaultResource = [] {
        TVxConfigData* config = GlobalConfigData();
        return config ? config->Get(config->GetSystemConfig().Get(), Con_Sys_LoginResource) : WideString(u"Kelvo");
    };
    host.SetLastURI = [](const TVxLastURI& uri) {
        if (TVxMainFrameService* service = MainFrameService())
            service->SetLastURI(uri.Protocol, uri.From, uri.To, uri.Command, uri.Params);
    };
    host.Login = [](const WideString& jid, const WideString& resource, const WideString& password) {
        // Tested again here because the login runs from a delayed answer, when the window may be
        // gone.
        if (MainWindowThere() && gMainWindow.Login)
            gMainWindow.Login(jid, resource, password);
    };
    host.CancelLoginUI = [] {
        if (MainWindowThere() && gMainWindow.CancelLoginUI)
            gMainWindow.CancelLoginUI();
    };
    host.ShowAddContactDialog = [](const WideString& jid, const WideString& name, const WideString& group) {
        if (MainWindowThere() && gMainWindow.ShowAddContactDialog)
            gMainWindow.ShowAddContactDialog(jid, name, group);
    };
    host.OpenChat = [](const WideString& jid) {
        if (IVxMsgConcentrator* router = MsgConcentrator())
            OleCheck(router->OpenChat(jid));
    };
    // Asked once the message that brought the command is done: a start that
    // handed its command over does not wait for the user.
    host.AskLogin = [](const WideString& account, const WideString& command, std::function<void(bool)> answer) {
        QTimer::singleShot(0, QCoreApplication::instance(), [account, command, answer = std::move(answer)] {
            WideString text = TranslateText(u"A link asks to log in as %s to run its command \"%c\". Log in now?");
            // A translation may lack a placeholder; that part is then simply not filled in.
            if (const auto at = text.find(u"%s"); at != WideString::npos)
                text.replace(at, 2, account);
            if (const auto at = text.find(u"%c"); at != WideString::npos)
                text.replace(at, 2, command.empty() ? WideString(u"chat") : command);
            answer(ConfirmBox(AppName, text, 2));
        });
    };
    return host;
}

void SetUriCommandHost(TVxUriCommandHost host)
{
    // Ready doubles as the sign of a real host. One without it clears the stored host, and the
    // next Host() call builds the program's own again. The flag is read before the host is moved.
    gHostSet = static_cast<bool>(host.Ready);
    gHost = gHostSet ? std::move(host) : TVxUriCommandHost{};
}

// --- command line -----------------------------------------------------------------------------

std::string GetCommandLineParam(int index, std::string_view commandLine)
{
    // Index 0 does not look at the command line: it is the program's path, cut to 260 bytes.
    if (index == 0) {
        std::string file = ProgramPath().string();
        if (file.size() > kMaxModuleName)
            file.resize(kMaxModuleName);
        return file;
    }
    const std::string_view text = commandLine.substr(0, commandLine.find('\0'));
    std::size_t p = 0;
    // The line kelvo "a b"c "" d has parameter 1 as a bc and parameter 2 as d: quotes are removed
    // wherever they stand, and an empty pair before a parameter is skipped instead of counting as
    // one.
    for (int count = 0;; ++count) {
        // Blanks and control characters, and pairs of quotes, before the parameter.
        for (;;) {
            while (p < text.size() && static_cast<unsigned char>(text[p]) <= 32)
                ++p;
            if (text.substr(p, 2) == "\"\"")
                p += 2;
            else
                break;
        }
        if (p >= text.size())
            return {};
        std::string param;
        bool quoted = false;
        // Blanks end a parameter only outside quotes. A quote never closed takes in the rest of
        // the line.
        while (p < text.size() && (quoted || static_cast<unsigned char>(text[p]) > 32)) {
            if (text[p] == '"')
                quoted = !quoted;
            else
                param += text[p];
            ++p;
        }
        if (count == index)
            return param;
    }
}

bool ExecuteCommandLine(std::string_view commandLine)
{
    // The form expected is program, /URI, the URI and optionally /URICODE BASE64; the switches
    // match in any letter case.
    if (!SameTextAscii(GetCommandLineParam(1, commandLine), "/URI"))
        return false;
    const std::string given = GetCommandLineParam(2, commandLine);
    WideString uri;
    if (SameTextAscii(GetCommandLineParam(3, commandLine), "/URICODE") &&
        SameTextAscii(GetCommandLineParam(4, commandLine), "BASE64")) {
        // Only the part after the scheme is encoded.
        const std::size_t colon = given.find(':');
        if (colon == std::string::npos)
            return false;
        // The scheme and its colon are taken over as they are: "s:YUB4" becomes "s:a@x". The
        // decoded bytes are read as UTF-8.
        uri = AnsiToWide(given.substr(0, colon + 1)) +
              Utf8ToWide(Base64Decode(std::string_view(given).substr(colon + 1), kBase64StandardTable));
    } else {
        uri = Utf8ToWide(given);
    }
    return ExecuteURICommand(uri);
}

std::string ProcessCommandLine()
{
    // The instance guard's command line has precedence. Otherwise Qt's argument list is joined
    // into one line, which GetCommandLineParam splits again.
    if (const TSingleInstanceGuard* guard = InstanceGuard())
        return guard->CommandLine();
    std::vector<std::string> args;
    for (const QString& arg : QCoreApplication::arguments())
        args.push_back(arg.toStdString());
    return JoinCommandLine(args);
}

bool ExecuteProcessCommandLine() { return ExecuteCommandLine(ProcessCommandLine()); }

// --- commands ---------------------------------------------------------------------------------

bool ExecuteURICommand(const WideString& uri)
{
    // Stored before the handlers run, because LoginAfterAsking copies it from here and
    // AccountCommand clears it. An empty URI empties it.
    gPendingURI = WideToAnsi(uri);
    if (uri.empty())
        return false;
    const TVxUriCommandHost& host = Host();
    WideString scheme, authority, paramText, command, target;
    // A URI whose rest does not parse goes on as a chat command without a target.
    ParseVxUri(uri, scheme, authority, paramText, command, target);
    if (scheme.empty() || !host.IsURLProtocolRegistered(WideToAnsi(scheme)))
        return false;
    // A running session of another account refuses the command. While not connected the account is
    // not judged here; the handlers then offer a login to it.
    if (!authority.empty() && host.Ready() && host.SessionState() == XMPPssConnected &&
        !SameJID(authority, host.OwnBareJID(), false))
        return false;
    TVxUriParams params(paramText);
    // The last URI is passed on without its password, while the handlers below get the full
    // parameters.
    TVxUriParams shown = params;
    shown.Remove(u"pass");
    host.SetLastURI(TVxLastURI{scheme, authority, target, command, shown.Text()});

    // Commands are compared exactly. Whatever is neither "login" nor "add", an empty command
    // included, opens a chat.
    if (command == u"login")
        return URILoginCommand(authority, target, params);
    const bool ran = command == u"add" ? URIAddCommand(authority, target, params)
                                       : URIOpenChatCommand(authority, target, params);
    // Without an authority the command runs now or on the replay after the next login.
    return authority.empty() || ran;
}

void RunPendingURI()
{
    // The conversion makes a separate text, so ExecuteURICommand can overwrite or clear
    // gPendingURI while it works on it.
    if (!gPendingURI.empty())
        ExecuteURICommand(AnsiToWide(gPendingURI));
}

void ClearPendingURI() { gPendingURI.clear(); }

const std::string& PendingURI() { return gPendingURI; }

// The account to log in is the target; the authority is ignored. True means that the question was
// put, not that a login took place.
bool URILoginCommand(const WideString&, const WideString& target, const TVxUriParams& params)
{
    const TVxUriCommandHost& host = Host();
    // Refused while a session runs: a second start then goes on as an instance of its own.
    if (!host.Ready() || host.SessionState() != XMPPssDisconnect || target.empty())
        return false;
    const WideString password = params.Value(u"pass");
    const WideString resource = ResourceOr(params.Value(u"resource"));
    LoginAfterAsking(target, u"login", [target, resource, password] { Host().Login(target, resource, password); });
    return true;
}

bool URIAddCommand(const WideString& authority, const WideString& target, const TVxUriParams& params)
{
    // Capturing by reference works because AccountCommand calls this before it returns or not at
    // all; its delayed login copies what it needs. The false passes an absent resource on as
    // empty.
    return AccountCommand(authority, target, params, u"add", false, [&] {
        Host().ShowAddContactDialog(target, params.Value(u"name"), params.Value(u"group"));
    });
}

bool URIOpenChatCommand(const WideString& authority, const WideString& target, const TVxUriParams& params)
{
    // The true here fills in the default resource when the URI names none, should a login be
    // needed first.
    return AccountCommand(authority, target, params, u"chat", true, [&] { Host().OpenChat(target); });
}

LRESULT UriCopyDataProc(UINT msg, WPARAM, LPARAM lParam)
{
    const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
    // The message is tested first, since lParam points to a COPYDATASTRUCT only for WM_COPYDATA.
    // The sender also has to put the main window's own id into dwData.
    if (msg != WM_COPYDATA || !data || !data->lpData || !MainWindowThere() ||
        data->dwData != static_cast<std::uint64_t>(gMainWindow.Window->winId()))
        return 0;
    // The text ends at the first zero byte or after cbData bytes, so a sender need not terminate
    // it. The result 1 tells the sender that the command was accepted.
    const std::string_view bytes(static_cast<const char*>(data->lpData), data->cbData);
    return ExecuteURICommand(AnsiToWide(bytes.substr(0, bytes.find('\0')))) ? 1 : 0;
}

} // namespace vx::host
