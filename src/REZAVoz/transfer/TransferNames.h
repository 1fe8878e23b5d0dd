// Namespaces of stream initiation, its file profile, bytestreams and publishing, shared by the
// transfer objects; main thread.
#pragma once

namespace vx {

inline constexpr char16_t kNsStreamInitiation[] = u"http://jabber.org/protocol/si";
inline constexpr char16_t kNsFileTransferProfile[] = u"http://jabber.org/protocol/si/profile/file-transfer";
inline constexpr char16_t kNsPublishing[] = u"http://jabber.org/protocol/sipub";
inline constexpr char16_t kNsStanzas[] = u"urn:ietf:params:xml:ns:xmpp-stanzas";
inline constexpr char16_t kNsByteStreams[] = u"http://jabber.org/protocol/bytestreams";
inline constexpr char16_t kNsFeatureNeg[] = u"http://jabber.org/protocol/feature-neg";
inline constexpr char16_t kNsPubSub[] = u"http://jabber.org/protocol/pubsub";

} // namespace vx
