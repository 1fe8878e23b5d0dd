// Main thread only. A send runs one recipient per turn of the message loop,
// so Cancel works meanwhile and a composer closed during a send stops it.
#include "kelvo/chat/FormSend.h"

#include "Components/VxComponent/VxHtmlCleaner.h"
#include "Components/VxComponent/VxOutsideText.h"
#include "Components/VxComponent/VxShortCut.h"
#include "Components/VxComponent/VxUri.h"
#include "VxCommon/VxDebug.h"
#include "VxCommon/VxServiceManager.h"
#include "VxInterface/Events/VxService.h"
#include "Components/VxComponent/VxHeapDialog.h"
#include "kelvo/base/QtStrings.h"
#include "kelvo/base/Retirement.h"
#include "kelvo/chat/ChatFrame.h"
#include "kelvo/chat/ComposerEditor.h"
#include "kelvo/core/ConfigData.h"
#include "kelvo/core/Folders.h"
#include "kelvo/core/MessageBoxes.h"
#include "kelvo/core/TextRoutines.h"
#include "kelvo/core/XMPPSession.h"
#include "kelvo/language/Language.h"
#include "kelvo/skin/ModSkin.h"

#include <QActionGroup>
#include <QColorDialog>
#include <QComboBox>
#include <QFileInfo>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSet>
#include <QTextDocumentFragment>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace vx::host {

namespace {

// The sizes are kept as text because the box is searched with findText against QString::number.
// The list has to contain kFallbackFontSize, or the second search in LoadComposerFont would find
// nothing.
const char16_t* const kFontSizes[] = {u"8",  u"9",  u"10", u"12", u"13", u"14", u"15", u"16", u"18",
                                      u"20", u"22", u"24", u"26", u"28", u"30", u"36", u"40", u"50"};
constexpr int kFallbackFontSize = 13; // the entry shown for a size that is none

inline constexpr const char16_t* kHotKeyEvent = u"/event/main/hotkey";
// Raised to a plugin that still holds the input object after its composer is gone.
inline constexpr HRESULT VX_E_OBJECT_DESTROYED = MakeHResult(0x8004EB29);

// One set of services is shared by all composers and built on first use. Each entry is a function
// that may be empty, so callers test it before the call.
TVxComposerServices& Services()
{
    static TVxComposerServices services;
    return services;
}

// The text of an error for the user.
WideString ErrorText(const std::exception& e)
{
    // An OLE error is shown by its code when TmodSkin has a text for it. Everything else falls
    // through to what(), which is read as UTF-8, so code that throws a translated text has to
    // convert it first, as SendNext does.
    if (const auto* ole = dynamic_cast<const EOleSysError*>(&e)) {
        const WideString text = TmodSkin::FormatOleError(ole->ErrorCode());
        if (!text.empty())
            return text;
    }
    return Utf8ToWide(e.what());
}

// Wraps a QTimer behind the interface so that a composer can be given another timer. FTimer is a
// member and also a QObject child of the owner, so this object must be destroyed before the
// owner's QObject part deletes its children. As a member of the composer it is.
class TVxQtComposingTimer : public TVxComposingTimer {
public:
    explicit TVxQtComposingTimer(QObject* owner) : FTimer(owner)
    {
        FTimer.setObjectName(QStringLiteral("timComposing"));
        FTimer.setSingleShot(true);
        // Each Start() begins the three seconds again, so the timeout comes three seconds after
        // the last key that restarted it, not after the first.
        FTimer.setInterval(3000);
        QObject::connect(&FTimer, &QTimer::timeout, [this] {
            if (OnTimer)
                OnTimer();
        });
    }
    void Start() override { FTimer.start(); }
    void Stop() override { FTimer.stop(); }
    bool Active() const override { return FTimer.isActive(); }

private:
    QTimer FTimer;
};

// The composer as plugins see it; it outlives the composer only as a husk.
class TVxComposerInput : public VxImplements<TVxDispatchObject, IVxInput> {
public:
    explicit TVxComposerInput(TfrmSend* owner) : FOwner(owner) {}
    // Called by the composer's destructor. A plugin may keep its reference longer, and its later
    // calls then end in Owner() instead of reaching a freed window.
    void Detach() { FOwner = nullptr; }

