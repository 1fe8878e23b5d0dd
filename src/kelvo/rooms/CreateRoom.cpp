// Main thread only.
#include "kelvo/rooms/CreateRoom.h"

#include "Components/VxComponent/VxLabeledControls.h"
#include "Components/VxComponent/VxOutsideText.h"
#include "VxCommon/VxDebug.h"
#include "VxCommon/VxUtils.h"
#include "kelvo/base/QtStrings.h"
#include "kelvo/core/Folders.h"
#include "kelvo/core/MessageBoxes.h"
#include "kelvo/core/XMPPSession.h"
#include "kelvo/language/Language.h"
#include "kelvo/rooms/RoomRules.h"

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpressionValidator>

#include <exception>

namespace vx::host {

namespace {

// Runs the dialog that collects a new room's data and checks in the background whether its address
// is taken. A change of name or server enables Create and starts a one-second timer; its tick asks
// RoomExists, and the answer turns Create off or leaves it on. RoomExists may pump the event loop,
// so typing, clicks, further ticks and even the dialog's destruction can happen inside a check;
// three flags and a guarded pointer keep that in order. A click on Create that comes too early is
// remembered and repeated after the answer. Once accepted, the getters read the results straight
// from the controls.
QLabel* Marker(QWidget* parent, const char* name, int x, int y)
{
    auto* label = new QLabel(QStringLiteral("*"), parent);
    label->setObjectName(QString::fromUtf8(name));
    label->setStyleSheet(QStringLiteral("color: red"));
    label->move(x, y);
    return label;
}

template <class Control>
Control* Labelled(QWidget* parent, const char* name, const char* caption, QRect at)
{
    auto* control = new Control(parent);
    control->setObjectName(QString::fromUtf8(name));
    control->setGeometry(at);
    control->EditLabel()->SetCaption(QString::fromUtf8(caption));
    return control;
}

} // namespace

bool RoomAnswersAt(const WideString& roomJID)
{
    // An exception ends here as "no room", so a service that cannot be asked does not keep the
    // user from creating one.
    try {
        return JIDHasFeature(roomJID, kMucFeature);
    } catch (const std::exception& e) {
        DebugMsg(kDebugError, "room check of %s failed: %s", WideToUtf8(roomJID).c_str(), e.what());
        return false;
    }
}

TfrmCreateRoom::TfrmCreateRoom(QWidget* owner) : TVxEventForm(owner), RoomExists(RoomAnswersAt)
{
    setObjectName(QStringLiteral("frmCreateRoom"));
    setWindowTitle(QStringLiteral("Add Room"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setFixedSize(330, 318);

    edtRoomName = Labelled<TVxLabeledEdit>(this, "edtRoomName", "Room Name:", {16, 28, 280, 23});
    edtRoomName->setMaxLength(20);
    Marker(this, "lbNameFlag", 302, 32);
    edtRoomDesc = Labelled<TVxLabeledEdit>(this, "edtRoomDesc", "Room Description:", {16, 76, 280, 23});
    edtRoomDesc->setMaxLength(100);
    edtPassword = Labelled<TVxLabeledEdit>(this, "edtPassword", "Password:", {16, 124, 280, 23});
    edtPassword->setMaxLength(16);
    edtPassword->setEchoMode(QLineEdit::Password);
    cmbMaxUsers = Labelled<TVxLabeledComboBox>(this, "cmbMaxUsers", "Maximum Room Occupants:", {16, 172, 120, 23});
    cmbMaxUsers->setEditable(true);
    cmbMaxUsers->addItems({QStringLiteral("30"), QStringLiteral("50"), QStringLiteral("100"), QStringLiteral("150"),
                           QStringLiteral("200")});
    cmbMaxUsers->lineEdit()->setMaxLength(3);
    // Typed characters are digits only (Backspace and Enter stay editing keys).
    cmbMaxUsers->lineEdit()->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,3}")), cmbMaxUsers));
    // Enter in the box must not add the typed number to the list of suggestions.
    cmbMaxUsers->setInsertPolicy(QComboBox::NoInsert);
    Marker(this, "lbMaxFlag", 142, 176);

    lbServerCaption = new QLabel(QStringLiteral("chosse conference server:"), this);
    lbServerCaption->setObjectName(QStringLiteral("lbServerCaption"));
    lbServerCaption->setGeometry(16, 206, 280, 18);
    lbServer = new QLabel(this);
    lbServer->setObjectName(QStringLiteral("lbServer"));
    lbServer->setGeometry(16, 226, 250, 23);
    lbServer->setCursor(Qt::PointingHandCursor);
    btnSetServer = new QPushButton(QStringLiteral("..."), this);
    btnSetServer->setObjectName(QStringLiteral("btnSetServer"));
    btnSetServer->setGeometry(272, 226, 24, 23);
    btnSetServer->setAutoDefault(false);
    // Shares its place with lbServer and btnSetServer and starts hidden. Even then it holds the
    // chosen server; the label only mirrors its text.
    cmbServers = Labelled<TVxLabeledComboBox>(this, "cmbServers", "chosse conference server:", {16, 226, 280, 23});
    cmbServers->setEditable(true);
    cmbServers->lineEdit()->setMaxLength(100);
    cmbServers->setInsertPolicy(QComboBox::NoInsert);
    cmbServers->hide();
    lbServerFlag = Marker(this, "lbServerFlag", 302, 230);
    lbServerFlag->hide();

    btnCreate = new QPushButton(QStringLiteral("Create"), this);
    btnCreate->setObjectName(QStringLiteral("btnCreate"));
    btnCreate->setGeometry(136, 276, 84, 27);
    btnCreate->setEnabled(false);
    btnCreate->setDefault(true);
    btnCancel = new QPushButton(QStringLiteral("Cancel"), this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    btnCancel->setGeometry(228, 276, 84, 27);
    btnCancel->setAutoDefault(false);

    // The timer repeats, but timCheckTimer stops it at each tick, so one start leads to one check.
    timCheck.setInterval(1000);
    timCheck.setSingleShot(false);

    edtRoomName->installEventFilter(this);
    connect(edtRoomName, &QLineEdit::textChanged, this, [this] { NameChanged(); });
    connect(cmbServers, &QComboBox::currentTextChanged, this, [this] {
        ShowOutsideText(*lbServer, cmbServers->currentText());
        NameChanged();
    });
    connect(btnSetServer, &QPushButton::clicked, this, [this] { btnSetServerClick(); });
    connect(btnCreate, &QPushButton::clicked, this, [this] { btnCreateClick(); });
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(&timCheck, &QTimer::timeout, this, [this] { timCheckTimer(); });

    // Runs after the connections are made, so filling cmbServers can already reach NameChanged and
    // start the timer.
    LoadServers();
    cmbMaxUsers->setCurrentText(QStringLiteral("30"));
    // Filling the lists is no typing: no check waits yet.
    timCheck.stop();
}

TfrmCreateRoom::~TfrmCreateRoom() = default;

void TfrmCreateRoom::LoadServers()
{
    cmbServers->clear();
    // A valid address holds no direction control and is far shorter than a
    // box: only a hostile one shows otherwise than it is.
    for (const WideString& jid : ConferenceServices())
        cmbServers->addItem(OutsideText(jid));
    if (cmbServers->count() > 0)
        cmbServers->setCurrentIndex(0);
    // Set directly too, because currentTextChanged stays silent when the text does not change, as
    // with a list that is empty before and after.
    ShowOutsideText(*lbServer, cmbServers->currentText());
}

WideString TfrmCreateRoom::CheckedRoomJID() const
{
    const WideString name = W(edtRoomName->text());
    if (name.empty())
        return {};
    // A typed "@" makes the name a whole address, and the server box is ignored: "lobby" with
    // server "conf" gives "lobby@conf", while "lobby@other" stays as it is.
    if (name.find(u'@') != WideString::npos)
        return name;
    return name + u"@" + W(cmbServers->currentText());
}

WideString TfrmCreateRoom::GetRoomName() const
{
    const WideString name = W(edtRoomName->text());
    return name.find(u'@') != WideString::npos ? JIDName(name) : name;
}

WideString TfrmCreateRoom::GetDescription() const { return W(edtRoomDesc->text()); }
WideString TfrmCreateRoom::GetPassword() const { return W(edtPassword->text()); }
// Empty text would give 0, but btnCreateClick refuses it; typed text is at most three digits, so
// it gives 999 at most.
std::int32_t TfrmCreateRoom::GetMaxUsers() const { return cmbMaxUsers->currentText().toInt(); }

WideString TfrmCreateRoom::GetServer() const
{
    const WideString name = W(edtRoomName->text());
    // Must split on the same "@" test as GetRoomName and CheckedRoomJID, or the room created would
    // differ from the one checked.
    return name.find(u'@') != WideString::npos ? JIDServer(name) : W(cmbServers->currentText());
}

void TfrmCreateRoom::btnSetServerClick()
{
    // The switch to the editable box is one way: the label and its button are not shown again in
    // this dialog.
    lbServerCaption->hide();
    lbServer->hide();
    btnSetServer->hide();
    lbServerFlag->show();
    cmbServers->show();
    cmbServers->setFocus();
}

void TfrmCreateRoom::ShowError(const WideString& text, QWidget* focus)
{
    ShowMessageBox(AppName, TranslateText(text), 1);
    focus->setFocus();
}

void TfrmCreateRoom::btnCreateClick()
{
    if (edtRoomName->text().isEmpty())
        return ShowError(u"please input roomname", edtRoomName);
    if (cmbMaxUsers->currentText().isEmpty())
        return ShowError(u"please select maximum Room Occupants", cmbMaxUsers);
    // CheckedRoomJID is not empty without a server ("lobby" gives "lobby@"), so Create can be
    // clickable and this test is what stops the click. The focus goes to whichever server control
    // is showing.
    if (GetServer().empty())
        return ShowError(u"please select conference server", cmbServers->isVisible() ? static_cast<QWidget*>(cmbServers) : btnSetServer);
    if (timCheck.isActive() || FChecking) {
        // The name is still being checked: the click waits for the answer,
        // asked now rather than after the pause in typing.
        FCreateWanted = true;
        // With a check already running, its end picks up FCreateWanted; otherwise the check starts
        // here, and this call may return with the dialog already accepted.
        if (!FChecking)
            timCheckTimer();
        return;
    }
    accept();
}

void TfrmCreateRoom::NameChanged()
{
    // Clickable while the name waits for its check; a taken name turns it off.
    btnCreate->setEnabled(!CheckedRoomJID().empty());
    // Starting a running timer begins the second anew, so quick typing leads to one check after
    // the last change.
    timCheck.start();
}

bool TfrmCreateRoom::eventFilter(QObject* watched, QEvent* event)
{
    // The filter sees a key before the edit does: a press that changes the text stops the timer
    // here and starts it again through NameChanged. The release restarts it even when the text
    // stayed the same, as after an arrow key.
    if (watched == edtRoomName) {
        // The check runs a second after the last key.
        if (event->type() == QEvent::KeyPress)
            timCheck.stop();
        else if (event->type() == QEvent::KeyRelease)
            timCheck.start();
    }
    return TVxEventForm::eventFilter(watched, event);
}

void TfrmCreateRoom::timCheckTimer()
{
    timCheck.stop();
    if (FChecking) {
        // The answer in flight is for an older text; ask again once it is in.
        FCheckAgain = true;
        return;
    }
    // RoomExists can let the dialog be destroyed while it waits; after it returns, this pointer is
    // tested before a member is touched.
    const QPointer<TfrmCreateRoom> alive(this);
    FChecking = true;
    do {
        // Cleared before the question, so a tick that arrives during it is still seen by the
        // loop's condition.
        FCheckAgain = false;
        const WideString jid = CheckedRoomJID();
        if (jid.empty())
            break;
        const bool taken = RoomExists(jid);
        // Closed (or gone) meanwhile: the answer is not wanted.
        if (!alive || !isVisible())
            break;
        // An answer counts only for the text it was asked about: if "lob" was asked and "lobby" is
        // there now, it is dropped, and the check for "lobby" sets the button.
        if (!FCheckAgain && jid == CheckedRoomJID())
            btnCreate->setEnabled(!taken);
    } while (FCheckAgain);
    if (!alive)
        return;
    // Reset before btnCreateClick is called below, which would otherwise take the check as still
    // running and wait again.
    FChecking = false;
    // A click that waited goes on once the current name has its answer.
    if (FCreateWanted && !timCheck.isActive()) {
        // The wish is used up whatever the answer: with a taken name the button is off, and the
        // user has to click again after changing it.
        FCreateWanted = false;
        if (isVisible() && btnCreate->isEnabled())
            btnCreateClick();
    }
}

} // namespace vx::host
