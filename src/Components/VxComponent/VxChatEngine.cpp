// One web engine profile for the chat views, the scheme and the request filter.
// Main thread only.
#include "Components/VxComponent/VxChatEngine.h"

#include "Components/VxComponent/VxNSHandler.h"
#include "Components/VxComponent/VxUrlOpen.h"
#include "VxCommon/VxDebug.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QQuickWindow>
#include <QUrl>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineUrlScheme>

#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace vx {

namespace {

// Sets up the shared browser engine and decides what its pages may request. PrepareChatViewEngine
// has to run before the application object exists; ChatViewProfile builds the profile on its first
// call, after the way of drawing is chosen, and attaches the request filter. That filter asks
// IsChatViewLocalUrl, which compares paths with the folders collected by AddChatViewRoot. Link
// clicks are passed on through two replaceable handlers. Folders and handlers live in
// function-local statics, created at first use and shared by the whole process without locking.
QStringList& Roots()
{
    static QStringList roots;
    return roots;
}

// The function is empty until a handler is set, so callers test it before the call; calling an
// empty std::function throws.
TVxXmppCommandHandler& CommandHandler()
{
    static TVxXmppCommandHandler handler;
    return handler;
}

TVxExternalUrlHandler& ExternalHandler()
{
    static TVxExternalUrlHandler handler;
    return handler;
}

// Local pages load nothing remote: the page itself and its files inside the
// allowed folders, the senders' pictures over xmpp:, and nothing else.
class TVxChatRequestFilter : public QWebEngineUrlRequestInterceptor {
public:
    using QWebEngineUrlRequestInterceptor::QWebEngineUrlRequestInterceptor;

    void interceptRequest(QWebEngineUrlRequestInfo& info) override
    {
        const QUrl url = info.requestUrl();
        const QString scheme = url.scheme().toLower();
        // Refusal is the default: a scheme not named below, such as http, stays blocked.
        bool allowed = false;
        // Only image requests pass; an xmpp: address requested as a page or a script is refused.
        if (scheme == QLatin1String("xmpp"))
            allowed = info.resourceType() == QWebEngineUrlRequestInfo::ResourceTypeImage;
        else if (scheme == QLatin1String("file"))
            allowed = IsChatViewLocalUrl(url.toString());
        else if (scheme == QLatin1String("about"))
            allowed = info.resourceType() == QWebEngineUrlRequestInfo::ResourceTypeMainFrame;
        if (!allowed) {
            // The address comes from page content and may be very long, so the log gets its first
            // 200 characters.
            DebugMsg(kDebugNormal, "chat view: refused %s", url.toString().left(200).toUtf8().constData());
            info.block(true);
        }
    }
};

} // namespace

void PrepareChatViewEngine()
{
    // Qt WebEngine takes custom schemes only before the application object is created; a later
    // registration has no effect.
    QWebEngineUrlScheme scheme("xmpp");
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Path);
    scheme.setFlags(QWebEngineUrlScheme::LocalScheme | QWebEngineUrlScheme::LocalAccessAllowed);
    QWebEngineUrlScheme::registerScheme(scheme);
    // All views share one renderer: each further view costs a page, not a process.
    QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    // Flags already in the environment are kept and an option present there is not added again. An
    // empty variable becomes "--process-per-site --log-level=3" once the leading space is trimmed.
    if (!flags.contains("--process-per-site"))
        flags += " --process-per-site";
    // The engine's processes report their graphics set-up on the terminal
    // (a line per process); nothing there is for the user. Fatal errors stay.
    if (!flags.contains("--log-level"))
        flags += " --log-level=3";
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags.trimmed());
    // Chromium refuses to start as root with its sandbox on. A value of "1" set by the user
    // beforehand is left alone, and then nothing is logged.
    if (geteuid() == 0 && qgetenv("QTWEBENGINE_DISABLE_SANDBOX") != "1") {
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
        DebugMsg("chat view: running as root, the renderer's sandbox is off", kDebugError);
        qInfo("chat view: running as root, the renderer's sandbox is off");
    }
    // Qt reads this attribute when the application object is constructed, so it must be set before
    // that.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
}

// Looks for a known name anywhere in the text, ignoring case, because drivers add details:
// "llvmpipe (LLVM ...)" matches "llvmpipe". An empty name gives false, so the caller tests for
// that case itself.
bool IsSoftwareGLRenderer(const QString& renderer)
{
    // Mesa's llvmpipe, softpipe and classic swrast ("Software Rasterizer"), Google's SwiftShader.
    static const char* const kSoftware[] = {"llvmpipe", "softpipe", "software rasterizer", "swrast", "swiftshader"};
    for (const char* name : kSoftware)
        if (renderer.contains(QLatin1String(name), Qt::CaseInsensitive))
            return true;
    return false;
}

