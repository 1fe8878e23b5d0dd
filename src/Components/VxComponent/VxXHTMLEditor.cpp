// The chat view on the web engine. Main thread only.
#include "Components/VxComponent/VxXHTMLEditor.h"

#include "Components/VxComponent/VxChatEngine.h"
#include "Components/VxComponent/VxHtmlCleaner.h"
#include "Components/VxComponent/VxNSHandler.h"
#include "Components/VxComponent/VxOutsideText.h"
#include "Components/VxComponent/VxPictureName.h"
#include "Components/VxComponent/VxOwnLinks.h"
#include "Components/VxComponent/VxPageExternal.h"
#include "Components/VxComponent/VxViewHost.h"
#include "Components/VxComponent/VxHeapDialog.h"
#include "Components/VxComponent/VxLocalDateTime.h"
#include "VxCommon/VxDebug.h"
#include "VxCommon/VxServiceManager.h"
#include "VxCommon/VxUtils.h"
#include "VxInterface/Events/VxService.h"

#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QJsonArray>
#include <QDateTime>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QLocale>
#include <QMenu>
#include <QTimer>
#include <QWebChannel>
#include <QWebEngineContextMenuRequest>
#include <QWebEngineDownloadRequest>
#include <QWebEngineFullScreenRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <memory>
#include <utility>

