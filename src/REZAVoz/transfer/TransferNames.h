// Namespaces of stream initiation and its file profiles, shared by the
// transfer objects; main thread.
#pragma once

namespace vx {

inline constexpr char16_t kNsStreamInitiation[] = u"http://jabber.org/protocol/si";
inline constexpr char16_t kNsFileTransferProfile[] = u"http://jabber.org/protocol/si/profile/file-transfer";
inline constexpr char16_t kNsPublishing[] = u"http://jabber.org/protocol/sipub";
inline constexpr char16_t kNsStanzas[] = u"urn:ietf:params:xml:ns:xmpp-stanzas";

} // namespace vx