void PrepareWebViewDrawing()
{
    // The static's initialiser runs the probe once; later calls return at once with the choice
    // unchanged.
    static const bool prepared = [] {
        if (qEnvironmentVariableIsSet("QT_QUICK_BACKEND") || qEnvironmentVariableIsSet("QSG_RHI_BACKEND"))
            return true;
        QString renderer;
        {
            // The context is declared after the surface and so destroyed before it. Both are gone
            // before the graphics API is chosen.
            QOffscreenSurface surface;
            surface.create();
            QOpenGLContext context;
            // glGetString needs a current context, and the name is copied before the context is
            // released. If any step fails, the name stays empty.
            if (context.create() && context.makeCurrent(&surface)) {
                if (const auto* name = context.functions()->glGetString(GL_RENDERER))
                    renderer = QString::fromLatin1(reinterpret_cast<const char*>(name));
                context.doneCurrent();
            }
        }
        // No name means OpenGL could not be used, which is treated like a software renderer.
        const bool software = renderer.isEmpty() || IsSoftwareGLRenderer(renderer);
        if (software)
            QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
        DebugMsg(kDebugNormal, "web views: OpenGL renderer \"%s\", drawn %s", renderer.left(100).toUtf8().constData(),
                 software ? "in software" : "through OpenGL");
        return true;
    }();
    (void)prepared;
}

QWebEngineProfile* ChatViewProfile()
{
    // Made once and owned by the application object, so the first call needs that object to exist
    // and the pointer must not be used after its end.
    static QWebEngineProfile* profile = [] {
        PrepareWebViewDrawing();
        auto* p = new QWebEngineProfile(QCoreApplication::instance()); // no storage name: off the record
        p->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
        p->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
        p->setSpellCheckEnabled(false);
        // The profile is the filter's parent and deletes it.
        p->setUrlRequestInterceptor(new TVxChatRequestFilter(p));
        QWebEngineSettings* s = p->settings();
        s->setAttribute(QWebEngineSettings::PluginsEnabled, false);
        s->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
        s->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, false);
        s->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
        // Lets a theme page load its own style sheets, scripts and pictures; which files these may
        // be is still up to the request filter.
        s->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, true);
        s->setAttribute(QWebEngineSettings::FullScreenSupportEnabled, false);
        s->setAttribute(QWebEngineSettings::ScreenCaptureEnabled, false);
        s->setAttribute(QWebEngineSettings::DnsPrefetchEnabled, false);
        s->setAttribute(QWebEngineSettings::WebRTCPublicInterfacesOnly, true);
        s->setAttribute(QWebEngineSettings::PdfViewerEnabled, false);
        s->setAttribute(QWebEngineSettings::AutoLoadIconsForPage, false);
        s->setAttribute(QWebEngineSettings::ErrorPageEnabled, false);
        s->setAttribute(QWebEngineSettings::NavigateOnDropEnabled, false);
        InstallXmppSchemeHandler(p);
        return p;
    }();
    return profile;
}

void AddChatViewRoot(const QString& folder)
{
    // Stored absolute and without a trailing slash, the form IsChatViewLocalUrl compares with:
    // "/opt/themes/" becomes "/opt/themes". A folder added twice is kept once.
    const QString root = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    if (!Roots().contains(root))
        Roots().append(root);
}

bool IsChatViewLocalUrl(const QString& url)
{
    const QUrl u(url);
    if (!u.isLocalFile())
        return false;
    // Cleaning resolves ".." before the comparison, so "/opt/themes/../other/a.css" is tested as
    // "/opt/other/a.css" and does not match the root "/opt/themes".
    const QString path = QDir::cleanPath(u.toLocalFile());
    for (const QString& root : Roots())
        if (path == root || path.startsWith(root + QLatin1Char('/')))
            return true;
    return false;
}

void SetXmppCommandHandler(TVxXmppCommandHandler handler) { CommandHandler() = std::move(handler); }

// The handler's bool result is dropped, so a caller cannot tell whether the command was carried
// out.
void RunXmppCommand(const WideString& uri)
{
    if (CommandHandler())
        CommandHandler()(uri);
}

void SetExternalUrlHandler(TVxExternalUrlHandler handler) { ExternalHandler() = std::move(handler); }

void OpenExternalUrl(const QString& url)
{
    // An installed handler takes every address and nothing is opened here; setting an empty one
    // brings back the default path.
    if (ExternalHandler()) {
        ExternalHandler()(url);
        return;
    }
    // http and https go through the program's checked opener; ftp, which it
    // does not take, straight to the desktop (the scheme was parsed already).
    if (!OpenUrlChecked(url) && QUrl(url).scheme().compare(QLatin1String("ftp"), Qt::CaseInsensitive) == 0)
        OpenWithDesktop(QUrl(url));
}

} // namespace vx
