/*
 * Moves presence data between an element and the object's fields. parse reads the fields and
 * WriteFields writes them back, into the object itself for UpdateTag and XML, and into a copy for
 * the const AppendXML.
 */
#include "REZAVoz/oxel/signals/JabberPres.h"

#include "REZAVoz/oxel/xml/ValueReaders.h"

#include <algorithm>
#include <string>

namespace vx {

TJabberPres::TJabberPres() : TXMLTag(u"presence") {}

TJabberPres::TJabberPres(const TXMLTag& tag) : TXMLTag(tag) {}

void TJabberPres::setPri(int value) noexcept
{
    // Clamped before narrowing: 70000 becomes 127, where a bare cast to 16 bits would give 4464.
    _pri = static_cast<std::int16_t>(std::clamp(value, kMinPriority, kMaxPriority));
}

void TJabberPres::parse()
{
    PresType = GetAttribute(u"type");
    Status = GetBasicText(u"status");
    Show = GetBasicText(u"show");
    // Without this child the earlier priority stays, 0 in a new object; absent addresses likewise
    // leave theirs.
    if (const TXMLTag* p = GetFirstTag(u"priority"))
        setPri(SToInt(p->DataView()));
    if (const WideString from = GetAttribute(u"from"); !from.empty())
        _fromJID = TJabberID(from, true);
    if (const WideString to = GetAttribute(u"to"); !to.empty())
        _toJID = TJabberID(to, true);
    error_code.clear();
    if (PresType == u"error")
        if (const TXMLTag* e = GetFirstTag(u"error"))
            error_code = e->GetAttribute(u"code");
}

void TJabberPres::WriteFields(TXMLTag& tag) const
{
    if (!_toJID.jid().empty())
        tag.setAttribute(u"to", _toJID.full());
    if (!_fromJID.jid().empty())
        tag.setAttribute(u"from", _fromJID.full());
    // Removed before being added again, so repeated updates do not pile up children.
    for (const char16_t* name : {u"status", u"show", u"priority"})
        tag.RemoveTag(tag.GetFirstTag(name));
    if (!Status.empty())
        tag.AddBasicTag(u"status", Status);
    if (!Show.empty())
        tag.AddBasicTag(u"show", Show);
    if (!PresType.empty())
        tag.setAttribute(u"type", PresType);
    // Written when negative too: a negative priority asks the server not to
    // route messages to this resource. Going offline has no priority.
    if (PresType != u"unavailable")
        tag.AddBasicTag(u"priority", Utf8ToWide(std::to_string(_pri)));
}

void TJabberPres::UpdateTag()
{
    WriteFields(*this);
}

WideString TJabberPres::XML()
{
    UpdateTag();
    WideString out;
    // The base version is named because the fields are already written; the override would copy
    // the element and write them again.
    TXMLTag::AppendXML(out);
    return out;
}

void TJabberPres::AppendXML(WideString& out) const
{
    // A plain TXMLTag, so the AppendXML call below runs the base version and does not come back
    // here.
    TXMLTag copy(*this);
    copy.addInsertedXML(InsertedXML());
    WriteFields(copy);
    copy.AppendXML(out);
}

} // namespace vx