namespace vx {

namespace {

// Injected into every page before its own scripts finish: the channel's
// client, then the view's side of the page contract. Once the page has loaded
// the view starts it for its load: it brings the channel up, writes the
// externals and reports, with the load's number, which of the contract's
// functions the page defines.
constexpr char kBootstrap[] = R"JS(
(function () {
  'use strict';
  if (window.__vxView) return;
  var probe = ['appendMessage', 'appendHistoryMessage', 'appendGroupMessage', 'hookImages', 'appendSysMessage',
               'appendLine', 'clearContent', 'askCanClose', 'clearTransferObj', 'appendFileRecvMessage'];
  var has = Object.prototype.hasOwnProperty;
  // Names of automation objects resolve in any letter case.
  function caseless(values, call) {
    var map = {};
    Object.keys(values).forEach(function (k) { map[k.toLowerCase()] = values[k]; });
    return new Proxy(values, {
      get: function (target, name) {
        if (typeof name !== 'string') return undefined;
        var key = name.toLowerCase();
        if (has.call(map, key)) return map[key];
        if (!call || name === 'then' || name === 'toJSON') return undefined;
        return function () { return call(name, Array.prototype.slice.call(arguments)); };
      },
      set: function (target, name, value) {
        if (typeof name === 'string') { map[name.toLowerCase()] = value; target[name] = value; }
        return true;
      },
      has: function (target, name) { return typeof name === 'string' && has.call(map, name.toLowerCase()); }
    });
  }
  // An object of the program: properties from its snapshot, members through
  // the channel, answered by a promise and by a callback given last.
  function external(obj) {
    return caseless(obj.snapshot || {}, function (name, args) {
      var done = args.length && typeof args[args.length - 1] === 'function' ? args.pop() : null;
      return new Promise(function (resolve, reject) {
        obj.invoke(name, args, function (r) {
          if (!r || has.call(r, 'error')) {
            console.error('external: ' + (r ? r.error : name));
            reject(new Error(r ? r.error : name));
            return;
          }
          var v = r.value;
          if (v && typeof v === 'object' && typeof v.invoke === 'function') v = external(v);
          if (done) done(v);
          resolve(v);
        });
      });
    });
  }
  var view = {
    call: function (name, args) {
      try {
        var f = window[name];
        if (typeof f === 'function') return f.apply(window, args || []);
      } catch (e) {
        console.error(name + ': ' + (e && e.stack ? e.stack : e));
      }
      return undefined;
    },
    html: function (h) { if (document.body) document.body.insertAdjacentHTML('beforeend', h); },
    // At the start of the selection when it lies in the body, else at the end.
    // Parsed inert in a template: a script in it never runs.
    insert: function (h) {
      if (!document.body) return;
      var t = document.createElement('template');
      t.innerHTML = h;
      var s = window.getSelection();
      if (s && s.rangeCount && document.body.contains(s.getRangeAt(0).startContainer)) {
        var r = s.getRangeAt(0);
        r.collapse(true);
        r.insertNode(t.content);
      } else {
        document.body.appendChild(t.content);
      }
    },
    clear: function () { if (document.body) document.body.innerHTML = ''; },
    wrap: function (on) { if (document.body) document.body.style.wordWrap = on ? 'break-word' : 'normal'; },
    bottom: function () { if (document.body) window.scrollTo(0, document.body.scrollHeight); },
    // One batch of the view's calls: a JSON array of [operation, ...] entries.
    // They run in order; a call with objects of the program among its
    // arguments waits for them, and whatever follows waits with it.
    pending: [],
    waiting: false,
    run: function (text) {
      Array.prototype.push.apply(view.pending, JSON.parse(text));
      view.drain();
    },
    // A 'msg' entry is a call that shows a message: the page's hookImages
    // follows it at once.
    drain: function () {
      while (!view.waiting && view.pending.length) {
        var op = view.pending.shift();
        if (op[0] === 'call' || op[0] === 'msg') {
          var args = op[2], hook = op[0] === 'msg';
          if (args.some(function (a) { return a && a.__vxObj !== undefined; })) {
            view.waiting = true;
            view.objects(args, 0, function (args) {
              view.waiting = false;
              view.call(op[1], args);
              if (hook) view.call('hookImages', []);
              view.drain();
            });
            return;
          }
          for (var i = 0; i < args.length; ++i)
            if (args[i] && args[i].__vxMsg) args[i] = view.msg(args[i].__vxMsg);
          view.call(op[1], args);
          if (hook) view.call('hookImages', []);
        }
        else if (op[0] === 'html') view.html(op[1]);
        else if (op[0] === 'insert') view.insert(op[1]);
        else if (op[0] === 'clear') view.clear();
        else if (op[0] === 'wrap') view.wrap(op[1]);
      }
      view.bottom();
    },
    // The arguments from `at` on with each object handed over by the host.
    objects: function (args, at, done) {
      if (at >= args.length) { done(args); return; }
      var a = args[at];
      if (!a || a.__vxObj === undefined) { view.objects(args, at + 1, done); return; }
      view.host.object(a.__vxObj, function (o) {
        args[at] = o ? external(o) : null;
        view.objects(args, at + 1, done);
      });
    },
    // The names as written are the message's own properties; any other
    // letter case is answered by a case-blind prototype that all messages
    // share: it looks the name up on the message it is asked for.
    msgNames: {},
    msgProto: null,
    msg: function (m) {
      m.Stamp = new Date(m.Stamp);
      var names = view.msgNames;
      for (var k in m)
        if (has.call(m, k)) names[k.toLowerCase()] = k;
      if (!view.msgProto)
        view.msgProto = new Proxy({}, {
          get: function (target, name, receiver) {
            if (typeof name !== 'string') return undefined;
            var key = names[name.toLowerCase()];
            return key !== undefined && has.call(receiver, key) ? receiver[key] : undefined;
          },
          set: function (target, name, value, receiver) {
            var key = typeof name === 'string' ? names[name.toLowerCase()] : undefined;
            if (key !== undefined && has.call(receiver, key)) receiver[key] = value;
            else Object.defineProperty(receiver, name, { value: value, writable: true, enumerable: true, configurable: true });
            return true;
          },
          has: function (target, name) { return typeof name === 'string' && has.call(names, name.toLowerCase()); }
        });
      Object.setPrototypeOf(m, view.msgProto);
      return m;
    }
  };
  function report() {
    view.host.ready(view.load, probe.filter(function (n) { return typeof window[n] === 'function'; }));
  }
  // The channel comes up once; a later start reports for its load.
  view.start = function (load) {
    view.load = load;
    if (view.host) { report(); return; }
    if (view.starting) return;
    view.starting = true;
    new QWebChannel(qt.webChannelTransport, function (channel) {
      var o = channel.objects;
      if (o.external)
        Object.defineProperty(window, 'external', { value: external(o.external), configurable: true });
      ['extVxUser', 'extVxRoster'].forEach(function (n) {
        if (o[n] && (n in window)) window[n] = external(o[n]);
      });
      view.host = o.vxHost;
      report();
    });
  };
  Object.defineProperty(window, '__vxView', { value: view });
})();
)JS";

// Starts the page's bootstrap for a load; false when the page lacks it.
QString StartScript(int load)
{
    return QStringLiteral("window.__vxView ? (window.__vxView.start(%1), true) : false").arg(load);
}

QString BootstrapSource()
{
    static const QString source = [] {
        QFile channel(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
        channel.open(QIODevice::ReadOnly);
        return QString::fromUtf8(channel.readAll()) + QString::fromUtf8(kBootstrap);
    }();
    return source;
}

// The program's session: the registry's default XMPP service, none while no
// plugin has registered one.
ComPtr<IVxXMPPSession> RegistrySession()
{
    ComPtr<IVxService> service;
    if (Failed(ServiceManagerObject()->Get_DefaultService(SERVICE_PROTOCOL_XMPP.Type,
                                                         service.ReleaseAndGetAddressOf())) ||
        !service) {
        (void)GetErrorInfo();
        return nullptr;
    }
    return service.As<IVxXMPPSession>();
}

int& ReadyLimitMs()
{
    static int limit = 15000;
    return limit;
}

TVxHtmlEditor::THost& Host()
{
    static TVxHtmlEditor::THost host;
    return host;
}

std::function<ComPtr<IVxXMPPSession>()>& SessionSource()
{
    static std::function<ComPtr<IVxXMPPSession>()> source = RegistrySession;
    return source;
}

QString Q(const WideString& w) { return QString::fromStdU16String(w); }

QString Escape(const WideString& text, bool apostrophe, bool quote)
{
    return QString::fromStdString(HtmlEscape(WideToUtf8(text), apostrophe, quote));
}

// The batch is the script that runs it: the view's run() with one string
// literal in single quotes, which holds the batch's JSON text. Entries are
// written straight into that literal, escaped for JSON and then for the
// literal in one pass.
constexpr char16_t kRunHead[] = u"window.__vxView && window.__vxView.run('[";
constexpr char16_t kRunTail[] = u"]');";

void AppendEscape(QString& out, const char16_t* escape) { out += QStringView(escape); }

// Appends JSON text (it holds no control characters of its own) to the
// literal: backslashes and apostrophes escaped, line separators written as
// escapes.
void AppendLiteral(QString& out, QStringView json)
{
    const qsizetype n = json.size();
    qsizetype plain = 0; // start of the run not written yet
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = json[i].unicode();
        if (c != u'\\' && c != u'\'' && c != 0x2028 && c != 0x2029)
            continue;
        out += json.sliced(plain, i - plain);
        plain = i + 1;
        AppendEscape(out, c == u'\\' ? u"\\\\" : c == u'\'' ? u"\\'" : c == 0x2028 ? u"\\u2028" : u"\\u2029");
    }
    out += json.sliced(plain);
}

// Appends the text to the literal as a JSON string: quotes, backslashes and
// control characters escaped for JSON, and that escaped for the literal; a
// surrogate without its pair as U+FFFD.
void AppendJson(QString& out, QStringView text)
{
    static constexpr char16_t kHex[] = u"0123456789abcdef";
    out += u'"';
    const qsizetype n = text.size();
    qsizetype plain = 0;
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = text[i].unicode();
        if (c >= 0x20 && c != u'"' && c != u'\\' && c != u'\'' && (c & 0xF800) != 0xD800 && c != 0x2028 &&
            c != 0x2029)
            continue;
        if (QChar::isHighSurrogate(c) && i + 1 < n && QChar::isLowSurrogate(text[i + 1].unicode())) {
            ++i;
            continue;
        }
        out += text.sliced(plain, i - plain);
        plain = i + 1;
        switch (c) {
        case u'"': AppendEscape(out, u"\\\\\""); break;
        case u'\\': AppendEscape(out, u"\\\\\\\\"); break;
        case u'\'': AppendEscape(out, u"\\'"); break;
        case u'\n': AppendEscape(out, u"\\\\n"); break;
        case u'\r': AppendEscape(out, u"\\\\r"); break;
        case u'\t': AppendEscape(out, u"\\\\t"); break;
        case 0x2028: AppendEscape(out, u"\\u2028"); break;
        case 0x2029: AppendEscape(out, u"\\u2029"); break;
        default:
            if (QChar::isSurrogate(c)) {
                out += QChar(0xFFFD);
            } else {
                const char16_t escape[] = {u'\\', u'\\', u'u', u'0', u'0', kHex[c >> 4], kHex[c & 15]};
                out += QStringView(escape, 7);
            }
        }
    }
    out += text.sliced(plain);
    out += u'"';
}

