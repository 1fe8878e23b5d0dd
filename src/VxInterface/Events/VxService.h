// Service types of the registry, each with a display name and a description.
#pragma once

namespace vx {

struct TVxServiceType {
    const char16_t* Type;
    const char16_t* Name;
    const char16_t* Description;
};

inline constexpr TVxServiceType SERVICE_PROTOCOL_XMPP{u"/service/protocol/xmpp", u"XMPP", u"XMPP protocol service"};
// Services of the host program.
inline constexpr TVxServiceType SERVICE_UI_MAINFRAME{u"/service/ui/mainframe", u"Main frame", u"The host's main window"};
inline constexpr TVxServiceType SERVICE_UI_SKIN{u"/service/ui/skin", u"Skin", u"The host's skins"};
inline constexpr TVxServiceType SERVICE_UI_INPUTSERVICE{u"/service/ui/inputservice", u"Input", u"The host's text input"};

} // namespace vx
