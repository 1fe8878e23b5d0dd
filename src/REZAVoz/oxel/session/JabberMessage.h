// TJabberMessage: the core's view of one "message" stanza. Parses a received
// element into plain fields and builds an element from the fields to send.
#pragma once

#include "REZAVoz/oxel/session/JabberAddressList.h"
#include "REZAVoz/oxel/xml/XMLDateTime.h"
#include "REZAVoz/oxel/xml/XMLTag.h"

#include <memory>

namespace vx {

class TJabberMessage {
public:
    // A new, empty message of type "normal", timed now.
    TJabberMessage();
    // The fields of a received message. The element is kept: shared while
    // it is being delivered (see ShareReceived), else copied.
    explicit TJabberMessage(const TXMLTag& tag);

    // A new element (the caller owns it): a copy of the element the message
    // came from or was last built into, else built from the fields.
    std::unique_ptr<TXMLTag> GetTag();

    // A leading "/me " (exactly) makes the message an action.
    void SetBody(const WideString& value);
    // Empty means "normal".
    void SetMsgType(const WideString& value);
    void SetSubject(const WideString& value) { _subject = value; }
    void SetThread(const WideString& value) { _thread = value; }

    const WideString& ToJID() const noexcept { return _toJID; }
    const WideString& FromJID() const noexcept { return _fromJID; }
    const WideString& ID() const noexcept { return _id; }
    const WideString& MsgType() const noexcept { return _msg_type; }
    const WideString& Subject() const noexcept { return _subject; }
    const WideString& Thread() const noexcept { return _thread; }
    const WideString& Body() const noexcept { return _body; }
    bool Action() const noexcept { return _action; }
    TDateTime Time() const noexcept { return _time; }
    bool isXdata() const noexcept { return _isxdata; }
    TJabberAddressList& Addresses() noexcept { return _addresses; }
    // The element the message came from or was last built into; read-only.
    const TXMLTag* Tag() const noexcept { return _tag.get(); }
    // Lets go of that element (a holder that keeps its text instead).
    void ForgetTag() noexcept { _tag.reset(); }

    void SetToJID(WideString value) { _toJID = std::move(value); }
    void SetFromJID(WideString value) { _fromJID = std::move(value); }
    void SetID(WideString value) { _id = std::move(value); }
    void SetAction(bool value) noexcept { _action = value; }
    void SetTime(TDateTime value) noexcept { _time = value; }

    // For the users of the class; cleared by the constructors.
    WideString Nick;
    bool isMe = false;
    bool highlight = false;
    // A composing request or notice of "jabber:x:event".
    bool Composing = false;
    // Raw XML appended to a built element (internal text only).
    WideString XML;

private:
    WideString _toJID;
    WideString _fromJID;
    WideString _id;
    WideString _msg_type = u"normal";
    WideString _subject;
    WideString _thread;
    WideString _body;
    bool _action = false;
    TDateTime _time;
    bool _isxdata = false;
    std::shared_ptr<const TXMLTag> _tag;
    TJabberAddressList _addresses;
};

} // namespace vx
