#include "REZAVoz/transfer/VxXMPPFileTransfer.h"

#include "REZAVoz/oxel/session/JabberSession.h"
#include "REZAVoz/oxel/xml/XMLTag.h"
#include "REZAVoz/transfer/TransferNames.h"

namespace vx {

namespace {

TJabberSessionLink& LibrarySession()
{
    if (!MainSession)
        RaiseHResult(E_UNEXPECTED); // made only while the library's session lives
    return *MainSession;
}

} // namespace

TVxXMPPFileTransfer::TVxXMPPFileTransfer() : TVxXMPPFileTransfer(LibrarySession())
{
    FOnMainSession = true;
}

TVxXMPPFileTransfer::TVxXMPPFileTransfer(TJabberSessionLink& session) : FSession(&session)
{
    FEHCallbackPublish = FSession->RegisterCallback(
        "/packet/iq[@type=\"get\"]/start[@xmlns=\"http://jabber.org/protocol/sipub\"]",
        TSignalMethod<TSignalEvent>([this](const std::string&, TXMLTag* tag) { CallbackPublish(tag); },
                                    "TVxXMPPFileTransfer", "CallbackPublish"));
}

TVxXMPPFileTransfer::~TVxXMPPFileTransfer()
{
    const bool sessionLives = !FOnMainSession || static_cast<TJabberSessionLink*>(MainSession) == FSession;
    if (sessionLives)
        FSession->UnRegisterCallback(FEHCallbackPublish);
}

HRESULT TVxXMPPFileTransfer::Send(const WideString&, const WideString&, const WideString&, const WideString&,
                                  const WideString&, IVxAsynchronous** result)
{
    if (result)
        *result = nullptr;
    return E_NOTIMPL;
}

HRESULT TVxXMPPFileTransfer::Publish(const WideString&, const WideString&, const WideString&, const WideString&,
                                     const WideString&)
{
    return E_NOTIMPL;
}

HRESULT TVxXMPPFileTransfer::Request(const WideString&, const WideString&, WordBool* result)
{
    if (result)
        *result = VARIANT_FALSE;
    return E_NOTIMPL;
}

void TVxXMPPFileTransfer::CallbackPublish(TXMLTag* tag)
{
    if (!tag || !FSession->GetActive())
        return;
    // Nothing is published by this object, so every start request names an
    // unknown file and is refused as not acceptable.
    const TXMLTag* start = tag->GetFirstTag(u"start");
    TXMLTag answer(u"iq");
    answer.setAttribute(u"type", u"error");
    answer.setAttribute(u"id", tag->GetAttribute(u"id"));
    answer.setAttribute(u"to", tag->GetAttribute(u"from"));
    TXMLTag* echo = answer.AddTagNS(u"start", kNsPublishing);
    echo->AddCData(start ? start->GetAttribute(u"id") : WideString());
    TXMLTag* error = echo->AddTag(u"error");
    error->setAttribute(u"code", u"405");
    error->setAttribute(u"type", u"modify");
    error->AddTagNS(u"not-acceptable", kNsStanzas);
    FSession->SendElement(answer);
}

} // namespace vx