    HRESULT InsertMessage(const WideString& valMessage, WordBool valIsHtml) override
    {
        // Owner() is asked inside the lambda, so the error it raises for a detached composer
        // occurs within SafeCall, whose result the plugin receives.
        return SafeCall([&] {
            if (valIsHtml)
                Owner().InsertHtml(valMessage);
            else
                Owner().InsertText(valMessage);
        });
    }
    HRESULT InsertImage(const WideString& valImgPath) override
    {
        return SafeCall([&] { Owner().InsertImageFile(valImgPath); });
    }

private:
    TfrmSend& Owner() const
    {
        if (!FOwner)
            RaiseHResult(VX_E_OBJECT_DESTROYED);
        return *FOwner;
    }
    TfrmSend* FOwner;
};

// The parent owns the button and the layout only places it. The object name is read as Latin-1 and
// the text as UTF-8.
QToolButton* ToolButton(QWidget* parent, const char* name, const char* text, QLayout* layout)
{
    auto* button = new QToolButton(parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setText(QString::fromUtf8(text));
    button->setAutoRaise(true);
    layout->addWidget(button);
    return button;
}

} // namespace

const TVxComposerServices& ComposerServices() { return Services(); }
// Best set before a composer is built: BuildControls reads some entries once to enable its
// buttons, while the handlers look their entry up again at each call.
void SetComposerServices(TVxComposerServices services) { Services() = std::move(services); }

std::unique_ptr<TVxComposingTimer> NewComposingTimer(QObject* owner)
{
    return std::make_unique<TVxQtComposingTimer>(owner);
}

// Both functions look the session up at every call instead of keeping it, so a composer that
// outlives a connection works with the next one. Chat returns null while there is no connection,
// and callers have to test for that.
TVxComposerSession ProgramComposerSession()
{
    TVxComposerSession session;
    session.Chat = []() -> ComPtr<IVxXMPPChat> {
        const ComPtr<IVxXMPPSession> xmpp = GetXMPPSession();
        if (!IsXMPPConnected(xmpp.Get()))
            return nullptr;
        ComPtr<IVxXMPPChat> chat;
        OleCheck(xmpp->Get_Chat(chat.ReleaseAndGetAddressOf()));
        return chat;
    };
    session.OwnFullJID = [] { return GetOwnFullJID(); };
    return session;
}

// One send in progress.
struct TfrmSend::TSendRun {
    // In the order of sending, duplicates included; SendNext skips those through Sent.
    std::vector<WideString> To;
    // Index of the recipient for the next turn. It moves on before the message goes out, so no
    // entry is tried twice in one run.
    std::size_t Next = 0;
    // Html and Text are taken once, when the send starts, so typing during a long send does not
    // give later recipients a different message.
    WideString Html;
    WideString Text;
    bool WithSubject = false;
    WideString Subject;
    QSet<QString> Sent; // case-folded JIDs
    // Only a request: SendNext reads it between recipients, and a message already handed over is
    // not called back.
    bool Cancelled = false;
};

// The order matters here: the controls must exist before settings, font and services are read into
// them. A null timer stands for the default one. SetSendByEnter only checks a menu entry, which
// does not fire triggered, so loading the setting does not store it again.
TfrmSend::TfrmSend(QWidget* owner, TVxComposerSession session, std::unique_ptr<TVxComposingTimer> timer)
    : TVxEventFrame(owner), FSession(std::move(session)), timComposing(timer ? std::move(timer) : NewComposingTimer(this))
{
    setObjectName(QStringLiteral("frmSend"));
    BuildControls();
    timComposing->OnTimer = [this] { ComposingTimeout(); };

    TVxConfigData* config = GlobalConfigData();
    SetSendByEnter(config && config->Get(config->UserStore(), Con_User_SendByEnter));
    const bool showPicture = !config || config->Get(config->UserStore(), Con_User_ShowPicture);
    btnSmileyAdd->setEnabled(showPicture && ComposerServices().ShowSmileys);
    // Both hooks report to OnEvent, which tells them apart by these handles. The destructor has to
    // release them.
    FConfigHook = HookEvent(kAfterChangeEvent);
    FHotKeyHook = HookEvent(kHotKeyEvent);
    FInputLimit = config ? config->Get(config->GetSystemConfig().Get(), Con_Sys_InputTextMax)
                         : Con_Sys_InputTextMax.Default;
    ReadScreenShortCut();
    LoadComposerFont();
    LoadInputServices();
    // Made last; the input service entries ask for it only when they are triggered, so loading
    // them earlier does no harm.
    FInput = MakeCom<TVxComposerInput>(this);
}

// The run is dropped first, so a turn still queued finds nothing to send. The paused state has to
// go out before FRecipients is cleared, because SendChatState takes its address from there. Its
// failure is caught, since an exception leaving a destructor ends the program.
TfrmSend::~TfrmSend()
{
    FSend.reset();
    if (btnSmileyAdd->isChecked() && ComposerServices().ShowSmileys)
        ComposerServices().ShowSmileys(*this, btnSmileyAdd, false);
    // Only where chat states were sent at all: a room or a message window
    // never told anyone it was composing.
    if (ChatStates) {
        try {
            SendChatState(XMPPcsnPaused);
        } catch (const std::exception& e) {
            DebugMsg(std::string("Composer: paused state not sent: ") + e.what());
        }
    }
    FRecipients.clear();
    if (ComposerServices().CloseCapture)
        ComposerServices().CloseCapture();
    // The cast holds because the constructor puts nothing but a TVxComposerInput into FInput.
    static_cast<TVxComposerInput*>(FInput.Get())->Detach();
    UnHookEvent(FConfigHook);
    UnHookEvent(FHotKeyHook);
}

// Builds the widgets from top to bottom (tools, font bar, subject, editor, progress, send button),
// then connects them. The optional bars start hidden. The editor's handlers are in time although
// it already exists, because it reports itself ready through the message loop.
void TfrmSend::BuildControls()
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);

    auto* tools = new QHBoxLayout;
    btnSmileyAdd = ToolButton(this, "btnSmileyAdd", "Simley", tools);
    btnSmileyAdd->setCheckable(true);
    btnFont = ToolButton(this, "btnFont", "Font", tools);
    btnFont->setCheckable(true);
    btnUrl = ToolButton(this, "btnUrl", "Url", tools);
    btnUrl->hide();
    btnImage = ToolButton(this, "btnImage", "Image", tools);
    btnScreen = ToolButton(this, "btnScreen", "Screen", tools);
    btnSentence = ToolButton(this, "btnSentence", "Sentence", tools);
    PopSentence = new QMenu(this);
    PopSentence->setObjectName(QStringLiteral("PopSentence"));
    btnSentence->setMenu(PopSentence);
    btnSentence->setPopupMode(QToolButton::InstantPopup);
    btnExternal = ToolButton(this, "btnExternal", "External", tools);
    popExternal = new QMenu(this);
    popExternal->setObjectName(QStringLiteral("popExternal"));
    btnExternal->setMenu(popExternal);
    btnExternal->setPopupMode(QToolButton::InstantPopup);
    btnExternal->hide();
    tools->addStretch(1);
    layout->addLayout(tools);

    pnlFont = new QWidget(this);
    pnlFont->setObjectName(QStringLiteral("pnlFont"));
    auto* fontBar = new QHBoxLayout(pnlFont);
    fontBar->setContentsMargins(0, 0, 0, 0);
    cmbFontName = new QComboBox(pnlFont);
    cmbFontName->setObjectName(QStringLiteral("cmbFontName"));
    fontBar->addWidget(cmbFontName);
    cmbFontSize = new QComboBox(pnlFont);
    cmbFontSize->setObjectName(QStringLiteral("cmbFontSize"));
    for (const char16_t* size : kFontSizes)
        cmbFontSize->addItem(Q(size));
    fontBar->addWidget(cmbFontSize);
    btnBold = ToolButton(pnlFont, "btnBold", "B", fontBar);
    btnItalic = ToolButton(pnlFont, "btnItalic", "I", fontBar);
    btnUnderline = ToolButton(pnlFont, "btnUnderline", "U", fontBar);
    for (QToolButton* b : {btnBold, btnItalic, btnUnderline})
        b->setCheckable(true);
    btnColor = ToolButton(pnlFont, "btnColor", "Color", fontBar);
    fontBar->addStretch(1);
    pnlFont->hide();
    layout->addWidget(pnlFont);

    grpSubject = new QWidget(this);
    grpSubject->setObjectName(QStringLiteral("grpSubject"));
    auto* subject = new QHBoxLayout(grpSubject);
    subject->setContentsMargins(0, 0, 0, 0);
    subject->addWidget(new QLabel(QStringLiteral("Subject:"), grpSubject));
    edtSubject = new QLineEdit(grpSubject);
    edtSubject->setObjectName(QStringLiteral("edtSubject"));
    subject->addWidget(edtSubject, 1);
    subject->addWidget(new QLabel(QStringLiteral("JID:"), grpSubject));
    edtToJID = new QLineEdit(grpSubject);
    edtToJID->setObjectName(QStringLiteral("edtToJID"));
    edtToJID->setReadOnly(true);
    subject->addWidget(edtToJID, 1);
    btnJID = ToolButton(grpSubject, "btnJID", "...", subject);
    grpSubject->hide();
    layout->addWidget(grpSubject);

    memSend = new TVxComposerEditor(this);
    layout->addWidget(memSend, 1);

    pnlProgress = new QWidget(this);
    pnlProgress->setObjectName(QStringLiteral("pnlProgress"));
    auto* progress = new QHBoxLayout(pnlProgress);
    progress->setContentsMargins(0, 0, 0, 0);
    btnCancel = new QPushButton(QStringLiteral("Cancel"), pnlProgress);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    progress->addWidget(btnCancel);
    lblSpeed = new QLabel(pnlProgress);
    lblSpeed->setObjectName(QStringLiteral("lblSpeed"));
    progress->addWidget(lblSpeed);
    lblJID = new QLabel(pnlProgress);
    lblJID->setObjectName(QStringLiteral("lblJID"));
    progress->addWidget(lblJID, 1);
    pbSend = new QProgressBar(pnlProgress);
    pbSend->setObjectName(QStringLiteral("pbSend"));
    progress->addWidget(pbSend, 1);
    pnlProgress->hide();
    layout->addWidget(pnlProgress);

    auto* bottom = new QHBoxLayout;
    // The button keeps clear of the window's edges.
    bottom->setContentsMargins(0, 0, 3, 3);
    bottom->addStretch(1);
    btnSend = new QToolButton(this);
    btnSend->setObjectName(QStringLiteral("btnSend"));
    btnSend->setText(QStringLiteral("Send"));
    btnSend->setPopupMode(QToolButton::MenuButtonPopup);
    btnSend->setToolButtonStyle(Qt::ToolButtonTextOnly);
    btnSend->setMinimumWidth(80);
    auto* sendMenu = new QMenu(btnSend);
    // An action group is exclusive by default, so checking one mode unchecks the other and
    // SendByEnter() needs to look at only one entry.
    auto* modes = new QActionGroup(sendMenu);
    mnuSendByCtrlEnter = sendMenu->addAction(QStringLiteral("Send by Ctrl+Enter"));
    mnuSendByEnter = sendMenu->addAction(QStringLiteral("Send by Enter"));
    for (QAction* a : {mnuSendByCtrlEnter, mnuSendByEnter}) {
        a->setCheckable(true);
        modes->addAction(a);
        // triggered comes from the user's choice and not from setChecked, so only a real choice is
        // stored. The check mark has already moved by then, and SendByEnter() gives the new mode.
        connect(a, &QAction::triggered, this, [this] {
            if (TVxConfigData* config = GlobalConfigData())
                config->SetUserConfigBool(Con_User_SendByEnter.Key, SendByEnter());
        });
    }
    mnuSendByCtrlEnter->setChecked(true);
    btnSend->setMenu(sendMenu);
    bottom->addWidget(btnSend);
    layout->addLayout(bottom);

    memSend->OnDocumentReady = [this] { EditorReady(); };
    memSend->OnKeyDown = [this](int& key, Qt::KeyboardModifiers shift) { EditorKeyDown(key, shift); };
    memSend->OnInsertData = [this](const QMimeData* data) { return InsertData(data); };
    // Looked up for each picture, so a service set later still counts. Without one, a null image
    // goes back to the editor.
    memSend->OnLoadPicture = [](const QUrl& url) {
        return ComposerServices().LoadPicture ? ComposerServices().LoadPicture(url) : QImage();
    };
    memSend->OnPictureFile = [](const QUrl& url) {
        return ComposerServices().PictureFile ? ComposerServices().PictureFile(url) : QString();
    };

    const TVxComposerServices& services = ComposerServices();
    // Read once: a service that appears after the composer was built does not enable its button.
    btnImage->setEnabled(static_cast<bool>(services.InsertFaceFile));
    btnScreen->setEnabled(static_cast<bool>(services.CaptureScreen));
    btnJID->setEnabled(static_cast<bool>(services.PickContacts));

    // Keyboard sends come this way too, since EditorKeyDown clicks the button instead of calling
    // Send().
    connect(btnSend, &QToolButton::clicked, this, [this] { Send(); });
    connect(btnCancel, &QPushButton::clicked, this, [this] { CancelSend(); });
    connect(btnFont, &QToolButton::toggled, this, [this](bool on) { ShowFontBar(on); });
    connect(btnUrl, &QToolButton::clicked, this, [this] { memSend->InsertLink(); });
    connect(btnImage, &QToolButton::clicked, this, [this] { ChooseImage(); });
    connect(btnScreen, &QToolButton::clicked, this, [this] { CaptureScreen(); });
    connect(btnJID, &QToolButton::clicked, this, [this] { ChooseRecipients(); });
    connect(PopSentence, &QMenu::aboutToShow, this, [this] { BuildSentenceMenu(); });
    connect(popExternal, &QMenu::aboutToShow, this, [this] { BuildSentenceMenu(); });
    // toggled also fires when code changes the button, so a raise from anywhere hides the smileys
    // and returns the focus to the text. A disabled button counts as raised.
    connect(btnSmileyAdd, &QToolButton::toggled, this, [this](bool down) {
        if (ComposerServices().ShowSmileys)
            ComposerServices().ShowSmileys(*this, btnSmileyAdd, down && btnSmileyAdd->isEnabled());
        if (!down)
            FocusEditor();
    });
    // The order is the same for all three style buttons: the editor changes the style,
    // ShowFontState reads the font at the caret back as the editor font and shows it, and only
    // then does StoreFont save that font.
    connect(btnBold, &QToolButton::clicked, this, [this] {
        memSend->ToggleBold();
        ShowFontState();
        StoreFont();
    });
    connect(btnItalic, &QToolButton::clicked, this, [this] {
        memSend->ToggleItalic();
        ShowFontState();
        StoreFont();
    });
    connect(btnUnderline, &QToolButton::clicked, this, [this] {
        memSend->ToggleUnderline();
        ShowFontState();
        StoreFont();
    });
    connect(btnColor, &QToolButton::clicked, this, [this] {
        // On the heap: a lost connection may free the chat window, and the
        // dialog with it, while the dialog is open; then nothing changes.
        THeapDialog<QColorDialog> dialog(ColorOfValue(memSend->EditorFont().Color), this);
        if (dialog.Exec() != QDialog::Accepted)
            return;
        const QColor chosen = dialog->selectedColor();
        if (!chosen.isValid())
            return;
        memSend->SetFontColor(ValueOfColor(chosen));
        memSend->setFocus();
        StoreFont();
    });
    // textActivated fires for the user's choice only, so the setCurrentIndex calls in
    // ShowFontState and LoadComposerFont do not come back here and store the font again.
    connect(cmbFontName, &QComboBox::textActivated, this, [this](const QString& name) {
        // A copy is changed, because EditorFont() refers to the editor's own font and
        // SetEditorFont has to receive a complete one.
        TVxFontData font = memSend->EditorFont();
        font.Name = W(name);
        memSend->SetEditorFont(font);
        StoreFont();
    });
    connect(cmbFontSize, &QComboBox::textActivated, this, [this](const QString& size) {
        TVxFontData font = memSend->EditorFont();
        // The box is not editable and its entries come from kFontSizes, so the text is a number.
        font.Size = size.toInt();
        memSend->SetEditorFont(font);
        StoreFont();
    });
}

