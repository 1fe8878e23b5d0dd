/*
 * Gives each Jingle element a typed class whose properties read and write the attributes and
 * children of the element tree itself. Parsing goes top down: CreateFrom copies a tag, and each
 * class's Refresh swaps recognised plain children for typed copies, which refresh themselves in
 * turn: session, then content, then transport and description, then candidates, payloads, offer
 * and vnc. The pointer fields own nothing; they point at children held by the tree, so each change
 * to the tree has to update them too. Getters of optional parts read empty or 0 without adding
 * anything, while setters create the missing child.
 */
#include "REZAVoz/jingle2/VxJingle2XML.h"

#include "platform/com/Errors.h"

#include <limits>

namespace vx {

namespace {

// The first child element with this name, or none.
TXMLTag* FirstChild(const TXMLTag& parent, WideStringView name) { return parent.GetFirstTag(name); }

} // namespace

// The copied children arrive as plain elements, so Refresh has to come after the copy. It is
// virtual, which lets this one override serve the classes derived from it.
void TVxJingelTag::AssignTag(const TXMLTag& other)
{
    TXMLTag::AssignTag(other);
    Refresh();
}

// Examples: "-12" skips the sign, builds 1 and then 12, and returns -12; "12a", " 12" and a
// missing attribute return 0. A caller cannot tell a written 0 from an unreadable value.
std::int64_t TVxJingelTag::ReadInt(const TXMLTag& tag, WideStringView name)
{
    const WideStringView text = tag.AttributeView(name);
    if (text.empty())
        return 0;
    std::size_t i = 0;
    bool negative = false;
    if (text[0] == u'-' || text[0] == u'+') {
        negative = text[0] == u'-';
        i = 1;
    }
    // A lone "+" or "-" has no digits.
    if (i == text.size())
        return 0;
    std::uint64_t value = 0;
    constexpr std::uint64_t limit = std::numeric_limits<std::int64_t>::max();
    for (; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (c < u'0' || c > u'9')
            return 0;
        value = value * 10 + static_cast<std::uint64_t>(c - u'0');
        if (value > limit)
            return 0; // out of range reads like any other non-number
    }
    // The magnitude is at most limit here, so negating it cannot overflow. The lowest 64-bit value
    // has a magnitude one above limit and therefore reads as 0.
    return negative ? -static_cast<std::int64_t>(value) : static_cast<std::int64_t>(value);
}

void TVxJingelTag::WriteInt(TXMLTag& tag, WideStringView name, std::int64_t value)
{
    tag.setAttribute(name, Utf8ToWide(std::to_string(value)));
}

// --- transport ---

TVxJIngleXMLTransport::TVxJIngleXMLTransport() : TVxJingelTag(u"transport")
{
    setAttribute(u"xmlns", kNsJingleIceUdp);
}

int TVxJIngleXMLTransport::CandidateCount() const { return QueryTags(u"candidate").Count(); }

// The index counts candidate children alone, so other children of the transport do not shift it. A
// Refresh makes earlier results stale.
TVxJingleXMLCandidate* TVxJIngleXMLTransport::Candidates(int index) const
{
    // Refresh made every candidate child typed, and AddCandidate adds typed ones.
    return static_cast<TVxJingleXMLCandidate*>(QueryTags(u"candidate").GetTag(index));
}

// The returned pointer is the same object, now owned by the tree; the caller's unique_ptr is empty
// afterwards.
TVxJingleXMLCandidate* TVxJIngleXMLTransport::AddCandidate(std::unique_ptr<TVxJingleXMLCandidate> candidate)
{
    return static_cast<TVxJingleXMLCandidate*>(AddTag(std::move(candidate)));
}

TVxJingleXMLCandidate* TVxJIngleXMLTransport::QueryCandidateByID(WideStringView id) const
{
    // The cast holds because candidates enter through Refresh or AddCandidate; one added as a
    // plain element would have to be refreshed first.
    for (TXMLTag* t : QueryTags(u"candidate"))
        if (t->AttributeView(u"id") == id)
            return static_cast<TVxJingleXMLCandidate*>(t);
    return nullptr;
}

TVxJingleXMLCandidate* TVxJIngleXMLTransport::QueryCandidateByIPPort(WideStringView ip, std::int32_t port) const
{
    for (TXMLTag* t : QueryTags(u"candidate")) {
        auto* c = static_cast<TVxJingleXMLCandidate*>(t);
        // The address is compared as text, so two spellings of one address differ. The port is
        // compared as a number: a candidate without a port reads 0 and matches port 0.
        if (c->AttributeView(u"ip") == ip && c->Port() == port)
            return c;
    }
    return nullptr;
}

void TVxJIngleXMLTransport::Refresh()
{
    // Retype removes and appends children while the loop runs, so it relies on QueryTags returning
    // a list of its own. Candidates keep their order among themselves but move behind the other
    // children. Each becomes a new object, so a second Refresh makes old pointers stale and sets
    // CheckOver back to false.
    for (TXMLTag* t : QueryTags(u"candidate"))
        Retype<TVxJingleXMLCandidate>(*this, t);
}

// --- payload ---

void TVxJingleXMLPayload::AddParam(WideStringView name, WideStringView value)
{
    TXMLTag* p = AddTag(u"parameter");
    p->setAttribute(u"name", name);
    p->setAttribute(u"value", value);
}

// --- file offer ---

TVxJingleXMLFileOffer::TVxJingleXMLFileOffer() : TVxJingelTag(u"offer") { FFileTag = AddTag(u"file"); }

// For the setters: a missing file element is made on the first write. The getters test FFileTag
// themselves, so that reading leaves the stanza unchanged.
TXMLTag& TVxJingleXMLFileOffer::File()
{
    if (!FFileTag)
        FFileTag = AddTag(u"file"); // a parsed offer without its file
    return *FFileTag;
}

WideString TVxJingleXMLFileOffer::FileName() const { return FFileTag ? FFileTag->GetAttribute(u"name") : WideString(); }
void TVxJingleXMLFileOffer::SetFileName(WideStringView v) { File().setAttribute(u"name", v); }
std::int64_t TVxJingleXMLFileOffer::FileSize() const { return FFileTag ? ReadInt(*FFileTag, u"size") : 0; }
void TVxJingleXMLFileOffer::SetFileSize(std::int64_t v) { WriteInt(File(), u"size", v); }

WideString TVxJingleXMLFileOffer::Description() const
{
    const TXMLTag* desc = FFileTag ? FirstChild(*FFileTag, u"desc") : nullptr;
    return desc ? desc->Data() : WideString();
}

void TVxJingleXMLFileOffer::SetDescription(WideStringView v)
{
    TXMLTag& file = File();
    // A parsed file may carry several desc children; each is removed, or Description would go on
    // returning the old first one.
    while (TXMLTag* old = FirstChild(file, u"desc"))
        file.RemoveTag(old);
    file.AddBasicTag(u"desc", v);
}

// Finds or creates, for the setters alone. The range is looked up each time instead of being kept
// in a field, so there is no pointer to reset.
TXMLTag& TVxJingleXMLFileOffer::Range()
{
    TXMLTag& file = File();
    TXMLTag* range = FirstChild(file, u"range");
    return range ? *range : *file.AddTag(u"range");
}

std::int64_t TVxJingleXMLFileOffer::RangeOffset() const
{
    const TXMLTag* range = FFileTag ? FirstChild(*FFileTag, u"range") : nullptr;
    return range ? ReadInt(*range, u"offset") : 0;
}

void TVxJingleXMLFileOffer::SetRangeOffset(std::int64_t v) { WriteInt(Range(), u"offset", v); }

std::int64_t TVxJingleXMLFileOffer::RangeLength() const
{
    const TXMLTag* range = FFileTag ? FirstChild(*FFileTag, u"range") : nullptr;
    return range ? ReadInt(*range, u"length") : 0;
}

void TVxJingleXMLFileOffer::SetRangeLength(std::int64_t v) { WriteInt(Range(), u"length", v); }

// The file child stays a plain element, so pointing at it is enough. With none the field becomes
// null, and File makes one when it is needed.
void TVxJingleXMLFileOffer::Refresh() { FFileTag = FirstChild(*this, u"file"); }

// --- vnc ---

TVxJingleXMLVNC::TVxJingleXMLVNC() : TVxJingelTag(u"vnc") { FScreenTag = AddTag(u"screen"); }

TXMLTag& TVxJingleXMLVNC::Screen()
{
    if (!FScreenTag)
        FScreenTag = AddTag(u"screen");
    return *FScreenTag;
}

std::int32_t TVxJingleXMLVNC::Width() const
{
    return FScreenTag ? static_cast<std::int32_t>(ReadInt(*FScreenTag, u"width")) : 0;
}
void TVxJingleXMLVNC::SetWidth(std::int32_t v) { WriteInt(Screen(), u"width", v); }
std::int32_t TVxJingleXMLVNC::Height() const
{
    return FScreenTag ? static_cast<std::int32_t>(ReadInt(*FScreenTag, u"height")) : 0;
}
void TVxJingleXMLVNC::SetHeight(std::int32_t v) { WriteInt(Screen(), u"height", v); }
void TVxJingleXMLVNC::Refresh() { FScreenTag = FirstChild(*this, u"screen"); }

// --- description ---

TVxJingleXMLDescInfo::TVxJingleXMLDescInfo() : TVxJingelTag(u"description") { setAttribute(u"xmlns", kNsJingleRtp); }

TVxJingleXMLPayload* TVxJingleXMLDescInfo::AddPayload(std::unique_ptr<TVxJingleXMLPayload> payload)
{
    return static_cast<TVxJingleXMLPayload*>(AddTag(std::move(payload)));
}

int TVxJingleXMLDescInfo::PayloadCount() const { return QueryTags(u"payload-type").Count(); }

TVxJingleXMLPayload* TVxJingleXMLDescInfo::Payloads(int index) const
{
    return static_cast<TVxJingleXMLPayload*>(QueryTags(u"payload-type").GetTag(index));
}

// Calling this changes the stanza when there is no offer. Use FileOfferIfAny to ask whether the
// peer sent one.
TVxJingleXMLFileOffer* TVxJingleXMLDescInfo::FileOffer()
{
    if (!FFileOffer)
        FFileOffer = static_cast<TVxJingleXMLFileOffer*>(AddTag(std::make_unique<TVxJingleXMLFileOffer>()));
    return FFileOffer;
}

// Passing null takes the offer out and leaves none. Pointers to the earlier offer must not be used
// afterwards.
void TVxJingleXMLDescInfo::SetFileOffer(std::unique_ptr<TVxJingleXMLFileOffer> offer)
{
    RemoveTag(FFileOffer);
    FFileOffer = offer ? static_cast<TVxJingleXMLFileOffer*>(AddTag(std::move(offer))) : nullptr;
}

TVxJingleXMLVNC* TVxJingleXMLDescInfo::Vnc()
{
    if (!FVnc)
        FVnc = static_cast<TVxJingleXMLVNC*>(AddTag(std::make_unique<TVxJingleXMLVNC>()));
    return FVnc;
}

void TVxJingleXMLDescInfo::SetVnc(std::unique_ptr<TVxJingleXMLVNC> vnc)
{
    RemoveTag(FVnc);
    FVnc = vnc ? static_cast<TVxJingleXMLVNC*>(AddTag(std::move(vnc))) : nullptr;
}

void TVxJingleXMLDescInfo::Refresh()
{
    for (TXMLTag* t : QueryTags(u"payload-type"))
        Retype<TVxJingleXMLPayload>(*this, t);
    TXMLTag* offer = FirstChild(*this, u"offer");
    // If the held offer is already the first one it is left alone, so pointers to it survive a
    // repeated Refresh, unlike pointers to payloads. Otherwise the held one gives way to a typed
    // copy of the first. The vnc child below follows the same rule.
    if (offer && offer != FFileOffer) {
        if (FFileOffer)
            RemoveTag(FFileOffer);
        FFileOffer = Retype<TVxJingleXMLFileOffer>(*this, offer);
    } else if (!offer) {
        // The child is gone from the tree, so the field must not go on pointing at it.
        FFileOffer = nullptr;
    }
    TXMLTag* vnc = FirstChild(*this, u"vnc");
    if (vnc && vnc != FVnc) {
        if (FVnc)
            RemoveTag(FVnc);
        FVnc = Retype<TVxJingleXMLVNC>(*this, vnc);
    } else if (!vnc) {
        FVnc = nullptr;
    }
}

// --- content ---

TVxJingleXMLContent::TVxJingleXMLContent() : TVxJingelTag(u"content")
{
    // A content built from nothing has both children at once, so Transport and DescInfo are not
    // null. One made by CreateFrom has just those the copied element had.
    FTransport = static_cast<TVxJIngleXMLTransport*>(AddTag(std::make_unique<TVxJIngleXMLTransport>()));
    FDescInfo = static_cast<TVxJingleXMLDescInfo*>(AddTag(std::make_unique<TVxJingleXMLDescInfo>()));
}

void TVxJingleXMLContent::SetTransport(std::unique_ptr<TVxJIngleXMLTransport> transport)
{
    RemoveTag(FTransport);
    FTransport = transport ? static_cast<TVxJIngleXMLTransport*>(AddTag(std::move(transport))) : nullptr;
}

void TVxJingleXMLContent::SetDescInfo(std::unique_ptr<TVxJingleXMLDescInfo> desc)
{
    RemoveTag(FDescInfo);
    FDescInfo = desc ? static_cast<TVxJingleXMLDescInfo*>(AddTag(std::move(desc))) : nullptr;
}

void TVxJingleXMLContent::Refresh()
{
    // The first of each kind becomes typed and moves to the end; one held
    // before (from an earlier copy) gives way to it.
    if (TXMLTag* t = FirstChild(*this, u"transport")) {
        // Decided before Retype, which removes t from the tree: if the held transport is t itself,
        // it must not be removed a second time.
        TVxJIngleXMLTransport* old = FTransport != t ? FTransport : nullptr;
        FTransport = Retype<TVxJIngleXMLTransport>(*this, t);
        RemoveTag(old);
    }
    if (TXMLTag* d = FirstChild(*this, u"description")) {
        TVxJingleXMLDescInfo* old = FDescInfo != d ? FDescInfo : nullptr;
        FDescInfo = Retype<TVxJingleXMLDescInfo>(*this, d);
        RemoveTag(old);
    }
}

// --- session ---

TVxJingleXMLSession::TVxJingleXMLSession() : TVxJingelTag(u"iq") { FJingleTag = AddTagNS(u"jingle", kNsJingleSession); }

// The content goes under the jingle child, not directly under the iq, so FJingleTag must be set.
TVxJingleXMLContent* TVxJingleXMLSession::Content()
{
    if (!FContent)
        FContent = static_cast<TVxJingleXMLContent*>(FJingleTag->AddTag(std::make_unique<TVxJingleXMLContent>()));
    return FContent;
}

void TVxJingleXMLSession::SetContent(std::unique_ptr<TVxJingleXMLContent> content)
{
    FJingleTag->RemoveTag(FContent);
    FContent = content ? static_cast<TVxJingleXMLContent*>(FJingleTag->AddTag(std::move(content))) : nullptr;
}

// Busy and security-error count only in the iq's own reason and win over media-error. Anything
// else, including no reason at all, gives vxjrSucc.
TVxJingleReason TVxJingleXMLSession::Reason() const
{
    const TXMLTag* reason = FirstChild(*this, u"reason");
    if (reason && reason->TagExists(u"busy"))
        return vxjrBusy;
    if (reason && reason->TagExists(u"security-error"))
        return vxjrcrypto;
    // A call ended for its sound device: this program writes the reason
    // inside jingle, as other clients do, so that they understand it too.
    const TXMLTag* inside = FJingleTag ? FirstChild(*FJingleTag, u"reason") : nullptr;
    for (const TXMLTag* r : {reason, inside})
        if (r && r->TagExists(u"media-error"))
            return vxjrMediaError;
    return vxjrSucc;
}

void TVxJingleXMLSession::Refresh()
{
    FJingleTag = FirstChild(*this, u"jingle");
    // Action, SessionID and the other jingle properties use FJingleTag without a check, so a
    // stanza without that child is refused here. FContent is cleared first so that it does not
    // outlive its element.
    if (!FJingleTag) {
        FContent = nullptr;
        throw Exception("not a invaid jingle tag!");
    }
    TXMLTag* content = FirstChild(*FJingleTag, u"content");
    if (!content) {
        FContent = nullptr;
        return;
    }
    TVxJingleXMLContent* old = FContent != content ? FContent : nullptr;
    FContent = Retype<TVxJingleXMLContent>(*FJingleTag, content);
    FJingleTag->RemoveTag(old);
}

// Builds plain elements, not a TVxJingleXMLSession. The element handed back through jingle belongs
// to the returned iq and lives no longer than it does; callers use it to add further children.
std::unique_ptr<TXMLTag> NewJingleRequest(WideStringView id, WideStringView to, WideStringView action,
                                          WideStringView initiator, WideStringView sid, TXMLTag** jingle)
{
    auto iq = std::make_unique<TXMLTag>(u"iq");
    iq->setAttribute(u"id", id);
    iq->setAttribute(u"to", to);
    iq->setAttribute(u"type", u"set");
    TXMLTag* j = iq->AddTagNS(u"jingle", kNsJingleSession);
    j->setAttribute(u"action", action);
    j->setAttribute(u"initiator", initiator);
    j->setAttribute(u"sid", sid);
    if (jingle)
        *jingle = j;
    return iq;
}

} // namespace vx
