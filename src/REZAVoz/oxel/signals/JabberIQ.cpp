/*
 * Carries an IQ request from sending to its call-back. Send makes the request its own owner;
 * DoSend then lists it as pending, listens for the answer and for the end of the session, starts a
 * timer and sends the element last. An answer, a time-out, a disconnect and a dropped answer all
 * end in Finish, which takes the ownership back, stops listening and calls the owner. The pending
 * list holds plain pointers, so the destructor has to take the request out of it.
 */
#include "REZAVoz/oxel/signals/JabberIQ.h"

#include "REZAVoz/oxel/jid/JabberID.h"
#include "REZAVoz/oxel/signals/JabberSessionLink.h"

#include <algorithm>
#include <vector>

namespace vx {

namespace {

std::vector<TJabberIQ*>& Pending() // main thread only
{
    static std::vector<TJabberIQ*> list;
    return list;
}

// Same address: node and resource exactly, domain without regard to case,
// after preparation.
bool SameAddress(WideStringView a, WideStringView b)
{
    const TJabberID ja{WideString(a)};
    const TJabberID jb{WideString(b)};
    return ja.user() == jb.user() && WideSameText(ja.domain(), jb.domain()) && ja.resource() == jb.resource();
}

WideString BareOf(WideStringView text)
{
    return TJabberID(WideString(text)).jid();
}

} // namespace

TXMLTag IqErrorAnswer(const TXMLTag& request, WideStringView type, WideStringView condition)
{
    TXMLTag answer(u"iq");
    answer.setAttribute(u"type", u"error");
    answer.setAttribute(u"id", request.GetAttribute(u"id"));
    answer.setAttribute(u"to", request.GetAttribute(u"from"));
    TXMLTag* error = answer.AddTag(u"error");
    error->setAttribute(u"type", type);
    error->AddTagNS(condition, u"urn:ietf:params:xml:ns:xmpp-stanzas");
    return answer;
}

TJabberIQ::TJabberIQ(TJabberSessionLink& session, int seconds, WideString id)
    : TXMLTag(u"iq"), _js(session), _id(std::move(id)), _timeout(seconds)
{
    qTag = AddTag(u"query");
}

TJabberIQ::TJabberIQ(TJabberSessionLink& session, int seconds, TSignalMethod<TSignalEvent> callback, WideString id)
    : TJabberIQ(session, seconds, std::move(id))
{
    _Callback = std::move(callback.code);
    classname_ = std::move(callback.classname);
}

// Runs as well for a request that was never sent or is freed without an answer; each step then
// finds nothing to undo.
TJabberIQ::~TJabberIQ()
{
    _timer.reset();
    RemoveListeners();
    auto& pending = Pending();
    pending.erase(std::remove(pending.begin(), pending.end(), this), pending.end());
}

void TJabberIQ::Send(std::unique_ptr<TJabberIQ> iq)
{
    TJabberIQ* raw = iq.get();
    // From here the object keeps itself alive through self_, and whoever moves self_ out frees it.
    // DoSend may do so before it returns, so raw must not be used after that call.
    raw->self_ = std::move(iq);
    raw->DoSend();
}

void TJabberIQ::FreePending(const TJabberSessionLink& session)
{
    // Collected first, because freeing a request erases it from Pending in its destructor, which
    // would upset a loop still walking that list.
    std::vector<TJabberIQ*> doomed;
    for (TJabberIQ* iq : Pending())
        if (&iq->_js == &session)
            doomed.push_back(iq);
    for (TJabberIQ* iq : doomed)
        auto gone = std::move(iq->self_);
}

bool TJabberIQ::FailDropped(const TJabberSessionLink& session, TXMLTag& note)
{
    for (TJabberIQ* iq : Pending())
        if (&iq->_js == &session && iq->IsAnswer(note)) {
            // Finish frees the request and so shortens the list being walked; the loop must be
            // left at once.
            iq->Finish("dropped", &note);
            return true;
        }
    return false;
}

void TJabberIQ::DoSend()
{
    // Tested before the request is listed or any listener exists, so Finish has only the call-back
    // to make.
    if (!_js.GetActive()) {
        Finish("/session/disconnected", nullptr);
        return;
    }
    Pending().push_back(this);
    try {
        if (!_id.empty())
            setAttribute(u"id", _id);
        if (!iqType.empty())
            setAttribute(u"type", iqType);
        if (!toJid.empty())
            setAttribute(u"to", toJid);
        if (!_namespace.empty())
            qTag->setAttribute(u"xmlns", _namespace);
        if (const WideString lang = _js.xmlLang(); !lang.empty())
            setAttribute(u"xml:lang", lang);

        _cbSession = _js.RegisterCallback("/session/disconnected",
                                          {[this](const std::string& event, TXMLTag*) { disCallback(event); },
                                           "TJabberIQ", "disCallback"});
        // The id goes into a quoted path value, a double quote written twice.
        std::string quoted;
        // An id a"b is written as a""b, so the quote inside it does not end the path value early.
        for (const char c : WideToUtf8(_id)) {
            quoted += c;
            if (c == '"')
                quoted += '"';
        }
        _cbIndex = _js.RegisterCallback(
            "/packet/iq[@id=\"" + quoted + "\"]",
            {[this](const std::string&, TXMLTag* tag) { iqCallback(tag); }, "TJabberIQ", "iqCallback"});
        _timer = std::make_unique<Timer>();
        // One tick a second, which is what lets _ticks be compared with a time-out given in
        // seconds.
        _timer->SetInterval(1000);
        _timer->SetOnTimer([this] { Timeout(); });
        if (!_id.empty()) {
            // Told before the element goes out, since the answer may arrive during the send.
            // awaiting_ records it, so that RemoveListeners calls ForgetAnswer only after this.
            _js.AwaitAnswer(_id, toJid);
            awaiting_ = true;
        }

        // Last: a session that answers at once frees the request inside this call.
        _js.SendElement(*this);
    } catch (...) {
        // Not sent: the request is freed and the caller hears the exception.
        auto& pending = Pending();
        // The request may have been answered and freed before the exception came, so only its
        // address is looked up here; self_ is touched only if it is still listed.
        if (std::find(pending.begin(), pending.end(), this) != pending.end())
            auto gone = std::move(self_);
        throw;
    }
}

bool TJabberIQ::IsAnswer(const TXMLTag& tag) const
{
    // Only a result or an error answers; a "get" or "set" reusing the id is a
    // request of the peer.
    const WideStringView type = tag.AttributeView(u"type");
    if (type != u"result" && type != u"error")
        return false;
    if (tag.AttributeView(u"id") != _id)
        return false;
    // The answer must come from the address asked; a request without "to"
    // goes to the own account, answered by the server or the account itself.
    const WideStringView from = tag.AttributeView(u"from");
    const WideString full = _js.GetFullJid();
    const WideString bare = BareOf(full);
    const WideString server = _js.GetServer();
    const auto isOwn = [&](WideStringView a) {
        return SameAddress(a, bare) || SameAddress(a, server) || SameAddress(a, full);
    };
    if (toJid.empty())
        return from.empty() || isOwn(from);
    // An answer without a sender counts as coming from the own account, so it fits only a request
    // sent to the own bare address or the own server.
    if (from.empty())
        return SameAddress(toJid, bare) || SameAddress(toJid, server);
    return SameAddress(from, toJid);
}

void TJabberIQ::iqCallback(TXMLTag* tag)
{
    if (!tag || !IsAnswer(*tag))
        return; // keeps waiting
    // Leaves the waiting time on the element for the call-back, in whole ticks: an answer within
    // the first second carries 0.
    tag->setAttribute(u"iq_elapsed_time", Utf8ToWide(std::to_string(_ticks)));
    Finish("xml", tag);
}

void TJabberIQ::disCallback(const std::string& event)
{
    Finish(event, nullptr);
}

void TJabberIQ::Timeout()
{
    ++_ticks;
    // The tick is counted before the test: with a time-out of 3 the third tick ends the wait, and
    // with 0 or less the first one does.
    if (_ticks < _timeout)
        return;
    Finish("timeout", nullptr);
}

void TJabberIQ::Finish(const std::string& event, TXMLTag* tag)
{
    // Freed when this returns, also when the call-back raises.
    std::unique_ptr<TJabberIQ> gone = std::move(self_);
    // The timer and the listeners are stopped before the owner is called, so that they do not
    // reach a finished request while the call-back runs.
    if (_timer)
        _timer->SetEnabled(false);
    RemoveListeners();
    if (_Callback) {
        const TSignalEvent callback = std::move(_Callback);
        callback(event, tag);
    }
}

void TJabberIQ::RemoveListeners()
{
    // Reached from Finish and again from the destructor; the cleared flag and the ids set back to
    // -1 make the second pass do nothing.
    if (awaiting_)
        _js.ForgetAnswer(_id);
    awaiting_ = false;
    if (_cbIndex >= 0)
        _js.UnRegisterCallback(_cbIndex);
    if (_cbSession >= 0)
        _js.UnRegisterCallback(_cbSession);
    _cbIndex = -1;
    _cbSession = -1;
}

} // namespace vx
