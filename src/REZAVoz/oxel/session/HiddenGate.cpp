#include "REZAVoz/oxel/session/HiddenGate.h"

#include "REZAVoz/oxel/jid/JabberID.h"
#include "REZAVoz/oxel/xml/XMLCData.h"
#include "REZAVoz/oxel/xml/OXELXmlParser.h"
#include "platform/text/WideString.h"

#include <algorithm>
#include <optional>
#include <vector>

namespace vx {

namespace {

constexpr WideStringView kStanzasNS = u"urn:ietf:params:xml:ns:xmpp-stanzas";
constexpr WideStringView kClientNS = u"jabber:client";
constexpr WideStringView kStreamsNS = u"http://etherx.jabber.org/streams";
constexpr WideStringView kPrivacyNS = u"jabber:iq:privacy";
constexpr WideStringView kAbsentText = u"User session not found";

bool IsSubscription(WideStringView type)
{
    return type == u"subscribe" || type == u"subscribed" || type == u"unsubscribe" || type == u"unsubscribed";
}

// The address is one the user chose to be seen by: the same full address, or
// any resource of a bare one listed.
bool Shown(const WideString& to, std::span<const WideString> shownTo)
{
    const TJabberID target(to);
    return std::any_of(shownTo.begin(), shownTo.end(), [&](const WideString& s) {
        const TJabberID shown(s);
        if (!WideSameText(shown.user(), target.user()) || !WideSameText(shown.domain(), target.domain()))
            return false;
        return shown.resource().empty() || shown.resource() == target.resource();
    });
}

bool HandPeer(const WideString& to, std::span<const WideString> peers)
{
    const TJabberID target(to);
    return std::any_of(peers.begin(), peers.end(), [&](const WideString& p) {
        const TJabberID peer(p);
        return WideSameText(peer.user(), target.user()) && WideSameText(peer.domain(), target.domain()) &&
               peer.resource() == target.resource();
    });
}

// A chat state or a message event, without anything written.
bool IsChatState(const TXMLTag& message)
{
    if (message.TagExists(u"body") || message.TagExists(u"subject") || message.TagExists(u"html"))
        return false;
    for (const TXMLTag* child : message.ChildTags()) {
        const WideStringView ns = child->AttributeView(u"xmlns");
        if (ns == u"http://jabber.org/protocol/chatstates" || ns == u"jabber:x:event")
            return true;
    }
    return false;
}

THiddenJudgement JudgePresence(const TXMLTag& presence, const THiddenScene& scene)
{
    const WideString to = presence.GetAttribute(u"to");
    const WideStringView type = presence.AttributeView(u"type");
    if (to.empty()) {
        // Leaving tells only those who saw the user; the server needs our
        // presence to hand us the contacts' own, but only once it holds ours
        // back.
        if (type == u"unavailable")
            return scene.seenAvailable ? THiddenJudgement{THiddenVerdict::Pass, "unavailable presence"}
                                       : THiddenJudgement{THiddenVerdict::Hold, "unavailable presence of a login nobody saw"};
        if (type == u"invisible")
            return {THiddenVerdict::Pass, "invisible presence"};
        return {scene.serverHides ? THiddenVerdict::Pass : THiddenVerdict::Hold,
                scene.serverHides ? "presence the server holds back" : "available presence before the server hides it"};
    }
    if (IsSubscription(type))
        return {scene.byHand ? THiddenVerdict::Pass : THiddenVerdict::Hold, "subscription"};
    if (Shown(to, scene.shownTo))
        return {THiddenVerdict::Pass, "presence to a room joined by hand"};
    if (scene.byHand)
        return {THiddenVerdict::Pass, "presence sent by hand"};
    const TJabberID target(to);
    if (target.resource().empty() && IsServerOrSelf(to, scene.ownJid, scene.server, scene.services))
        return {THiddenVerdict::Pass, "presence to the server"};
    return {THiddenVerdict::Hold, "directed presence"};
}

THiddenJudgement JudgeMessage(const TXMLTag& message, const THiddenScene& scene)
{
    if (IsServerOrSelf(message.GetAttribute(u"to"), scene.ownJid, scene.server, scene.services))
        return {THiddenVerdict::Pass, "message to the server or the own account"};
    if (scene.byHand)
        return {THiddenVerdict::Pass, "message sent by hand"};
    if (const TXMLTag* x = message.GetFirstTag(u"x"); x && x->TagExists(u"decline"))
        return {THiddenVerdict::Hold, "invitation declined"};
    if (IsChatState(message))
        return {THiddenVerdict::Hold, "chat state"};
    return {THiddenVerdict::Hold, "message"};
}

// The privacy request of an IQ set: its query, when it changes a list, the
// active list or the default one.
const TXMLTag* PrivacyChange(const TXMLTag& iq)
{
    if (iq.AttributeView(u"type") != u"set")
        return nullptr;
    for (const TXMLTag* query : iq.ChildTags())
        if (query->Name() == u"query" && query->AttributeView(u"xmlns") == kPrivacyNS)
            for (const TXMLTag* change : query->ChildTags())
                if (change->Name() == u"list" || change->Name() == u"active" || change->Name() == u"default")
                    return query;
    return nullptr;
}

THiddenJudgement JudgeIq(const TXMLTag& iq, const THiddenScene& scene)
{
    // What the server hides of the user lies in its privacy lists: text
    // handed over to send as it is changes none of them while the user is
    // hidden, by hand or not (the program's own hiding builds its own).
    if (scene.raw && PrivacyChange(iq))
        return {THiddenVerdict::Hold, "privacy change sent as text"};
    const WideString to = iq.GetAttribute(u"to");
    if (IsServerOrSelf(to, scene.ownJid, scene.server, scene.services))
        return {THiddenVerdict::Pass, "query to the server or the own account"};
    if (scene.byHand || HandPeer(to, scene.handPeers))
        return {THiddenVerdict::Pass, "exchange started by hand"};
    const WideStringView type = iq.AttributeView(u"type");
    if (type == u"result" || type == u"error") {
        if (IsAbsentResourceAnswer(iq))
            return {THiddenVerdict::Pass, "answer as a resource that is not there"};
        return {THiddenVerdict::AnswerAbsent, "answer to a query"};
    }
    // A bare address of a user of the account's own server: the server
    // answers on the user's behalf (cards, published data); nothing reaches
    // a resource. A listed service answers for its users itself, and
    // another domain's server is the peer's own: both learn who asks.
    if (!TJabberID(to).resource().empty())
        return {THiddenVerdict::Hold, "query to a resource"};
    switch (ClassifyAddress(to, scene.ownJid, scene.server, scene.services)) {
    case TAddressKind::AccountUser:
        return {THiddenVerdict::Pass, "query its server answers"};
    case TAddressKind::ServiceUser:
        return {THiddenVerdict::Hold, "query to a user of a service"};
    default:
        return {THiddenVerdict::Hold, "query to another server"};
    }
}

// What stands between the start and the end tag of one element's text;
// none for text that is not one such element.
std::optional<WideStringView> ElementContent(WideStringView element)
{
    if (element.size() < 2 || element.front() != u'<' || element.back() != u'>')
        return std::nullopt;
    char16_t quote = 0;
    for (size_t i = 1; i < element.size(); ++i) {
        const char16_t c = element[i];
        if (quote) {
            if (c == quote)
                quote = 0;
        } else if (c == u'"' || c == u'\'') {
            quote = c;
        } else if (c == u'>') {
            if (element[i - 1] == u'/')
                return i + 1 == element.size() ? std::optional<WideStringView>(WideStringView()) : std::nullopt;
            const size_t end = element.rfind(u"</");
            if (end == WideStringView::npos || end <= i)
                return std::nullopt;
            return element.substr(i + 1, end - i - 1);
        }
    }
    return std::nullopt;
}

// The text is one element whose end tags close the start tags they follow.
// The tree builder checks that of everything it builds; a request kept only
// as its text (past the depth bound) was never built, and an echo of badly
// nested markup would end our own stream.
bool WellNested(WideStringView element)
{
    TOXELXmlParser scanner;
    scanner.SetUseDeclarations(false);
    if (!scanner.LoadFromBuffer(element))
        return false;
    scanner.StartScan();
    std::vector<WideStringView> open;
    bool closed = false;
    while (scanner.Scan()) {
        if (closed)
            return false;
        switch (scanner.CurPartType()) {
        case ptStartTag:
            if (!scanner.CurTagComplete() || !scanner.CurTagWellFormed())
                return false;
            open.push_back(scanner.CurName());
            break;
        case ptEmptyTag:
            if (!scanner.CurTagComplete() || !scanner.CurTagWellFormed())
                return false;
            closed = open.empty();
            break;
        case ptEndTag:
            if (open.empty() || open.back() != scanner.CurName())
                return false;
            open.pop_back();
            closed = open.empty();
            break;
        case ptContent:
        case ptCData:
        case ptComment:
            if (open.empty())
                return false;
            break;
        default:
            return false;
        }
    }
    return closed;
}

// The namespace the prefix stands for at the element: declared on it or
// on an element around it; without a prefix the default namespace, at the
// top the stream's. None when the prefix is declared nowhere.
std::optional<WideString> NamespaceOf(const TXMLTag& element, WideStringView prefix)
{
    const WideString declaration = prefix.empty() ? WideString(u"xmlns") : u"xmlns:" + WideString(prefix);
    for (const TXMLTag* at = &element; at; at = at->pTag()) {
        WideStringView value;
        if (at->Attributes().Find(declaration, value))
            return WideString(value);
    }
    if (prefix.empty())
        return WideString(kClientNS);
    if (prefix == u"stream")
        return WideString(kStreamsNS);
    return std::nullopt;
}

bool HasPrefixedName(const TXMLTag& stanza)
{
    std::vector<const TXMLTag*> open{&stanza};
    while (!open.empty()) {
        const TXMLTag* element = open.back();
        open.pop_back();
        if (element->Name().find(u':') != WideStringView::npos)
            return true;
        for (const TXMLTag* child : element->ChildTags())
            open.push_back(child);
    }
    return false;
}

// The stanza as XML reads it: each element by its local name, its namespace
// written as "xmlns" where it differs from its parent's (the top's from the
// stream's default), prefixes and their declarations gone. None when a
// prefix is declared nowhere. Built without recursion.
std::unique_ptr<TXMLTag> Unprefixed(const TXMLTag& stanza)
{
    std::unique_ptr<TXMLTag> top;
    const auto copy = [&top](const TXMLTag& element, TXMLTag* parent, WideStringView parentNs,
                             WideString& ns) -> TXMLTag* {
        const WideStringView name = element.Name();
        const size_t colon = name.find(u':');
        const WideStringView prefix = colon == WideStringView::npos ? WideStringView() : name.substr(0, colon);
        const WideStringView local = colon == WideStringView::npos ? name : name.substr(colon + 1);
        const std::optional<WideString> bound = NamespaceOf(element, prefix);
        if (!bound || local.empty())
            return nullptr;
        ns = *bound;
        TXMLTag* made = parent ? parent->AddTag(local) : (top = std::make_unique<TXMLTag>(local)).get();
        const TAttrList& attributes = element.Attributes();
        for (int i = 0; i < attributes.Count(); ++i) {
            const WideStringView attribute = attributes.Name(i);
            if (attribute != u"xmlns" && !attribute.starts_with(u"xmlns:"))
                made->setAttribute(attribute, attributes.Value(i));
        }
        if (ns != parentNs)
            made->setAttribute(u"xmlns", ns);
        return made;
    };
    struct TFrame {
        const TXMLNode* next; // the next child to copy
        TXMLTag* made;
        WideString ns;
    };
    std::vector<TFrame> frames;
    WideString ns;
    TXMLTag* made = copy(stanza, nullptr, kClientNS, ns);
    if (!made)
        return nullptr;
    frames.push_back({stanza.Nodes().Item(0), made, ns});
    while (!frames.empty()) {
        const TXMLNode* node = frames.back().next;
        if (!node) {
            frames.pop_back();
            continue;
        }
        frames.back().next = node->NextSibling();
        TXMLTag* parent = frames.back().made;
        if (!node->IsTag()) {
            parent->AddCData(static_cast<const TXMLCData*>(node)->Data());
            continue;
        }
        const TXMLTag& element = *static_cast<const TXMLTag*>(node);
        const WideString parentNs = frames.back().ns;
        TXMLTag* child = copy(element, parent, parentNs, ns);
        if (!child)
            return nullptr;
        frames.push_back({element.Nodes().Item(0), child, ns});
    }
    return top;
}

} // namespace

std::optional<WideString> ActiveListSet(const TXMLTag& iq)
{
    if (iq.Name() != u"iq")
        return std::nullopt;
    if (const TXMLTag* query = PrivacyChange(iq))
        if (const TXMLTag* active = query->GetFirstTag(u"active"))
            return active->GetAttribute(u"name");
    return std::nullopt;
}

TAddressKind ClassifyAddress(const WideString& jid, const WideString& ownJid, const WideString& server,
                             std::span<const WideString> services)
{
    if (jid.empty())
        return TAddressKind::Server;
    const TJabberID target(jid);
    const TJabberID own(ownJid);
    const WideString domain = target.domain();
    const auto isServer = [&](const WideString& name) {
        return (!server.empty() && WideSameText(name, server)) ||
               (!own.domain().empty() && WideSameText(name, own.domain()));
    };
    const auto isService = [&](const WideString& name) {
        return std::any_of(services.begin(), services.end(),
                           [&](const WideString& service) { return WideSameText(service, name); });
    };
    if (!target.user().empty()) {
        if (WideSameText(target.user(), own.user()) && WideSameText(domain, own.domain()))
            return TAddressKind::OwnAccount;
        if (isServer(domain))
            return TAddressKind::AccountUser;
        return isService(domain) ? TAddressKind::ServiceUser : TAddressKind::Unknown;
    }
    // A server or a service has no resources of its own to hide from.
    if (!target.resource().empty())
        return TAddressKind::Unknown;
    // The server itself, or a service it lists: any other name under its
    // domain may be anyone's component.
    if (isServer(domain))
        return TAddressKind::Server;
    return isService(domain) ? TAddressKind::Service : TAddressKind::Unknown;
}

bool IsServerOrSelf(const WideString& jid, const WideString& ownJid, const WideString& server,
                    std::span<const WideString> services)
{
    switch (ClassifyAddress(jid, ownJid, server, services)) {
    case TAddressKind::OwnAccount:
    case TAddressKind::Server:
    case TAddressKind::Service:
        return true;
    default:
        return false;
    }
}

THiddenJudgement JudgeWhileHidden(const TXMLTag& stanza, const THiddenScene& scene)
{
    // Judged as XML means it, by namespace and local name, whatever
    // prefixes its text chose: the server reads <p:iq xmlns:p="jabber:client"> as an IQ.
    std::unique_ptr<TXMLTag> unprefixed;
    if (HasPrefixedName(stanza)) {
        unprefixed = Unprefixed(stanza);
        if (!unprefixed)
            return {THiddenVerdict::Hold, "element with a prefix declared nowhere"};
    }
    const TXMLTag& read = unprefixed ? *unprefixed : stanza;
    const WideStringView name = read.Name();
    if (name == u"presence" || name == u"message" || name == u"iq") {
        const WideStringView ns = read.AttributeView(u"xmlns");
        if (!ns.empty() && ns != kClientNS)
            return {THiddenVerdict::Hold, "element of another namespace named as a stanza"};
    }
    if (name == u"presence")
        return JudgePresence(read, scene);
    if (name == u"message")
        return JudgeMessage(read, scene);
    if (name == u"iq")
        return JudgeIq(read, scene);
    // Stream negotiation and everything else that only the server reads.
    return {THiddenVerdict::Pass, "stream element"};
}

TXMLTag AbsentResourceAnswer(const TXMLTag& request, WideStringView source, const TXMLTag* serverError)
{
    TXMLTag answer(u"iq");
    answer.setAttribute(u"type", u"error");
    answer.setAttribute(u"id", request.GetAttribute(u"id"));
    answer.setAttribute(u"to", request.GetAttribute(u"from"));
    // The server answers in the query's language, and says so.
    if (const WideString lang = request.GetAttribute(u"xml:lang"); !lang.empty())
        answer.setAttribute(u"xml:lang", lang);
    std::unique_ptr<TXMLTag> error;
    if (serverError && serverError->Name() == u"error") {
        error = std::make_unique<TXMLTag>(*serverError);
    } else {
        error = std::make_unique<TXMLTag>(u"error");
        error->setAttribute(u"type", u"cancel");
        error->AddTagNS(u"service-unavailable", kStanzasNS);
        TXMLTag* text = error->AddTagNS(u"text", kStanzasNS);
        text->setAttribute(u"xml:lang", u"en");
        text->AddCData(kAbsentText);
    }
    const WideStringView type = request.AttributeView(u"type");
    if (type != u"get" && type != u"set") {
        answer.AddTag(std::move(error));
        return answer;
    }
    if (const std::optional<WideStringView> content = ElementContent(source); content && WellNested(source)) {
        // The query's content as it came: an element tree keeps its
        // attributes sorted, and the server echoes them in their order. The
        // reader refused characters and markup the stream may not carry,
        // and the nesting is checked above, so it can end nothing of ours.
        answer.addInsertedXML(WideString(*content) + error->XML());
        return answer;
    }
    for (const TXMLTag* child : request.ChildTags())
        if (child->Name() != u"error")
            answer.AddTag(std::make_unique<TXMLTag>(*child));
    answer.AddTag(std::move(error));
    return answer;
}

bool IsAbsentResourceAnswer(const TXMLTag& stanza)
{
    if (stanza.Name() != u"iq" || stanza.AttributeView(u"type") != u"error")
        return false;
    const TXMLTag* error = stanza.GetFirstTag(u"error");
    return error && error->AttributeView(u"type") == u"cancel" && error->TagExists(u"service-unavailable");
}

} // namespace vx