void AppendJson(QString& out, const WideString& text) { AppendJson(out, QStringView(text.data(), qsizetype(text.size()))); }

QUrl PageUrl(const WideString& page)
{
    const QString text = Q(page);
    if (text.startsWith(QLatin1Char('/')))
        return QUrl::fromLocalFile(text);
    return QUrl(text);
}

// Peer HTML through the allowlist; the program's own links stay links only
// when they prove themselves.
QString Clean(const WideString& html, const WideString& from, TVxXMPPMessageType type = XMPPmtChat)
{
    // A room's message comes from an occupant: its pictures name exactly it.
    return QString::fromStdString(CleanPeerHtml(WideToUtf8(html), WideToUtf8(from), IsOwnLinkUrl,
                                                type == XMPPmtGroupChat ? TVxPictureSender::RoomOccupant
                                                                        : TVxPictureSender::Contact));
}

// The user's own one-to-one message (the host names the own address).
bool IsOwnMessage(const WideString& from, TVxXMPPMessageType type)
{
    const WideString own = Host().OwnJID ? Host().OwnJID() : WideString();
    return type != XMPPmtGroupChat && !own.empty() && SameJID(from, own, false);
}

// The content of another's message, as the view shows it: one block framed
// at its left, in the size of the page's messages, so that nothing in it can
// pass for a line of the view's own (another sender's name and time above
// their message). Empty stays empty: the page shows the plain body then.
QString CleanOthers(const WideString& html, const WideString& from, TVxXMPPMessageType type)
{
    const QString cleaned = QString::fromStdString(
        CleanPeerHtml(WideToUtf8(html), WideToUtf8(from), IsOwnLinkUrl,
                      type == XMPPmtGroupChat ? TVxPictureSender::RoomOccupant : TVxPictureSender::Contact, false));
    if (cleaned.isEmpty())
        return cleaned;
    return QStringLiteral("<div class=\"vxcontent\" style=\"border-left: 2px solid #c8c8c8; padding-left: 6px; "
                          "margin: 2px 0\">") +
           cleaned + QStringLiteral("</div>");
}

WideString TextHtml(const WideString& text)
{
    return (QStringLiteral("<div>") + Escape(text, true, true) + QStringLiteral("</div>")).toStdU16String();
}

// A link of a safe scheme; others show as text.
WideString LinkHtml(const WideString& url, const WideString& caption)
{
    const WideString& shown = caption.empty() ? url : caption;
    if (!IsSafeLinkUrl(WideToUtf8(url)))
        return TextHtml(shown);
    return QStringLiteral("<a href=\"%1\" target=\"_self\">%2</a>")
        .arg(Escape(url, true, true), Escape(shown, true, true))
        .toStdU16String();
}

bool IsDisplayKey(int key) { return key == Qt::Key_F1 || key == Qt::Key_F5 || key == Qt::Key_Backspace; }

// Navigation of a chat view's page: links open by their parsed scheme on a
// click only, and the page itself stays.
class TVxChatPage : public QWebEnginePage {
public:
    TVxChatPage(TVxHtmlEditor* view) : QWebEnginePage(ChatViewProfile(), view), FView(view)
    {
        connect(this, &QWebEnginePage::featurePermissionRequested, this,
                [this](const QUrl& origin, Feature feature) {
                    setFeaturePermission(origin, feature, PermissionDeniedByUser);
                });
        connect(this, &QWebEnginePage::fullScreenRequested, this,
                [](QWebEngineFullScreenRequest request) { request.reject(); });
    }

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override
    {
        const QString text = url.toString();
        if (text.endsWith(QLatin1Char('#')))
            return false;
        if (type == NavigationTypeLinkClicked) {
            const QString scheme = url.scheme().toLower();
            if (scheme == QLatin1String("http") || scheme == QLatin1String("https") ||
                scheme == QLatin1String("ftp") || scheme == QLatin1String("mailto")) {
                OpenExternalUrl(text);
            } else if (scheme == QLatin1String(kOwnLinkScheme.data(), kOwnLinkScheme.size())) {
                if (!FollowOwnLink(url.toString(QUrl::FullyEncoded).toStdString()))
                    DebugMsg(kDebugNormal, "chat view: own link refused: %s", text.left(200).toUtf8().constData());
            } else if (scheme == QLatin1String("xmpp")) {
                QString uri = url.toString(QUrl::FullyEncoded);
                uri.replace(QLatin1String("%7C"), QLatin1String("|"), Qt::CaseInsensitive);
                RunXmppCommand(uri.toStdU16String());
            } else {
                DebugMsg(kDebugNormal, "chat view: link not followed: %s", text.left(200).toUtf8().constData());
            }
            return false;
        }
        if (!isMainFrame)
            return false;
        // The view's own loads only: its page, or a reload of it.
        return url == PageUrl(FView->DefaultPage().empty() ? u"about:blank" : FView->DefaultPage()) ||
               type == NavigationTypeReload;
    }

    QWebEnginePage* createWindow(WebWindowType) override { return nullptr; }

    QStringList chooseFiles(FileSelectionMode, const QStringList&, const QStringList&) override { return {}; }

    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message, int line,
                                  const QString& source) override
    {
        if (level == ErrorMessageLevel)
            DebugMsg(kDebugError, "chat view page: %s (%s:%d)", message.left(500).toUtf8().constData(),
                     QFileInfo(source).fileName().toUtf8().constData(), line);
    }

