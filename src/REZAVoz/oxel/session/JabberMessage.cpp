/*
 * Turns a received message element into fields, and fields into an element to send. While an
 * element is held, GetTag answers with a copy of it and does not look at the fields. The setters
 * leave that element alone, so a field has to be set before the first GetTag, or after ForgetTag,
 * to show in what is sent.
 */
#include "REZAVoz/oxel/session/JabberMessage.h"

#include "REZAVoz/oxel/signals/ReceivedElement.h"
#include "REZAVoz/oxel/xml/MessagePaths.h"

namespace vx {

namespace {

constexpr WideStringView kActionPrefix = u"/me ";

bool StartsWithActionIgnoringCase(WideStringView body)
{
    if (body.size() < kActionPrefix.size())
        return false;
    for (size_t i = 0; i < kActionPrefix.size(); ++i) {
        // Folding A to Z is enough, as the prefix is plain ASCII: "/ME waves" matches.
        char16_t c = body[i];
        if (c >= u'A' && c <= u'Z')
            c = char16_t(c - u'A' + u'a');
        if (c != kActionPrefix[i])
            return false;
    }
    return true;
}

// The delay stamp of the message (XEP-0203, else the legacy XEP-0091 form);
// now when there is none or it is empty.
TDateTime MessageTime(const TXMLTag& tag)
{
    if (const TXMLTag* delay = tag.GetFirstTag(u"delay")) {
        const WideString stamp = delay->GetAttribute(u"stamp");
        return stamp.empty() ? NowLocal() : UTCToDateTime(WideToUtf8(stamp));
    }
    if (const TXMLTag* legacy = XP_MSGDELAY().GetTags(tag, true).GetTag(0)) {
        const WideString stamp = legacy->GetAttribute(u"stamp");
        return stamp.empty() ? NowLocal() : JabberToDateTime(stamp);
    }
    return NowLocal();
}

} // namespace

TJabberMessage::TJabberMessage() : _time(NowLocal()) {}

TJabberMessage::TJabberMessage(const TXMLTag& tag) : _time(MessageTime(tag)), _tag(ShareReceived(tag))
{
    // Nothing to share: a copy keeps the message independent of how long the caller's element
    // lives.
    if (!_tag)
        _tag = std::make_unique<TXMLTag>(tag);
    _id = tag.GetAttribute(u"id");
    _toJID = tag.GetAttribute(u"to");
    _fromJID = tag.GetAttribute(u"from");
    SetMsgType(tag.GetAttribute(u"type"));

    _body = tag.GetBasicText(u"body");
    if (StartsWithActionIgnoringCase(_body)) {
        _action = true;
        _body.erase(0, kActionPrefix.size());
    }
    _isxdata = XP_MSGXDATA().Compare(tag);
    _subject = tag.GetBasicText(u"subject");
    _thread = tag.GetBasicText(u"thread");
    Composing = XP_MSGCOMPOSING().Compare(tag);
    if (const TXMLTag* addresses = tag.GetFirstTag(u"addresses"))
        _addresses = TJabberAddressList(*addresses);
}

void TJabberMessage::SetBody(const WideString& value)
{
    // Set anew on each call, so a body without the prefix also clears an earlier action. "/me
    // waves" is kept as "waves".
    _action = WideStringView(value).starts_with(kActionPrefix);
    _body = _action ? value.substr(kActionPrefix.size()) : value;
}

void TJabberMessage::SetMsgType(const WideString& value)
{
    _msg_type = value.empty() ? WideString(u"normal") : value;
}

std::unique_ptr<TXMLTag> TJabberMessage::GetTag()
{
    // A parsed or built message goes out exactly as it was.
    if (_tag)
        return std::make_unique<TXMLTag>(*_tag);

    auto tag = std::make_unique<TXMLTag>(u"message");
    // Empty addresses and ids are left out, never sent as empty attributes.
    if (!_toJID.empty())
        tag->setAttribute(u"to", _toJID);
    if (!_fromJID.empty())
        tag->setAttribute(u"from", _fromJID);
    if (!_id.empty())
        tag->setAttribute(u"id", _id);
    // A message without a type counts as "normal", so that value need not be sent.
    if (_msg_type != u"normal")
        tag->setAttribute(u"type", _msg_type);
    if (_addresses.Count() > 0)
        tag->AddTag(_addresses.GetTag());
    if (!_thread.empty())
        tag->AddBasicTag(u"thread", _thread);
    if (!_subject.empty())
        tag->AddBasicTag(u"subject", _subject);
    // Puts back the prefix that parsing or SetBody took off: "waves" goes out as "/me waves".
    tag->AddBasicTag(u"body", _action ? WideString(kActionPrefix) + _body : _body);
    if (Composing)
        tag->AddTagNS(u"x", u"jabber:x:event")->AddTag(u"composing");
    if (!XML.empty())
        tag->addInsertedXML(XML);
    // The message keeps its own copy, so the caller may change the returned element and a later
    // GetTag still gives this one.
    _tag = std::make_unique<const TXMLTag>(*tag);
    return tag;
}

} // namespace vx
