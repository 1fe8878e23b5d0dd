// TJabberPres: a presence stanza with its parsed fields; how received
// presences are stored and outgoing ones are built.
#pragma once

#include "REZAVoz/oxel/jid/JabberID.h"
#include "REZAVoz/oxel/xml/XMLTag.h"

#include <cstdint>

namespace vx {

class TJabberPres : public TXMLTag {
public:
    static constexpr int kMinPriority = -128;
    static constexpr int kMaxPriority = 127;

    TJabberPres();
    // A copy of a received element; call parse to read its fields.
    explicit TJabberPres(const TXMLTag& tag);

    const TJabberID& toJid() const noexcept { return _toJID; }
    void setToJid(TJabberID jid) { _toJID = std::move(jid); }
    const TJabberID& fromJid() const noexcept { return _fromJID; }
    int Priority() const noexcept { return _pri; }
    // Clamped to -128..127, the range XMPP allows.
    void setPri(int value) noexcept;

    // Reads the element into the fields.
    void parse();
    // Writes the fields into the element ("to", "from", "status", "show",
    // "type", "priority" unless unavailable); other children and attributes stay.
    void UpdateTag();
    // The element's text after UpdateTag.
    WideString XML();
    // Serialises the up-to-date form without changing the element.
    void AppendXML(WideString& out) const override;

    WideString PresType;
    WideString Status;
    WideString Show;
    WideString error_code;

private:
    void WriteFields(TXMLTag& tag) const;

    TJabberID _toJID;
    TJabberID _fromJID;
    std::int16_t _pri = 0;
};

} // namespace vx