private:
    TVxHtmlEditor* FView;
};

} // namespace

void TVxHtmlEditor::SetHost(THost host) { Host() = std::move(host); }

void TVxHtmlEditor::SetReadyLimit(int ms) { ReadyLimitMs() = ms; }

void TVxHtmlEditor::SetSessionSource(std::function<ComPtr<IVxXMPPSession>()> source)
{
    SessionSource() = source ? std::move(source) : RegistrySession;
}

TVxHtmlEditor::TVxHtmlEditor(QWidget* parent) : QWebEngineView(parent)
{
    auto* page = new TVxChatPage(this);
    setPage(page);
    // A batch that follows the last run within a frame goes at that frame's end.
    FRunTimer.setSingleShot(true);
    connect(&FRunTimer, &QTimer::timeout, this, &TVxHtmlEditor::RunBatch);
    FReadyTimer.setSingleShot(true);
    connect(&FReadyTimer, &QTimer::timeout, this, &TVxHtmlEditor::PageNotReady);
    QWebEngineScript script;
    script.setName(QStringLiteral("vxView"));
    script.setSourceCode(BootstrapSource());
    script.setInjectionPoint(QWebEngineScript::DocumentReady);
    script.setWorldId(QWebEngineScript::MainWorld);
    script.setRunsOnSubFrames(false);
    page->scripts().insert(script);
    setContextMenuPolicy(Qt::DefaultContextMenu);
    setAcceptDrops(false);

    // A dead renderer takes the page with it: load it again, as a theme switch does.
    connect(page, &QWebEnginePage::renderProcessTerminated, this,
            [this](QWebEnginePage::RenderProcessTerminationStatus status, int code) {
                DebugMsg(kDebugError, "chat view: renderer ended (%d, %d), page loads again", int(status), code);
                // A death of its own: the page gets its tries again, also
                // after an earlier page gave up.
                QTimer::singleShot(0, this, [this] {
                    FTries = 0;
                    Load();
                });
            });
    connect(page, &QWebEnginePage::loadStarted, this, [this] { WatchKeys(); });
    connect(page, &QWebEnginePage::loadFinished, this, [this](bool) {
        WatchKeys();
        StartPage();
    });
    connect(page->profile(), &QWebEngineProfile::downloadRequested, this, [this](QWebEngineDownloadRequest* d) {
        if (d->page() != this->page())
            return;
        // The picture's own name, not the engine's guess from the address
        // (for an xmpp: picture the peer's resource).
        const QString name = PictureFileName(d->url(), d->downloadFileName(), d->mimeType());
        // A lost connection may free the chat window, and the view and the
        // dialog with it, while the dialog is open: then nothing is saved.
        THeapDialog<QFileDialog> dialog(this);
        dialog->setAcceptMode(QFileDialog::AcceptSave);
        dialog->selectFile(name);
        if (dialog.Exec() != QDialog::Accepted || dialog->selectedFiles().isEmpty()) {
            d->cancel();
            return;
        }
        const QString path = dialog->selectedFiles().constFirst();
        d->setDownloadDirectory(QFileInfo(path).absolutePath());
        d->setDownloadFileName(QFileInfo(path).fileName());
        d->accept();
    });
}

TVxHtmlEditor::~TVxHtmlEditor()
{
    FLife.reset();
    ClearQueue();
    // The page goes before the channel and the objects it reaches.
    delete page();
}

void TVxHtmlEditor::SetDefaultPage(const WideString& page)
{
    const WideString next = page.empty() ? WideString(u"about:blank") : page;
    if (next == FDefaultPage)
        return;
    if (OnSetNewDefaultPage && !OnSetNewDefaultPage(this, next))
        return;
    FDefaultPage = next;
    FTries = 0;
    Load();
}

void TVxHtmlEditor::Load()
{
    FLoaded = false;
    FMembers.clear();
    // What the page showed, the calls of the batch not sent among it, goes
    // to the new page first, then what waited for it.
    FBatch.clear();
    FRunTimer.stop();
    TVxDisplayCalls replay = std::exchange(FShown, {});
    replay.Append(std::exchange(FQueue, {}));
    FQueue = std::move(replay);
    // This load's channel, with every object the page reaches registered
    // before the page starts it: the view's host, the owner's external and
    // the session's user and roster. The last load's goes with its objects.
    FObjects.clear();
    const int load = ++FLoad;
    auto* channel = new QWebChannel(this);
    channel->registerObject(QStringLiteral("vxHost"),
                            new TVxViewHost([this](int from, const QStringList& members) { PageReady(from, members); },
                                            [this](int id) { return TakePageObject(id); }, channel));
    if (OnGetExternal) {
        const TVxPageExternalObject ext = OnGetExternal(this);
        if (ext.Object || !ext.Known.isEmpty())
            channel->registerObject(QStringLiteral("external"),
                                    new TVxPageExternal(ext.Object.Get(), ext.Known, channel));
    }
    if (const ComPtr<IVxXMPPSession> session = FSessionObjects ? SessionSource()() : nullptr) {
        ComPtr<IVxXMPPRosterItem> user;
        ComPtr<IVxXMPPRoster> roster;
        if (Succeeded(session->Get_User(user.ReleaseAndGetAddressOf())) && user)
            channel->registerObject(QStringLiteral("extVxUser"), new TVxPageExternal(user.Get(), {}, channel));
        if (Succeeded(session->Get_Roster(roster.ReleaseAndGetAddressOf())) && roster)
            channel->registerObject(QStringLiteral("extVxRoster"), new TVxPageExternal(roster.Get(), {}, channel));
    }
    if (load != FLoad) {
        channel->deleteLater(); // the owner's external asked for another load meanwhile
        return;
    }
    page()->setWebChannel(channel);
    if (FChannel)
        FChannel->deleteLater(); // a call of the last page may be running on it
    FChannel = channel;
    FReadyTimer.stop();
    setUrl(PageUrl(FDefaultPage));
}