// --- recipients -------------------------------------------------------------

void TfrmSend::SetRecipients(const WideString& list)
{
    // Replaces the whole list. Pieces are trimmed and blank ones dropped, so " a ; ;b" gives the
    // two entries a and b. Duplicates stay in the list and are skipped during a send.
    FRecipients.clear();
    for (const QString& piece : Q(list).split(u';', Qt::SkipEmptyParts)) {
        const WideString jid = W(piece.trimmed());
        if (!jid.empty())
            FRecipients.push_back({jid, GetVCardShowJID(jid)});
    }
    // The field shows the display names and not the addresses, which is why Send reads FRecipients
    // instead of this text.
    edtToJID->setText(OutsideText(GetRecipientsDisplay(), kOutsideHeadingLimit));
    // The menu depends on the first recipient, which may just have changed.
    BuildSentenceMenu();
}

WideString TfrmSend::GetRecipients(bool all) const
{
    // The single form is the first entry given to SetRecipients, without a semicolon. Chat states
    // and the sentence menu use it.
    if (!all)
        return FRecipients.empty() ? WideString() : FRecipients.front().JID;
    WideString text;
    // The list is walked backwards and each entry ends in a semicolon: after SetRecipients("a;b")
    // the result is "b;a;". A send therefore reaches b first, while the single form above gives a.
    for (auto it = FRecipients.rbegin(); it != FRecipients.rend(); ++it)
        text += it->JID + u";";
    return text;
}

