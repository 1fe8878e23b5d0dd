// Transfer notices written straight into the message store: the chat view's
// page reports a finished transfer and the frame hands its six arguments here.
// Main thread only; made after the login and freed at logout.
#pragma once

#include "kelvo/com/EventController.h"
#include "kelvo/transfer/TransferHost.h"

namespace vx::history {
class TVxMessageLogCenter;
}

namespace vx::transfer {

class TVxFileTransferHistory : public host::TVxObject {
public:
    // `store` is the login's message store (none: notices go nowhere).
    explicit TVxFileTransferHistory(history::TVxMessageLogCenter* store, TVxTransferHost host = ProgramTransferHost());
    ~TVxFileTransferHistory() override;

    // Appends a notice to the peer's log: From `fromJID`, To `toJID` (an empty
    // one is the own full JID), the time text ("yyyy-MM-dd H:mm:ss"; another
    // text: now), both bodies `text`, the message type given. The peer is To
    // when From is the own full JID, else From. Nothing while the session is
    // not connected; the message is shown nowhere else. `unused` is not used.
    void AddTransferMsg(const WideString& unused, const WideString& text, const WideString& fromJID,
                        const WideString& toJID, const WideString& timeText, std::int32_t messageType);

private:
    void Append(const WideString& text, const WideString& fromJID, const WideString& toJID, const WideString& timeText,
                std::int32_t messageType);

    ComPtr<history::TVxMessageLogCenter> FStore;
    TVxTransferHost FHost;
};

// The login's transfer history; none while logged out.
TVxFileTransferHistory* FileTransferHistory();

// The login cycle: the unfinished-transfer centre (loaded from the user's
// store) and the transfer history over the login's message store, made after
// the login and freed (the list saved) at logout.
void CreateFileTransfers(history::TVxMessageLogCenter* store);
void FreeFileTransfers();

} // namespace vx::transfer
