// A signed-in address (it carries the portal's sign-on ticket) handed to the
// desktop's browser without the address on any command line: a page only
// this user can read, in the program's own runtime folder, leads the browser
// there.
// Main thread only.
#pragma once

#include <QString>

namespace vx::host {

// How long the page is kept for a browser slow to start.
inline constexpr int kSignOnPageLifeMs = 120000;

struct TVxSignOnPage {
    bool Opened = false; // a browser took the page
    QString Page;        // the page's own address (file:), empty when it could not be written
    QString Error;       // why not, for the user
};

// Writes the page leading to `url` (an http or https address) and opens it
// in the desktop's browser; the page is removed after kSignOnPageLifeMs.
TVxSignOnPage OpenSignOnPage(const QString& url);

} // namespace vx::host
