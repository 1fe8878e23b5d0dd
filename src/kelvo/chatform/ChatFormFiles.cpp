// The one-to-one frame's side of files: incoming offers shown in the page or
// in a receive window, continuing unfinished transfers, the externals the
// page's transfer controls call, and files sent through the organisation's
// portal. Main thread only.
#include "kelvo/chatform/ChatForm.h"

#include "Components/VxComponent/VxHtmlCleaner.h"
#include "Components/VxComponent/VxOutsideText.h"
#include "Components/VxComponent/VxXHTMLEditor.h"
#include "VxCommon/VxDebug.h"
#include "VxCommon/VxUtils.h"
#include "kelvo/base/Retirement.h"
#include "kelvo/core/FileRoutines.h"
#include "kelvo/core/Folders.h"
#include "kelvo/core/MessageBoxes.h"
#include "kelvo/core/ShellRoutines.h"
#include "kelvo/core/XMPPSession.h"
#include "kelvo/core/TextRoutines.h"
#include "kelvo/language/Language.h"
#include "kelvo/portal/PortalConfig.h"
#include "kelvo/portal/PortalUpload.h"
#include "kelvo/skin/ModSkin.h"
#include "kelvo/transfer/FileRecv.h"
#include "kelvo/transfer/FileTransferCenter.h"
#include "kelvo/transfer/FileTransferHistory.h"
#include "kelvo/transfer/TransferHost.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QTimer>

#include <algorithm>
#include <array>
#include <filesystem>

