/*
 * Carries a file session from its offer to the notice in the conversation, and manages the column
 * of rows that show such sessions. A row hooks the bus for progress, completion and end, works out
 * in SetSession whether it sends or receives, and on a click hands the chosen path to AcceptTo,
 * which sets the session's target before starting it. Bus events then move the bar or finish the
 * row; Terminated is the last step and, through OnFinished, lets the page drop and retire the row.
 * Rows share the transfer center's list of unfinished transfers: AcceptTo adds a record, Complete
 * removes it, and a failed receive leaves it for a later offer.
 */
#include "kelvo/transfer/FileSession.h"

#include "Components/VxComponent/VxClickLabel.h"
#include "Components/VxComponent/VxOutsideText.h"
#include "VxCommon/VxDebug.h"
#include "VxCommon/VxEventDispatch.h"
#include "VxInterface/Events/VxXMPPEvent.h"
#include "kelvo/base/Retirement.h"
#include "kelvo/core/FileRoutines.h"
#include "kelvo/core/Folders.h"
#include "kelvo/core/XMPPSession.h"
#include "kelvo/core/TextRoutines.h"
#include "kelvo/transfer/TransferUi.h"
#include "kelvo/skin/ModSkin.h"
#include "kelvo/transfer/TransferNotice.h"

#include <optional>
#include <QDateTime>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QScrollArea>
#include <QVBoxLayout>

#include <cmath>
#include <cstdio>
#include <filesystem>

