// The web engine behind every chat view: the "xmpp" scheme, one off-the-record
// profile shared by all views, and what a view's page may load. Main thread only.
#pragma once

#include "platform/text/WideString.h"

#include <QString>

#include <functional>

class QWebEngineProfile;

namespace vx {

// Before the QApplication exists (the program's main and the test mains):
// registers the "xmpp" scheme (path syntax, local, so a file: page may show
// xmpp: pictures), asks for one renderer process for all views, and turns the
// renderer's sandbox off when running as root (logged), since it cannot run there.
void PrepareChatViewEngine();

// Once, after the QApplication and before the first web engine profile is made
// (the engine takes its way of drawing then; both profiles call it): where
// OpenGL itself draws in software (no graphics card: a virtual or remote
// display, Xvfb) or cannot draw at all, web views draw through Qt Quick's
// software renderer, and the windows holding them stay plain raster windows.
// Through an emulated OpenGL, every change to such a window (a key typed in a
// box beside the view) composes the whole window again on the processor. A
// renderer named in QT_QUICK_BACKEND or QSG_RHI_BACKEND is left as it is.
void PrepareWebViewDrawing();

// Whether an OpenGL renderer of this name (GL_RENDERER) draws in software.
bool IsSoftwareGLRenderer(const QString& renderer);

// The one profile of the chat views, made on first use: off the record, with
// the request filter (file: pages inside the allowed folders, xmpp: pictures,
// nothing else) and, while registered, the xmpp: scheme handler.
QWebEngineProfile* ChatViewProfile();

// Folders whose file: pages and resources a view may load: the program adds
// its themes folder at start, tests their fixture folders.
void AddChatViewRoot(const QString& folder);
bool IsChatViewLocalUrl(const QString& url);

// Where a click on an xmpp: link goes (the program's URI command processor).
// Without a handler such clicks do nothing.
using TVxXmppCommandHandler = std::function<bool(const WideString& uri)>;
void SetXmppCommandHandler(TVxXmppCommandHandler handler);
void RunXmppCommand(const WideString& uri);

// Where a click on an http, https or ftp link goes (the desktop's browser);
// tests replace it to see the hand-over.
using TVxExternalUrlHandler = std::function<void(const QString& url)>;
void SetExternalUrlHandler(TVxExternalUrlHandler handler);
void OpenExternalUrl(const QString& url);

} // namespace vx