void TVxHtmlEditor::StartPage()
{
    if (FLoaded)
        return;
    // From here the page has a while to report ready.
    FReadyTimer.start(ReadyLimitMs());
    const int load = FLoad;
    page()->runJavaScript(StartScript(load), [this, load, life = std::weak_ptr<int>(FLife)](const QVariant& started) {
        if (life.expired() || load != FLoad || FLoaded || started.toBool())
            return;
        // A page loaded again in a renderer that was started again after it
        // died: the engine now and then runs none of the page's injected
        // scripts there (the channel's transport is there). The view gives its
        // bootstrap itself.
        DebugMsg(kDebugNormal, "chat view: the page came without its bootstrap, given again");
        page()->runJavaScript(BootstrapSource() + QLatin1Char(';') + StartScript(load));
    });
}

void TVxHtmlEditor::PageNotReady()
{
    if (FLoaded)
        return;
    if (FTries < kMaxTries) {
        ++FTries;
        DebugMsg(kDebugError, "chat view: the page did not become ready, loads again (%d)", FTries);
        Load();
        return;
    }
    DebugMsg(kDebugError, "chat view: the page did not become ready, given up");
    const QString line = QCoreApplication::translate(
        "TVxHtmlEditor", "This conversation cannot be shown here. Close the window and open it again.");
    const QString quoted = QString::fromUtf8(QJsonDocument(QJsonArray{line}).toJson(QJsonDocument::Compact));
    page()->runJavaScript(QStringLiteral("(function (t) { var d = document.createElement('div'); d.textContent = t; "
                                         "d.style.color = '#c00000'; (document.body || document.documentElement)"
                                         ".appendChild(d); })(%1)")
                              .arg(quoted.mid(1).chopped(1)));
}

void TVxHtmlEditor::PageReady(int load, const QStringList& members)
{
    // A page going away may still report: only the page of the load under way is ready.
    if (load != FLoad || FLoaded)
        return;
    FReadyTimer.stop();
    FTries = 0;
    FMembers = members;
    FLoaded = true;
    DocumentLoaded();
}

void TVxHtmlEditor::DocumentLoaded()
{
    // The page's channel calls this, and no exception may cross it: a
    // failure of the owner's ready step is logged here, once, and never
    // keeps what waits from the page.
    try {
        if (OnDocumentReady)
            OnDocumentReady(this);
    } catch (const std::exception& e) {
        DebugMsg(kDebugError, "chat view: the page's ready step failed: %s", e.what());
    } catch (...) {
        DebugMsg(kDebugError, "chat view: the page's ready step failed");
    }
    FlushQueue();
}

// The page says how many calls left past the bounds while they waited, then
// shows those kept; a later load says it again. The line is not among what
// the page showed, its count is: the next page says it with the same count.
void TVxHtmlEditor::FlushQueue()
{
    if (!FLoaded)
        return; // the owner's ready step loaded the page again
    TVxDisplayCalls queue = std::exchange(FQueue, {});
    if (queue.LeftOut() > 0) {
        const WideString notice = QCoreApplication::translate("TVxHtmlEditor", "%n earlier messages are not shown here.",
                                                              nullptr, static_cast<int>(std::min<std::int64_t>(
                                                                           queue.LeftOut(), INT32_MAX)))
                                      .toStdU16String();
        Render({nullptr, notice, TMessageItem::ikSysText});
        FShown.AddLeftOut(queue.LeftOut());
    }
    for (const TMessageItem& item : queue.Items())
        Show(item);
}

void TVxHtmlEditor::ClearQueue()
{
    FQueue.Clear();
    FShown.Clear();
}

bool TVxHtmlEditor::TakeQueuedMessage(IVxXMPPMessage* message) { return message && FQueue.Take(message); }

void TVxHtmlEditor::LeftOutShownElsewhere(std::int64_t count)
{
    if (count > 0)
        FQueue.AddLeftOut(-std::min(count, FQueue.LeftOut()));
}

void TVxHtmlEditor::Show(TMessageItem item)
{
    if (!FLoaded) {
        FQueue.Push(std::move(item));
        return;
    }
    Render(item);
    FShown.Push(std::move(item));
}

void TVxHtmlEditor::Render(const TMessageItem& item)
{
    switch (item.Kind) {
    case TMessageItem::ikMessage: RenderMessage(item.Message.Get(), item.History, item.Text); break;
    case TMessageItem::ikGroupMessage: RenderGroupMessage(item.Message.Get(), item.Own, item.Text); break;
    case TMessageItem::ikSysText: RenderSysText(item.Text); break;
    case TMessageItem::ikSysHtml: {
        // The theme's own system line (its "sys" class) when it has one, the
        // plain view's style otherwise; the text goes in as markup either way.
        const QString line = HasScriptMember(QStringLiteral("appendSysMessage"))
                                 ? QStringLiteral("<div class=\"sys\">")
                                 : QStringLiteral("<div style=\"font-weight: bold; font-size: 9pt; color: #c0c0c0; "
                                                  "font-style: normal; font-family: arial\">");
        HtmlEntry(u"html", (line + Clean(item.Text, {}) + QStringLiteral("</div>")).toStdU16String());
        break;
    }
    case TMessageItem::ikLine:
        if (HasScriptMember(QStringLiteral("appendLine")))
            CallPage(QStringLiteral("appendLine"));
        else
            HtmlEntry(u"html",
                      u"<hr align=\"left\" size=\"1\" noshade=\"noshade\" style=\"width: 100%; height: 0.1px\" />");
        break;
    case TMessageItem::ikHtml: HtmlEntry(u"html", item.Text); break;
    case TMessageItem::ikInsert: HtmlEntry(u"insert", item.Text); break;
    case TMessageItem::ikFileOffer: {
        if (!HasScriptMember(QStringLiteral("appendFileRecvMessage")))
            break; // a page loaded again that shows no transfers
        // The offer says what became of it: a page loaded again shows an
        // answered offer as answered (its "Answered" property and its line's
        // text), and the offer refuses a second answer itself.
        QVariantMap known;
        QString text = Q(item.Text);
        std::int32_t answer = IVxFileOfferAnswer::faNone;
        if (const auto answered = ComPtr<IDispatch>(item.Offer).As<IVxFileOfferAnswer>();
            answered && Succeeded(answered->Get_Answer(&answer)) && answer != IVxFileOfferAnswer::faNone) {
            const bool accepted = answer == IVxFileOfferAnswer::faAccepted;
            known.insert(QStringLiteral("Answered"),
                         accepted ? QStringLiteral("accepted") : QStringLiteral("refused"));
            text = accepted ? QCoreApplication::translate("TVxHtmlEditor", "The file was accepted.")
                            : QCoreApplication::translate("TVxHtmlEditor", "The file was refused.");
        } else {
            known.insert(QStringLiteral("Answered"), QString());
        }
        // The page takes the object through the view's host when the call runs.
        const int id = ++FLastObject;
        FObjects.insert(id, new TVxPageExternal(item.Offer.Get(), known, FChannel));
        CallPage(QStringLiteral("appendFileRecvMessage"),
                 QJsonArray{QJsonObject{{QStringLiteral("__vxObj"), id}}, text, Q(item.Path),
                            static_cast<double>(item.Offset), item.Resume});
        break;
    }
    }
}