namespace vx::transfer {

namespace {

namespace fs = std::filesystem;


// A path nobody has and no running transfer writes, near the wanted one.
std::string FreeTargetPath(const std::string& wanted)
{
    // A running transfer is asked about separately from the disk, because it can hold a path whose
    // file has not been created yet.
    std::string path = host::MakeUniqueFileName(wanted);
    if (!IsTransferFileInUse(path))
        return path;
    const fs::path p(path);
    for (int i = 1;; ++i) {
        // With "a.zip" taken, the candidates in the same folder are "a_1_.zip", "a_2_.zip" and so
        // on.
        const fs::path candidate =
            p.parent_path() / (p.stem().string() + "_" + std::to_string(i) + "_" + p.extension().string());
        std::error_code ec;
        if (!fs::exists(candidate, ec) && !IsTransferFileInUse(candidate.string()))
            return candidate.string();
    }
}

// The offered name's extension with its dot ("" without one).
std::string Extension(const std::string& name)
{
    const std::string ext = fs::path(name).extension().string();
    // "a.tar.gz" gives ".gz". A name ending in a dot, such as "a.", has the extension "." by
    // std::filesystem and counts here as having none.
    return ext == "." ? std::string() : ext;
}

} // namespace

// Builds the row's widgets, ties the three links to their handlers and hooks the bus. The row has
// no session until SetSession, so the handlers check FSession or go through a null-tolerant As.
TfrmFileSession::TfrmFileSession(QWidget* owner, TVxTransferHost host, IVxEventDispatch* bus)
    : TVxEventFrame(owner), FHost(std::move(host)), FBus(bus ? bus : EventDispatchObject())
{
    setFixedHeight(RowHeight);
    auto* layout = new QGridLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->setHorizontalSpacing(6);
    layout->setVerticalSpacing(2);
    imgFile = new QLabel(this);
    imgFile->setObjectName(QStringLiteral("imgFile"));
    imgFile->setFixedSize(32, 32);
    lblType = new QLabel(T(u"Recv file:"), this);
    lblType->setObjectName(QStringLiteral("lblType"));
    QFont bold = lblType->font();
    bold.setBold(true);
    lblType->setFont(bold);
    lblFileName = new QLabel(this);
    lblFileName->setObjectName(QStringLiteral("lblFileName"));
    lblFileName->setTextFormat(Qt::PlainText);
    lblFileSize = new QLabel(this);
    lblFileSize->setObjectName(QStringLiteral("lblFileSize"));
    prbFile = new QProgressBar(this);
    prbFile->setObjectName(QStringLiteral("prbFile"));
    // The bar takes the session's progress unchanged, in ten-thousandths: 2500 is a quarter of the
    // file.
    prbFile->setRange(0, 10000);
    prbFile->setTextVisible(false);
    prbFile->setFixedHeight(12);
    lblSpeed = new QLabel(this);
    lblSpeed->setObjectName(QStringLiteral("lblSpeed"));
    lblAccept = new TVxClickLabel(this);
    lblAccept->setObjectName(QStringLiteral("lblAccept"));
    lblAccept->SetCaption(T(u"Accept"));
    lblSaveAs = new TVxClickLabel(this);
    lblSaveAs->setObjectName(QStringLiteral("lblSaveAs"));
    lblSaveAs->SetCaption(T(u"Save as"));
    lblCancel = new TVxClickLabel(this);
    lblCancel->setObjectName(QStringLiteral("lblCancel"));
    lblCancel->SetCaption(T(u"Cancel"));

    auto* title = new QHBoxLayout;
    title->setSpacing(4);
    title->addWidget(lblType);
    title->addWidget(lblFileName, 1);
    layout->addWidget(imgFile, 0, 0, 2, 1, Qt::AlignTop);
    layout->addLayout(title, 0, 1);
    layout->addWidget(lblFileSize, 1, 1);
    layout->addWidget(prbFile, 2, 0, 1, 2);
    layout->addWidget(lblSpeed, 3, 0, 1, 2);
    auto* links = new QHBoxLayout;
    links->setSpacing(10);
    links->addStretch(1);
    links->addWidget(lblAccept);
    links->addWidget(lblSaveAs);
    links->addWidget(lblCancel);
    layout->addLayout(links, 4, 0, 1, 2);
    layout->setColumnStretch(1, 1);

    // One wrapper serves all three links: the member pointer picks the handler, and the clicked
    // label is ignored.
    const auto guarded = [this](void (TfrmFileSession::*handler)()) {
        return [this, handler](TVxClickLabel*) {
            RunGuarded(FHost, "file session", [this, handler] { (this->*handler)(); });
        };
    };
    lblAccept->OnClick = guarded(&TfrmFileSession::lblAcceptClick);
    lblSaveAs->OnClick = guarded(&TfrmFileSession::lblSaveAsClick);
    lblCancel->OnClick = guarded(&TfrmFileSession::lblCancelClick);

    // All hooks share this one callback, so OnBusEvent tells the events apart by comparing the
    // hook handle with the three handles kept below.
    FHooks = MakeCom<host::TVxEventController>();
    FHooks->SetOnEventCallBack([this](std::int32_t hook, const Variant& w, const Variant& l, Variant*) {
        return OnBusEvent(hook, w, l);
    });
    FProgressHook = Hook(EVENT_XMPP_JINGLE_FILE_PROGRESS_CHANGE);
    FTerminateHook = Hook(EVENT_XMPP_JINGLE_SESSION_TERMINATE);
    FCompleteHook = Hook(EVENT_XMPP_JINGLE_FILE_COMPLETE);
}

TfrmFileSession::~TfrmFileSession()
{
    // The callback captures this row, and the controller is reference counted, so the bus may hold
    // it longer than the row lives. Emptying it first means a late event finds nothing to call.
    FHooks->SetOnEventCallBack({});
    if (FBus)
        for (const std::int32_t handle : FHookHandles)
            (void)FBus->UnHookEvent(handle);
    lblAccept->OnClick = nullptr;
    lblSaveAs->OnClick = nullptr;
    lblCancel->OnClick = nullptr;
}

std::int32_t TfrmFileSession::Hook(const WideString& path)
{
    std::int32_t handle = 0;
    // Only hooks that succeeded are listed, since the destructor unhooks everything in
    // FHookHandles.
    if (FBus && Succeeded(FBus->HookEvent(path, static_cast<IVxEventCallBack*>(FHooks.Get()), 0, &handle)))
        FHookHandles.push_back(handle);
    return handle;
}

WideString TfrmFileSession::FileName() const
{
    WideString name;
    if (FSession)
        (void)FSession->Get_FileName(&name);
    return name;
}

WideString TfrmFileSession::PeerJID() const
{
    WideString jid;
    // The peer is known to the general session interface, not the file one, so it is queried for
    // here. Without a session the result is empty.
    if (const ComPtr<IVxJingleSession> session = FSession.As<IVxJingleSession>())
        (void)session->Get_JID(&jid);
    return jid;
}

// Fills the row from the session and settles its direction, which every later handler relies on. A
// null session leaves the row as it was built.
void TfrmFileSession::SetSession(IVxJingleFileSession* session)
{
    FSession = session;
    if (!FSession)
        return;
    const ComPtr<IVxJingleSession> jingle = FSession.As<IVxJingleSession>();
    WideString initiator;
    if (jingle)
        (void)jingle->Get_Initiator(&initiator);
    std::int64_t size = 0;
    (void)FSession->Get_FileSize(&size);
    const WideString name = FileName();
    // The side whose full JID started the session is the sender. If the own JID or the initiator
    // is not known, the row counts as receiving and waits for a click instead of starting by
    // itself.
    FSending = FHost.OwnFullJID && !initiator.empty() && initiator == FHost.OwnFullJID();
    lblFileSize->setText(Q(host::FormatFileSize(size)));
    if (FSending) {
        lblType->setText(T(u"Send file:"));
        lblAccept->hide();
        lblSaveAs->hide();
    } else {
        lblType->setText(T(u"Recv file:"));
        lblAccept->show();
        if (TVxFileTransferCenter* center = FileTransferCenter())
            FRecord = center->Find(name, PeerJID());
        // A record of 1000 bytes against an offer of 1200 differs, and so does a leftover of 1500
        // bytes on disk. A record without a size and a leftover of 500 can be continued.
        FLeftoverDiffers = FRecord && !FRecord->LocalPath.empty() &&
                           !MayContinueInto(*FRecord, host::FileSizeByName(FRecord->LocalPath), size);
        // A leftover that another transfer is writing keeps the plain caption, because
        // lblAcceptClick will then ask and pick another file.
        lblAccept->SetCaption(FRecord && !FLeftoverDiffers && !IsTransferFileInUse(FRecord->LocalPath) ? T(u"Continue")
                                                                                                        : T(u"Accept"));
    }
    if (host::TmodSkin* skin = host::modSkin())
        imgFile->setPixmap(skin->FileIcon(skin->GetFileIconIndex(WideToUtf8(name))).pixmap(32, 32));
    ShowOutsideText(*lblFileName, name);
    lblSpeed->clear();
    prbFile->setValue(0);
    if (FSending && jingle) {
        // The user's only when the user's act placed it (a published file
        // asked for, a plugin's session are the program's).
        std::optional<host::THandScope> hand;
        // The scope sits in an optional declared outside the if, so that once opened it still
        // covers the Start below.
        if (host::PlacedByUser(jingle.Get()))
            hand.emplace();
        // A failed start leaves by exception; AddSession catches it and keeps the row.
        OleCheck(jingle->Start());
    }
}

void TfrmFileSession::lblAcceptClick()
{
    if (!FSession || FSending)
        return;
    // Three cases: a fitting leftover is continued at its own path; one that differs is kept and a
    // unique name is made from its path; without a recorded path the file goes to the receive
    // folder under the offered name, stripped of folders. RecvFilePath is prefixed as it stands,
    // so it has to end with a separator.
    const std::string path = FRecord && !FRecord->LocalPath.empty()
                                 ? (FLeftoverDiffers ? host::MakeUniqueFileName(FRecord->LocalPath) : FRecord->LocalPath)
                                 : host::MakeUniqueFileName(host::RecvFilePath + PlainReceiveName(FileName()));
    if (!IsTransferFileInUse(path)) {
        AcceptTo(path);
        return;
    }
    // The question runs a loop: the peer may end the session in it, and its
    // row is retired then. Nothing is accepted or cancelled for a row gone.
    const bool go = FHost.Confirm && FHost.Confirm(host::TranslateText(u"File in use, continue transfer?"));
    if (host::IsRetired(this))
        return;
    // Yes does not mean sharing the file: FreeTargetPath finds another name, so the two transfers
    // write separately. No, or a host without Confirm, ends the session.
    if (go)
        AcceptTo(FreeTargetPath(path));
    else
        lblCancelClick();
}

void TfrmFileSession::lblSaveAsClick()
{
    if (!FSession || FSending || !FHost.AskSaveFile)
        return;
    const std::string offered = PlainReceiveName(FileName());
    // The offered extension serves as the dialog's filter and is added again below if the user
    // leaves it out.
    const std::string ext = Extension(offered);
    const std::optional<std::string> chosen = FHost.AskSaveFile(offered, ext.empty() ? "*.*" : "*" + ext, true);
    // As with the question in lblAcceptClick, the row may have been retired while the dialog was
    // open.
    if (!chosen || chosen->empty() || host::IsRetired(this))
        return;
    std::string path = *chosen;
    // For an offered "a.pdf", a chosen "/d/report" becomes "/d/report.pdf", while "/d/report.pdf"
    // stays as typed.
    if (!ext.empty() && path.find(ext) == std::string::npos)
        path += ext;
    std::error_code ec;
    // Receiving into a file that holds bytes would continue it, so the one being replaced is
    // removed first. If it cannot be removed, nothing is accepted and the links stay for another
    // try.
    if (fs::exists(path, ec)) {
        // Never the file another running transfer writes.
        if (IsTransferFileInUse(path) || !fs::remove(path, ec) || ec)
            return;
    }
    AcceptTo(path);
}

// Only tells the session to end. The row itself is finished by Terminated, which the end event
// reaches through the terminate hook.
void TfrmFileSession::lblCancelClick()
{
    if (const ComPtr<IVxJingleSession> jingle = FSession.As<IVxJingleSession>())
        OleCheck(jingle->Terminate());
}

// The order matters: the old record goes, the session gets its path, the path is marked as being
// written, and only then does the transfer start and get its new record.
void TfrmFileSession::AcceptTo(const std::string& path)
{
    if (!FSession)
        return;
    TVxFileTransferCenter* center = FileTransferCenter();
    // Find returns the first match for a name and peer, so an old record left in place would hide
    // the one added below whenever the path has changed. Only the record goes; its file stays.
    if (FRecord && center)
        center->RemoveByPath(FRecord->LocalPath);
    FRecord.reset();
    std::error_code ec;
    fs::create_directories(fs::path(path).parent_path(), ec);
    OleCheck(FSession->Init(Utf8ToWide(path)));
    // Marked once Init has succeeded, so a path the session refused is not left looking busy. The
    // assignment also releases a mark held from before.
    FWriting = TVxFileWriteMark(path);
    if (const ComPtr<IVxJingleSession> jingle = FSession.As<IVxJingleSession>()) {
        const host::THandScope hand; // the file the user accepted
        OleCheck(jingle->Start());
    }
    const WideString name = FileName();
    const WideString jid = PeerJID();
    // -1 stands for an unknown size, which the stored list leaves out and MayContinueInto does not
    // compare.
    std::int64_t size = -1;
    (void)FSession->Get_FileSize(&size);
    // Without a center the row still keeps a record of its own, because Report stays silent for a
    // receive that has none.
    FRecord = center ? center->Add(name, jid, path, size) : TFileTransferData{name, jid, path, size};
    // Reached only when Init and Start have not thrown; until then the offer can still be accepted
    // or saved elsewhere.
    lblAccept->hide();
    lblSaveAs->hide();
}

bool TfrmFileSession::IsMine(const Variant& sessionParam) const
{
    if (!FSession)
        return false;
    const ComPtr<IDispatch> dispatch = sessionParam.ToDispatch();
    if (!dispatch)
        return false;
    // Pointers to different interfaces of one object may differ, so the event's object is asked
    // for the same interface FSession holds before the two are compared.
    ComPtr<IVxJingleFileSession> other;
    if (Failed(dispatch->QueryInterface(IVxJingleFileSession::iid,
                                        reinterpret_cast<void**>(other.ReleaseAndGetAddressOf()))))
        return false;
    return other.Get() == FSession.Get();
}

bool TfrmFileSession::OnBusEvent(std::int32_t hook, const Variant& wParam, const Variant& lParam)
{
    // A finished row may live on for a while in retirement, and events for it are dropped here.
    if (FFinished)
        return false;
    RunGuarded(FHost, "file session", [&] {
        if (hook == FProgressHook && IsMine(wParam)) {
            ProgressChange();
        } else if (hook == FCompleteHook && IsMine(wParam)) {
            Complete();
        } else if (hook == FTerminateHook && FSession) {
            // The end event is matched by the session ID in its second parameter, not by the
            // object. An empty ID matches nothing; otherwise an event without an ID could end this
            // row.
            WideString id;
            if (const ComPtr<IVxJingleSession> jingle = FSession.As<IVxJingleSession>())
                (void)jingle->Get_SessionID(&id);
            if (!id.empty() && lParam.ToString() == id)
                Terminated();
        }
    });
    return false;
}

// Moves the bar at every progress event but rewrites the text only when a new speed sample is due,
// or while no session time has passed yet.
void TfrmFileSession::ProgressChange()
{
    std::int32_t progress = 0;
    std::int64_t size = 0;
    (void)FSession->Get_Progress(&progress);
    (void)FSession->Get_FileSize(&size);
    prbFile->setValue(std::clamp(progress, 0, 10000));
    // Progress 2500 of a 4000-byte file gives 1000 bytes done.
    const auto done = static_cast<std::int64_t>(std::llround(progress / 10000.0 * static_cast<double>(size)));
    std::int32_t used = 0;
    if (const ComPtr<IVxJingleSession> jingle = FSession.As<IVxJingleSession>())
        (void)jingle->Get_UsedTime(&used);
    std::int64_t speed = 0;
    if (used != 0) {
        std::int64_t transferred = 0;
        (void)FSession->Get_TransferSize(&transferred);
        const std::int64_t elapsed = static_cast<std::int64_t>(used) - FLastUsedTime;
        // The bar has already moved; the old text stays and the sample point is not advanced, so
        // the next event measures from the same start.
        if (elapsed < SpeedSampleMs)
            return;
        // Bytes per second since the last sample: 200000 more bytes in 2500 ms give 80000.
        speed = std::llround(static_cast<double>(transferred - FLastTransferred) * 1000.0 /
                             static_cast<double>(elapsed));
        FLastTransferred = transferred;
        FLastUsedTime = used;
    }
    char text[160];
    std::snprintf(text, sizeof text, "Speed: %s/S    %s/%s", host::FormatFileSize(speed).c_str(),
                  host::FormatFileSize(done).c_str(), host::FormatFileSize(size).c_str());
    lblSpeed->setText(Q(std::string(text)));
}

void TfrmFileSession::Complete()
{
    // Both the complete event and Terminated can lead here; the flag keeps it to one notice.
    if (FCompleted)
        return;
    FCompleted = true;
    // Only the center's copy is removed. FRecord stays, since Report still takes the path for the
    // notice from it.
    if (FRecord)
        if (TVxFileTransferCenter* center = FileTransferCenter())
            center->RemoveByPath(FRecord->LocalPath);
    FWriting.Reset();
    Report(true);
}

void TfrmFileSession::PeerEnded()
{
    // Skipped for a row that has already ended, which must not be reported or retired twice.
    if (FFinished || !FSession)
        return;
    RunGuarded(FHost, "file session", [&] {
        if (const ComPtr<IVxJingleSession> jingle = FSession.As<IVxJingleSession>())
            (void)jingle->Terminate();
        Terminated();
    });
}

void TfrmFileSession::Terminated()
{
    // Set before anything else, so that events arriving during the report are ignored by
    // OnBusEvent.
    FFinished = true;
    FWriting.Reset();
    WordBool complete = VARIANT_FALSE;
    (void)FSession->Get_IsComplete(&complete);
    // The completion may still be on its way when the end arrives.
    if (complete != VARIANT_FALSE)
        Complete();
    else
        Report(false);
    // Must stay last: the page takes the row out and gives it up to be freed in this call.
    if (OnFinished)
        OnFinished(this);
}

void TfrmFileSession::Report(bool success)
{
    // A receive without a record was neither accepted nor known from an earlier try, so its end
    // leaves no notice.
    if (!FSession || (!FSending && !FRecord) || !FHost.NewMessage || !FHost.ProcessMessage)
        return;
    const ComPtr<IVxXMPPMessage> message = FHost.NewMessage();
    if (!message)
        return;
    const WideString own = FHost.OwnFullJID ? FHost.OwnFullJID() : WideString();
    const WideString name = FileName();
    TTransferNotice kind;
    // The message is written as if the sender of the file had sent it: from this side when
    // sending, from the peer when receiving.
    if (FSending) {
        kind = success ? TTransferNotice::SendComplete : TTransferNotice::SendFailed;
        OleCheck(message->Set_FromJID(own));
        OleCheck(message->Set_ToJID(PeerJID()));
    } else {
        kind = success ? TTransferNotice::RecvComplete : TTransferNotice::RecvFailed;
        OleCheck(message->Set_FromJID(PeerJID()));
        OleCheck(message->Set_ToJID(own));
    }
    OleCheck(message->Set_MessageType(XMPPmtChat));
    OleCheck(message->Set_Stamp(host::NowAsDateTime()));
    OleCheck(message->Set_HtmlBody(TransferNoticeHtml(kind, name, FRecord ? FRecord->LocalPath : std::string())));
    OleCheck(message->Set_Body(TransferNoticeBody(kind)));
    FHost.ProcessMessage(message.Get(), FSending);
}

TfrmFileTransfer::TfrmFileTransfer(QWidget* owner, TVxTransferHost host, IVxEventDispatch* bus)
    : TVxEventFrame(owner), FHost(std::move(host)), FBus(bus)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    scbFileTransfer = new QScrollArea(this);
    scbFileTransfer->setObjectName(QStringLiteral("scbFileTransfer"));
    scbFileTransfer->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scbFileTransfer->setFrameShape(QFrame::NoFrame);
    scbFileTransfer->setWidgetResizable(true);
    auto* content = new QWidget(scbFileTransfer);
    FRowsLayout = new QVBoxLayout(content);
    FRowsLayout->setContentsMargins(0, 0, 0, 0);
    FRowsLayout->setSpacing(0);
    // The stretch stays the last item and pushes the rows to the top; AddSession inserts in front
    // of it.
    FRowsLayout->addStretch(1);
    scbFileTransfer->setWidget(content);
    layout->addWidget(scbFileTransfer);
}

