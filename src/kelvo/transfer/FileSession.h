// The chat window's file page: one row per Jingle file session, sending or
// receiving, with its progress and speed, accepting (or continuing an
// unfinished transfer into the same file), saving as and cancelling; each row
// leaves a notice in the conversation when its transfer ends. Main thread only.
#pragma once

#include "kelvo/base/Frame.h"
#include "kelvo/transfer/FileTransferCenter.h"
#include "kelvo/transfer/TransferHost.h"
#include "platform/loop/Storm.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class QLabel;
class QProgressBar;
class QScrollArea;
class QVBoxLayout;

namespace vx {
class TVxClickLabel;
}

namespace vx::transfer {

class TfrmFileTransfer;

class TfrmFileSession : public host::TVxEventFrame {
public:
    static constexpr int RowHeight = 95;
    // Speed is sampled at most this often (session time, ms).
    static constexpr std::int32_t SpeedSampleMs = 2000;

    // Hooks the session events on `bus` (none: the program's bus).
    TfrmFileSession(QWidget* owner, TVxTransferHost host, IVxEventDispatch* bus = nullptr);
    ~TfrmFileSession() override;

    // Keeps the session; a session this side started is started at once.
    void SetSession(IVxJingleFileSession* session);
    // Receives into the file (continuing it when it holds a part) and records
    // the transfer as unfinished.
    void AcceptTo(const std::string& path);
    // Leaves the notice of the finished or failed transfer in the conversation.
    void Report(bool success);

    void lblAcceptClick();
    void lblSaveAsClick();
    void lblCancelClick();

    IVxJingleFileSession* Session() const { return FSession.Get(); }
    bool Sending() const { return FSending; }
    const std::optional<TFileTransferData>& Record() const { return FRecord; }

    // Called once the session has ended and the row is to go.
    std::function<void(TfrmFileSession*)> OnFinished;

    QLabel* imgFile = nullptr;
    QLabel* lblType = nullptr;
    QLabel* lblFileName = nullptr;
    QLabel* lblFileSize = nullptr;
    QProgressBar* prbFile = nullptr;
    QLabel* lblSpeed = nullptr;
    TVxClickLabel* lblAccept = nullptr;
    TVxClickLabel* lblSaveAs = nullptr;
    TVxClickLabel* lblCancel = nullptr;

private:
    std::int32_t Hook(const WideString& path);
    bool OnBusEvent(std::int32_t hook, const Variant& wParam, const Variant& lParam);
    bool IsMine(const Variant& sessionParam) const;
    void ProgressChange();
    void Complete();
    void Terminated();
    // The session ends from the other side: what its end event brings.
    void PeerEnded();
    WideString FileName() const;
    WideString PeerJID() const;

    TVxTransferHost FHost;
    ComPtr<IVxEventDispatch> FBus;
    ComPtr<host::TVxEventController> FHooks;
    std::vector<std::int32_t> FHookHandles;
    std::int32_t FProgressHook = 0;
    std::int32_t FTerminateHook = 0;
    std::int32_t FCompleteHook = 0;

    ComPtr<IVxJingleFileSession> FSession;
    bool FSending = false;
    bool FFinished = false;
    bool FCompleted = false;
    std::optional<TFileTransferData> FRecord;
    // The record's leftover cannot be this offer's file: it stays, and the
    // file comes from its start under a free name beside it.
    bool FLeftoverDiffers = false;
    TVxFileWriteMark FWriting;
    std::int64_t FLastTransferred = 0;
    std::int32_t FLastUsedTime = 0;
    // A test build's storm ends the session as the peer's cancel does.
    storm::THook FStormHook{storm::Step::EndSessions, [this] { PeerEnded(); }};
};

class TfrmFileTransfer : public host::TVxEventFrame {
public:
    // Rows hook their sessions' events on `bus` (none: the program's bus).
    explicit TfrmFileTransfer(QWidget* owner = nullptr, TVxTransferHost host = ProgramTransferHost(),
                              IVxEventDispatch* bus = nullptr);
    ~TfrmFileTransfer() override;

    // Adds a row for the session and shows the page's tab.
    TfrmFileSession* AddSession(IVxJingleFileSession* session);
    int RowCount() const { return static_cast<int>(FRows.size()); }
    const std::vector<TfrmFileSession*>& Rows() const { return FRows; }

    // The page's tab shown (a row was added) or hidden (the last row went).
    std::function<void(bool visible)> ShowTab;

    QScrollArea* scbFileTransfer = nullptr;

private:
    void RowFinished(TfrmFileSession* row);

    TVxTransferHost FHost;
    IVxEventDispatch* FBus = nullptr;
    QVBoxLayout* FRowsLayout = nullptr;
    std::vector<TfrmFileSession*> FRows;
    std::int64_t FLastName = 0;
};

} // namespace vx::transfer
