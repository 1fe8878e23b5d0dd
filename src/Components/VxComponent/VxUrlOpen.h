// Handing an address to the desktop (browser, mail program, file viewer) from
// links the user clicks. Main thread only.
#pragma once

#include <QString>
#include <QUrl>

#include <functional>
#include <string>
#include <vector>

namespace vx {

// Opens the address when it is safe to hand over: http, https and mailto
// addresses through QDesktopServices, and file addresses of paths the program
// made itself (its data folder, or a path given to AddOwnPath) through the
// file opener. Anything else (custom schemes, foreign files) may start a local
// program and is refused with a log line, as are file addresses while no file
// opener is set. True when the address was handed over and taken.
bool OpenUrlChecked(const QString& url);

// An address a server or a peer supplies (a registration page): only http
// and https addresses are handed over, never a file, not even one of the
// program's own (a received file lies among them).
bool OpenWebUrlChecked(const QString& url);

// Where file addresses that passed the check go: the program's own opener,
// which opens only what cannot run and shows anything else in its folder
// (received files live in the data folder, and the desktop's opener would run
// an executable among them). An empty function refuses file addresses again.
void SetFileOpener(std::function<void(const QString& localFile)> opener);

// Told of a web or mail address the desktop could not open (no browser
// installed, none it names), so the user learns of it in the window and gets
// the address; once at start. Empty: nothing is told.
void SetBrowserMissingNotice(std::function<void(const QString& url)> notice);

// The one way an address leaves for the desktop: Qt's handler of its scheme,
// which InstallDesktopOpener makes the program's opener. True when a handler
// took it (the opener tells the user itself when it found no program).
bool OpenWithDesktop(const QUrl& url);

// Makes the program's opener Qt's handler of every scheme the program hands
// to the desktop (http, https, mailto, ftp, file), so that the program's own
// calls and Qt's link handling alike go through it; once at start. The
// opener finds xdg-open in the system's folders (OpenerFolders), never
// through PATH, judges it as a module is and starts the very file judged;
// when none is found, or it is refused, the user is told once, on screen
// (SetBrowserMissingNotice), with the address.
void InstallDesktopOpener();
// The folders the opener is looked for in, in order (by default
// /usr/local/bin, /usr/bin, /bin); other hosts and tests set their own.
void SetOpenerFolders(std::vector<std::string> folders);

// A file or folder the program wrote (a received file, an export), whose file
// addresses OpenUrlChecked may then open.
void AddOwnPath(const QString& path);

} // namespace vx