TfrmFileTransfer::~TfrmFileTransfer()
{
    // The rows are child widgets, deleted by Qt after this body, when FRows and ShowTab are
    // already gone. Clearing the callback keeps them from calling into the page then.
    for (TfrmFileSession* row : FRows)
        row->OnFinished = nullptr;
}

TfrmFileSession* TfrmFileTransfer::AddSession(IVxJingleFileSession* session)
{
    auto* row = new TfrmFileSession(scbFileTransfer->widget(), FHost, FBus);
    // Object names come from the clock and must differ within the page. Two rows in the same
    // millisecond, or a clock set back, take the last number plus one: after 1000, another 1000
    // becomes 1001.
    std::int64_t name = QDateTime::currentMSecsSinceEpoch();
    if (name <= FLastName)
        name = FLastName + 1;
    FLastName = name;
    row->setObjectName(QStringLiteral("F") + QString::number(name));
    // The index count() - 1 is that of the trailing stretch, so the new row lands below the older
    // ones.
    FRowsLayout->insertWidget(FRowsLayout->count() - 1, row);
    FRows.push_back(row);
    row->OnFinished = [this](TfrmFileSession* finished) { RowFinished(finished); };
    try {
        // A session that cannot be started is only logged; its row is shown all the same and can
        // be cancelled.
        row->SetSession(session);
    } catch (const std::exception& e) {
        DebugMsg(std::string("file session not started: ") + e.what());
    }
    row->show();
    if (ShowTab)
        ShowTab(true);
    return row;
}

void TfrmFileTransfer::RowFinished(TfrmFileSession* row)
{
    // Off the list first: the page's destructor writes to each row in FRows, and this one may be
    // freed before the page.
    std::erase(FRows, row);
    row->OnFinished = nullptr;
    row->hide();
    FRowsLayout->removeWidget(row);
    // The row may be waiting in a question of its own (a nested loop): it is
    // retired, freed once no nested loop runs. Off the page first, so the
    // page may go before it.
    row->setParent(nullptr);
    host::Retire(std::unique_ptr<QObject>(row));
    if (FRows.empty() && ShowTab)
        ShowTab(false);
}

} // namespace vx::transfer