WideString TfrmSend::GetRecipientsDisplay() const
{
    // Same reversed order as GetRecipients(true), so names and addresses correspond by position.
    WideString text;
    for (auto it = FRecipients.rbegin(); it != FRecipients.rend(); ++it)
        text += it->Display + u";";
    return text;
}

void TfrmSend::ChooseRecipients()
{
    if (!ComposerServices().PickContacts)
        return;
    // An empty optional means that nothing was chosen and keeps the recipients. An empty text is a
    // choice and clears them.
    if (const auto chosen = ComposerServices().PickContacts(this, GetRecipients(true)))
        SetRecipients(*chosen);
}

// --- visible parts ----------------------------------------------------------

bool TfrmSend::SubjectVisible() const { return !grpSubject->isHidden(); }
// SubjectVisible asks isHidden() and not isVisible(), which would be false for as long as the
// window itself is not shown. Send relies on the answer to decide whether messages get a subject.
void TfrmSend::SetSubjectVisible(bool visible) { grpSubject->setVisible(visible); }

void TfrmSend::SetPictureButtonsVisible(bool visible)
{
    btnImage->setVisible(visible);
    btnScreen->setVisible(visible);
}

bool TfrmSend::SendByEnter() const { return mnuSendByEnter->isChecked(); }

// Checking one entry is enough, since the action group unchecks the other.
void TfrmSend::SetSendByEnter(bool on)
{
    (on ? mnuSendByEnter : mnuSendByCtrlEnter)->setChecked(true);
}

// --- editor -----------------------------------------------------------------

void TfrmSend::AppendHtml(const WideString& html) { memSend->AppendHtml(html); }
void TfrmSend::ClearEditor() { memSend->ClearContent(); }
bool TfrmSend::IsEditorReady() const { return memSend->IsLoaded(); }
void TfrmSend::InsertHtml(const WideString& html) { memSend->InsertHtml(html); }
void TfrmSend::InsertText(const WideString& text) { memSend->InsertText(text); }

// The picture is named by a URL made of the sender, its id and the protocol. The address used here
// is only provisional: RewritePictureSource puts the session's full JID in its place when the
// message is sent.
void TfrmSend::InsertPicture(const WideString& id, const WideString& protocol)
{
    memSend->InsertImageUrl(u"xmpp:" + FromJID + u"?recvfile;sid=" + id + u"|protocol=" + protocol);
    FocusEditor();
}

// Raises when pictures cannot be stored, and the service may raise as well, so callers need a
// catch: ChooseImage has its own, and plugin calls come through SafeCall.
void TfrmSend::InsertImageFile(const WideString& path)
{
    if (!ComposerServices().InsertFaceFile)
        RaiseHResult(E_NOTIMPL);
    const WideString id = ComposerServices().InsertFaceFile(path);
    if (!id.empty()) // a missing file stores nothing and inserts nothing
        InsertPicture(id, u"jingle");
}

void TfrmSend::FocusEditor()
{
    // A composer in a window that is not shown leaves the focus where it is.
    if (window()->isVisible())
        memSend->setFocus(Qt::OtherFocusReason);
}

IVxInput* TfrmSend::Input() const { return FInput.Get(); }