// --- the bounded calls -------------------------------------------------------

std::size_t TVxDisplayCalls::SizeOf(const TMessageItem& item)
{
    std::size_t units = item.Text.size();
    if (item.Message) {
        WideString body, html;
        item.Message->Get_Body(&body);
        item.Message->Get_HtmlBody(&html);
        units += body.size() + html.size();
    }
    return units * sizeof(char16_t) + sizeof(TMessageItem);
}

void TVxDisplayCalls::Push(TMessageItem item)
{
    FBytes += SizeOf(item);
    FItems.push_back(std::move(item));
    // The newest stays, whatever its size.
    while (FItems.size() > 1 && (FItems.size() > kMaxCount || FBytes > kMaxBytes)) {
        FBytes -= std::min(FBytes, SizeOf(FItems.front()));
        FItems.pop_front();
        ++FLeftOut;
    }
}

void TVxDisplayCalls::Append(TVxDisplayCalls&& later)
{
    FLeftOut += later.FLeftOut;
    for (TMessageItem& item : later.FItems)
        Push(std::move(item));
    later.Clear();
}

bool TVxDisplayCalls::Take(IVxXMPPMessage* message)
{
    const auto found = std::find_if(FItems.begin(), FItems.end(), [message](const TMessageItem& item) {
        return item.Kind == TMessageItem::ikMessage && !item.History && item.Message.Get() == message;
    });
    if (found == FItems.end())
        return false;
    FBytes -= std::min(FBytes, SizeOf(*found));
    FItems.erase(found);
    return true;
}

void TVxDisplayCalls::Clear()
{
    FItems.clear();
    FBytes = 0;
    FLeftOut = 0;
}

QString& TVxHtmlEditor::Entry()
{
    if (FBatch.isEmpty() && !FRunTimer.isActive()) {
        const qint64 since = FLastRun.isValid() ? FLastRun.elapsed() : kFrameMs;
        if (since >= kFrameMs || since < 0)
            QMetaObject::invokeMethod(this, &TVxHtmlEditor::RunBatch, Qt::QueuedConnection);
        else
            FRunTimer.start(static_cast<int>(kFrameMs - since));
    }
    if (FBatch.isEmpty())
        FBatch += QStringView(kRunHead);
    else
        FBatch += u',';
    return FBatch;
}

void TVxHtmlEditor::Run(const QJsonArray& operation)
{
    AppendLiteral(Entry(), QString::fromUtf8(QJsonDocument(operation).toJson(QJsonDocument::Compact)));
}

// The batch goes as one JSON text: the page parses data far faster than it
// compiles the same as script.
void TVxHtmlEditor::RunBatch()
{
    FRunTimer.stop();
    if (FBatch.isEmpty())
        return;
    FLastRun.start();
    FBatch += QStringView(kRunTail);
    const QString script = std::exchange(FBatch, QString());
    FNames.clear();
    page()->runJavaScript(script);
}

void TVxHtmlEditor::Flush() { RunBatch(); }

void TVxHtmlEditor::RunScript(const QString& script, std::function<void(const QVariant&)> done)
{
    RunBatch();
    if (done)
        page()->runJavaScript(script, done);
    else
        page()->runJavaScript(script);
}

void TVxHtmlEditor::CallPage(const QString& function, const QJsonArray& arguments)
{
    Run(QJsonArray{QStringLiteral("call"), function, arguments});
}

void TVxHtmlEditor::ShowOnPage(const QString& function, IVxXMPPMessage* message, const WideString& sender,
                               QStringView tail)
{
    QString& out = Entry();
    out += QStringLiteral("[\"msg\",");
    AppendJson(out, function);
    out += u",[";
    WriteSnapshot(out, message, sender);
    out += tail;
    out += u"]]";
}

// The message as the page's functions take it: {"__vxMsg": {fields}}, the
// fields in the order of their names.
void TVxHtmlEditor::WriteSnapshot(QString& out, IVxXMPPMessage* message, const WideString& sender) const
{
    WideString from, to, subject, body, html, thread, url, urlDesc;
    TVxXMPPMessageType type = XMPPmtNormal;
    double stamp = 0;
    message->Get_FromJID(&from);
    message->Get_ToJID(&to);
    message->Get_Subject(&subject);
    message->Get_Body(&body);
    message->Get_HtmlBody(&html);
    message->Get_Thread(&thread);
    message->Get_Url(&url);
    message->Get_UrlDesc(&urlDesc);
    message->Get_MessageType(&type);
    message->Get_Stamp(&stamp);
    const auto field = [&out](const char16_t* name) {
        out += u'"';
        out += QStringView(name);
        out += u"\":";
    };
    out += QStringLiteral("{\"__vxMsg\":{");
    field(u"Body");
    AppendJson(out, body);
    out += u',';
    field(u"FromJID");
    AppendJson(out, from);
    out += u',';
    field(u"HtmlBody");
    AppendJson(out, IsOwnMessage(from, type) ? Clean(html, from, type) : CleanOthers(html, from, type));
    out += u',';
    field(u"MessageType");
    out += QString::number(static_cast<int>(type));
    out += u',';
    if (!sender.empty()) {
        field(u"Sender");
        AppendJson(out, OutsideText(sender, kOutsideHeadingLimit));
        out += u',';
    }
    field(u"Stamp");
    out += QString::number(LocalMSecsSinceEpoch(stamp));
    out += u',';
    // A subject heads the message: a long one is cut to what a heading
    // needs, and it turns no letters around.
    field(u"Subject");
    AppendJson(out, OutsideText(subject, kOutsideHeadingLimit));
    out += u',';
    field(u"Thread");
    AppendJson(out, thread);
    out += u',';
    field(u"ToJID");
    AppendJson(out, to);
    out += u',';
    field(u"Url");
    AppendJson(out, IsSafeLinkUrl(WideToUtf8(url)) ? url : WideString());
    out += u',';
    field(u"UrlDesc");
    AppendJson(out, urlDesc);
    out += u"}}";
}

