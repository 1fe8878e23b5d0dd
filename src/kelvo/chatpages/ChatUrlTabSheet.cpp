// The web page of a side panel. Main thread only.
#include "kelvo/chatpages/ChatUrlTabSheet.h"

#include "Components/VxComponent/VxChatEngine.h"
#include "Components/VxComponent/VxPageExternal.h"
#include "VxCommon/VxDebug.h"
#include "kelvo/chatpages/ChatPageControl.h"
#include "kelvo/chatpanel/ChatWindowPanel.h"
#include "kelvo/com/ComObject.h"

#include <QCoreApplication>
#include <QFile>
#include <QVBoxLayout>
#include <QWebChannel>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineView>

#include <functional>

namespace vx::host {

namespace {

// Injected into the main frame of each document: once the channel is up, the
// service becomes window.external (members in any letter case, answered by a
// promise and by a callback given last) and "externalready" is fired. A page
// of another origin has no channel and gets nothing.
constexpr char kPanelBootstrap[] = R"JS(
(function () {
  'use strict';
  if (window.__vxPanel || typeof qt === 'undefined' || !qt.webChannelTransport) return;
  Object.defineProperty(window, '__vxPanel', { value: true });
  new QWebChannel(qt.webChannelTransport, function (channel) {
    var o = channel.objects.external;
    if (!o) return;
    var values = {};
    Object.keys(o.snapshot || {}).forEach(function (k) { values[k.toLowerCase()] = o.snapshot[k]; });
    var external = new Proxy({}, {
      get: function (target, name) {
        if (typeof name !== 'string' || name === 'then' || name === 'toJSON') return undefined;
        if (Object.prototype.hasOwnProperty.call(values, name.toLowerCase())) return values[name.toLowerCase()];
        return function () {
          var args = Array.prototype.slice.call(arguments);
          var done = args.length && typeof args[args.length - 1] === 'function' ? args.pop() : null;
          return new Promise(function (resolve, reject) {
            o.invoke(name, args, function (r) {
              if (!r || Object.prototype.hasOwnProperty.call(r, 'error')) {
                reject(new Error(r ? r.error : name));
                return;
              }
              if (done) done(r.value);
              resolve(r.value);
            });
          });
        };
      }
    });
    Object.defineProperty(window, 'external', { value: external, configurable: true });
    window.dispatchEvent(new Event('externalready'));
  });
})();
)JS";

QString BootstrapSource()
{
    static const QString source = [] {
        QFile channel(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
        channel.open(QIODevice::ReadOnly);
        return QString::fromUtf8(channel.readAll()) + QString::fromUtf8(kPanelBootstrap);
    }();
    return source;
}

// The panels' own profile: off the record, apart from the chat views, whose
// profile loads only the program's local pages.
QWebEngineProfile* PanelProfile()
{
    static QWebEngineProfile* profile = [] {
        PrepareWebViewDrawing();
        auto* p = new QWebEngineProfile(QCoreApplication::instance());
        p->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
        p->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
        return p;
    }();
    return profile;
}

bool SameOrigin(const QUrl& a, const QUrl& b)
{
    if (!a.isValid() || !b.isValid() || a.scheme().isEmpty())
        return false;
    const int port = a.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 ? 443 : 80;
    return a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0 &&
           a.host().compare(b.host(), Qt::CaseInsensitive) == 0 && a.port(port) == b.port(port);
}

// The service as the page reaches it: every call is checked against the
// origin of the page shown at that moment.
class TVxOriginGuard : public VxImplementsUnknown<TVxComObject, IDispatch> {
public:
    TVxOriginGuard(IDispatch* object, std::function<bool()> allowed)
        : FObject(object), FAllowed(std::move(allowed)) {}

    HRESULT GetTypeInfoCount(std::uint32_t* count) override { return FObject->GetTypeInfoCount(count); }
    HRESULT GetTypeInfo(std::uint32_t index, LCID lcid, ITypeInfo** info) override
    {
        return FObject->GetTypeInfo(index, lcid, info);
    }
    HRESULT GetIDsOfNames(const IID& riid, const WideString* names, std::uint32_t count, LCID lcid,
                          DISPID* dispids) override
    {
        return FObject->GetIDsOfNames(riid, names, count, lcid, dispids);
    }
    HRESULT Invoke(DISPID dispid, const IID& riid, LCID lcid, std::uint16_t flags, DISPPARAMS* params,
                   Variant* result, EXCEPINFO* excepInfo, std::uint32_t* argErr) override
    {
        if (!FAllowed())
            return E_ACCESSDENIED;
        return FObject->Invoke(dispid, riid, lcid, flags, params, result, excepInfo, argErr);
    }

private:
    ComPtr<IDispatch> FObject;
    std::function<bool()> FAllowed;
};

class TVxPanelPage : public QWebEnginePage {
public:
    TVxPanelPage(TVxURLTabSheet* sheet, QObject* parent) : QWebEnginePage(PanelProfile(), parent), FSheet(sheet) {}

protected:
    // A navigation that starts says nothing about what will be shown (a
    // download or an empty answer never commits): leaving the panel's origin
    // takes the service away at once, reaching it gives nothing until the
    // page has committed there.
    bool acceptNavigationRequest(const QUrl& url, NavigationType, bool isMainFrame) override
    {
        if (isMainFrame)
            FSheet->NavigationStarts(url);
        return true;
    }

private:
    TVxURLTabSheet* FSheet;
};

} // namespace

TVxURLTabSheet::~TVxURLTabSheet()
{
    // The page goes before the channel and the objects it reaches.
    if (FBrowser)
        delete FBrowser->page();
}

void TVxURLTabSheet::SetHandle(std::int32_t handle)
{
    if (handle == Handle())
        return;
    TVxPanelTabSheet::SetHandle(handle);
    CreateBrowser();
}

HRESULT TVxURLTabSheet::GetExternal(IDispatch** result) const
{
    *result = nullptr;
    IVxChatWindowService* service = GetChatWindowService();
    if (!service)
        return E_FAIL;
    service->AddRef();
    *result = service;
    return S_OK;
}

void TVxURLTabSheet::CreateBrowser()
{
    if (FBrowser)
        return;
    TVxChatWindowPanel* panels = ChatWindowPanels();
    const TVxChatWindowPanelData* panel = panels ? panels->FindPanel(Handle()) : nullptr;
    if (!panel)
        return;
    FPanelUrl = QUrl(QString::fromStdU16String(panel->URL));
    FBrowser = new QWebEngineView(this);
    auto* page = new TVxPanelPage(this, FBrowser);
    FBrowser->setPage(page);
    // 9 points.
    page->settings()->setFontSize(QWebEngineSettings::DefaultFontSize, 12);
    FChannel = new QWebChannel(this);
    QWebEngineScript script;
    script.setName(QStringLiteral("vxPanel"));
    script.setSourceCode(BootstrapSource());
    script.setInjectionPoint(QWebEngineScript::DocumentReady);
    script.setWorldId(QWebEngineScript::MainWorld);
    script.setRunsOnSubFrames(false);
    page->scripts().insert(script);
    // The origin of the page shown comes from committed navigations only.
    connect(page, &QWebEnginePage::urlChanged, this, [this](const QUrl& url) { Navigating(url); });
    connect(page, &QWebEnginePage::loadFinished, this, [this, page](bool) {
        Navigating(page->url());
        // The channel of a page that came back to the panel's origin is set
        // when its navigation commits, which the renderer may not wait for:
        // the document can reach the injected script first and find no
        // channel. Run it again now; a document that has the service already
        // keeps it, one of another origin has no channel to find.
        if (OnPanelOrigin() && page->webChannel())
            page->runJavaScript(BootstrapSource(), QWebEngineScript::MainWorld);
    });

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(FBrowser);
    FBrowser->setUrl(FPanelUrl);
}

void TVxURLTabSheet::Navigating(const QUrl& url)
{
    if (!FBrowser)
        return;
    const bool wasOn = OnPanelOrigin();
    FShownUrl = url;
    const bool on = OnPanelOrigin();
    if (on == wasOn && (FBrowser->page()->webChannel() != nullptr) == on)
        return;
    if (!on) {
        FBrowser->page()->setWebChannel(nullptr);
        return;
    }
    if (!FChannel->registeredObjects().contains(QStringLiteral("external"))) {
        ComPtr<IDispatch> service;
        if (Failed(GetExternal(service.ReleaseAndGetAddressOf())))
            return; // no service: the page runs without one
        const ComPtr<TVxOriginGuard> guard =
            MakeCom<TVxOriginGuard>(service.Get(), [this] { return OnPanelOrigin(); });
        FChannel->registerObject(QStringLiteral("external"),
                                 new TVxPageExternal(guard.Get(), {}, FChannel, [this] { return OnPanelOrigin(); }));
    }
    FBrowser->page()->setWebChannel(FChannel);
}

void TVxURLTabSheet::NavigationStarts(const QUrl& url)
{
    if (!FBrowser || SameOrigin(url, FPanelUrl))
        return;
    FShownUrl = QUrl();
    FBrowser->page()->setWebChannel(nullptr);
}

bool TVxURLTabSheet::OnPanelOrigin() const
{
    return PanelMayReachService(FPanelUrl) && SameOrigin(FShownUrl, FPanelUrl);
}

bool PanelMayReachService(const QUrl& url)
{
    if (!url.isValid() || url.host().isEmpty())
        return false;
    if (url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0)
        return true;
    if (url.scheme().compare(QLatin1String("http"), Qt::CaseInsensitive) != 0)
        return false;
    // QUrl gives the host in lower case, an IPv6 address without brackets.
    const QString host = url.host();
    if (host == QLatin1String("localhost") || host == QLatin1String("::1"))
        return true;
    const QStringList parts = host.split(u'.');
    if (parts.size() != 4 || parts[0] != QLatin1String("127"))
        return false;
    for (const QString& part : parts) {
        bool number = false;
        if (part.toUInt(&number) > 255 || !number)
            return false;
    }
    return true;
}

} // namespace vx::host