namespace vx::host {

namespace {

namespace fs = std::filesystem;

// The externals in the order the page's ids are given out.
enum TExternal : std::size_t {
    ExLanguage,
    ExSaveDialog,
    ExCheckFileName,
    ExTransferAccept,
    ExTransferCompleted,
    ExReturnTransferMsg,
    ExOpenTransferFile,
    ExOpenTransferFilePath,
    ExTranslate,
    ExGetJIDName,
    ExCount
};
constexpr std::array<const char*, ExCount> kExternalNames = {
    "Language",         "SaveDialog",     "CheckFileName",        "TransferAccept", "TransferCompleted",
    "returnTransferMsg", "OpenTransferFile", "OpenTransferFilePath", "Translate",      "GetJIDName"};

// The argument at a position as the page passed it (arguments arrive last first).
Variant Arg(const DISPPARAMS* params, std::uint32_t index)
{
    if (!params || index >= params->cArgs)
        return Variant();
    return params->rgvarg[params->cArgs - 1 - index];
}

WideString TextArg(const DISPPARAMS* params, std::uint32_t index)
{
    const Variant v = Arg(params, index);
    return v.IsNothing() ? WideString() : v.ToString();
}

std::string PathArg(const DISPPARAMS* params, std::uint32_t index) { return WideToUtf8(TextArg(params, index)); }

WideString Doubled(WideString text, char16_t c)
{
    for (std::size_t at = text.find(c); at != WideString::npos; at = text.find(c, at + 2))
        text.insert(at, 1, c);
    return text;
}

std::vector<std::string> SkinOpenDialog();

std::optional<std::string> SkinSaveDialog(const std::string& name, const std::string& filter)
{
    const transfer::TVxTransferHost program = transfer::ProgramTransferHost();
    return program.AskSaveFile(name, filter, true);
}

} // namespace

std::string TfrmChat::DefaultReceivePath(const WideString& fileName)
{
    return RecvFilePath + transfer::PlainReceiveName(fileName);
}

bool TfrmChat::HasBadFileNameChar(const WideString& text)
{
    return text.find_first_of(u"/\\:*?\"<>|") != WideString::npos;
}

IDispatch* TfrmChat::Externals() const { return FExternals.Get(); }

void TfrmChat::CreateExternals()
{
    FExternals = MakeCom<TVxDynamicObject>();
    FExternalIDs.clear();
    for (const char* name : kExternalNames)
        FExternalIDs.push_back(FExternals->AddMethod(
            name, [this](TVxDynamicObject*, DISPID id, DISPPARAMS* params, Variant* result, EXCEPINFO*) {
                return CallExternal(id, params, result);
            }));
    AskSaveFile = SkinSaveDialog;
    AskOpenFiles = SkinOpenDialog;
    memRecive->OnGetExternal = [this](TVxHtmlEditor*) {
        return TVxPageExternalObject{ComPtr<IDispatch>(FExternals.Get()), {}};
    };
}

void TfrmChat::ShowFileOffer(IVxXMPPFileTransferRecv* offer)
{
    if (!offer)
        return;
    if (!memRecive->IsLoaded()) {
        // Each waits: every sender gets its answer once the page is there.
        // As many wait as the view keeps for its page (it may never come);
        // past them the oldest is refused, as the user's Refuse does.
        FPendingOffers.emplace_back(offer);
        if (FPendingOffers.size() > TVxDisplayCalls::kMaxCount) {
            (void)FPendingOffers.front()->Deny();
            FPendingOffers.pop_front();
            ++FRefusedOffers;
        }
        return;
    }
    WideString fileName, from;
    std::int64_t offered = 0;
    OleCheck(offer->Get_FileName(&fileName));
    OleCheck(offer->Get_FromJID(&from));
    OleCheck(offer->Get_FileSize(&offered));

    transfer::TVxFileTransferCenter* center = transfer::FileTransferCenter();
    const std::optional<transfer::TFileTransferData> record = center ? center->Find(fileName, from) : std::nullopt;
    std::string path;
    bool resume = false;
    std::int64_t offset = 0;
    if (record) {
        path = record->LocalPath.empty() ? DefaultReceivePath(fileName) : record->LocalPath;
        const std::int64_t size = FileSizeByName(path);
        // A sender that cannot send from an offset sends the whole file: the
        // kept part is then received over from its start, never added to.
        bool ranged = false;
        if (const auto range = ComPtr<IVxXMPPFileTransferRecv>(offer).As<IVxFileOfferRange>(); range)
            (void)range->Get_Ranged(&ranged);
        if (size >= 0 && ranged) {
            resume = true;
            offset = size;
            if (offered < offset) {
                // OK receives over the file from its start; Cancel keeps it
                // and receives into a free name beside it.
                const bool cover = ConfirmBox(AppName, TranslateText(u"Document has been in existence, Coverage?"), 2);
                // The box runs a loop: a logout in it retires this frame, and
                // the offer goes with it.
                if (IsRetired(this))
                    return;
                if (!cover)
                    path = MakeUniqueFileName(path);
                resume = false;
                offset = 0;
            }
        }
    } else {
        // No transfer of ours wrote there: a file of that name stays as it is,
        // and the offer goes into a free name beside it.
        path = DefaultReceivePath(fileName);
        if (FileSizeByName(path) >= 0)
            path = MakeUniqueFileName(path);
    }
    std::error_code ec;
    fs::create_directories(fs::path(path).parent_path(), ec);

    // A page that drives transfers itself has both functions; the shipped
    // theme asks about closing but shows no transfers, and an offer handed to
    // a page without "appendFileRecvMessage" would reach nobody (the sender
    // would wait for an answer forever): the receive window takes it then.
    if (memRecive->HasScriptMember(QStringLiteral("askCanClose")) &&
        memRecive->HasScriptMember(QStringLiteral("appendFileRecvMessage"))) {
        DebugMsg(WideToUtf8(from) + " : " + path);
        AppendFileRecvMessage(offer, path, resume, offset);
        return;
    }
    auto* window = new transfer::TfrmFileRecv(nullptr);
    window->SetResume(resume);
    window->SetRecvFolder(fs::path(path).parent_path().string());
    window->SetRecvPath(path);
    window->SetOffer(offer);
    window->show();
}

void TfrmChat::AppendFileRecvMessage(IVxXMPPFileTransferRecv* offer, const std::string& path, bool resume,
                                     std::int64_t offset)
{
    FChosenPaths.insert(path);
    memRecive->AppendFileRecvMessage(offer, WideString(), Utf8ToWide(path), offset, resume);
}

void TfrmChat::ShowPendingOffer()
{
    // One at a time: showing one may ask the user (a loop in which the
    // frame can be retired, and which then shows nothing more).
    if (const std::int64_t refused = std::exchange(FRefusedOffers, 0); refused > 0) {
        WideString line = TranslateText(u"%s file offers were refused: too many came while this conversation could not "
                                        u"be shown.");
        if (const auto at = line.find(u"%s"); at != WideString::npos)
            line.replace(at, 2, Utf8ToWide(std::to_string(refused)));
        AppendSysText(line);
    }
    while (!FPendingOffers.empty() && !IsRetired(this)) {
        const ComPtr<IVxXMPPFileTransferRecv> offer = std::move(FPendingOffers.front());
        FPendingOffers.pop_front();
        ShowFileOffer(offer.Get());
    }
}

HRESULT TfrmChat::CallExternal(DISPID dispID, DISPPARAMS* params, Variant* result)
{
    try {
        RunExternal(dispID, params, result);
    } catch (const std::exception& e) {
        DebugMsg(std::string("chat: page external failed: ") + e.what());
    }
    return S_OK;
}

void TfrmChat::RunExternal(DISPID dispID, DISPPARAMS* params, Variant* result)
{
    const auto found = std::find(FExternalIDs.begin(), FExternalIDs.end(), dispID);
    if (found == FExternalIDs.end())
        return;
    const auto answer = [result](const WideString& text) {
        if (result)
            *result = Variant(text);
    };
    transfer::TVxFileTransferCenter* center = transfer::FileTransferCenter();
    switch (static_cast<TExternal>(found - FExternalIDs.begin())) {
    case ExLanguage: answer(Utf8ToWide(GetCurrentLanguageCode())); break;
    case ExSaveDialog: {
        const std::string suggested = PathArg(params, 0);
        if (center)
            center->RemoveByPath(suggested);
        const std::string ext = fs::path(suggested).extension().string();
        const std::optional<std::string> chosen =
            AskSaveFile ? AskSaveFile(suggested, ext.size() > 1 ? "*" + ext : "*.*") : std::nullopt;
        // A frame retired while the dialog ran receives nothing more.
        if (!chosen || chosen->empty() || IsRetired(this)) {
            answer(WideString());
            break;
        }
        std::string path = *chosen;
        if (!ext.empty() && path.find(ext) == std::string::npos)
            path += ext;
        FChosenPaths.insert(path);
        answer(Utf8ToWide(path));
        break;
    }
    case ExCheckFileName: {
        const std::string given = PathArg(params, 0);
        const std::string free = MakeUniqueFileName(given);
        if (FChosenPaths.count(given) != 0)
            FChosenPaths.insert(free);
        answer(Utf8ToWide(free));
        break;
    }
    case ExTransferAccept: {
        // The path becomes one the page may open later: only one the
        // transfer or the user chose counts, never one the page made up.
        const WideString fileName = TextArg(params, 0);
        const std::string path = PathArg(params, 1);
        if (FChosenPaths.count(path) == 0) {
            DebugMsg("chat: the page accepted a transfer into a path nobody chose: " + path);
            break;
        }
        if (center && !HasBadFileNameChar(fileName)) {
            center->Add(fileName, TextArg(params, 2), path);
            center->NoteWritten(path);
        }
        break;
    }
    case ExTransferCompleted:
        if (center)
            center->RemoveByPath(PathArg(params, 0));
        break;
    case ExReturnTransferMsg:
        if (transfer::TVxFileTransferHistory* history = transfer::FileTransferHistory()) {
            const Variant type = Arg(params, 5);
            history->AddTransferMsg(TextArg(params, 0), Doubled(TextArg(params, 1), u'\''), TextArg(params, 2),
                                    TextArg(params, 3), TextArg(params, 4),
                                    type.IsNothing() ? 0 : type.ToInt32());
        }
        break;
    // Only files a transfer of this login wrote, whatever the page passes.
    case ExOpenTransferFile:
        if (const std::optional<std::string> file = transfer::PageTransferFile(PathArg(params, 0)))
            OpenFileOrFolder(*file);
        break;
    case ExOpenTransferFilePath:
        if (const std::optional<std::string> file = transfer::PageTransferFile(PathArg(params, 0)))
            ShowInExplorer(*file);
        break;
    case ExTranslate: answer(TranslateText(TextArg(params, 0))); break;
    case ExGetJIDName: answer(GetJIDName(JIDWithoutRes(TextArg(params, 0)))); break;
    case ExCount: break;
    }
}

// --- sending files through the portal ----------------------------------------

namespace {

std::vector<std::string> SkinOpenDialog()
{
    TmodSkin* skin = modSkin();
    QFileDialog own;
    QFileDialog& dialog = skin ? skin->dlgOpen() : own;
    const QFileDialog::FileMode mode = dialog.fileMode();
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFiles);
    std::vector<std::string> files;
    if (dialog.exec() == QDialog::Accepted)
        for (const QString& file : dialog.selectedFiles())
            files.push_back(file.toStdString());
    // Multiple selection goes off again.
    dialog.setFileMode(mode);
    return files;
}

} // namespace

