// Translating a window's texts through the gettext catalogues of the
// program's "default" domain. Main thread only.
#pragma once

class QObject;

namespace vx::host {

inline constexpr const char* kDefaultTextDomain = "default";

// Translates the window titles, texts, tool tips, placeholders and action
// texts of the object and everything below it through the domain's
// catalogue; object names stay.
void TranslateComponent(QObject* root, const char* textDomain = kDefaultTextDomain);

} // namespace vx::host
