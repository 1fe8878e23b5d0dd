// Main thread only. Controls sit at fixed places inside pnlBottom, which keeps
// its width and is centred horizontally whenever the frame is resized.
#include "kelvo/login/LoginFrame.h"

#include "Components/VxComponent/VxClickLabel.h"
#include "Components/VxComponent/VxLabeledControls.h"
#include "Components/VxComponent/VxUrlOpen.h"
#include "VxCommon/VxDebug.h"
#include "VxCommon/VxUtils.h"
#include "VxInterface/Events/VxXMPPEvent.h"
#include "kelvo/core/ConfigData.h"
#include "kelvo/core/Folders.h"
#include "kelvo/core/HostEvents.h"
#include "kelvo/core/JIDRoutines.h"
#include "kelvo/core/MessageBoxes.h"
#include "kelvo/core/XMPPSession.h"
#include "kelvo/language/Language.h"
#include "kelvo/login/SavedPassword.h"
#include "kelvo/skin/ModSkin.h"

#include <QActionGroup>
#include <QCheckBox>
#include <QCursor>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>

namespace vx::host {

namespace {

// The frame publishes this event itself and fires it in lbRegisterClick before it does anything
// else; kRegisterEvent below goes the other way, hooked in HookRegisterEvents and answered in
// RegisterEvent.
inline constexpr const char16_t* kRegisterBeforeClickEvent = u"/event/main/button/register/beforeclick";
inline constexpr const char16_t* kRegisterEvent = EVENT_XMPP_CORE_REGISTER;

// These arrive as wParam of the register event and tell RegisterEvent how the registration goes
// on. The code also decides what the event's detail holds: a transaction interface for the data
// form, an address as text for the web, and nothing that is read for plain fields.
constexpr HRESULT kRegisterDataForm = static_cast<HRESULT>(0x80049E9D);
constexpr HRESULT kRegisterWeb = static_cast<HRESULT>(0x80049E9E);
constexpr HRESULT kRegisterFields = static_cast<HRESULT>(0x80049E9F);

constexpr int kBottomWidth = 240;
constexpr int kBottomHeight = 270;
// Upper limit of the resource history kept per user; SaveLoginSettings cuts the list from its end.
constexpr int kMaxResources = 10;
// Pictures of the main image collection.
constexpr int kLoginPictureHot = 13;
constexpr int kLoginPicture = 14;
constexpr int kBannerPicture = 15;

// Typed into the resource box, these never reach it (the full set is checked at login).
constexpr std::u16string_view kResourceTypingFilter = u"\"#$%&/:;<>?@\\^";

// One row of the presence menu: name becomes the action's object name, caption its text, image the
// index given to SmallIcon.
struct TStatusItem {
    const char* name;
    const char* caption;
    int image;
};
// A row's position is the presence value itself: the constructor numbers the actions 0 to 5 in
// this order, and that number is saved in Con_User_LoginStatus. Reordering or inserting rows would
// change the meaning of values already stored.
constexpr TStatusItem kStatusItems[] = {
    {"none1", "Online", 53},         {"Away1", "Away", 55},
    {"Freeforchat1", "Free for chat", 54}, {"DoNotDisturb1", "Do Not Disturb", 56},
    {"ExtendedAway1", "Extended Away", 57}, {"Hide1", "Hide", 78},
};

WideString Text(const QString& text) { return text.toStdU16String(); }
QString Q(WideStringView text) { return QString::fromStdU16String(WideString(text)); }

WideString Trim(WideStringView text) { return Text(Q(text).trimmed()); }

TVxClickLabel* Link(QWidget* parent, const char* name, const char* caption)
{
    auto* link = new TVxClickLabel(parent);
    link->setObjectName(name);
    link->SetCaption(caption);
    link->setCursor(Qt::PointingHandCursor);
    return link;
}

// Without a skin the result is a null image, so callers test isNull() before they set a pixmap.
QImage MainPicture(int index)
{
    return modSkin() ? modSkin()->GetCollectionImage(index, modSkin()->imlMain) : QImage();
}

QIcon SmallIcon(int index)
{
    return modSkin() ? QIcon(QPixmap::fromImage(modSkin()->GetPngImage(index))) : QIcon();
}

// Splits a stored list at line feeds and accepts both "\n" and "\r\n" endings. The second
// emptiness test is needed because a blank "\r\n" line survives SkipEmptyParts as a lone "\r":
// "home\r\n\r\nwork" gives "home" and "work".
std::vector<QString> Lines(const WideString& text)
{
    std::vector<QString> lines;
    for (QString line : Q(text).split(u'\n', Qt::SkipEmptyParts)) {
        if (line.endsWith(u'\r'))
            line.chop(1);
        if (!line.isEmpty())
            lines.push_back(line);
    }
    return lines;
}

// Qt reports the main key as Key_Return and the one on the number pad as Key_Enter; both count
// here.
bool IsEnter(QEvent* event)
{
    if (event->type() != QEvent::KeyPress)
        return false;
    const int key = static_cast<QKeyEvent*>(event)->key();
    return key == Qt::Key_Return || key == Qt::Key_Enter;
}

} // namespace

// Builds the controls first, then installs the filters and connections, then sets pictures and
// presence, and hooks events last. eventFilter uses cmbJID, cmbResource and their line edits on
// every call, so these must exist before the first installEventFilter.
TframeLogin::TframeLogin(QWidget* owner) : TVxEventFrame(owner)
{
    setObjectName("frameLogin");

    pnlTop = new QWidget(this);
    pnlTop->setObjectName("pnlTop");
    pnlTop->setFixedHeight(90);
    imgTop = new QLabel(pnlTop);
    imgTop->setObjectName("imgTop");
    imgTop->setAlignment(Qt::AlignCenter);
    auto* topLayout = new QVBoxLayout(pnlTop);
    topLayout->addWidget(imgTop);

    pnlBottom = new QWidget(this);
    pnlBottom->setObjectName("pnlBottom");
    auto* fields = new QWidget(pnlBottom); // the fixed-size block centred in pnlBottom
    fields->setObjectName("pnlFields");
    fields->setFixedSize(kBottomWidth, kBottomHeight);

    TntLabel3 = new QLabel("Sign in with your organisation's account", fields);
    TntLabel3->setObjectName("TntLabel3");
    TntLabel3->setGeometry(0, 0, kBottomWidth, 36);
    TntLabel3->setAlignment(Qt::AlignCenter);
    TntLabel3->setWordWrap(true);

    cmbJID = new TVxLabeledComboBox(fields);
    cmbJID->setObjectName("cmbJID");
    cmbJID->setEditable(true);
    cmbJID->setInsertPolicy(QComboBox::NoInsert);
    cmbJID->setGeometry(20, 60, 200, 24);
    cmbJID->EditLabel()->SetCaption("JID:");

    // Lies over the right end of cmbJID, which spans 20 to 220, until InitLoginFrame either hides
    // this box or narrows the other one.
    cmbResource = new QComboBox(fields);
    cmbResource->setObjectName("cmbResource");
    cmbResource->setEditable(true);
    cmbResource->setInsertPolicy(QComboBox::NoInsert);
    cmbResource->setGeometry(150, 60, 70, 24);

    edtPassword = new TVxLabeledEdit(fields);
    edtPassword->setObjectName("edtPassword");
    edtPassword->setEchoMode(QLineEdit::Password);
    edtPassword->setStyleSheet("lineedit-password-character: 9679;"); // "●"
    edtPassword->setGeometry(20, 110, 200, 24);
    edtPassword->EditLabel()->SetCaption("Pass:");

    chkKeepPass = new QCheckBox("Keep pass", fields);
    chkKeepPass->setObjectName("chkKeepPass");
    chkKeepPass->setGeometry(20, 140, 100, 20);
    chkAutoLogin = new QCheckBox("Auto login", fields);
    chkAutoLogin->setObjectName("chkAutoLogin");
    chkAutoLogin->setGeometry(125, 140, 100, 20);

    TntLabel1 = new QLabel("Status:", fields);
    TntLabel1->setObjectName("TntLabel1");
    TntLabel1->setGeometry(20, 169, 45, 20);
    TntToolBar1 = new QToolBar(fields);
    TntToolBar1->setObjectName("TntToolBar1");
    TntToolBar1->setGeometry(65, 165, 160, 26);
    TntToolBar1->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    btnStatus = new QToolButton(TntToolBar1);
    btnStatus->setObjectName("btnStatus");
    btnStatus->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    btnStatus->setPopupMode(QToolButton::InstantPopup);
    btnStatus->setMinimumWidth(150);
    TntToolBar1->addWidget(btnStatus);
    menStatus = new QMenu(this);
    menStatus->setObjectName("menStatus");
    auto* statusGroup = new QActionGroup(menStatus);
    int tag = 0;
    for (const TStatusItem& item : kStatusItems) {
        QAction* action = menStatus->addAction(SmallIcon(item.image), item.caption);
        action->setObjectName(item.name);
        action->setCheckable(true);
        // StatusItemClick reads this number back as the chosen presence, so it has to match the
        // action's index in the menu, which SetStatus uses.
        action->setData(tag++);
        statusGroup->addAction(action);
        connect(action, &QAction::triggered, this, [this, action] { StatusItemClick(action); });
    }
    menStatus->actions().first()->setChecked(true);
    btnStatus->setMenu(menStatus);

    TntLabel4 = Link(fields, "TntLabel4", "Clear Userinfo");
    TntLabel4->move(20, 197);
    TntLabel4->OnClick = [this](TVxClickLabel*) { ClearUserInfo(); };

    btnLogin = new QLabel(fields);
    btnLogin->setObjectName("btnLogin");
    btnLogin->setGeometry(70, 225, 100, 36);
    btnLogin->setScaledContents(true);
    btnLogin->setMouseTracking(true);
    btnLogin->setCursor(Qt::PointingHandCursor);
    // A plain label has no click signal, so hovering and clicking are recognised in eventFilter.
    btnLogin->installEventFilter(this);
    lbLogin = new QLabel("Login", fields);
    lbLogin->setObjectName("lbLogin");
    lbLogin->setProperty("Tag", 99);
    lbLogin->setGeometry(btnLogin->geometry());
    lbLogin->setAlignment(Qt::AlignCenter);
    lbLogin->setCursor(Qt::PointingHandCursor);
    // The caption covers the whole picture label; letting mouse events through is what allows
    // btnLogin to receive the moves and clicks.
    lbLogin->setAttribute(Qt::WA_TransparentForMouseEvents);

    pnlTool = new QWidget(this);
    pnlTool->setObjectName("pnlTool");
    pnlTool->setFixedHeight(30);
    lbNetwork = Link(pnlTool, "lbNetwork", "Network");
    lbNetwork->move(10, 5);
    lbNetwork->OnClick = [this](TVxClickLabel*) {
        if (OnNetwork)
            OnNetwork();
    };
    lbRegister = Link(pnlTool, "lbRegister", "Register");
    lbRegister->move(80, 5);
    lbRegister->OnClick = [this](TVxClickLabel*) { lbRegisterClick(); };
    lbLosePasswrod = Link(pnlTool, "lbLosePasswrod", "Lose password");
    lbLosePasswrod->move(150, 5);
    // Unlike the other two links this one needs nothing from the frame: the address is read from
    // the system configuration at each click, and an empty one makes the click do nothing.
    lbLosePasswrod->OnClick = [](TVxClickLabel*) {
        if (TVxConfigData* config = GlobalConfigData()) {
            const WideString url = config->Get(config->GetSystemConfig().Get(), Con_Sys_LosePasswordURL);
            if (!url.empty())
                OpenUrlChecked(Q(url));
        }
    };
    // All three start hidden, at places side by side that StackToolLinks can change to a column.
    for (QWidget* link : {static_cast<QWidget*>(lbNetwork), static_cast<QWidget*>(lbRegister),
                          static_cast<QWidget*>(lbLosePasswrod)})
        link->hide();

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(pnlTop);
    layout->addWidget(pnlBottom, 1);
    layout->addWidget(pnlTool);

    // Key filters, Enter, trimming, centring.
    pnlBottom->installEventFilter(this);
    // Both the combo boxes and their inner line edits are watched, and eventFilter treats the two
    // as one control, so it does not matter which of them an event is sent to.
    for (QObject* watched : {static_cast<QObject*>(cmbJID), static_cast<QObject*>(cmbJID->lineEdit()),
                             static_cast<QObject*>(cmbResource), static_cast<QObject*>(cmbResource->lineEdit()),
                             static_cast<QObject*>(chkKeepPass), static_cast<QObject*>(chkAutoLogin)})
        watched->installEventFilter(this);
    connect(edtPassword, &QLineEdit::returnPressed, this, [this] { btnLoginClick(); });
    connect(cmbJID, &QComboBox::editTextChanged, this, [this] { cmbJIDChange(); });
    // Automatic login needs a remembered password, so turning it on turns keep-pass on, and the
    // next handler turns it off together with keep-pass. Each handler acts on one direction of its
    // own box, so the two cannot set each other off in a loop.
    connect(chkAutoLogin, &QCheckBox::toggled, this, [this](bool on) {
        if (on)
            chkKeepPass->setChecked(true);
    });
    connect(chkKeepPass, &QCheckBox::toggled, this, [this](bool on) {
        if (!on)
            chkAutoLogin->setChecked(false);
    });

    // Set up but not started: eventFilter starts it when the mouse comes over the login picture.
    timCheckMouse.setInterval(100);
    connect(&timCheckMouse, &QTimer::timeout, this, [this] { CheckMouse(); });

    ShowLoginPicture(kLoginPicture);
    const QImage banner = MainPicture(kBannerPicture);
    if (!banner.isNull())
        imgTop->setPixmap(QPixmap::fromImage(banner));
    // Gives the status button its icon and text; it needs menStatus and btnStatus to be built.
    SetStatus(0);

    HookRegisterEvents();
}

// A handle of 0 means the register button's event was not registered, and then there is nothing to
// remove.
TframeLogin::~TframeLogin()
{
    if (RegisterButtonEvent != 0)
        RemoveEvent(RegisterButtonEvent);
}

// Publishes the register button's event, hooks registration results, colours "Login".
void TframeLogin::HookRegisterEvents()
{
    // The host:: prefix is needed because the class has a member RegisterEvent, which would
    // otherwise hide the function. On failure the handle is forced to 0, the value lbRegisterClick
    // and the destructor test for.
    if (Failed(host::RegisterEvent(kRegisterBeforeClickEvent, &RegisterButtonEvent)))
        RegisterButtonEvent = 0;
    RegisterHook = HookEvent(kRegisterEvent);
    if (TVxConfigData* config = GlobalConfigData()) {
        // Worked example: 0x00FF8000 gives red 0x00, green 0x80 and blue 0xFF, so the style sheet
        // gets "#0080ff".
        const std::int32_t colour = config->Get(config->GetSystemConfig().Get(), Con_Sys_LoginFontColor);
        // A colour value of the configuration: red in the low byte, blue in the third.
        const QColor color(colour & 0xFF, (colour >> 8) & 0xFF, (colour >> 16) & 0xFF);
        lbLogin->setStyleSheet(QString("color: %1; font-weight: bold;").arg(color.name()));
    }
}

// --- showing ---------------------------------------------------------------------------------

void TframeLogin::InitLoginFrame()
{
    TVxConfigData* config = GlobalConfigData();
    // Without a configuration the resource box is hidden as well.
    FResourceHidden = !config || config->Get(config->GetSystemConfig().Get(), Con_Sys_LoginHideResource);
    if (FResourceHidden) {
        cmbResource->hide();
    } else {
        cmbResource->show();
        // Leaves a gap of 10 between the boxes: with the constructor's places the width becomes
        // 150 - 20 - 10 = 120.
        cmbJID->resize(cmbResource->x() - cmbJID->x() - 10, cmbJID->height());
    }
    FillLoginNames();
    {
        // Selecting the first name could already run cmbJIDChange through editTextChanged. With
        // the signal blocked the explicit call below is the single run, and it also happens when
        // no names are saved and the text stays empty.
        const QSignalBlocker block(cmbJID);
        cmbJID->setCurrentIndex(0);
    }
    cmbJIDChange();
}

// Sets the text with the signal blocked and then calls cmbJIDChange itself, so the settings are
// loaded once even if the box already shows this name.
void TframeLogin::RestoreLastLogin()
{
    {
        const QSignalBlocker block(cmbJID);
        cmbJID->setEditText(Q(LastLoginName));
    }
    cmbJIDChange();
}

// Puts the links one below the other, 25 apart. With lbNetwork at y 5 the others land at 30 and
// 55, which is why the panel grows to 70. Each position is taken from the link before it, so the
// order of the moves matters.
void TframeLogin::StackToolLinks()
{
    pnlTool->setFixedHeight(70);
    lbRegister->move(lbNetwork->x(), lbNetwork->y() + 25);
    lbLosePasswrod->move(lbRegister->x(), lbRegister->y() + 25);
}

// Refills the list from the configuration. The signal is blocked because clearing and adding
// change the edit text, and each change would otherwise load settings; callers run cmbJIDChange
// when the list is ready.
void TframeLogin::FillLoginNames()
{
    const QSignalBlocker block(cmbJID);
    cmbJID->clear();
    TVxConfigData* config = GlobalConfigData();
    if (!config)
        return;
    const ComPtr<IVxWideStringList> names = config->GetLoginNames();
    std::int32_t count = 0;
    names->Get_Count(&count);
    for (std::int32_t i = 0; i < count; ++i) {
        WideString name;
        names->Get_Strings(i, &name);
        cmbJID->addItem(Q(name));
    }
}

// Runs on each edit of the login name, so a name still being typed counts as unknown until it
// matches a saved one in full. A known name becomes the configuration's current user; an unknown
// one leaves the current user as it was and empties the fields.
void TframeLogin::cmbJIDChange()
{
    TVxConfigData* config = GlobalConfigData();
    const WideString name = Trim(Text(cmbJID->currentText()));
    if (config && !name.empty() && !config->FindJIDByLoginName(name).empty()) {
        // Has to come before LoadUserSettings, which reads the current user's store.
        config->SetCurrentUser(name);
        LoadUserSettings();
        return;
    }
    // Counted although nothing is loaded here: a LoadUserSettings still waiting for the keyring
    // then finds its number outdated and returns without putting the former name's password beside
    // the new one.
    ++FSettingsLoads;
    const QSignalBlocker block(cmbResource);
    cmbResource->clear();
    cmbResource->setEditText(QString());
    edtPassword->clear();
    chkAutoLogin->setChecked(false);
    chkKeepPass->setChecked(false);
}

// Fills the frame from the current user's store. The order matters because GetSavedPassword can
// run an event loop: what is shown before it may be replaced meanwhile, and everything after it
// runs only if this is still the latest load.
void TframeLogin::LoadUserSettings()
{
    TVxConfigData* config = GlobalConfigData();
    const std::uint64_t load = ++FSettingsLoads;
    // Emptied before the possible wait, so that the previous user's password does not stand beside
    // the new name while the keyring answers.
    edtPassword->clear();
    chkKeepPass->setChecked(config->Get(config->UserStore(), Con_User_SavePassword));
    if (chkKeepPass->isChecked()) {
        // The keyring wait runs a loop: typing in it loads another user's
        // settings, whose store replaces this one. That load has the last word.
        const WideString password = GetSavedPassword();
        if (load != FSettingsLoads)
            return;
        edtPassword->setText(Q(password));
    }
    // Fetched after the wait, not before it, because changing the user during the wait can replace
    // the store.
    IVxConfigData* user = config->UserStore();
    LoginJID = config->Get(config->MainStore(), Con_Main_AutoLoginUser);
    SetStatus(config->Get(user, Con_User_LoginStatus));
    {
        const QSignalBlocker block(cmbResource);
        cmbResource->clear();
        for (const QString& resource : Lines(config->Get(user, Con_User_Resources)))
            cmbResource->addItem(resource);
        cmbResource->setEditText(Q(config->Get(user, Con_User_LastResource)));
    }
    // The automatic login belongs to the whole program, not to one user, so the box is ticked only
    // if the stored JID, in its display form, equals the name shown. Ticking it also ticks
    // keep-pass through the toggled handler.
    chkAutoLogin->setChecked(!LoginJID.empty() && DisplayJID(LoginJID) == Trim(Text(cmbJID->currentText())));
}

// --- status ----------------------------------------------------------------------------------

void TframeLogin::SetStatus(std::int32_t value)
{
    FStatus = value;
    const QList<QAction*> items = menStatus->actions();
    if (value < 0 || value >= items.size())
        return;
    QAction* item = items.at(value);
    item->setChecked(true);
    btnStatus->setIcon(item->icon());
    btnStatus->setText(item->text());
}

std::int32_t TframeLogin::Status() const { return FStatus; }

// Reached by the user's choice in the menu. The action group has already moved the check mark, so
// just the number and the button's look are left to update.
void TframeLogin::StatusItemClick(QAction* item)
{
    FStatus = item->data().toInt();
    btnStatus->setIcon(item->icon());
    btnStatus->setText(item->text());
    btnStatus->setDown(false);
}

// --- login -----------------------------------------------------------------------------------

WideString TframeLogin::GetPassword() const { return Text(edtPassword->text()); }

// The built-in name is used only when there is no configuration at all. A configured default may
// itself be empty, so callers still have to check the result, as btnLoginClick does.
WideString TframeLogin::GetResource() const
{
    const WideString resource = Text(cmbResource->currentText());
    if (!resource.empty())
        return resource;
    TVxConfigData* config = GlobalConfigData();
    return config ? config->Get(config->GetSystemConfig().Get(), Con_Sys_LoginResource) : WideString(u"Kelvo");
}

// Checks the JID, then that there is a resource, then the resource's characters; the first fault
// is shown, the focus goes to the box concerned, and the frame stays open. LoginJID changes only
// after all checks have passed, whereas LastLoginName takes the typed text even when a check
// fails.
void TframeLogin::btnLoginClick()
{
    timCheckMouse.stop();
    LastLoginName = Text(cmbJID->currentText());
    const WideString jid = QualifyJID(LastLoginName);
    const WideString fault = ValidateJID(jid);
    if (!fault.empty()) {
        ShowMessageBox(AppName, fault, 1);
        cmbJID->setFocus();
        return;
    }
    const WideString resource = GetResource();
    if (resource.empty()) {
        ShowMessageBox(AppName, TranslateText(u"resource can not is empty, please enter resource"), 2);
        cmbResource->setFocus();
        return;
    }
    // Needed although eventFilter blocks many of these characters while typing: pasted text,
    // stored entries and the configured default do not pass through that filter.
    if (HasInvalidLoginChar(resource)) {
        ShowMessageBox(AppName,
                       TranslateText(u"resource can not use these keyword: \":\", \"@\", \"#\", \"$\", \"%\", "
                                     u"\"^\", \"<\", \">\", \"?\",\":\", \"\"\", \"\\\", \"&\", \";\", \"/\", "
                                     u"\"+\", \"=\", \"|\", \"{\", \"}\", \"[\", \"]\", \",\", \"`\""),
                       2);
        cmbResource->setFocus();
        return;
    }
    LoginJID = jid;
    // Hidden first: a login that cannot start shows the frame again at once.
    hide();
    if (OnLogin)
        OnLogin(LoginJID, resource, GetPassword());
}

// Writes the frame's choices into the configuration's stores for the current user; the automatic
// login goes into the main store.
void TframeLogin::SaveLoginSettings()
{
    TVxConfigData* config = GlobalConfigData();
    if (!config)
        return;
    config->SetUserConfigBool(Con_User_SavePassword.Key, chkKeepPass->isChecked());
    // An empty password is the order to forget: SetSavedPassword then removes the keyring entry
    // and clears the copy in the store. The call can wait for the keyring in a local event loop.
    SetSavedPassword(chkKeepPass->isChecked() ? GetPassword() : WideString());
    // Unticked, an empty name is written, which LoadUserSettings reads as no automatic login.
    config->SetMainConfigString(Con_Main_AutoLoginUser.Key, chkAutoLogin->isChecked() ? Trim(LoginJID) : WideString());
    config->SetUserConfigInt(Con_User_LoginStatus.Key, FStatus);

    const QString resource = cmbResource->currentText();
    const QSignalBlocker block(cmbResource);
    // A resource not yet listed goes to the front; one already listed, compared with case, keeps
    // its place. With ten entries stored, a new one makes eleven, and the loop below drops the
    // last.
    if (!resource.isEmpty() && cmbResource->findText(resource, Qt::MatchFixedString | Qt::MatchCaseSensitive) < 0) {
        cmbResource->insertItem(0, resource);
        cmbResource->setEditText(resource);
    }
    while (cmbResource->count() > kMaxResources)
        cmbResource->removeItem(cmbResource->count() - 1);
    QStringList items;
    for (int i = 0; i < cmbResource->count(); ++i)
        items << cmbResource->itemText(i);
    // Joined with the line ending that Lines takes apart again in LoadUserSettings.
    config->SetUserConfigString(Con_User_Resources.Key, Text(items.join("\r\n")));
}

// --- clearing a saved login ------------------------------------------------------------------

void TframeLogin::ClearUserInfo()
{
    const QString text = cmbJID->currentText();
    TVxConfigData* config = GlobalConfigData();
    if (text.isEmpty() || !config)
        return;
    // The name goes in whole; a catalogue's text is never a format.
    WideString question = TranslateText(u"Do you want to remove %s logon information and messager log?");
    if (const std::size_t at = question.find(u"%s"); at != WideString::npos)
        question.replace(at, 2, Text(text));
    if (!ConfirmBox(AppName, question, 2))
        return;
    // Looked up before anything is removed, since the later steps need the key. A name the
    // configuration does not know is turned into a JID by QualifyJID instead.
    WideString key = config->FindJIDByLoginName(Text(text));
    if (key.empty())
        key = QualifyJID(Text(text));
    {
        // Removing the entry and changing the text would each raise editTextChanged; blocked, they
        // lead to one cmbJIDChange below, on the final text.
        const QSignalBlocker block(cmbJID);
        const int index = cmbJID->findText(text, Qt::MatchFixedString | Qt::MatchCaseSensitive);
        if (index >= 0)
            cmbJID->removeItem(index);
        cmbJID->setEditText(QString());
        cmbJID->setCurrentIndex(0);
    }
    // Runs before the deletion so that, if another saved login is now selected, it becomes the
    // current user first.
    cmbJIDChange();
    ForgetSavedPassword(key);
    if (!config->DeleteUser(key))
        ShowMessageBox(AppName,
                       TranslateText(u"Can not delete the user fold, there are some file still in use, you can "
                                     u"delete by manual"),
                       1);
}

// --- registration ----------------------------------------------------------------------------

void TframeLogin::lbRegisterClick()
{
    // Starts as true, meaning go on. A handler stops the rest by setting it to false; without a
    // registered event it stays true.
    Variant result(true);
    if (RegisterButtonEvent != 0)
        FireSyncEvent(RegisterButtonEvent, Variant(), Variant(), &result);
    if (!result.ToBool())
        return;
    TVxConfigData* config = GlobalConfigData();
    if (!config)
        return;
    const WideString url = config->Get(config->GetSystemConfig().Get(), Con_Sys_RegisterURL);
    if (!url.empty()) {
        OpenUrlChecked(Q(url));
        return;
    }
    TVxXMPPProfile profile;
    config->LoadProfile(profile);
    // A JID with an empty user part: just the configured domain matters at this point, since the
    // user name is chosen later in the registration.
    profile.JID = u"@" + config->Get(config->GetSystemConfig().Get(), Con_Sys_ServerDomain);
    const ComPtr<IVxXMPPSession> session = GetXMPPSession();
    // A missing session is given a failure code too, so that it ends in the same message box as a
    // failed call.
    const HRESULT code = session ? session->Register(profile) : static_cast<HRESULT>(0x80049E3E);
    if (Failed(code)) {
        WideString text = TmodSkin::FormatOleError(code);
        if (text.empty()) {
            // Used when the system has no text for the code. The result is ten characters, such as
            // "(80049E3E)", and with its terminator fits the 16 bytes.
            char hex[16];
            std::snprintf(hex, sizeof hex, "(%08X)", static_cast<unsigned>(code));
            text = Utf8ToWide(hex);
        }
        ShowMessageBox(AppName, text, 1);
    }
}

// The base class sees each event first, and its answer is returned whatever happens here. The test
// against 0 keeps an unset hook from matching an event whose handle is 0.
bool TframeLogin::OnEvent(std::int32_t HookHandle, const Variant& wParam, const Variant& lParam, Variant* pValResult)
{
    const bool handled = TVxEventFrame::OnEvent(HookHandle, wParam, lParam, pValResult);
    if (HookHandle == RegisterHook && RegisterHook != 0)
        RegisterEvent(static_cast<HRESULT>(wParam.ToInt32()), lParam);
    return handled;
}

// Handles a result of the in-band registration by its code. While one of the frame's dialogs is
// open, each further result is dropped at the top, because the dialog runs modally and events
// still arrive during it.
void TframeLogin::RegisterEvent(HRESULT code, const Variant& detail)
{
    // The frame's registration dialogs follow their own registration's results.
    if (FRegisterDialogOpen)
        return;
    // Sets the flag for the length of a scope and clears it on any way out of it, so a dialog that
    // ends early cannot leave the frame deaf to later registrations.
    struct TDialogOpen {
        bool& open;
        explicit TDialogOpen(bool& flag) : open(flag) { open = true; }
        ~TDialogOpen() { open = false; }
    };
    switch (code) {
    case kRegisterDataForm: {
        const ComPtr<IVxXMPPTransaction> transaction = detail.ToInterface<IVxXMPPTransaction>();
        WideString userName;
        bool ok = false;
        // The inner scope ends before the success message and the disconnect, so the flag covers
        // the dialog alone.
        if (RunDataFormDialog && transaction) {
            const TDialogOpen open(FRegisterDialogOpen);
            ok = RunDataFormDialog(transaction.Get(), userName);
        }
        if (ok) {
            if (!userName.empty())
                cmbJID->setEditText(Q(userName));
            ShowMessageBox(AppName, TranslateText(u"register success!"), 0);
        }
        // The connection is closed whether the form was accepted, cancelled or had no dialog to
        // show it.
        if (const ComPtr<IVxXMPPSession> session = GetXMPPSession())
            (void)session->Disconnect();
        break;
    }
    case kRegisterWeb:
        // The address comes from the server: only web addresses are opened.
        OpenWebUrlChecked(Q(detail.ToString()));
        break;
    case kRegisterFields: {
        WideString jid;
        bool ok = false;
        if (RunRegisterDialog) {
            const TDialogOpen open(FRegisterDialogOpen);
            ok = RunRegisterDialog(jid);
        }
        if (ok) {
            {
                // Blocked, unlike in the data form case, so cmbJIDChange does not run and load
                // settings for the new name; the fields are emptied by hand below instead.
                const QSignalBlocker block(cmbJID);
                cmbJID->setEditText(Q(jid));
            }
            chkKeepPass->setChecked(false);
            chkAutoLogin->setChecked(false);
            edtPassword->clear();
            cmbResource->clear();
        }
        break;
    }
    case S_OK:
        // An account made: the dialog that made it says so.
        break;
    // Every code not named above counts as a failed registration.
    default:
        ShowMessageBox(AppName, TranslateText(u"register faild!"), 1);
        break;
    }
}

// --- keys, mouse, size -----------------------------------------------------------------------

bool TframeLogin::eventFilter(QObject* watched, QEvent* event)
{
    const bool inJID = watched == cmbJID || watched == cmbJID->lineEdit();
    const bool inResource = watched == cmbResource || watched == cmbResource->lineEdit();
    if (event->type() == QEvent::KeyPress) {
        const QString typed = static_cast<QKeyEvent*>(event)->text();
        // A JID has no spaces, so the key is dropped while typing; pasted ones are trimmed at the
        // ends when the box next gets the focus.
        if (inJID && typed == " ")
            return true;
        // The size test lets keys through that produce no text, such as the arrows.
        if (inResource && typed.size() == 1 && kResourceTypingFilter.find(typed.at(0).unicode()) != std::u16string_view::npos)
            return true;
        // Enter moves from the name to the password and starts the login from the two check boxes.
        // In the password box it is handled by the returnPressed connection.
        if (IsEnter(event)) {
            if (inJID) {
                edtPassword->setFocus();
                return true;
            }
            if (watched == chkKeepPass || watched == chkAutoLogin) {
                btnLoginClick();
                return true;
            }
        }
    } else if (event->type() == QEvent::FocusIn && watched == cmbJID->lineEdit()) {
        const QString trimmed = cmbJID->currentText().trimmed();
        // Written back only if trimming changed something, because the new text raises
        // editTextChanged and so reloads the user's settings.
        if (trimmed != cmbJID->currentText())
            cmbJID->setEditText(trimmed);
    } else if (event->type() == QEvent::FocusOut && watched == cmbResource->lineEdit()) {
        const QSignalBlocker block(cmbResource);
        cmbResource->setEditText(cmbResource->currentText().trimmed());
    } else if (watched == pnlBottom && event->type() == QEvent::Resize) {
        CenterBottom();
    } else if (watched == btnLogin) {
        if (event->type() == QEvent::MouseMove || event->type() == QEvent::Enter) {
            // The running timer doubles as the mark that the hot picture is showing, so the many
            // move events do not set it again.
            if (!timCheckMouse.isActive()) {
                ShowLoginPicture(kLoginPictureHot);
                timCheckMouse.start();
            }
        } else if (event->type() == QEvent::MouseButtonRelease &&
                   static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton &&
                   btnLogin->rect().contains(static_cast<QMouseEvent*>(event)->position().toPoint())) {
            btnLoginClick();
            return true;
        }
    }
    return TVxEventFrame::eventFilter(watched, event);
}

// Leaves the current picture in place when the skin has none for this index.
void TframeLogin::ShowLoginPicture(int index)
{
    const QImage picture = MainPicture(index);
    if (!picture.isNull())
        btnLogin->setPixmap(QPixmap::fromImage(picture));
}

// Polls the global cursor position every 100 ms while the hot picture is shown, rather than
// relying on a leave event; once the cursor is outside, the normal picture returns and the polling
// ends.
void TframeLogin::CheckMouse()
{
    const QRect area(btnLogin->mapToGlobal(QPoint(0, 0)), btnLogin->size());
    if (area.contains(QCursor::pos()))
        return;
    ShowLoginPicture(kLoginPicture);
    timCheckMouse.stop();
}

// Centres the 240 wide block: in a panel 300 wide it starts at 30, while in one of 200 the
// negative result is raised to 0, so the left edge stays visible and the right one is cut off.
void TframeLogin::CenterBottom()
{
    if (auto* fields = pnlBottom->findChild<QWidget*>("pnlFields", Qt::FindDirectChildrenOnly))
        fields->move(std::max(0, (pnlBottom->width() - fields->width()) / 2), 10);
}

} // namespace vx::host