void TfrmSend::ChooseImage()
{
    const QString file = AskOpenPictureFile(this);
    // The dialog runs a loop: a window retired in it takes no picture.
    if (file.isEmpty() || IsRetired(this))
        return;
    // Storing the file may fail; the user is told and the text in the editor is untouched.
    try {
        InsertImageFile(W(file));
    } catch (const std::exception& e) {
        ShowMessageBox(AppName, ErrorText(e), 1);
    }
}

void TfrmSend::CaptureScreen()
{
    // The hot key arrives here without passing through the button, so the button's enabled state
    // has to be tested again.
    if (!ComposerServices().CaptureScreen || !btnScreen->isEnabled())
        return;
    const WideString name = ComposerServices().CaptureScreen();
    // The window may have been retired during the capture, so that is tested before the session is
    // asked. An empty name means there is no picture, and without a connection the picture is not
    // inserted.
    if (!name.empty() && !IsRetired(this) && FSession.Chat && FSession.Chat())
        InsertPicture(name, u"jingle");
}

// --- sending ----------------------------------------------------------------

void TfrmSend::ShowLengthError()
{
    ShowMessageBox(AppName, TranslateText(u"Enter the length exceeds the allotted length"), 1);
}

WideString TfrmSend::RewritePictureSource(const WideString& html) const
{
    // Compiled once and kept for later sends. The match ends at "recvfile", so the id and protocol
    // behind it are carried over: "xmpp:A?recvfile;sid=7" becomes "xmpp:B?recvfile;sid=7" when B
    // is the own address.
    static const QRegularExpression picture(QStringLiteral("xmpp:(%1)\\?recvfile").arg(QString::fromStdString(VxJidPattern())));
    QString own = Q(FSession.OwnFullJID ? FSession.OwnFullJID() : FromJID);
    // A backslash followed by a digit means a captured group in QString::replace, and doubling it
    // keeps the address literal.
    own.replace(u'\\', QStringLiteral("\\\\")); // literal in the replacement
    return W(Q(html).replace(picture, QStringLiteral("xmpp:%1?recvfile").arg(own)));
}

// Checks everything that can stop a send, then freezes text, HTML, subject and recipients in a
// TSendRun and starts the first turn. A stop at any check leaves the text in the editor. A second
// call during a run does nothing.
void TfrmSend::Send()
{
    if (FSend)
        return;
    // Has to come before the test for emptiness and the length check, so that blank lines at the
    // end neither make a message nor count towards its limit.
    memSend->TrimTrailingBlankLines();
    if (memSend->IsEmpty())
        return;
    // A conversation whose peer is not reached now sends nothing; the text
    // stays for when it is.
    if (ChatFrame && !ChatFrame->PeerReached()) {
        ChatFrame->SendRefused();
        return;
    }
    // The frame may ask the user first; a frame that went meanwhile sends nothing.
    if (ChatFrame && (!ChatFrame->ConfirmSend() || !ChatFrame || FSend))
        return;
    const WideString recipients = GetRecipients(true);
    if (recipients.empty()) {
        ShowMessageBox(AppName, TranslateText(u"JID can not is empty, please enter JID"), 1);
        return;
    }
    // A text of exactly the limit passes. A negative limit is raised to 0 before the cast, which
    // would otherwise turn it into a huge number and let every text through.
    if (memSend->GetPlainText().size() > static_cast<std::size_t>(std::max(FInputLimit, 0))) {
        ShowLengthError();
        return;
    }
    auto run = std::make_unique<TSendRun>();
    // The list ends in a semicolon, and SkipEmptyParts keeps that from becoming an empty
    // recipient.
    for (const QString& piece : Q(recipients).split(u';', Qt::SkipEmptyParts))
        run->To.push_back(W(piece));
    run->Html = RewritePictureSource(memSend->GetBodyHtml());
    run->Text = memSend->GetPlainText();
    run->WithSubject = SubjectVisible();
    run->Subject = W(edtSubject->text());
    lblJID->clear();
    lblSpeed->clear();
    // The bar, and with it the Cancel button, appears only for two or more recipients. A single
    // one is finished within this call.
    pnlProgress->setVisible(run->To.size() > 1);
    pbSend->setRange(0, static_cast<int>(run->To.size()));
    pbSend->setValue(0);
    // SendNext works on FSend, so the run has to be complete and in place before the first turn.
    FSend = std::move(run);
    SendNext();
}

void TfrmSend::CancelSend()
{
    // Sets a flag and leaves the run alone, since SendNext may be using it; the next test there
    // ends the run.
    if (FSend)
        FSend->Cancelled = true;
}

// One turn of a send: it takes the next recipient, sends one message and queues itself again,
// which lets the message loop handle Cancel and closing in between. An error ends the run and
// keeps the text, while reaching the end or a cancel goes through FinishSend.
void TfrmSend::SendNext()
{
    if (!FSend)
        return;
    // The reference is dead once FSend is reset, here or in FinishSend, so each such path returns
    // without touching run again.
    TSendRun& run = *FSend;
    if (run.Cancelled || run.Next >= run.To.size()) {
        FinishSend();
        return;
    }
    const std::size_t index = run.Next++;
    const WideString to = run.To[index];
    // Addresses that differ only in case count as one recipient. With "B;b;a" the second turn
    // sends nothing, leaves the progress display as it was and goes on to a.
    const QString key = Q(to).toCaseFolded();
    if (!run.Sent.contains(key)) {
        run.Sent.insert(key);
        try {
            // Asked anew for each recipient, because the connection may be lost between two turns.
            const ComPtr<IVxXMPPChat> chat = FSession.Chat ? FSession.Chat() : nullptr;
            // Thrown so that a missing connection takes the same way out as a failed call: the run
            // ends, the box explains and the text stays. what() has to be UTF-8 for ErrorText.
            if (!chat)
                throw Exception(WideToUtf8(TranslateText(u"You are not connected.")));
            ComPtr<IVxXMPPMessage> message;
            OleCheck(chat->NewMessage(message.ReleaseAndGetAddressOf()));
            OleCheck(message->Set_FromJID(FromJID));
            OleCheck(message->Set_ToJID(to));
            OleCheck(message->Set_MessageType(MessageType));
            if (run.WithSubject)
                OleCheck(message->Set_Subject(run.Subject));
            OleCheck(message->Set_Body(run.Text));
            OleCheck(message->Set_HtmlBody(run.Html));
            OleCheck(message->Set_Stamp(NowAsDateTime()));
            // Needs its name: an unnamed object would end with this statement, before
            // SendStructMsg is called.
            const THandScope hand; // what the user wrote and sent
            OleCheck(chat->SendStructMsg(message.Get()));
        } catch (const std::exception& e) {
            // The send ends here; the text stays for another try.
            FSend.reset();
            // The run and its bar are gone before the box opens, so whatever happens while it is
            // open finds no send in progress.
            pnlProgress->hide();
            ShowMessageBox(AppName, ErrorText(e), 1);
            return;
        }
        const int count = static_cast<int>(run.To.size());
        ShowOutsideText(*lblJID, to);
        pbSend->setValue(static_cast<int>(index));
        // index counts the list entries before this one, so three recipients show 0/3, 1/3 and
        // 2/3; after the last one the bar is hidden.
        lblSpeed->setText(QStringLiteral("%1/%2").arg(index).arg(count));
    }
    // The last recipient finishes at once, without a further turn. Tested again because Cancel may
    // have been set since the top of this turn.
    if (run.Cancelled || run.Next >= run.To.size())
        FinishSend();
    else
        QTimer::singleShot(0, this, [this] { SendNext(); });
}

