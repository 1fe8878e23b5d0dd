// A router that writes its requests to the log. Main thread only.
#include "kelvo/messages/LogConcentrator.h"

#include "VxCommon/VxDebug.h"

#include <string>

namespace vx::host {

namespace {

ComPtr<IVxMsgConcentrator> gMsgConcentrator;

void LogRequest(const std::string& text) { DebugMsg("MsgConcentrator: " + text, kDebugNormal); }

std::string Utf8(const WideString& text) { return WideToUtf8(text); }

// The JIDs of a list, separated by ", "; the count alone when it cannot be read.
std::string ListText(IVxWideStringList* list)
{
    if (!list)
        return "none";
    std::int32_t count = 0;
    if (Failed(list->Get_Count(&count)))
        return "unreadable list";
    std::string text;
    for (std::int32_t i = 0; i < count; ++i) {
        WideString jid;
        if (Failed(list->Get_Strings(i, &jid)))
            continue;
        if (!text.empty())
            text += ", ";
        text += Utf8(jid);
    }
    return text.empty() ? "none" : text;
}

template <class Getter>
std::string Read(Getter&& get)
{
    WideString text;
    return Failed(get(&text)) ? std::string("?") : Utf8(text);
}

} // namespace

IVxMsgConcentrator* MsgConcentrator() { return gMsgConcentrator.Get(); }

void SetMsgConcentrator(IVxMsgConcentrator* router) { gMsgConcentrator = ComPtr<IVxMsgConcentrator>(router); }

HRESULT TVxLogConcentrator::OpenChat(const WideString& JID)
{
    return SafeCall([&] { LogRequest("OpenChat " + Utf8(JID)); });
}

// The text is what the user is about to write: only its length goes to the log.
HRESULT TVxLogConcentrator::OpenChatWithText(const WideString& JID, const WideString& Text)
{
    return SafeCall([&] {
        LogRequest("OpenChatWithText " + Utf8(JID) + " (" + std::to_string(Text.size()) + " characters)");
    });
}

HRESULT TVxLogConcentrator::OpenTempRoom(const WideString& ServiceJID, const WideString& NickName,
                                         IVxWideStringList* JIDs)
{
    return SafeCall([&] {
        LogRequest("OpenTempRoom " + Utf8(ServiceJID) + " as " + Utf8(NickName) + ", inviting " + ListText(JIDs));
    });
}

// The bookmark's password stays out of the log.
HRESULT TVxLogConcentrator::OpenRoomAndInvite(IVxXMPPBKConference* Bookmark, IVxWideStringList* JIDs)
{
    return SafeCall([&] {
        const std::string room =
            Bookmark ? Read([&](WideString* r) { return Bookmark->Get_JID(r); }) : std::string("none");
        LogRequest("OpenRoomAndInvite " + room + ", inviting " + ListText(JIDs));
    });
}

HRESULT TVxLogConcentrator::OpenRoom(IVxXMPPConferenceRoom* Room, QWidget** result)
{
    return SafeCall([&] {
        if (result)
            *result = nullptr;
        const std::string room = Room ? Read([&](WideString* r) { return Room->Get_JID(r); }) : std::string("none");
        LogRequest("OpenRoom " + room);
    });
}

HRESULT TVxLogConcentrator::ShowFileOffer(IVxXMPPFileTransferRecv* Offer)
{
    return SafeCall([&] {
        if (!Offer) {
            LogRequest("ShowFileOffer none");
            return;
        }
        LogRequest("ShowFileOffer " + Read([&](WideString* r) { return Offer->Get_FileName(r); }) + " from " +
                   Read([&](WideString* r) { return Offer->Get_FromJID(r); }));
    });
}

HRESULT TVxLogConcentrator::SendFileTo(const WideString& JID)
{
    return SafeCall([&] { LogRequest("SendFileTo " + Utf8(JID)); });
}

HRESULT TVxLogConcentrator::ShowJingleSession(const WideString& JID, IUnknown*)
{
    return SafeCall([&] { LogRequest("ShowJingleSession " + Utf8(JID)); });
}

HRESULT TVxLogConcentrator::CloseAll()
{
    return SafeCall([&] { LogRequest("CloseAll"); });
}

HRESULT TVxLogConcentrator::GetCount(std::int32_t* result)
{
    return SafeCall([&] { *result = 0; });
}

HRESULT TVxLogConcentrator::HasWindow(const WideString&, WordBool* result)
{
    return SafeCall([&] { *result = VARIANT_FALSE; });
}

HRESULT TVxLogConcentrator::DeliverMessage(const WideString& JID, IVxXMPPMessage*)
{
    return SafeCall([&] { LogRequest("DeliverMessage " + Utf8(JID)); });
}

} // namespace vx::host
