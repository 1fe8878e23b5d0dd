// Jingle stanzas from peers: the text is parsed into an element, read into the
// typed views as the manager and sessions read it, and every view is walked
// and copied.
#include "REZAVoz/jingle2/VxJingle2XML.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string_view>

namespace {

void Walk(vx::TVxJingleXMLSession& s)
{
    (void)s.Action();
    (void)s.SessionID();
    (void)s.Initiator();
    (void)s.Responder();
    (void)s.Reason();
    vx::TVxJingleXMLContent* content = s.Content();
    if (vx::TVxJIngleXMLTransport* t = content->Transport()) {
        for (int i = 0; i < t->CandidateCount(); ++i) {
            vx::TVxJingleXMLCandidate* c = t->Candidates(i);
            (void)t->QueryCandidateByID(c->ID());
            (void)t->QueryCandidateByIPPort(c->IP(), c->Port());
        }
        (void)t->GetFirstTag(u"candidate-used");
    }
    if (vx::TVxJingleXMLDescInfo* d = content->DescInfo()) {
        (void)d->NameSapce();
        (void)d->Media();
        for (int i = 0; i < d->PayloadCount(); ++i)
            (void)d->Payloads(i)->PayloadName();
        if (vx::TVxJingleXMLFileOffer* o = d->FileOfferIfAny()) {
            (void)o->FileName();
            (void)o->FileSize();
            (void)o->Description();
            (void)o->RangeOffset();
            (void)o->RangeLength();
        }
        if (vx::TVxJingleXMLVNC* v = d->VncIfAny()) {
            (void)v->Width();
            (void)v->Height();
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    auto tag = vx::CreateTagFromXML(vx::Utf8ToWide(bytes));
    if (!tag)
        return 0;
    try {
        auto session = vx::TVxJingelTag::CreateFrom<vx::TVxJingleXMLSession>(*tag);
        Walk(*session);
        auto copy = vx::TVxJingelTag::CreateFrom<vx::TVxJingleXMLSession>(*session);
        Walk(*copy);
        (void)copy->XML();
    } catch (const std::exception&) {
        // Not a Jingle stanza: the manager drops it.
    }
    return 0;
}
