// The composer: the frame in which the user writes outgoing messages of a
// one-to-one chat, a room or the message window, sends them to one or more
// recipients, and which input plugins reach through IVxInput. Main thread only.
#pragma once

#include "REZAVoz/VxREZAVozrary.h"
#include "kelvo/base/Frame.h"
#include "kelvo/com/VxMainLibrary.h"

#include <QImage>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QAction;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QMimeData;
class QProgressBar;
class QPushButton;
class QToolButton;
class QWidget;

namespace vx::host {

class TVxComposerEditor;
class TVxPeerChatFrame;
class TfrmSend;

// One recipient: the JID and how it is shown.
struct TVxJIDItem {
    WideString JID;
    WideString Display;
};

// What the composer uses of pieces that come with their own windows and
// stores: each hook may be empty, and the composer then leaves its button off.
struct TVxComposerServices {
    // The custom-face store: a picture file or a picture stored under a new
    // name; the name, empty when nothing was stored; a failing store raises.
    std::function<WideString(const WideString& path)> InsertFaceFile;
    std::function<WideString(const QImage& picture)> InsertFacePicture;
    // What the editor shows for a picture URL (none: a placeholder).
    std::function<QImage(const QUrl& url)> LoadPicture;
    // The file that holds a picture URL's picture (none: nothing to save).
    std::function<QString(const QUrl& url)> PictureFile;
    // The smiley picker placed at the button, shown or hidden.
    std::function<void(TfrmSend& composer, QWidget* button, bool show)> ShowSmileys;
    // The screen capture: the name of the captured picture, empty when cancelled;
    // and closing an open capture.
    std::function<WideString()> CaptureScreen;
    std::function<void()> CloseCapture;
    // The contact picker: the checked JIDs joined by ";", none when cancelled.
    std::function<std::optional<WideString>(QWidget* owner, const WideString& recipients)> PickContacts;
    // Short sentences: fills the Sentence menu for the first recipient, and the
    // sentence of a key (true when one was found).
    std::function<void(TfrmSend& composer, QMenu& menu, const WideString& firstRecipient)> BuildSentenceMenu;
    std::function<bool(TfrmSend& composer, std::uint16_t shortcut)> SentenceHotKey;
    // Dropped files that are no pictures, handed to the one-to-one chat frame.
    // False: the file did not go (the peer is not reached, or the user said
    // no to the question the frame asked), and the drop sends no other file.
    std::function<bool(TVxPeerChatFrame& frame, const WideString& path)> SendFile;
};
const TVxComposerServices& ComposerServices();
void SetComposerServices(TVxComposerServices services);

// The "paused" timer of chat states (3000 ms after the last key); tests hand
// in one they fire themselves.
class TVxComposingTimer {
public:
    virtual ~TVxComposingTimer() = default;
    virtual void Start() = 0; // (re)starts
    virtual void Stop() = 0;
    virtual bool Active() const = 0;
    std::function<void()> OnTimer;
};
std::unique_ptr<TVxComposingTimer> NewComposingTimer(QObject* owner);

// What the composer talks to: the session's chat object while connected
// (none otherwise) and the own full JID. The program's own unless a test sets others.
struct TVxComposerSession {
    std::function<ComPtr<IVxXMPPChat>()> Chat;
    std::function<WideString()> OwnFullJID;
};
TVxComposerSession ProgramComposerSession();

class TfrmSend : public TVxEventFrame {
public:
    explicit TfrmSend(QWidget* owner = nullptr, TVxComposerSession session = ProgramComposerSession(),
                      std::unique_ptr<TVxComposingTimer> timer = nullptr);
    ~TfrmSend() override;

    // Set by the host frame.
    WideString FromJID;
    TVxXMPPMessageType MessageType = XMPPmtChat;
    bool ChatStates = false;
    TVxPeerChatFrame* ChatFrame = nullptr;
    // Fires after each completed send (also a cancelled one).
    std::function<void()> OnBtnSendClick;

    // Recipients: JIDs separated by ";".
    void SetRecipients(const WideString& list);
    // all: every JID followed by ";", last recipient first; else the first JID.
    WideString GetRecipients(bool all) const;
    WideString GetRecipientsDisplay() const;

