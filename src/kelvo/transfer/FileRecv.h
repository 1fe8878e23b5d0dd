// The receive window of a stream-initiation file offer: who offers what,
// receiving into the receive folder (resuming a part already there) or to a
// file the user chooses, progress, speed and time, opening or showing the
// received file. Refusing or closing answers the offer. Frees itself when
// closed; the offer belongs to the login it came to, and the window closes
// when that login ends. Main thread only.
#pragma once

#include "kelvo/base/Form.h"
#include "kelvo/transfer/FileTransferCenter.h"
#include "kelvo/transfer/TransferHost.h"

#include <QTimer>

#include <cstdint>
#include <string>

class QLabel;
class QProgressBar;
class QPushButton;

namespace vx::transfer {

class TfrmFileRecv : public host::TVxStandAloneForm {
public:
    explicit TfrmFileRecv(QWidget* owner = nullptr, TVxTransferHost host = ProgramTransferHost());
    ~TfrmFileRecv() override;

    // The offer shown; a transfer of it is recorded as unfinished until it completes.
    void SetOffer(IVxXMPPFileTransferRecv* offer);
    // Receiving continues the file already there.
    void SetResume(bool resume);
    bool Resume() const { return FResume; }
    // The folder "Receive" writes into (created when missing).
    void SetRecvFolder(const std::string& folder) { FRecvFolder = folder; }
    const std::string& RecvFolder() const { return FRecvFolder; }
    // The file "Receive" writes into; none: the folder and the offered name.
    void SetRecvPath(const std::string& path) { FRecvPath = path; }
    // Accepts the offer into the file and starts watching the transfer.
    void StartReceive(const std::string& path);

    void btnRecvClick();
    void btnSaveAsClick();
    void btnOpenClick();
    void btnLocateClick();
    void btnCloseClick();
    void timCheckTimer();

    IVxAsynchronous* Receive() const { return FReceive.Get(); }
    IVxXMPPFileTransferRecv* Offer() const { return FOffer.Get(); }
    const std::string& TargetPath() const { return FPath; }

    QLabel* lblFrom = nullptr;
    QLabel* lblFileUrl = nullptr;
    QLabel* lblFileSize = nullptr;
    QLabel* lblSpeed = nullptr;
    QLabel* lblUsedTime = nullptr;
    QLabel* lblLeftTime = nullptr;
    QLabel* lblStatus = nullptr;
    QLabel* lblProgress = nullptr;
    QProgressBar* prbProgress = nullptr;
    QPushButton* btnOpen = nullptr;
    QPushButton* btnLocate = nullptr;
    QPushButton* btnRecv = nullptr;
    QPushButton* btnSaveAs = nullptr;
    QPushButton* btnClose = nullptr;
    QTimer timCheck;

    // Escape closes as Cancel does.
    void reject() override;

protected:
    // Centred on its owner (or the screen) when first shown.
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    // TntFormClose: answers the offer or stops the receive.
    void FormClose();
    // The login the offer came to is the one running.
    bool SameLogin() const;
    void Finished();
    // A receive that failed or was cancelled: the file it made goes when it
    // holds nothing; one with bytes stays with its record, to be resumed.
    void RemoveEmptyMade();

    TVxTransferHost FHost;
    ComPtr<IVxXMPPFileTransferRecv> FOffer;
    ComPtr<IVxAsynchronous> FReceive;
    bool FResume = false;
    bool FRecord = false;
    std::string FRecvFolder;
    std::string FRecvPath;
    std::string FPath;
    WideString FFileName;
    WideString FFromJID;
    std::int64_t FStartTime = 0;
    bool FPlaced = false;
    // The running receive made its file (none was there before it).
    bool FMadeFile = false;
    TVxFileWriteMark FWriting;
    // The account the offer came to: nothing is sent for it from another.
    WideString FAccount;
};

// Closes every receive window (their offers end with the login they came to).
void CloseFileRecvWindows();

} // namespace vx::transfer