void TfrmChat::ChooseFilesToSend()
{
    // Both questions run loops: a frame retired in one (a logout, the window
    // closed) uploads nothing.
    const std::vector<std::string> files = AskOpenFiles ? AskOpenFiles() : std::vector<std::string>();
    if (files.empty() || IsRetired(this))
        return;
    if (files.size() > 10 &&
        (!ConfirmBox(AppName, TranslateText(u"You need to transfer multiple files at once?"), 0) || IsRetired(this)))
        return;
    for (const std::string& file : files)
        if (!UploadFileToPortal(file) || IsRetired(this))
            return;
}

bool TfrmChat::UploadFileToPortal(const std::string& path)
{
    if (!MayReachPeer())
        return false;
    if (!FUpload) {
        TVxPortalUpload::TEvents events;
        events.Notice = [this](const WideString& text) { AppendNotice(text); };
        events.Warning = [this](const WideString& text) {
            // Text from the portal shows as it is written, and the window goes on.
            auto* box = new QMessageBox(QMessageBox::Warning, QString::fromStdU16String(TranslateText(u"提示")),
                                        QString(), QMessageBox::Ok, window());
            box->setObjectName(QStringLiteral("portalUploadWarning"));
            ShowOutsideText(*box, QString::fromStdU16String(text));
            box->setAttribute(Qt::WA_DeleteOnClose);
            box->show();
        };
        events.Uploaded = [this](const std::string& url, const std::string& name) { SendFileLink(url, name); };
        FUpload = std::make_unique<TVxPortalUpload>(std::move(events));
    }
    FUpload->Add(path);
    return true;
}