void TVxHtmlEditor::AppendMessage(IVxXMPPMessage* message, bool history, const WideString& sender)
{
    if (!message)
        return;
    WideString body, html;
    message->Get_Body(&body);
    message->Get_HtmlBody(&html);
    // A message with an HTML body only shows too.
    if (body.empty() && html.empty())
        return;
    Show({ComPtr<IVxXMPPMessage>(message), sender, TMessageItem::ikMessage, history});
}

void TVxHtmlEditor::RenderMessage(IVxXMPPMessage* message, bool history, const WideString& sender)
{
    if (HasScriptMember(QStringLiteral("appendMessage"))) {
        ShowOnPage(history ? QStringLiteral("appendHistoryMessage") : QStringLiteral("appendMessage"), message,
                   sender);
        return;
    }
    FallbackMessage(message, history, sender);
}

void TVxHtmlEditor::FallbackMessage(IVxXMPPMessage* message, bool history, const WideString& sender)
{
    WideString from, body, html, url, urlDesc;
    double stamp = 0;
    message->Get_FromJID(&from);
    message->Get_Body(&body);
    message->Get_HtmlBody(&html);
    message->Get_Url(&url);
    message->Get_UrlDesc(&urlDesc);
    message->Get_Stamp(&stamp);
    TVxXMPPMessageType type = XMPPmtChat;
    message->Get_MessageType(&type);
    const QString time = QLocale().toString(LocalTimeOfDay(stamp), QLocale::ShortFormat);
    const QString cleaned = IsOwnMessage(from, type) ? Clean(html, from, type) : CleanOthers(html, from, type);
    // Names are looked up once per batch: a history page shows many messages of two parties.
    QString& known = FNames[Q(from)];
    if (known.isEmpty() && sender.empty()) {
        const WideString shown = Host().JIDName ? Host().JIDName(from) : WideString();
        known = Escape(shown.empty() ? from : shown, false, false);
    }
    const QString name =
        sender.empty() ? known : Escape(OutsideText(sender, kOutsideHeadingLimit).toStdU16String(), false, false);
    const QString header = name + QLatin1Char(' ') + time;
    const auto div = [](const char* colour, const QString& text) {
        return QStringLiteral("<div style=\"font-size: 9pt; color: %1; font-style: normal; font-family: arial\">%2</div>")
            .arg(QLatin1String(colour), text);
    };
    if (history) {
        HtmlEntry(u"html", (div("#999999", header)).toStdU16String());
        const QString text = !cleaned.isEmpty() ? cleaned : div("#999999", Escape(body, true, false));
        HtmlEntry(u"html", (QStringLiteral("<div>") + text + QStringLiteral("</div>")).toStdU16String());
        return;
    }
    const WideString ownJID = Host().OwnJID ? Host().OwnJID() : WideString();
    const bool own = SameJID(from, ownJID, false);
    // The own colour stands as the program always wrote it, seven digits.
    HtmlEntry(u"html", div(own ? "#0808040" : "#0000ff", header).toStdU16String());
    if (!cleaned.isEmpty())
        HtmlEntry(u"html", (QStringLiteral("<div>") + cleaned + QStringLiteral("</div>")).toStdU16String());
    else
        HtmlEntry(u"html", TextHtml(body));
    if (!url.empty())
        HtmlEntry(u"html", LinkHtml(url, urlDesc));
}

void TVxHtmlEditor::AppendGroupMessage(IVxXMPPMessage* message, bool own, const WideString& sender)
{
    if (!message)
        return;
    // A page without the room's functions shows it as a message: one with
    // nothing to show shows nothing, then or on another page.
    WideString body, html;
    message->Get_Body(&body);
    message->Get_HtmlBody(&html);
    if (body.empty() && html.empty())
        return;
    Show({ComPtr<IVxXMPPMessage>(message), sender, TMessageItem::ikGroupMessage, false, own});
}

void TVxHtmlEditor::RenderGroupMessage(IVxXMPPMessage* message, bool own, const WideString& sender)
{
    if (HasScriptMember(QStringLiteral("appendSysMessage")) && HasScriptMember(QStringLiteral("appendGroupMessage"))) {
        // Then whether it is the own message, and that it is not history.
        ShowOnPage(QStringLiteral("appendGroupMessage"), message, sender, own ? u",true,false" : u",false,false");
        return;
    }
    RenderMessage(message, false, {});
}

void TVxHtmlEditor::AppendSysMessage(const WideString& text) { Show({nullptr, text, TMessageItem::ikSysText}); }

void TVxHtmlEditor::RenderSysText(const WideString& text)
{
    // A system line often quotes outside text (a subject, a reason): it is a
    // box of text whose direction controls show as marks.
    if (HasScriptMember(QStringLiteral("appendSysMessage"))) {
        CallPage(QStringLiteral("appendSysMessage"), QJsonArray{OutsideText(text)});
        return;
    }
    HtmlEntry(u"html", (QStringLiteral("<div style=\"font-weight: bold; font-size: 9pt; color: #c0c0c0; "
                                       "font-style: normal; font-family: arial\">") +
                        Escape(OutsideText(text).toStdU16String(), true, true) + QStringLiteral("</div>"))
                           .toStdU16String());
}