    bool SubjectVisible() const;
    void SetSubjectVisible(bool visible);
    void SetPictureButtonsVisible(bool visible);

    void AppendHtml(const WideString& html);
    void ClearEditor();
    bool IsEditorReady() const;
    void InsertHtml(const WideString& html);
    void InsertText(const WideString& text);
    // Inserts the picture URL of a picture id ("smiley" or "jingle").
    void InsertPicture(const WideString& id, const WideString& protocol);
    // Stores a picture file as a custom face and inserts it.
    void InsertImageFile(const WideString& path);
    void FocusEditor();

    // Sends the editor's message to every recipient, one per loop turn; the
    // Send button and the send keys come here.
    void Send();
    // Stops a running send after the recipient in progress.
    void CancelSend();
    bool Sending() const { return FSend != nullptr; }

    // Pastes and drops into the editor: true when taken.
    bool InsertData(const QMimeData* data);

    std::int32_t InputLimit() const { return FInputLimit; }
    TVxComposerEditor& Editor() const { return *memSend; }
    // For plugins: this composer as IVxInput; its calls fail once the composer is gone.
    IVxInput* Input() const;

    // The send mode, also stored in chat\sendbyenter.
    bool SendByEnter() const;
    void SetSendByEnter(bool on);

    // The controls, named as in the form.
    QToolButton* btnSmileyAdd = nullptr;
    QToolButton* btnFont = nullptr;
    QToolButton* btnUrl = nullptr;
    QToolButton* btnImage = nullptr;
    QToolButton* btnScreen = nullptr;
    QToolButton* btnSentence = nullptr;
    QToolButton* btnExternal = nullptr;
    QWidget* pnlFont = nullptr;
    QComboBox* cmbFontName = nullptr;
    QComboBox* cmbFontSize = nullptr;
    QToolButton* btnBold = nullptr;
    QToolButton* btnItalic = nullptr;
    QToolButton* btnUnderline = nullptr;
    QToolButton* btnColor = nullptr;
    QWidget* grpSubject = nullptr;
    QLineEdit* edtSubject = nullptr;
    QLineEdit* edtToJID = nullptr;
    QToolButton* btnJID = nullptr;
    TVxComposerEditor* memSend = nullptr;
    QWidget* pnlProgress = nullptr;
    QPushButton* btnCancel = nullptr;
    QLabel* lblSpeed = nullptr;
    QLabel* lblJID = nullptr;
    QProgressBar* pbSend = nullptr;
    QToolButton* btnSend = nullptr;
    QMenu* PopSentence = nullptr;
    QMenu* popExternal = nullptr;
    QAction* mnuSendByCtrlEnter = nullptr;
    QAction* mnuSendByEnter = nullptr;

protected:
    bool OnEvent(std::int32_t HookHandle, const Variant& wParam, const Variant& lParam, Variant* pValResult) override;

private:
    struct TSendRun;

    void BuildControls();
    void EditorKeyDown(int& key, Qt::KeyboardModifiers shift);
    void ComposingTimeout();
    void SendChatState(TVxXMPPChatStateNotify state);
    void SendNext();
    void FinishSend();
    WideString RewritePictureSource(const WideString& html) const;
    void ShowLengthError();
    void LoadComposerFont();
    void EditorReady();
    void StoreFont();
    void ShowFontBar(bool show);
    void ShowFontState();
    void ReadScreenShortCut();
    void LoadInputServices();
    void RunInputService(IVxInputService* service);
    void BuildSentenceMenu();
    void ChooseRecipients();
    void CaptureScreen();
    void ChooseImage();
    void DropFiles(const QStringList& files);

    TVxComposerSession FSession;
    std::unique_ptr<TVxComposingTimer> timComposing;
    std::vector<TVxJIDItem> FRecipients;
    std::int32_t FInputLimit = 0;
    std::uint16_t FScreenShortCut = 0;
    std::unique_ptr<TSendRun> FSend;
    ComPtr<IVxInput> FInput;
    std::int32_t FConfigHook = 0;
    std::int32_t FHotKeyHook = 0;
};

} // namespace vx::host