// The common end of complete and cancelled runs; both clear the text and the subject. FSend is
// reset first, so that the handler can start a new send. The handler is called last because it may
// close the composer, and nothing here or in SendNext uses a member afterwards.
void TfrmSend::FinishSend()
{
    FSend.reset();
    pnlProgress->hide();
    memSend->ClearContent();
    memSend->FocusCaret();
    edtSubject->clear();
    if (OnBtnSendClick)
        OnBtnSendClick();
}

// --- keys and chat states ---------------------------------------------------

void TfrmSend::SendChatState(TVxXMPPChatStateNotify state)
{
    // Only the first recipient is told, even when the message goes to several. A missing
    // recipient, a missing connection or a peer that is not confirmed makes this a quiet no-op,
    // while a failed call raises, so callers catch it and write it to the log.
    const WideString first = GetRecipients(false);
    const ComPtr<IVxXMPPChat> chat = FSession.Chat ? FSession.Chat() : nullptr;
    if (first.empty() || !chat || (ChatFrame && !ChatFrame->PeerConfirmed()))
        return;
    OleCheck(chat->SendChatNotify(first, state));
}

// Runs before the editor handles the key, in a fixed order: sentence hot key, send, line break,
// length check, composing state. Setting key to 0 takes the key away from the editor.
void TfrmSend::EditorKeyDown(int& key, Qt::KeyboardModifiers shift)
{
    const bool ctrl = shift.testFlag(Qt::ControlModifier);
    const bool alt = shift.testFlag(Qt::AltModifier);
    const bool withShift = shift.testFlag(Qt::ShiftModifier);
    if (ctrl && withShift && !alt && ComposerServices().SentenceHotKey) {
        // Only Shift and Ctrl are kept, so that other modifier bits, such as the keypad's, do not
        // change the shortcut. A result of 0 means the key has none. The key is not consumed here
        // and goes through the checks below as well.
        const std::uint16_t shortcut =
            KeyCombinationToShortCut(QKeyCombination(shift & (Qt::ShiftModifier | Qt::ControlModifier), Qt::Key(key)));
        if (shortcut)
            ComposerServices().SentenceHotKey(*this, shortcut);
    }
    const bool enter = key == Qt::Key_Return || key == Qt::Key_Enter;
    // In Enter mode Shift does not matter, so Shift+Enter sends too. Alt+S sends in both modes.
    if ((enter && ctrl && !SendByEnter()) || (enter && !ctrl && SendByEnter()) || (alt && key == Qt::Key_S)) {
        key = 0;
        btnSend->click();
        return;
    }
    // In Enter mode Ctrl+Enter takes over the part of the plain Enter key.
    if (enter && ctrl && SendByEnter()) {
        key = 0;
        memSend->InsertLineBreak();
        return;
    }
    // This is the text without the key being pressed. The first letter typed into an empty editor
    // therefore reports no composing state; the next key does.
    const WideString text = memSend->GetPlainText();
    if (text.size() > static_cast<std::size_t>(std::max(FInputLimit, 0))) {
        // The key is not taken away, so Backspace can still shorten a text that is too long.
        ShowLengthError();
        return;
    }
    if (!ChatStates || text.empty())
        return;
    try {
        // A running timer means that composing has been reported already, so further keys only
        // extend it. Keys at 0, 2 and 4 seconds give one composing state at 0 and one paused state
        // at 7.
        if (timComposing->Active()) {
            timComposing->Start();
        } else {
            // Started before the state is sent: if sending fails, the timer runs all the same and
            // the next keys do not each try again.
            timComposing->Start();
            SendChatState(XMPPcsnComposing);
        }
    } catch (const std::exception& e) {
        DebugMsg(std::string("Composer: composing state not sent: ") + e.what());
    }
}

void TfrmSend::ComposingTimeout()
{
    // The default timer has stopped by itself, but one handed to the constructor need not be
    // single-shot.
    timComposing->Stop();
    try {
        SendChatState(XMPPcsnPaused);
    } catch (const std::exception& e) {
        DebugMsg(std::string("Composer: paused state not sent: ") + e.what());
    }
}

// --- fonts ------------------------------------------------------------------

void TfrmSend::LoadComposerFont()
{
    // These values serve when there is no configuration, and are the preset handed to it when
    // there is one.
    TVxFontData font;
    font.Name = u"Arial";
    font.Size = 15;
    TVxConfigData* config = GlobalConfigData();
    if (config)
        config->GetUserConfigFont(Con_User_SendFont, font);
    cmbFontName->addItems(QFontDatabase::families());
    // MatchFixedString ignores case, so a stored name need not be spelled as the font system
    // spells it.
    int name = cmbFontName->findText(Q(font.Name), Qt::MatchFixedString);
    // A stored font that is not installed here gets an entry of its own, so the box shows the
    // stored name instead of some other font.
    if (name < 0) {
        cmbFontName->addItem(Q(font.Name));
        name = cmbFontName->count() - 1;
    }
    cmbFontName->setCurrentIndex(name);
    int size = cmbFontSize->findText(QString::number(font.Size));
    // A stored size of 11 is not in kFontSizes, so it becomes 13 in the font, in the box and in
    // the configuration.
    if (size < 0) {
        // Box and font agree on the entry shown.
        font.Size = kFallbackFontSize;
        size = cmbFontSize->findText(QString::number(font.Size));
        if (config)
            config->SetUserConfigFont(Con_User_SendFont, font);
    }
    cmbFontSize->setCurrentIndex(size);
    memSend->SetEditorFont(font);
}

