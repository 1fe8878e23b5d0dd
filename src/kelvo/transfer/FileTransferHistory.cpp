#include "kelvo/transfer/FileTransferHistory.h"

#include "VxCommon/VxDebug.h"
#include "VxCommon/VxUtils.h"
#include "kelvo/base/Retirement.h"
#include "kelvo/core/ConfigData.h"
#include "kelvo/core/ConfigKeys.h"
#include "kelvo/core/TextRoutines.h"
#include "kelvo/history/MessageLogCenter.h"
#include "kelvo/transfer/FileTransferCenter.h"
#include "kelvo/transfer/TransferNotice.h"

#include <memory>

namespace vx::transfer {

namespace {

std::unique_ptr<TVxFileTransferCenter> GOwnedCenter;
std::unique_ptr<TVxFileTransferHistory> GOwnedHistory;

// The user's notice key, made and kept on first use; without a user store
// one for this run only.
std::string UserNoticeKey()
{
    host::TVxConfigData* config = host::GlobalConfigData();
    IVxConfigData* store = config ? config->UserStore() : nullptr;
    std::string stored = store ? WideToUtf8(config->Get(store, host::Con_User_FileNoticeKey)) : std::string();
    const std::string before = stored;
    std::string key = NoticeLinkKeyOf(stored);
    if (store && stored != before)
        config->WriteString(store, host::Con_User_FileNoticeKey.Key, Utf8ToWide(stored));
    return key;
}

} // namespace

TVxFileTransferHistory::TVxFileTransferHistory(history::TVxMessageLogCenter* store, TVxTransferHost host)
    : FStore(store), FHost(std::move(host))
{
}

TVxFileTransferHistory::~TVxFileTransferHistory() = default;

void TVxFileTransferHistory::AddTransferMsg(const WideString& unused, const WideString& text, const WideString& fromJID,
                                            const WideString& toJID, const WideString& timeText,
                                            std::int32_t messageType)
{
    (void)unused;
    if (!FStore || !FHost.NewMessage)
        return;
    try {
        Append(text, fromJID, toJID, timeText, messageType);
    } catch (const std::exception& e) {
        DebugMsg(std::string("transfer notice not stored: ") + e.what());
    }
}

void TVxFileTransferHistory::Append(const WideString& text, const WideString& fromJID, const WideString& toJID,
                                    const WideString& timeText, std::int32_t messageType)
{
    const ComPtr<IVxXMPPMessage> message = FHost.NewMessage();
    if (!message)
        return;
    double stamp = 0;
    if (!host::ParseDateTime(WideToUtf8(timeText), stamp))
        stamp = host::NowAsDateTime();
    const WideString own = FHost.OwnFullJID ? FHost.OwnFullJID() : WideString();
    const WideString from = fromJID.empty() ? own : fromJID;
    const WideString to = toJID.empty() ? own : toJID;
    OleCheck(message->Set_FromJID(from));
    OleCheck(message->Set_ToJID(to));
    OleCheck(message->Set_Stamp(stamp));
    OleCheck(message->Set_Body(text));
    OleCheck(message->Set_HtmlBody(text));
    OleCheck(message->Set_MessageType(static_cast<TVxXMPPMessageType>(messageType)));
    // The own JID as the server may write it (its domain in other letters).
    const WideString& peer = SameJID(from, own, true) ? to : from;
    ComPtr<IVxMessageLog> log;
    const HRESULT hr = FStore->FindOrCreateLog(peer, log.ReleaseAndGetAddressOf());
    if (Failed(hr) || !log) {
        DebugMsg(0, "transfer notice not stored (%08X)", static_cast<unsigned>(hr));
        return;
    }
    OleCheck(log->Add(message.Get()));
}

TVxFileTransferHistory* FileTransferHistory() { return GOwnedHistory.get(); }

void CreateFileTransfers(history::TVxMessageLogCenter* store)
{
    FreeFileTransfers();
    GOwnedCenter = std::make_unique<TVxFileTransferCenter>();
    SetFileTransferCenter(GOwnedCenter.get());
    GOwnedHistory = std::make_unique<TVxFileTransferHistory>(store);
    UseNoticeLinks(UserNoticeKey());
}

void FreeFileTransfers()
{
    UseNoticeLinks({});
    SetFileTransferCenter(nullptr);
    // A logout may run inside a nested loop (a save box of a chat window)
    // whose code still holds the centre: both are parked and freed at the
    // outermost loop. The list is saved now, into this login's store.
    if (GOwnedCenter)
        GOwnedCenter->SaveAndDetach();
    host::Park(std::shared_ptr<TVxFileTransferHistory>(std::move(GOwnedHistory)));
    host::Park(std::shared_ptr<TVxFileTransferCenter>(std::move(GOwnedCenter)));
}

} // namespace vx::transfer