// A line of plain text in the conversation for the user alone: shown, never
// sent or stored.
void TfrmChat::AppendNotice(const WideString& text)
{
    const ComPtr<IVxXMPPSession> session = GetXMPPSession();
    ComPtr<IVxXMPPChat> chat;
    ComPtr<IVxXMPPMessage> message;
    if (!session || Failed(session->Get_Chat(chat.ReleaseAndGetAddressOf())) || !chat ||
        Failed(chat->NewMessage(message.ReleaseAndGetAddressOf())) || !message) {
        AppendSysText(text);
        return;
    }
    OleCheck(message->Set_FromJID(GetOwnFullJID()));
    OleCheck(message->Set_ToJID(JID()));
    OleCheck(message->Set_MessageType(XMPPmtChat));
    // Plain text (a file's name, a portal's reason): the page shows it as written.
    OleCheck(message->Set_HtmlBody(HtmlEscape(text, TVxHtmlEscaping{.LineBreaks = true})));
    OleCheck(message->Set_Body(text));
    OleCheck(message->Set_Stamp(NowAsDateTime()));
    AppendMessage(message.Get());
}

// The peer's link to the stored file, written straight to the connection: no
// send events, no filters, not stored, not shown here.
void TfrmChat::SendFileLink(const std::string& downloadUrl, const std::string& fileName)
{
    // The upload took its time: the occupant it was meant for may have left,
    // or someone may have joined under the nickname. Then the link waits
    // for the user's yes, asked outside the upload's own call.
    if (!PeerReached()) {
        SendRefused();
        return;
    }
    if (FAskBeforeSend) {
        QTimer::singleShot(0, this, [this, downloadUrl, fileName] {
            if (!IsRetired(this) && MayReachPeer())
                SendFileLink(downloadUrl, fileName);
        });
        return;
    }
    const ComPtr<IVxXMPPSession> session = GetXMPPSession();
    ComPtr<IVxXMPPChat> chat;
    ComPtr<IVxXMPPMessage> message;
    if (!session || Failed(session->Get_Chat(chat.ReleaseAndGetAddressOf())) || !chat ||
        Failed(chat->NewMessage(message.ReleaseAndGetAddressOf())) || !message)
        return;
    const WideString name = Utf8ToWide(fileName);
    const WideString caption = TranslateText(u"文件:") + name;
    // Both texts are escaped into the anchor (the address is a web address).
    const WideString html = u"<a href=\"" + Utf8ToWide(HtmlEscape(downloadUrl, true, true)) + u"\">" +
                            Utf8ToWide(HtmlEscape(WideToUtf8(caption), true, true)) + u"</a>";
    OleCheck(message->Set_FromJID(GetOwnFullJID()));
    // The resource the window answers, as a typed line goes.
    OleCheck(message->Set_ToJID(Addressee()));
    OleCheck(message->Set_MessageType(XMPPmtChat));
    OleCheck(message->Set_HtmlBody(html));
    OleCheck(message->Set_Body(caption));
    OleCheck(message->Set_Stamp(NowAsDateTime()));
    WideString xml;
    OleCheck(message->Get_XML(&xml));
    // The user sent the file: its link goes to the peer even while hidden.
    OleCheck(SendByHand(session.Get(), xml));
}

} // namespace vx::host