void TfrmSend::EditorReady()
{
    // A copy, since the calls below set the editor's own font, and a reference would follow it.
    const TVxFontData font = memSend->EditorFont();
    // Selecting everything first gives the font to any text that was inserted before the editor
    // was ready.
    memSend->selectAll();
    memSend->SetEditorFont(font);
    QTextCursor caret = memSend->textCursor();
    // Moving without KeepAnchor drops the selection, so that the first key typed does not replace
    // the whole text.
    caret.movePosition(QTextCursor::End);
    memSend->setTextCursor(caret);
    // A caret put somewhere takes that place's format: the stored styles go back on it.
    memSend->SetEditorFont(font);
    memSend->FocusCaret();
    memSend->SetWordWrap(true);
}

void TfrmSend::StoreFont()
{
    if (TVxConfigData* config = GlobalConfigData())
        config->SetUserConfigFont(Con_User_SendFont, memSend->EditorFont());
}

// The font at the caret is read only when the bar opens, as it may have changed while the bar was
// hidden.
void TfrmSend::ShowFontBar(bool show)
{
    pnlFont->setVisible(show);
    if (show)
        ShowFontState();
}

void TfrmSend::ShowFontState()
{
    // More than a query: GetFont also makes the font at the caret the editor font, which the style
    // buttons rely on when they store it next.
    const TVxFontData& font = memSend->GetFont();
    const int name = cmbFontName->findText(Q(font.Name), Qt::MatchFixedString);
    // A font or size at the caret that is not in its box, for example from pasted text, leaves the
    // box as it is and adds no entry.
    if (name >= 0)
        cmbFontName->setCurrentIndex(name);
    const int size = cmbFontSize->findText(QString::number(font.Size));
    if (size >= 0)
        cmbFontSize->setCurrentIndex(size);
    btnBold->setChecked(font.Bold);
    btnItalic->setChecked(font.Italic);
    btnUnderline->setChecked(font.Underline);
}

// --- hot keys, sentences, input services, events ---------------------------

void TfrmSend::ReadScreenShortCut()
{
    TVxConfigData* config = GlobalConfigData();
    FScreenShortCut = static_cast<std::uint16_t>(config ? config->Get(config->UserStore(), Con_User_HotKeyScreen)
                                                        : Con_User_HotKeyScreen.Default);
    // A shortcut without a key gives an empty text, and the tooltip then is the word alone,
    // without the colon.
    const QString keys = QKeySequence(ShortCutToKeyCombination(FScreenShortCut)).toString(QKeySequence::NativeText);
    btnScreen->setToolTip(Q(TranslateText(u"Screen")) + (keys.isEmpty() ? QString() : QStringLiteral(":") + keys));
}

// Rebuilt from nothing each time, on a change of recipients and whenever the menu is about to
// open. Without a service a disabled entry takes its place, so the menu is never empty in that
// case.
void TfrmSend::BuildSentenceMenu()
{
    PopSentence->clear();
    if (ComposerServices().BuildSentenceMenu) {
        ComposerServices().BuildSentenceMenu(*this, *PopSentence, GetRecipients(false));
        return;
    }
    PopSentence->addAction(Q(TranslateText(u"none sentence")))->setEnabled(false);
}

void TfrmSend::LoadInputServices()
{
    ComPtr<IVxServiceSet> set;
    // Having no input services is normal, so a failure here leaves the button hidden and is not
    // reported.
    if (Failed(ServiceManagerObject()->EnumServices(SERVICE_UI_INPUTSERVICE.Type, set.ReleaseAndGetAddressOf())) ||
        !set) {
        (void)GetErrorInfo();
        return;
    }
    std::int32_t count = 0;
    OleCheck(set->Get_Count(&count));
    for (std::int32_t i = 0; i < count; ++i) {
        ComPtr<IVxService> service;
        // An entry that cannot be fetched, or that is not an input service, is passed over so that
        // it does not cost the user the others.
        if (Failed(set->Get_Items(i, service.ReleaseAndGetAddressOf())) || !service)
            continue;
        const ComPtr<IVxInputService> input = service.As<IVxInputService>();
        if (!input)
            continue;
        WideString title, tooltip;
        OleCheck(input->Get_Title(&title));
        OleCheck(input->Get_Tooltip(&tooltip));
        QAction* item = popExternal->addAction(Q(title));
        item->setToolTip(OutsideToolTip(tooltip));
        item->setStatusTip(OutsideText(tooltip));
        // The lambda holds its own reference to the service, which keeps it alive for as long as
        // the menu entry exists.
        connect(item, &QAction::triggered, this, [this, input] { RunInputService(input.Get()); });
    }
    btnExternal->setVisible(!popExternal->actions().isEmpty());
}

void TfrmSend::RunInputService(IVxInputService* service)
{
    try {
        WideString message;
        // A service has two ways to deliver: inserting through Input() while it runs, or returning
        // a message, which goes in as HTML. An empty message adds nothing.
        OleCheck(service->Start(Input(), &message));
        if (!message.empty())
            InsertHtml(message);
    } catch (const std::exception& e) {
        ShowMessageBox(AppName, ErrorText(e), 1);
    }
}

bool TfrmSend::OnEvent(std::int32_t HookHandle, const Variant& wParam, const Variant& lParam, Variant*)
{
    // For a configuration change wParam is the key and lParam the new value; for a hot key wParam
    // is the shortcut number. The type is tested before the conversion, and anything else is
    // ignored.
    if (HookHandle == FConfigHook && wParam.IsString()) {
        const WideString key = wParam.ToString();
        if (key == Con_User_ShowPicture.Key)
            btnSmileyAdd->setEnabled(lParam.ToBool() && ComposerServices().ShowSmileys);
        else if (key == Con_User_HotKeyScreen.Key)
            ReadScreenShortCut();
    } else if (HookHandle == FHotKeyHook && wParam.IsNumeric() && wParam.ToInt32() == FScreenShortCut) {
        CaptureScreen();
    }
    return false;
}

