/*
 * Wraps a core message for the host and converts it from and to its XML element. A received
 * element is kept as text beside the fields read from it, and GetMessageTag parses that text
 * again; otherwise BuildMessageTag makes the element from the fields. The HTML body and the web
 * address live outside the core message, so GetMessageTag appends them in either case. The stamp
 * and the three string lists are held for the host and are not written by the builder.
 */
#include "REZAVoz/chat/VxXMPPMessage.h"

#include "REZAVoz/oxel/session/JabberSession.h"
#include "REZAVoz/oxel/xml/XMLDateTime.h"

namespace vx {

namespace {

// Marks the HTML body on both paths: GetMessageTag writes it and QueryHtmlBody recognises it.
constexpr WideStringView kUrlEncodedNS = u"http://www.w3.org/1999/xhtml-urlencode";

// Appends without clearing, so the target must be empty to become an equal list; Clone passes the
// lists of a new message.
void CopyList(const TVxWideStringList& from, TVxWideStringList& to)
{
    for (const WideString& entry : from.List())
        to.AddString(entry);
}

} // namespace

// A "vxhtml" child wins over standard XHTML, even when it is empty. Otherwise the first "html"
// child in the xhtml-im namespace decides alone: a missing body, or one in an unknown namespace,
// gives an empty result and later "html" children are not tried.
WideString QueryHtmlBody(const TXMLTag& tag)
{
    if (const TXMLTag* vxhtml = tag.GetFirstTag(u"vxhtml"))
        return vxhtml->Data();
    for (const TXMLTag* html : tag.QueryTags(u"html")) {
        if (!WideSameText(html->AttributeView(u"xmlns"), u"http://jabber.org/protocol/xhtml-im"))
            continue;
        const TXMLTag* body = html->GetFirstTag(u"body");
        if (!body)
            return {};
        // The URL-encoded form is plain character data, while a true XHTML body is markup and is
        // returned as XML with its own body element around it.
        if (WideSameText(body->AttributeView(u"xmlns"), kUrlEncodedNS))
            return body->Data();
        if (WideSameText(body->AttributeView(u"xmlns"), u"http://www.w3.org/1999/xhtml"))
            return body->XML();
        return {};
    }
    return {};
}

TVxXMPPMessage::TVxXMPPMessage()
    : FJabberMessage(std::make_unique<TJabberMessage>()),
      FOtherSubjectStringList(MakeCom<TVxWideStringList>()),
      FOtherBodyStringList(MakeCom<TVxWideStringList>()),
      FOtherHtmlBodyStringList(MakeCom<TVxWideStringList>())
{
}

void TVxXMPPMessage::SetJabberMessage(const TXMLTag& tag)
{
    FJabberMessage = std::make_unique<TJabberMessage>(tag);
    // The element is kept as its text, which is what XML gives and what the
    // host counts of a message it holds: a tree of many small elements
    // would take many times the size of its text.
    FJabberMessage->ForgetTag();
    FReceivedXML = tag.XML();
    FReceivedXML.shrink_to_fit();
    FReceived = true;
    FHtmlBody = QueryHtmlBody(tag);
    // Cleared first, since an element without an out-of-band address would otherwise leave the
    // previous one in place.
    FUrl.clear();
    FUrlDesc.clear();
    if (const TXMLTag* oob = tag.QueryXPTag(u"/message/x[@xmlns=\"jabber:x:oob\"]")) {
        FUrl = oob->GetBasicText(u"url");
        FUrlDesc = oob->GetBasicText(u"desc");
    }
}

std::unique_ptr<TXMLTag> TVxXMPPMessage::GetMessageTag()
{
    // Should the kept text not parse, the null result falls through to building the element from
    // the fields.
    std::unique_ptr<TXMLTag> tag = FReceived ? CreateTagFromXML(FReceivedXML) : nullptr;
    if (!tag)
        tag = BuildMessageTag();
    // On a copy: a received element stays as it came, shared with others.
    if (!FHtmlBody.empty())
        tag->AddTagNS(u"vxhtml", kUrlEncodedNS)->AddCData(FHtmlBody);
    // The description is written only along with an address; one set alone stays in the object and
    // does not appear in the XML.
    if (!FUrl.empty()) {
        TXMLTag* oob = tag->AddTagNS(u"x", u"jabber:x:oob");
        oob->AddBasicTag(u"url", FUrl);
        if (!FUrlDesc.empty())
            oob->AddBasicTag(u"desc", FUrlDesc);
    }
    return tag;
}

std::unique_ptr<TXMLTag> TVxXMPPMessage::BuildMessageTag()
{
    TJabberMessage& m = *FJabberMessage;
    // The new ID is stored in the message itself, not just in the element, so building again gives
    // the same one: the XML read before a send carries the ID that is then sent. Without a core
    // session the ID stays empty.
    if (m.ID().empty() && MainSession)
        m.SetID(MainSession->generateID());
    // A fresh core message, so the element always shows the current fields.
    TJabberMessage build;
    build.SetToJID(m.ToJID());
    build.SetFromJID(m.FromJID());
    build.SetID(m.ID());
    build.SetMsgType(m.MsgType());
    build.SetSubject(m.Subject());
    build.SetThread(m.Thread());
    build.SetBody(m.Body());
    build.SetAction(m.Action());
    return build.GetTag();
}

// Copies field by field through the setters. The ID is left out, so the copy does not pass for the
// same message, and so is the received text: child elements that no field holds are missing from
// the copy's XML.
HRESULT TVxXMPPMessage::Clone(IVxXMPPMessage** ppValMessage)
{
    return SafeCall([&] {
        *ppValMessage = nullptr;
        ComPtr<TVxXMPPMessage> copy = MakeCom<TVxXMPPMessage>();
        const TJabberMessage& m = *FJabberMessage;
        OleCheck(copy->Set_FromJID(m.FromJID()));
        OleCheck(copy->Set_ToJID(m.ToJID()));
        // Passes through the enumeration, so a type text outside the table becomes chat in the
        // copy.
        TVxXMPPMessageType type = XMPPmtNormal;
        OleCheck(Get_MessageType(&type));
        OleCheck(copy->Set_MessageType(type));
        OleCheck(copy->Set_Subject(m.Subject()));
        OleCheck(copy->Set_Body(m.Body()));
        OleCheck(copy->Set_HtmlBody(FHtmlBody));
        OleCheck(copy->Set_Thread(m.Thread()));
        OleCheck(copy->Set_Stamp(m.Time()));
        OleCheck(copy->Set_UrlDesc(FUrlDesc));
        OleCheck(copy->Set_Url(FUrl));
        CopyList(*FOtherSubjectStringList, *copy->FOtherSubjectStringList);
        CopyList(*FOtherBodyStringList, *copy->FOtherBodyStringList);
        CopyList(*FOtherHtmlBodyStringList, *copy->FOtherHtmlBodyStringList);
        *ppValMessage = copy.As<IVxXMPPMessage>().Detach();
    });
}

HRESULT TVxXMPPMessage::Get_FromJID(WideString* result)
{
    return SafeCall([&] { *result = FJabberMessage->FromJID(); });
}

HRESULT TVxXMPPMessage::Set_FromJID(const WideString& value)
{
    return Change([&] { FJabberMessage->SetFromJID(value); });
}

HRESULT TVxXMPPMessage::Get_ToJID(WideString* result)
{
    return SafeCall([&] { *result = FJabberMessage->ToJID(); });
}

HRESULT TVxXMPPMessage::Set_ToJID(const WideString& value)
{
    return Change([&] { FJabberMessage->SetToJID(value); });
}

// The position of the matching text in the table is the enumeration value; with no match the chat
// value set first remains.
HRESULT TVxXMPPMessage::Get_MessageType(TVxXMPPMessageType* result)
{
    return SafeCall([&] {
        *result = XMPPmtChat; // a text outside the table
        for (int i = 0; i < 5; ++i)
            if (WideSameText(FJabberMessage->MsgType(), C_MESSAGE_TYPE_ARRAY[i]))
                *result = static_cast<TVxXMPPMessageType>(i);
    });
}

HRESULT TVxXMPPMessage::Set_MessageType(TVxXMPPMessageType value)
{
    return Change([&] {
        // Checked before the value is used as an index, since a host can pass a number outside the
        // enumeration.
        if (value < XMPPmtChat || value > XMPPmtError)
            RaiseHResult(E_INVALIDARG);
        FJabberMessage->SetMsgType(C_MESSAGE_TYPE_ARRAY[value]);
    });
}

HRESULT TVxXMPPMessage::Get_Subject(WideString* result)
{
    return SafeCall([&] { *result = FJabberMessage->Subject(); });
}

HRESULT TVxXMPPMessage::Set_Subject(const WideString& value)
{
    return Change([&] { FJabberMessage->SetSubject(value); });
}

HRESULT TVxXMPPMessage::Get_Body(WideString* result)
{
    return SafeCall([&] { *result = FJabberMessage->Body(); });
}

HRESULT TVxXMPPMessage::Set_Body(const WideString& value)
{
    // A leading "/me " makes an action; the body is kept without it.
    return Change([&] { FJabberMessage->SetBody(value); });
}

HRESULT TVxXMPPMessage::Get_HtmlBody(WideString* result)
{
    return SafeCall([&] { *result = FHtmlBody; });
}

HRESULT TVxXMPPMessage::Set_HtmlBody(const WideString& value)
{
    return Change([&] { FHtmlBody = value; });
}

// Hands out the list itself, not a copy: what the caller adds becomes part of this message and of
// later clones. The same holds for the two getters below.
HRESULT TVxXMPPMessage::Get_OtherSubjects(IVxWideStringList** result)
{
    return ComPtr<IVxWideStringList>(FOtherSubjectStringList).CopyTo(result);
}

HRESULT TVxXMPPMessage::Get_OtherBodys(IVxWideStringList** result)
{
    return ComPtr<IVxWideStringList>(FOtherBodyStringList).CopyTo(result);
}

HRESULT TVxXMPPMessage::Get_OtherHtmlBodys(IVxWideStringList** result)
{
    return ComPtr<IVxWideStringList>(FOtherHtmlBodyStringList).CopyTo(result);
}

HRESULT TVxXMPPMessage::Get_Thread(WideString* result)
{
    return SafeCall([&] { *result = FJabberMessage->Thread(); });
}

HRESULT TVxXMPPMessage::Set_Thread(const WideString& value)
{
    return Change([&] { FJabberMessage->SetThread(value); });
}

HRESULT TVxXMPPMessage::Get_Stamp(double* result)
{
    return SafeCall([&] { *result = FJabberMessage->Time(); });
}

HRESULT TVxXMPPMessage::Set_Stamp(double value)
{
    // Never written into an element: the element stays as it was.
    return SafeCall([&] { FJabberMessage->SetTime(value); });
}

HRESULT TVxXMPPMessage::Get_UrlDesc(WideString* result)
{
    return SafeCall([&] { *result = FUrlDesc; });
}

// Takes effect in the XML only once an address is set as well.
HRESULT TVxXMPPMessage::Set_UrlDesc(const WideString& value)
{
    return Change([&] { FUrlDesc = value; });
}

HRESULT TVxXMPPMessage::Get_Url(WideString* result)
{
    return SafeCall([&] { *result = FUrl; });
}

HRESULT TVxXMPPMessage::Set_Url(const WideString& value)
{
    return Change([&] { FUrl = value; });
}

// Reading can change the message: when the element has to be built and the ID is empty,
// BuildMessageTag assigns one.
HRESULT TVxXMPPMessage::Get_XML(WideString* result)
{
    return SafeCall([&] {
        // A received element with nothing to append is the text kept.
        *result = FReceived && FHtmlBody.empty() && FUrl.empty() ? FReceivedXML : GetMessageTag()->XML();
    });
}

} // namespace vx
