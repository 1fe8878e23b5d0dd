/*
 * Runs the window for one incoming file, from the offer to its end. SetOffer fills in the sender
 * and the name; Receive and Save As each settle on a path and hand it to StartReceive, which
 * accepts FOffer and gets FReceive back. From then on a one-second timer polls FReceive and
 * updates the labels until the transfer completes, fails or is cancelled. Closing the window goes
 * through FormClose, which denies an offer not yet accepted or cancels a running transfer. A null
 * FOffer means there is nothing left to answer, so the handlers test it again after any dialog
 * that may have run an event loop.
 */
#include "kelvo/transfer/FileRecv.h"

#include "Components/VxComponent/VxOutsideText.h"
#include "VxCommon/VxDebug.h"
#include "VxCommon/VxUtils.h"
#include "kelvo/core/FileRoutines.h"
#include "kelvo/core/Folders.h"
#include "kelvo/core/XMPPSession.h"
#include "kelvo/core/TextRoutines.h"
#include "kelvo/transfer/TransferUi.h"
#include "kelvo/skin/ModSkin.h"
#include "platform/com/Errors.h"

#include <QCloseEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <vector>

namespace vx::transfer {

namespace {

namespace fs = std::filesystem;


QLabel* Caption(QGridLayout* grid, int row, WideStringView text, QWidget* parent)
{
    auto* label = new QLabel(T(text), parent);
    grid->addWidget(label, row, 0, Qt::AlignRight);
    return label;
}

// Plain text, since some of these labels show what the other side sent: with Qt's automatic
// format, a file name holding tags would be drawn as rich text.
QLabel* Value(QGridLayout* grid, int row, const char* name, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setTextFormat(Qt::PlainText);
    grid->addWidget(label, row, 1);
    return label;
}

QPushButton* Button(const char* name, WideStringView text, QWidget* parent)
{
    auto* button = new QPushButton(T(text), parent);
    button->setObjectName(QString::fromLatin1(name));
    return button;
}

// The windows now alive, not owned here: the constructor adds each one and the destructor takes it
// out.
std::vector<TfrmFileRecv*>& ReceiveWindows()
{
    static std::vector<TfrmFileRecv*> windows;
    return windows;
}

} // namespace

void CloseFileRecvWindows()
{
    // Walks a copy, because the list may change while a window closes. Each pointer is looked up
    // in the live list before it is used, as closing one window may have destroyed another.
    const std::vector<TfrmFileRecv*> open = ReceiveWindows();
    for (TfrmFileRecv* window : open)
        if (std::find(ReceiveWindows().begin(), ReceiveWindows().end(), window) != ReceiveWindows().end())
            window->close();
}

TfrmFileRecv::TfrmFileRecv(QWidget* owner, TVxTransferHost host) : TVxStandAloneForm(owner), FHost(std::move(host))
{
    // The window deletes itself once closed, so it must be made with new and its owner must not
    // count on the pointer afterwards.
    setAttribute(Qt::WA_DeleteOnClose);
    setObjectName(QStringLiteral("frmFileRecv"));
    ReceiveWindows().push_back(this);
    setWindowTitle(T(u"Receive file"));
    auto* layout = new QVBoxLayout(this);
    auto* grid = new QGridLayout;
    Caption(grid, 0, u"From:", this);
    lblFrom = Value(grid, 0, "lblFrom", this);
    Caption(grid, 1, u"FileName:", this);
    lblFileUrl = Value(grid, 1, "lblFileUrl", this);
    Caption(grid, 2, u"FileSize:", this);
    lblFileSize = Value(grid, 2, "lblFileSize", this);
    Caption(grid, 3, u"Speed:", this);
    lblSpeed = Value(grid, 3, "lblSpeed", this);
    Caption(grid, 4, u"Used time:", this);
    lblUsedTime = Value(grid, 4, "lblUsedTime", this);
    Caption(grid, 5, u"Left time:", this);
    lblLeftTime = Value(grid, 5, "lblLeftTime", this);
    grid->setColumnStretch(1, 1);
    layout->addLayout(grid);
    auto* state = new QHBoxLayout;
    lblStatus = new QLabel(this);
    lblStatus->setObjectName(QStringLiteral("lblStatus"));
    lblStatus->setTextFormat(Qt::PlainText);
    lblProgress = new QLabel(this);
    lblProgress->setObjectName(QStringLiteral("lblProgress"));
    lblProgress->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // Room for the widest text, so the status beside it does not shift as the digits grow.
    lblProgress->setMinimumWidth(lblProgress->fontMetrics().horizontalAdvance(QStringLiteral("100.00%")) + 4);
    state->addWidget(lblStatus, 1);
    state->addWidget(lblProgress);
    layout->addLayout(state);
    prbProgress = new QProgressBar(this);
    prbProgress->setObjectName(QStringLiteral("prbProgress"));
    // Progress comes in hundredths of a percent: 2550 is 25.5%.
    prbProgress->setRange(0, 10000);
    prbProgress->setTextVisible(false);
    layout->addWidget(prbProgress);
    auto* buttons = new QHBoxLayout;
    btnOpen = Button("btnOpen", u"&Open", this);
    btnLocate = Button("btnLocate", u"&Locate", this);
    btnRecv = Button("btnRecv", u"&Receive", this);
    btnSaveAs = Button("btnSaveAs", u"&Save As", this);
    btnClose = Button("btnClose", u"&Cancel", this);
    btnOpen->setEnabled(false);
    btnLocate->setEnabled(false);
    btnRecv->setDefault(true);
    buttons->addWidget(btnOpen);
    buttons->addWidget(btnLocate);
    buttons->addStretch(1);
    buttons->addWidget(btnRecv);
    buttons->addWidget(btnSaveAs);
    buttons->addWidget(btnClose);
    layout->addLayout(buttons);
    resize(420, sizeHint().height());

    timCheck.setInterval(1000);
    // Wraps the handlers that drive the transfer in RunGuarded; the plain open, locate and close
    // clicks are connected directly.
    const auto guarded = [this](void (TfrmFileRecv::*handler)()) {
        return [this, handler] { RunGuarded(FHost, "file receive", [this, handler] { (this->*handler)(); }); };
    };
    connect(&timCheck, &QTimer::timeout, this, guarded(&TfrmFileRecv::timCheckTimer));
    connect(btnRecv, &QPushButton::clicked, this, guarded(&TfrmFileRecv::btnRecvClick));
    connect(btnSaveAs, &QPushButton::clicked, this, guarded(&TfrmFileRecv::btnSaveAsClick));
    connect(btnOpen, &QPushButton::clicked, this, [this] { btnOpenClick(); });
    connect(btnLocate, &QPushButton::clicked, this, [this] { btnLocateClick(); });
    connect(btnClose, &QPushButton::clicked, this, [this] { btnCloseClick(); });
}

TfrmFileRecv::~TfrmFileRecv()
{
    std::erase(ReceiveWindows(), this);
    timCheck.stop();
}

void TfrmFileRecv::SetOffer(IVxXMPPFileTransferRecv* offer)
{
    FOffer = offer;
    if (!FOffer)
        return;
    // The account the offer came to, without its resource; SameLogin compares it with the account
    // of the moment before the offer is answered.
    FAccount = FHost.OwnFullJID ? JIDWithoutRes(FHost.OwnFullJID()) : WideString();
    FRecord = true;
    (void)FOffer->Get_FromJID(&FFromJID);
    (void)FOffer->Get_FileName(&FFileName);
    ShowOutsideText(*lblFrom, FFromJID);
    ShowOutsideText(*lblFileUrl, FFileName);
    // The file and its sender, each cut to a heading.
    SetOutsideWindowTitle(*this,
                          T(u"%1 from %2").arg(OutsideHeading(Q(FFileName), 200), OutsideHeading(Q(FFromJID), 200)));
    std::int64_t size = 0;
    if (Succeeded(FOffer->Get_FileSize(&size)))
        lblFileSize->setText(Q(host::FormatFileSize(size)));
}

// Call before the user accepts: the flag is read at the click, where it keeps the existing file's
// name and makes the receive start at that file's size.
void TfrmFileRecv::SetResume(bool resume)
{
    FResume = resume;
    btnRecv->setText(resume ? T(u"&Resume") : T(u"&Receive"));
}

void TfrmFileRecv::btnRecvClick()
{
    if (!FOffer)
        return;
    const std::string folder = FRecvFolder.empty() ? host::RecvFilePath : FRecvFolder;
    std::error_code ec;
    fs::create_directories(folder, ec);
    // A path set beforehand is used as it stands, with no search for a free name.
    if (!FRecvPath.empty()) {
        StartReceive(FRecvPath);
        return;
    }
    // The window's own choice of place never overwrites a file that is there.
    std::string path = (fs::path(folder) / PlainReceiveName(FFileName)).string();
    // The status of the name itself, not of a link's target, so a link that points nowhere still
    // counts as taken. A resumed file keeps its name, since the bytes already there are to be
    // continued.
    if (!FResume && fs::exists(fs::symlink_status(path, ec)))
        path = host::MakeUniqueFileName(path);
    StartReceive(path);
}

void TfrmFileRecv::btnSaveAsClick()
{
    if (!FOffer || !FHost.AskSaveFile)
        return;
    const std::string name = PlainReceiveName(FFileName);
    const std::string ext = fs::path(name).extension().string();
    // The filter follows the offered name: "report.pdf" gives "*.pdf", while a name with no
    // extension, or only a final dot, gives "*.*".
    const std::optional<std::string> chosen =
        FHost.AskSaveFile(name, ext.size() > 1 ? "*" + ext : "*.*", false);
    // The dialog runs a loop: the login may have ended in it, and the window
    // with it.
    if (!chosen || chosen->empty() || !FOffer)
        return;
    std::error_code ec;
    if (fs::exists(*chosen, ec)) {
        const WideString file = Utf8ToWide(fs::path(*chosen).filename().string());
        WideString question = host::TranslateText(u"%s has existed, do you want to replace this file?");
        const std::size_t at = question.find(u"%s");
        if (at != WideString::npos)
            question.replace(at, 2, file);
        // With no Confirm callback the answer is no, so nothing is replaced without a question.
        const bool replace = FHost.Confirm && FHost.Confirm(question);
        if (!FOffer)
            return;
        if (!replace) {
            (void)FOffer->Deny();
            // Cleared before close(), or FormClose would deny the same offer a second time.
            FOffer = nullptr;
            close();
            return;
        }
    }
    // A place chosen by hand starts from the first byte, even when the window was set to resume.
    FResume = false;
    StartReceive(*chosen);
}

bool TfrmFileRecv::SameLogin() const
{
    // An offer of an earlier login is never answered from the next one: that
    // would tell the old contact the new address, and record the file there.
    return !FHost.OwnFullJID || SameJID(JIDWithoutRes(FHost.OwnFullJID()), FAccount, false);
}

// Accepts the offer into the path and starts the polling. On failure the offer and the buttons
// stay as they were, so the user can try again or pick another place.
void TfrmFileRecv::StartReceive(const std::string& path)
{
    if (!FOffer || !SameLogin())
        return;
    std::int64_t offset = 0;
    // A resume continues after the bytes on disk: a partial file of 4096 bytes gives offset 4096.
    // A negative size counts as 0.
    if (FResume)
        offset = std::max<std::int64_t>(0, host::FileSizeByName(path));
    std::error_code ec;
    // Must be asked before Accept, which may create the file; the answer later decides whether an
    // empty leftover is this window's to remove.
    const bool existed = fs::exists(fs::symlink_status(path, ec));
    ComPtr<IVxAsynchronous> receive;
    const HRESULT hr = [&] {
        const host::THandScope hand; // the file the user accepted
        return FOffer->Accept(Utf8ToWide(path), offset, 0, receive.ReleaseAndGetAddressOf());
    }();
    if (Failed(hr) || !receive) {
        // A failure without a code of its own (a link at the name, which is
        // not written through) is told in the library's words.
        WideString why;
        // Only E_UNEXPECTED with a readable description shows that description; any other code is
        // put into words by FormatOleError.
        if (const ComPtr<IErrorInfo> info = GetErrorInfo(); hr != E_UNEXPECTED || !info || Failed(info->GetDescription(&why)))
            why.clear();
        if (FHost.ShowError)
            FHost.ShowError(host::AppName, why.empty() ? host::TmodSkin::FormatOleError(hr) : why);
        return;
    }
    FReceive = receive;
    FPath = path;
    FMadeFile = !existed;
    if (TVxFileTransferCenter* center = FileTransferCenter())
        center->NoteWritten(path);
    // Held for as long as the file is being written; Finished lets it go.
    FWriting = TVxFileWriteMark(path);
    if (FRecord)
        if (TVxFileTransferCenter* center = FileTransferCenter())
            center->Add(FFileName, FFromJID, path);
    FStartTime = FHost.Clock ? FHost.Clock() : 0;
    // An offer is accepted once, so both ways to start are shut from here on.
    btnRecv->setEnabled(false);
    btnSaveAs->setEnabled(false);
    timCheck.start();
}

void TfrmFileRecv::timCheckTimer()
{
    if (!FReceive) {
        timCheck.stop();
        return;
    }
    WideString status;
    if (Succeeded(FReceive->Get_LastStatus(&status)))
        ShowOutsideText(*lblStatus, status);
    std::int32_t progress = 0;
    std::int64_t max = 0;
    (void)FReceive->Get_Progress(&progress);
    (void)FReceive->Get_Max(&max);
    prbProgress->setValue(std::clamp(progress, 0, 10000));
    // At zero there is nothing to reckon from, and the labels keep their earlier text.
    if (progress != 0) {
        lblProgress->setText(QString::number(progress / 100.0, 'g', 15) + QLatin1Char('%'));
        // The bytes done are worked out from the share: 2550 of 10000 with a size of 8,000,000
        // gives 2,040,000.
        const auto done = static_cast<std::int64_t>(std::llround(progress / 10000.0 * static_cast<double>(max)));
        lblFileSize->setText(Q(host::FormatFileSize(done) + "/" + host::FormatFileSize(max)));
        const std::int64_t elapsed = (FHost.Clock ? FHost.Clock() : 0) - FStartTime;
        if (done != 0 && elapsed > 0) {
            // The average since the start, with the clock in milliseconds: 2,040,000 bytes in 4000
            // ms is 510,000 a second, and the 5,960,000 left then take about 11,686 ms. A very
            // slow start can round to a rate of 0, which shows no time left instead of dividing by
            // zero.
            const auto rate = static_cast<std::int64_t>(std::llround(static_cast<double>(done) * 1000.0 /
                                                                      static_cast<double>(elapsed)));
            lblSpeed->setText(Q(host::FormatFileSize(rate) + "/s"));
            lblUsedTime->setText(Q(host::FormatDuration(elapsed)));
            lblLeftTime->setText(Q(host::FormatDuration(
                rate == 0 ? 0
                          : std::llround(static_cast<double>(max - done) * 1000.0 / static_cast<double>(rate)))));
        }
    }
    // If the state cannot be read it stays unknown, no branch below applies, and the next tick
    // asks again.
    TVxAsynchronousState state = VxasUnknown;
    (void)FReceive->Get_State(&state);
    if (state == VxasCompleted) {
        timCheck.stop();
        // The library's last word may be a step before the end ("verify file").
        lblStatus->setText(T(u"File received"));
        btnOpen->setEnabled(true);
        btnLocate->setEnabled(true);
        // Done: a later offer of the same name is a new file, not a continuation.
        if (FRecord)
            if (TVxFileTransferCenter* center = FileTransferCenter())
                center->RemoveByPath(FPath);
        Finished();
        // Both dropped, so closing the window later neither cancels nor denies a finished file.
        FReceive = nullptr;
        FOffer = nullptr;
    } else if (state == VxasFaild) {
        // Stopped before the error box: a box that runs an event loop would otherwise let further
        // ticks report the same failure again.
        timCheck.stop();
        lblStatus->setText(T(u"file recv failed!"));
        Finished();
        RemoveEmptyMade();
        if (FHost.ShowError)
            FHost.ShowError(windowTitle().isEmpty() ? host::AppName : WideString(windowTitle().toStdU16String()),
                            host::TranslateText(u"file recv failed!"));
    } else if (state == VxasCanced) {
        timCheck.stop();
        lblStatus->setText(T(u"Cancelled"));
        Finished();
        RemoveEmptyMade();
    }
}

void TfrmFileRecv::Finished() { FWriting.Reset(); }

// Deletes the file of a failed or cancelled receive, but only a regular, empty one that was not
// there before. The flag is taken on the first call, so a later call from FormClose does nothing.
void TfrmFileRecv::RemoveEmptyMade()
{
    if (!std::exchange(FMadeFile, false) || FPath.empty())
        return;
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(FPath, ec);
    if (ec || !fs::is_regular_file(status) || fs::file_size(FPath, ec) != 0 || ec)
        return;
    if (!fs::remove(FPath, ec) || ec)
        return;
    // Reached only once the file is gone; a partial file with bytes in it keeps its entry in the
    // center.
    if (TVxFileTransferCenter* center = FileTransferCenter())
        center->RemoveByPath(FPath);
}

void TfrmFileRecv::btnOpenClick()
{
    if (!FPath.empty() && FHost.OpenFile)
        FHost.OpenFile(FPath);
}

void TfrmFileRecv::btnLocateClick()
{
    if (!FPath.empty() && FHost.LocateFile)
        FHost.LocateFile(FPath);
}

void TfrmFileRecv::btnCloseClick() { close(); }

void TfrmFileRecv::showEvent(QShowEvent* event)
{
    TVxStandAloneForm::showEvent(event);
    if (FPlaced)
        return;
    // Placed on the first show only, so a window the user has moved stays put when shown again.
    FPlaced = true;
    const QWidget* owner = parentWidget() ? parentWidget()->window() : nullptr;
    const QRect area = owner && owner->isVisible() ? owner->frameGeometry()
                       : screen()                  ? screen()->availableGeometry()
                                                   : QRect();
    // Centre on centre: an owner centred at (800, 500) and a window of 420 by 300, whose own
    // centre is (209, 149), give a corner at (591, 351).
    if (area.isValid())
        move(area.center() - rect().center());
}

void TfrmFileRecv::closeEvent(QCloseEvent* event)
{
    FormClose();
    TVxStandAloneForm::closeEvent(event);
}

// A dialog can be dismissed without a close event, so this path ends the transfer too. Should both
// run, the second FormClose finds no offer and no receive and sends nothing.
void TfrmFileRecv::reject()
{
    FormClose();
    TVxStandAloneForm::reject();
}

void TfrmFileRecv::FormClose()
{
    timCheck.stop();
    bool ended = false;
    if (FReceive) {
        TVxAsynchronousState state = VxasUnknown;
        (void)FReceive->Get_State(&state);
        // Not started as far as can be told, so the offer is denied rather than cancelled, and
        // only under the login it came to.
        if (state == VxasUnknown) {
            if (FOffer && SameLogin())
                (void)FOffer->Deny();
        } else if (state != VxasCompleted && state != VxasFaild && state != VxasCanced) {
            // Still moving bytes, or about to: stopped, never left running unseen.
            (void)FReceive->Cancel();
        }
        // The receive's end as it stands now: a cancel that came too late
        // leaves a completed file.
        (void)FReceive->Get_State(&state);
        ended = state == VxasFaild || state == VxasCanced;
    } else if (FOffer && SameLogin()) {
        (void)FOffer->Deny();
    }
    // The write mark goes before the file may be removed.
    Finished();
    if (ended)
        RemoveEmptyMade();
    FReceive = nullptr;
    FOffer = nullptr;
}

} // namespace vx::transfer