// --- pastes and drops -------------------------------------------------------

namespace {

enum class TDropKind { None, Html, Picture, Urls, Text };

// What an offered format is; the first one known decides, as the offer orders them.
TDropKind KindOf(const QString& format)
{
    // Compared exactly and in the order of the offer: a source that lists text/plain before
    // text/html is taken as text, even though it also has HTML.
    if (format == u"text/html")
        return TDropKind::Html;
    if (format == u"application/x-qt-image" || format.startsWith(u"image/"))
        return TDropKind::Picture;
    if (format == u"text/uri-list" || format == u"text/x-moz-url")
        return TDropKind::Urls;
    if (format == u"text/plain")
        return TDropKind::Text;
    return TDropKind::None;
}

bool IsPictureFile(const QString& path)
{
    // Judged by the last suffix alone, in any case: "a.PNG" is a picture, while a name ending in
    // "jpeg" is not and takes the way of other files.
    const QString suffix = QFileInfo(path).suffix().toLower();
    return suffix == u"jpg" || suffix == u"bmp" || suffix == u"png" || suffix == u"gif";
}

// A fragment of the clipboard's HTML, between its markers when it has them.
QString HtmlFragment(const QString& html)
{
    // The dot has to match line breaks, since a fragment often spans several lines. The match is
    // greedy and runs to the last end marker.
    static const QRegularExpression fragment(QStringLiteral("<!--StartFragment-->(.*)<!--EndFragment-->"),
                                             QRegularExpression::CaseInsensitiveOption |
                                                 QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpressionMatch m = fragment.match(html);
    return m.hasMatch() ? m.captured(1) : html;
}

} // namespace

// Handles pastes and drops alike. The first known format chooses the road: HTML is cleaned,
// pictures are stored and inserted by id, URLs become links or file transfers, and text goes in as
// it is. Only an offer without a known format returns false, which leaves it to the editor.
bool TfrmSend::InsertData(const QMimeData* data)
{
    TDropKind kind = TDropKind::None;
    for (const QString& format : data->formats()) {
        kind = KindOf(format);
        if (kind != TDropKind::None)
            break;
    }
    const TVxComposerServices& services = ComposerServices();
    if (kind == TDropKind::Html) {
        // Outside HTML passes the allowlist; only pictures of our own stay.
        const std::string own = WideToUtf8(FSession.OwnFullJID ? FSession.OwnFullJID() : FromJID);
        const QString clean =
            QString::fromStdString(CleanPeerHtml(HtmlFragment(data->html()).toStdString(), own));
        // A picture offered together with its HTML: the cleaner drops the
        // outside <img>, so what is left may hold nothing; the picture's own
        // data goes in then.
        if (!data->hasImage() || !QTextDocumentFragment::fromHtml(clean).toPlainText().trimmed().isEmpty()) {
            memSend->ReplaceSelection(W(clean));
            return true;
        }
        // The switch below then handles the offer as if it had been a picture from the start.
        kind = TDropKind::Picture;
    }
    switch (kind) {
    case TDropKind::Html: return true;
    case TDropKind::Picture: {
        // The picture that was dropped, not whatever the clipboard holds.
        const QImage picture = qvariant_cast<QImage>(data->imageData());
        // Without a usable picture or a service to store it nothing is inserted, but the result is
        // still true, so the editor does not insert the offer's plain text instead.
        if (!picture.isNull() && services.InsertFacePicture) {
            try {
                const WideString id = services.InsertFacePicture(picture);
                if (!id.empty())
                    InsertPicture(id, u"jingle");
            } catch (const std::exception& e) {
                ShowMessageBox(AppName, ErrorText(e), 1);
            }
        }
        return true;
    }
    case TDropKind::Urls: {
        QStringList files;
        QList<QUrl> links;
        for (const QUrl& url : data->urls()) {
            if (url.isLocalFile())
                files.push_back(url.toLocalFile());
            else
                links.push_back(url);
        }
        // Links count only when there are no local files; in a mixed list the files are handled
        // and the links left out.
        if (files.isEmpty()) {
            for (const QUrl& url : links) {
                const std::string text = url.toString(QUrl::FullyEncoded).toStdString();
                // An address that IsSafeLinkUrl refuses still appears, but as plain text that
                // cannot be clicked.
                if (IsSafeLinkUrl(text)) {
                    // Escaped because the address goes both into the quoted attribute and between
                    // the tags, where a quote or an angle bracket would otherwise break the
                    // markup.
                    const std::string escaped = HtmlEscape(text, true, true);
                    memSend->PasteHtml(Utf8ToWide("<a href=\"" + escaped + "\">" + escaped + "</a>"));
                } else {
                    memSend->InsertText(Utf8ToWide(text));
                }
            }
            return true;
        }
        DropFiles(files);
        return true;
    }
    case TDropKind::Text:
        memSend->InsertText(W(data->text()));
        return true;
    case TDropKind::None:
        break;
    }
    return false;
}

void TfrmSend::DropFiles(const QStringList& files)
{
    // Ten files go without a question; eleven ask first, and a no drops them all.
    if (files.size() > 10 &&
        !ConfirmBox(AppName, TranslateText(u"You need to transfer multiple files at once?"), 0))
        return;
    if (!ChatFrame) // rooms and the message window take no files
        return;
    const TVxComposerServices& services = ComposerServices();
    // The drop is one act: once a file did not go (the user said no), the
    // others stay too, asked nothing more.
    bool refused = false;
    for (const QString& file : files) {
        // The box, a publication or a session's start may run a loop: a
        // window retired in one, or a frame gone, sends nothing more.
        if (IsRetired(this) || !ChatFrame)
            return;
        // Pictures become part of the message text and wait for Send, while other files are
        // offered to the peer at once. A picture is passed over when no service can store it, and
        // is not sent as a file instead.
        if (IsPictureFile(file)) {
            if (!services.InsertFaceFile)
                continue;
            try {
                const WideString id = services.InsertFaceFile(W(file));
                if (!id.empty())
                    InsertPicture(id, u"jingle");
            } catch (const std::exception& e) {
                ShowMessageBox(AppName, ErrorText(e), 1);
            }
        } else if (services.SendFile && !refused) {
            // A refusal stops later SendFile calls only; pictures further down the list are still
            // inserted.
            refused = !services.SendFile(*ChatFrame, W(file));
        }
    }
}

} // namespace vx::host
