// TVxXMPPMessage: one message as the host fills, reads, clones and stores it:
// the core message's fields, the HTML body, an attached link and three free
// lists. Its element is built from the current fields whenever it is asked
// for; a received message gives its received element until a field changes.
// Main thread only.
#pragma once

#include "REZAVoz/VxREZAVozrary.h"
#include "REZAVoz/oxel/session/JabberMessage.h"
#include "REZAVoz/session/VxModuleObject.h"
#include "VxCommon/VxWideStringList.h"

#include <memory>

namespace vx {

// "chat", "groupchat", "headline", "normal", "error".
inline constexpr const char16_t* C_MESSAGE_TYPE_ARRAY[5] = {u"chat", u"groupchat", u"headline", u"normal",
                                                            u"error"};
// "active", "inactive", "composing", "paused", "gone".
inline constexpr const char16_t* C_MESSAGE_NOTIFY_ARRAY[5] = {u"active", u"inactive", u"composing", u"paused",
                                                              u"gone"};

class TVxXMPPMessage : public VxImplements<TVxDispatchObject, IVxXMPPMessage> {
public:
    // A new message: type "normal", timed now, no id.
    TVxXMPPMessage();

    // Fills the message from a received element, whose text it keeps (not
    // the tree).
    void SetJabberMessage(const TXMLTag& tag);
    // The element to send, the caller's to change: built from the fields (a
    // received message that no field changed: a copy of its received
    // element), with the HTML body ("vxhtml") and the link (an out-of-band
    // "x") appended when set. A message without an id draws one from the
    // core session and keeps it.
    std::unique_ptr<TXMLTag> GetMessageTag();
    const TJabberMessage& JabberMessage() const noexcept { return *FJabberMessage; }
    const WideString& HtmlBody() const noexcept { return FHtmlBody; }

    HRESULT Clone(IVxXMPPMessage** ppValMessage) override;
    HRESULT Get_FromJID(WideString* result) override;
    HRESULT Set_FromJID(const WideString& value) override;
    HRESULT Get_ToJID(WideString* result) override;
    HRESULT Set_ToJID(const WideString& value) override;
    HRESULT Get_MessageType(TVxXMPPMessageType* result) override;
    HRESULT Set_MessageType(TVxXMPPMessageType value) override;
    HRESULT Get_Subject(WideString* result) override;
    HRESULT Set_Subject(const WideString& value) override;
    HRESULT Get_Body(WideString* result) override;
    HRESULT Set_Body(const WideString& value) override;
    HRESULT Get_HtmlBody(WideString* result) override;
    HRESULT Set_HtmlBody(const WideString& value) override;
    HRESULT Get_OtherSubjects(IVxWideStringList** result) override;
    HRESULT Get_OtherBodys(IVxWideStringList** result) override;
    HRESULT Get_OtherHtmlBodys(IVxWideStringList** result) override;
    HRESULT Get_Thread(WideString* result) override;
    HRESULT Set_Thread(const WideString& value) override;
    HRESULT Get_Stamp(double* result) override;
    HRESULT Set_Stamp(double value) override;
    HRESULT Get_UrlDesc(WideString* result) override;
    HRESULT Set_UrlDesc(const WideString& value) override;
    HRESULT Get_Url(WideString* result) override;
    HRESULT Set_Url(const WideString& value) override;
    HRESULT Get_XML(WideString* result) override;

private:
    // The element of the fields alone.
    std::unique_ptr<TXMLTag> BuildMessageTag();
    // A field changes: the received element no longer stands for the message.
    template <class Body>
    HRESULT Change(Body&& body)
    {
        return SafeCall([&] {
            body();
            FReceived = false;
            FReceivedXML = WideString();
        });
    }

    std::unique_ptr<TJabberMessage> FJabberMessage;
    bool FReceived = false;
    // The received element's text while it stands for the message.
    WideString FReceivedXML;
    WideString FHtmlBody;
    WideString FUrl;
    WideString FUrlDesc;
    ComPtr<TVxWideStringList> FOtherSubjectStringList;
    ComPtr<TVxWideStringList> FOtherBodyStringList;
    ComPtr<TVxWideStringList> FOtherHtmlBodyStringList;
    TVxModuleObject FModuleObject;
};

// The HTML body of a received element: the private "vxhtml" child first,
// else the first XHTML-IM body (its text when URL-encoded, the serialised
// "body" element when plain XHTML).
WideString QueryHtmlBody(const TXMLTag& tag);

} // namespace vx