void TVxHtmlEditor::AppendSysHtml(const WideString& html) { Show({nullptr, html, TMessageItem::ikSysHtml}); }

void TVxHtmlEditor::AppendLine() { Show({nullptr, {}, TMessageItem::ikLine}); }

void TVxHtmlEditor::ClearContent()
{
    // What waits for the page goes too: a view cleared for another
    // conversation before its page is ready shows only what comes after; so
    // does what a page loaded again would show.
    ClearQueue();
    if (!FLoaded)
        return;
    if (HasScriptMember(QStringLiteral("clearContent")))
        CallPage(QStringLiteral("clearContent"));
    else
        Run(QJsonArray{QStringLiteral("clear")});
}

void TVxHtmlEditor::CanCloseTransfers(std::function<void(bool)> answer)
{
    if (!FLoaded || !HasScriptMember(QStringLiteral("appendFileRecvMessage"))) {
        QTimer::singleShot(0, this, [answer] { answer(true); });
        return;
    }
    Flush(); // what was asked before runs first
    auto once = std::make_shared<std::function<void(bool)>>(std::move(answer));
    auto* timer = new QTimer(this);
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, this, [once, timer] {
        timer->deleteLater();
        if (auto f = std::exchange(*once, nullptr))
            f(false);
    });
    timer->start(2000);
    QPointer<QTimer> guard(timer);
    page()->runJavaScript(QStringLiteral("window.__vxView ? !!window.__vxView.call('askCanClose', []) : true"),
                          [once, guard, life = std::weak_ptr<int>(FLife)](const QVariant& result) {
                              if (life.expired())
                                  return; // the view is being freed
                              if (guard)
                                  guard->deleteLater();
                              if (auto f = std::exchange(*once, nullptr))
                                  f(result.toBool());
                          });
}

void TVxHtmlEditor::AppendFileRecvMessage(IDispatch* offer, const WideString& text, const WideString& path,
                                          std::int64_t offset, bool resume)
{
    if (!FLoaded || !offer)
        return;
    // Kept as messages are: a page loaded again shows the offer's line too.
    TMessageItem item{nullptr, text, TMessageItem::ikFileOffer};
    item.Offer = offer;
    item.Path = path;
    item.Offset = offset;
    item.Resume = resume;
    Show(std::move(item));
}

QObject* TVxHtmlEditor::TakePageObject(int id)
{
    const QPointer<QObject> object = FObjects.take(id);
    return object.data();
}

void TVxHtmlEditor::ClearTransferObjects()
{
    if (FLoaded && HasScriptMember(QStringLiteral("clearTransferObj")))
        CallPage(QStringLiteral("clearTransferObj"));
}

void TVxHtmlEditor::HtmlEntry(QStringView operation, const WideString& html)
{
    QString& out = Entry();
    out += QStringLiteral("[\"");
    out += operation;
    out += QStringLiteral("\",");
    AppendJson(out, html);
    out += u']';
}

void TVxHtmlEditor::AppendHtml(const WideString& html) { Show({nullptr, html, TMessageItem::ikHtml}); }

void TVxHtmlEditor::InsertHtml(const WideString& html) { Show({nullptr, html, TMessageItem::ikInsert}); }

void TVxHtmlEditor::InsertText(const WideString& text) { InsertHtml(Escape(text, true, true).toStdU16String()); }

void TVxHtmlEditor::InsertOutsideHtml(const WideString& html) { InsertHtml(Clean(html, {}).toStdU16String()); }

void TVxHtmlEditor::AppendText(const WideString& text) { AppendHtml(TextHtml(text)); }

void TVxHtmlEditor::AppendLink(const WideString& url, const WideString& caption) { AppendHtml(LinkHtml(url, caption)); }

void TVxHtmlEditor::SetWordWrap(bool on)
{
    if (FLoaded)
        Run(QJsonArray{QStringLiteral("wrap"), on});
}

void TVxHtmlEditor::WatchKeys()
{
    QWidget* target = focusProxy();
    if (!target || target == FKeyTarget)
        return;
    if (FKeyTarget)
        FKeyTarget->removeEventFilter(this);
    FKeyTarget = target;
    target->installEventFilter(this);
}

bool TVxHtmlEditor::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == FKeyTarget &&
        (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease ||
         event->type() == QEvent::ShortcutOverride)) {
        auto* key = static_cast<QKeyEvent*>(event);
        int code = key->key();
        if (event->type() == QEvent::KeyPress) {
            if (OnKeyDown)
                OnKeyDown(code, key->modifiers());
            if (OnKeyPress && !key->text().isEmpty()) {
                QString text = key->text();
                OnKeyPress(text);
                if (text.isEmpty())
                    code = 0;
            }
        } else if (event->type() == QEvent::KeyRelease && OnKeyUp) {
            OnKeyUp(code, key->modifiers());
        }
        // Help, reload and Backspace do nothing in a conversation.
        if (code == 0 || IsDisplayKey(key->key()))
            return true;
    }
    if (event->type() == QEvent::WhatsThis)
        return true;
    return QWebEngineView::eventFilter(watched, event);
}

void TVxHtmlEditor::contextMenuEvent(QContextMenuEvent* event)
{
    QWebEngineContextMenuRequest* request = lastContextMenuRequest();
    // On the heap: a lost connection may free the chat window, and the menu
    // with it, while the menu is open.
    THeapDialog<QMenu> menu(this);
    menu->addAction(QCoreApplication::translate("TVxHtmlEditor", "C&opy"), this, [this] { triggerPageAction(QWebEnginePage::Copy); });
    if (request && request->mediaType() == QWebEngineContextMenuRequest::MediaTypeImage) {
        menu->addSeparator();
        menu->addAction(QCoreApplication::translate("TVxHtmlEditor", "Save &as..."), this, [this] { triggerPageAction(QWebEnginePage::DownloadImageToDisk); });
    }
    menu->exec(event->globalPos());
}

} // namespace vx
