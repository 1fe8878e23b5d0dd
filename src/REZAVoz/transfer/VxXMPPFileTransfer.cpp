/*
 * Offers files to peers, publishes files for later, and starts a published file when an entitled
 * peer asks for it. Publish keeps the file in FList under its session id and announces it; a
 * peer's start request reaches CallbackPublish, which looks the id up, answers, and makes the
 * offer through SendFile. Request is the asking side of that exchange. FList lives in memory only,
 * so a publication ends with this object.
 */
#include "REZAVoz/transfer/VxXMPPFileTransfer.h"

#include "REZAVoz/oxel/session/JabberSession.h"
#include "REZAVoz/oxel/xml/XMLTag.h"
#include "REZAVoz/transfer/TransferNames.h"
#include "REZAVoz/transfer/VxFTSendAsync.h"
#include "VxCommon/VxUtils.h"

#include <algorithm>
#include <filesystem>

namespace vx {

namespace {

TJabberSessionLink& LibrarySession()
{
    if (!MainSession)
        RaiseHResult(E_UNEXPECTED); // made only while the library's session lives
    return *MainSession;
}

// A start request is served only to the JID the file was published to: the
// bare address when it was published to a bare JID, else exactly.
bool MayStart(const WideString& publishedTo, const WideString& requester)
{
    // Published to user@host, a file may be started by user@host/Home or any other resource;
    // published to user@host/Home, it is refused to user@host/Work.
    if (IsBareJID(publishedTo))
        return SameJID(publishedTo, JIDWithoutRes(requester), false);
    return publishedTo == requester;
}

} // namespace

TVxXMPPFileTransfer::TVxXMPPFileTransfer() : TVxXMPPFileTransfer(LibrarySession())
{
    // The delegated constructor tied FTransferSession to the link; the default one set here works
    // on the library's session instead.
    FOnMainSession = true;
    FTransferSession = TTransferSession();
}

TVxXMPPFileTransfer::TVxXMPPFileTransfer(TJabberSessionLink& session) : FSession(&session), FTransferSession(session)
{
    FEHCallbackPublish = FSession->RegisterCallback(
        "/packet/iq[@type=\"get\"]/start[@xmlns=\"http://jabber.org/protocol/sipub\"]",
        TSignalMethod<TSignalEvent>([this](const std::string&, TXMLTag* tag) { CallbackPublish(tag); },
                                    "TVxXMPPFileTransfer", "CallbackPublish"));
}

TVxXMPPFileTransfer::~TVxXMPPFileTransfer()
{
    // The library's session may already be gone or replaced, so FSession is only compared here,
    // not followed. A session given by the caller must outlive this object and needs no such test.
    const bool sessionLives = !FOnMainSession || static_cast<TJabberSessionLink*>(MainSession) == FSession;
    if (sessionLives)
        FSession->UnRegisterCallback(FEHCallbackPublish);
}

ComPtr<IVxAsynchronous> TVxXMPPFileTransfer::SendFile(const WideString& jid, const WideString& path,
                                                      const WideString& comment, const WideString& sessionID)
{
    // The stream-host list is built by the sending thread, off this thread.
    auto operation = MakeCom<TVxFTSendAsync>(FTransferSession);
    operation->SendOffer(jid, path, comment, sessionID);
    return ComPtr<IVxAsynchronous>(operation);
}

HRESULT TVxXMPPFileTransfer::Send(const WideString& valJID, const WideString& valFilePath, const WideString& valComment,
                                  const WideString&, const WideString& valSesionID, IVxAsynchronous** result)
{
    return SafeCall([&] {
        *result = nullptr;
        // Sent by the user's hand while hidden (the host's window acting):
        // the transfer's own stanzas go on until it ends.
        auto operation = MakeCom<TVxFTSendAsync>(FTransferSession);
        // The mark is held before SendOffer, so that it is in place when the offer goes out.
        if (MainSession)
            operation->HoldHandMark(MainSession->OpenHandExchange(valJID, valSesionID));
        operation->SendOffer(valJID, valFilePath, valComment, valSesionID);
        *result = ComPtr<IVxAsynchronous>(operation).Detach();
    });
}

HRESULT TVxXMPPFileTransfer::Publish(const WideString& valJID, const WideString& valFilePath,
                                     const WideString& valComment, const WideString& valMime,
                                     const WideString& valSesionID)
{
    return SafeCall([&] {
        // The first publication of an id wins: a repeat returns success, sends nothing and leaves
        // the kept path, comment and receiver as they were.
        if (std::any_of(FList.begin(), FList.end(),
                        [&](const TVxXMPPPublishFileItem& item) { return item.SessionID == valSesionID; }))
            return;
        const std::filesystem::path file(WideToUtf8(valFilePath));
        std::error_code error;
        // With the error code a missing file does not throw; it is published with size 0.
        const auto size = std::filesystem::file_size(file, error);
        // The order must match the fields of TVxXMPPPublishFileItem: all five are strings, so a
        // swap would still compile.
        FList.push_back({valSesionID, valFilePath, valComment, valMime, valJID});

        TXMLTag iq(u"iq");
        iq.setAttribute(u"type", u"set");
        iq.setAttribute(u"to", valJID);
        iq.setAttribute(u"id", FSession->generateID());
        TXMLTag* sipub = iq.AddTagNS(u"pubsub", kNsPubSub)->AddTag(u"publish")->AddTagNS(u"sipub", kNsPublishing);
        sipub->setAttribute(u"from", JIDWithoutRes(FSession->GetFullJid()));
        sipub->setAttribute(u"id", valSesionID);
        sipub->setAttribute(u"mime-type", valMime);
        sipub->setAttribute(u"profile", kNsFileTransferProfile);
        TXMLTag* fileTag = sipub->AddTagNS(u"file", kNsFileTransferProfile);
        // Only the last part of the path goes out: /home/docs/a.txt is announced as a.txt.
        fileTag->setAttribute(u"name", Utf8ToWide(file.filename().string()));
        fileTag->setAttribute(u"size", Utf8ToWide(std::to_string(error ? 0 : size)));
        fileTag->AddBasicTag(u"desc", valComment);
        if (FSession->GetActive())
            FSession->SendElement(iq);
    });
}

HRESULT TVxXMPPFileTransfer::Request(const WideString& valJID, const WideString& valSesionID, WordBool* result)
{
    return SafeCall([&] {
        *result = VARIANT_FALSE;
        auto start = std::make_unique<TXMLTag>(u"start");
        start->setAttribute(u"xmlns", kNsPublishing);
        start->setAttribute(u"id", valSesionID);
        // No answer in time and an error answer both leave the result false while the call itself
        // succeeds. True means only that the publisher agreed; the file comes later as an offer of
        // its own.
        const auto answer = FTransferSession.SendIQWait(u"get", valJID, std::move(start), 5);
        if (answer && answer->AttributeView(u"type") == u"result")
            *result = VARIANT_TRUE;
    });
}

void TVxXMPPFileTransfer::CallbackPublish(TXMLTag* tag)
{
    if (!tag || !FSession->GetActive())
        return;
    const TXMLTag* start = tag->GetFirstTag(u"start");
    const WideString id = start ? start->GetAttribute(u"id") : WideString();
    const WideString from = tag->GetAttribute(u"from");
    // A request without a start element matches no item, and so ends in the refusal below.
    const auto item = std::find_if(FList.begin(), FList.end(), [&](const TVxXMPPPublishFileItem& i) {
        return start && i.SessionID == id;
    });
    TXMLTag answer(u"iq");
    answer.setAttribute(u"id", tag->GetAttribute(u"id"));
    answer.setAttribute(u"to", from);
    if (item != FList.end() && MayStart(item->PublishedTo, from)) {
        answer.setAttribute(u"type", u"result");
        answer.AddTagNS(u"starting", kNsPublishing)->setAttribute(u"id", id);
        // The agreement is sent before SendFile is called, so the requester is told of the start
        // first.
        FSession->SendElement(answer);
        // A request sent again (same sender, same request id) is answered
        // again but starts no second send.
        if (!FStartedRequests.insert({from, tag->GetAttribute(u"id")}).second)
            return;
        // A copy, because SendFile takes references and an item added to FList meanwhile could
        // move the others.
        const TVxXMPPPublishFileItem published = *item;
        try {
            SendFile(from, published.FilePath, published.Comment, published.SessionID);
        } catch (const std::exception&) {
            // The file is gone; the requester's offer never comes.
        }
        return;
    }
    // Unknown ids, and ids published to someone else, are not acceptable.
    answer.setAttribute(u"type", u"error");
    TXMLTag* echo = answer.AddTagNS(u"start", kNsPublishing);
    echo->AddCData(id);
    TXMLTag* error = echo->AddTag(u"error");
    error->setAttribute(u"code", u"405");
    error->setAttribute(u"type", u"modify");
    error->AddTagNS(u"not-acceptable", kNsStanzas);
    FSession->SendElement(answer);
}

} // namespace vx
