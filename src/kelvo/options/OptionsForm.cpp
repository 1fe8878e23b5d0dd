/*
 * Builds the options window with its eight pages, fills them from the configuration stores at each
 * show and writes them back on Save or Apply. The constructor makes the widgets once; showEvent
 * then runs EnablePersonalPages and LoadSettings, and SaveSettings runs the smaller Save methods
 * before one SaveAll. FLoading keeps the widgets' own signals from acting as user input while they
 * are filled. Hot keys go another way: ApplyHotKey registers and stores them as they change. One
 * form at a time stands behind gOptionsForm; its buttons hide it, and FreeOptionsForm retires it.
 */
#include "kelvo/options/OptionsForm.h"
#include "Components/VxComponent/VxButtonPages.h"
#include "Components/VxComponent/VxHotKey.h"
#include "Components/VxComponent/VxLabeledControls.h"
#include "VxCommon/VxDebug.h"
#include "Components/VxComponent/VxHeapDialog.h"
#include "kelvo/base/QtStrings.h"
#include "kelvo/base/Retirement.h"
#include "kelvo/core/ConfigData.h"
#include "kelvo/core/Folders.h"
#include "kelvo/core/HostEvents.h"
#include "kelvo/core/MessageBoxes.h"
#include "kelvo/core/XMPPSession.h"
#include "kelvo/forms/PasswordForm.h"
#include "kelvo/language/Language.h"
#include "kelvo/language/Tr.h"
#include "kelvo/network/NetConfig.h"
#include "kelvo/options/FolderBrowser.h"
#include "kelvo/sentences/HotKeyEdit.h"
#include "kelvo/sentences/ShortSentenceTree.h"
#include "kelvo/skin/ModSkin.h"
#include "kelvo/sounds/Voice.h"
#include "kelvo/sounds/VoiceTree.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include "Components/VxComponent/VxUrlOpen.h"
#include <QFileDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QScreen>
#include <QStackedWidget>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>

#include <memory>

namespace vx::host {

namespace {

constexpr const char16_t* kPleaseEnterNumbers = u"Please enter numbers";
constexpr const char16_t* kRegistSuccess = u"Hotkey regist success";
constexpr const char16_t* kRegistFailed = u"Hotkey regist failed";
// Milliseconds in a minute: the store keeps the idle time in milliseconds, the field shows
// minutes, so 5 on screen is 300000 in the store.
constexpr int kMinutes = 60000;
// The key filter, the arrow buttons and SaveAutoAway share this limit, so they agree on the
// longest time.
constexpr int kMaxSwitchMinutes = 30;
constexpr int kMaxUnread = 50;

struct TPageDef {
    const char* Name;
    int Group; // 0 system, 1 personal
    const char16_t* Caption;
};

// The row number is the page's index in Pages and in PageControl. The Build methods reach their
// pages through the op constants, so a row moved here alone would put a caption on another page's
// content.
const TPageDef kPages[8] = {
    {"tabNormal", 0, u"Normal"},
    {"tabNetWork", 0, u"Network"},
    {"tabPersonal", 1, u"Personal"},
    {"tabDisplay", 1, u"Log"},
    {"tabHotKey", 1, u"HotKey"},
    {"tabShortSentence", 1, u"Short Sentence"},
    {"tabVoice", 1, u"Voice"},
    {"tabReceive", 1, u"Fold"},
};

// What differs between the hot key groups: object names, captions still to be translated, and the
// store key. The key's Default also decides which of the two radio buttons is on.
struct THotKeyDef {
    const char* Group;
    const char16_t* Title;
    const char* DefaultRadio;
    const char16_t* DefaultCaption;
    const char* Edit;
    const char16_t* Hint;
    const TIntKey* Key;
};

// The same index addresses HotKeys and gHotKeys, so the order has to match the arguments of
// SetOptionsHotKeys: screen, assistance, view message.
const THotKeyDef kHotKeyDefs[3] = {
    {"grpScreenHotKey", u"Set Screen HotKey", "TntRadioButton1", u"Default HotKey   Ctrl + Alt + X", "edtHotKey",
     u"Screen HotKey", &Con_User_HotKeyScreen},
    {"grpAssistanceHotKey", u"Set Assistance Disconnect HotKey", "rbtnAssistanceDefault",
     u"Default HotKey   Ctrl + Alt + T", "ehtkAssistance", u"Assistance HotKey", &Con_User_HotKeyAssistance},
    {"grpViewMsgHotKey", u"Set View message HotKey", "rbnViewMsgDefault", u"Default HotKey   Shift + F1", "ehtViewMsg",
     u"ViewMessage HotKey", &Con_User_HotKeyViewMsg},
};

// Not owned. A pointer turns null when its object is deleted or was not set, and the users below
// check for that.
std::array<QPointer<TVxHotKey>, 3> gHotKeys;
QPointer<TfrmOption> gOptionsForm;

// Hands back the widget with its own type, so making, naming and storing it fit into one
// expression.
template <class T>
T* Named(T* widget, const char* name)
{
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}

QCheckBox* Check(QWidget* parent, const char* name, const char16_t* caption)
{
    return Named(new QCheckBox(Tr(caption), parent), name);
}

QLineEdit* Edit(QWidget* parent, const char* name, int maxLength = 32767)
{
    auto* edit = Named(new QLineEdit(parent), name);
    edit->setMaxLength(maxLength);
    return edit;
}

// The text as a decimal number, when it is one.
std::optional<std::int32_t> Number(const QLineEdit* edit)
{
    // The conversion fails for empty text, for letters and for a number beyond 32 bits; the
    // callers then get no value instead of 0, which lets them tell "nothing entered" from a zero.
    bool ok = false;
    const int value = edit->text().trimmed().toInt(&ok, 10);
    return ok ? std::optional<std::int32_t>(value) : std::nullopt;
}

IVxConfigData* PluginStore(TVxConfigData& config, const GUID& classId)
{
    return config.GetPluginConfig(classId).Get();
}

bool SessionUsable()
{
    const ComPtr<IVxXMPPSession> session = GetXMPPSession();
    if (!session)
        return false;
    // Set to disconnected before the query. A missing session or a failed query counts as not
    // usable, and so does one that is just closing.
    TVxXMPPSessionState state = XMPPssDisconnect;
    if (Failed(session->Get_SessionState(&state)))
        return false;
    return state != XMPPssDisconnect && state != XMPPssDisconnecting;
}

} // namespace

// The count fields take digits, Backspace and Enter; any other character is
// dropped, with the error box unless the field drops silently. A field with
// a ceiling takes it when the key is released above it.
class TfrmOption::TNumberFilter : public QObject {
public:
    // The edit is the filter's parent, so the filter lives as long as the field and the pages need
    // not keep a pointer to it.
    TNumberFilter(QLineEdit* edit, bool silent, int ceiling = 0) : QObject(edit), FSilent(silent), FCeiling(ceiling)
    {
        edit->installEventFilter(this);
        // Pasted text cannot bring letters in either.
        edit->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), edit));
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // The cast holds because the filter is installed on its own line edit and nowhere else.
        auto* edit = static_cast<QLineEdit*>(watched);
        if (event->type() == QEvent::KeyRelease && FCeiling > 0) {
            // Checked on release because the typed digit is in the text by then. With a ceiling of
            // 30, "4" stays and "45" becomes "30".
            if (const auto value = Number(edit); value && *value > FCeiling)
                edit->setText(QString::number(FCeiling));
            return false;
        }
        if (event->type() != QEvent::KeyPress)
            return false;
        const auto* key = static_cast<QKeyEvent*>(event);
        const QString text = key->text();
        // Keys without a character (arrows, modifiers), Tab and Escape move or close, they do not type.
        if (text.isEmpty() || key->modifiers().testFlag(Qt::ControlModifier) || key->key() == Qt::Key_Tab ||
            key->key() == Qt::Key_Backtab || key->key() == Qt::Key_Escape)
            return false;
        const QChar c = text.at(0);
        // isDigit also accepts digits of other scripts; the validator set in the constructor still
        // keeps those out of the text.
        if (c.isDigit() || key->key() == Qt::Key_Backspace)
            return false;
        // A field that reports errors passes Enter on; a silent one swallows it along with the
        // other characters.
        if (!FSilent && (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter))
            return false;
        if (!FSilent)
            ShowMessageBox(AppName, TranslateText(kPleaseEnterNumbers), 1);
        // True ends the event here, so the line edit does not see the key.
        return true;
    }

private:
    bool FSilent;
    // 0 means no ceiling.
    int FCeiling;
};

// The order of the steps counts: the pages exist before the Build methods fill them, the warning
// label before the language list is filled, and the trees have their nodes before a page is
// selected.
TfrmOption::TfrmOption(QWidget* owner) : TVxStandAloneForm(owner)
{
    setObjectName(QStringLiteral("frmOption"));
    setWindowTitle(Tr(u"Options"));
    setMinimumSize(560, 500);
    // A failure costs just the chance to step in before a password change, so it is logged and the
    // form is built all the same.
    if (Failed(RegisterEvent(kChangePassBeforeClickEvent, &FChangePassEvent)))
        DebugMsg("options: the change-password event could not be registered", kDebugError);

    auto* root = new QVBoxLayout(this);
    auto* body = new QHBoxLayout;
    root->addLayout(body, 1);

    VxButtonPages = Named(new TVxButtonPages(this), "VxButtonPages");
    VxButtonPages->setFixedWidth(150);
    body->addWidget(VxButtonPages);
    treSysOption = Named(new QTreeWidget, "treSysOption");
    treUseOption = Named(new QTreeWidget, "treUseOption");
    for (QTreeWidget* tree : {treSysOption, treUseOption}) {
        tree->setHeaderHidden(true);
        tree->setRootIsDecorated(false);
        connect(tree, &QTreeWidget::currentItemChanged, this, &TfrmOption::NodeChanged);
    }
    btnpnlSystem = Named(new TVxBtnPanel, "btnpnlSystem");
    btnpnlSystem->SetTitle(Tr(u"System"));
    btnpnlSystem->SetFramePanel(treSysOption);
    btnpnlPersonal = Named(new TVxBtnPanel, "btnpnlPersonal");
    btnpnlPersonal->SetTitle(Tr(u"Personal"));
    btnpnlPersonal->SetFramePanel(treUseOption);
    VxButtonPages->AddPanel(btnpnlSystem);
    VxButtonPages->AddPanel(btnpnlPersonal);

    PageControl = Named(new QStackedWidget(this), "PageControl");
    body->addWidget(PageControl, 1);
    // Added in index order, so a page's position in PageControl equals its index in Pages;
    // SelectPage and NodeChanged rely on that.
    for (std::size_t i = 0; i < Pages.size(); ++i) {
        Pages[i] = Named(new QWidget, kPages[i].Name);
        Pages[i]->setProperty("tag", kPages[i].Group);
        PageControl->addWidget(Pages[i]);
    }
    BuildNormalPage();
    BuildNetworkPage();
    BuildPersonalPage();
    BuildDisplayPage();
    BuildHotKeyPage();
    BuildShortSentencePage();
    BuildVoicePage();
    BuildReceivePage();

    auto* bottom = new QHBoxLayout;
    lbWarning = Named(new QLabel(Tr(u"(*)Need to restart"), this), "lbWarning");
    btnOK = Named(new QPushButton(Tr(u"&Save"), this), "btnOK");
    btnApply = Named(new QPushButton(Tr(u"&Apply"), this), "btnApply");
    btnClose = Named(new QPushButton(Tr(u"&Close"), this), "btnClose");
    bottom->addWidget(lbWarning, 1);
    bottom->addWidget(btnOK);
    bottom->addWidget(btnApply);
    bottom->addWidget(btnClose);
    root->addLayout(bottom);
    // Without this Enter in a field, which the number filter of the count fields lets through,
    // could press one of these buttons.
    btnOK->setAutoDefault(false);
    btnApply->setAutoDefault(false);
    btnClose->setAutoDefault(false);
    connect(btnApply, &QPushButton::clicked, this, [this] {
        // An exception must not leave a slot and travel through Qt's event loop, so it ends here
        // in a message box.
        try {
            SaveSettings();
        } catch (const std::exception& e) {
            ShowMessageBox(AppName, Utf8ToWide(e.what()), 1);
        }
    });
    connect(btnOK, &QPushButton::clicked, this, [this] {
        try {
            SaveSettings();
        } catch (const std::exception& e) {
            ShowMessageBox(AppName, Utf8ToWide(e.what()), 1); // kept open: nothing is lost on screen
            return;
        }
        hide();
    });
    // Edits that were not saved are dropped this way: the next show loads the stored values over
    // them.
    connect(btnClose, &QPushButton::clicked, this, &QWidget::hide);

    BuildOptionTrees();
    VxButtonPages->OnChange = [this](TVxButtonPages*) { PanelChanged(); };
    VxButtonPages->SetActivePanel(btnpnlSystem);
    // Called directly as well, so a page is selected even if SetActivePanel found its panel active
    // already and reported no change.
    PanelChanged();
    treSysOption->setFocus();

    // "Default" carries -1, which is no index into LanguageTable, and has to stay entry 0: the
    // searches through this list start at 1. As the first entry of an empty box it becomes current
    // at once, so the handler set in BuildNormalPage runs here and needs lbWarning to exist.
    cmbLangage->addItem(Tr(u"Default"), -1);
    FillLanguageList(*cmbLangage);
    // Wide enough for the longest caption of every page: no page cuts its texts.
    setMinimumSize(minimumSizeHint().expandedTo(QSize(560, 500)));
    resize(QSize(640, 480).expandedTo(minimumSize()));
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

TfrmOption::~TfrmOption()
{
    // 0 stands for no registration, and there is nothing to remove then.
    if (FChangePassEvent != 0)
        RemoveEvent(FChangePassEvent);
}

// --- construction -----------------------------------------------------------------------------

void TfrmOption::BuildNormalPage()
{
    auto* page = Pages[opNormal];
    auto* layout = new QVBoxLayout(page);
    auto* grpSystem = Named(new QGroupBox(Tr(u"System"), page), "grpSystem");
    auto* system = new QVBoxLayout(grpSystem);
    chkAutoRun = Check(grpSystem, "chkAutoRun", u"Auto run after start");
    chkShowTray = Check(grpSystem, "chkShowTray", u"Show tray icon");
    chkShowTray->hide();
    chkCloseToTray = Check(grpSystem, "chkCloseToTray", u"Close to tray icon");
    chkAutoUpdate = Check(grpSystem, "chkAutoUpdate", u"Auto check new version on start");
    cmbLangage = Named(new QComboBox(grpSystem), "cmbLangage");
    chkUseConcentrator = Check(grpSystem, "chkUseConcentrator", u"Use message concentrator");
    chkURI = Check(grpSystem, "chkURI", u"Open xmpp: links here (e.g. xmpp:someone@example.com)");
    chkAutoLogin = Check(grpSystem, "chkAutoLogin", u"auto login");
    chkSingleLevelTree = Check(grpSystem, "chkSingleLevelTree", u"Show as single Tree");
    chkSingleLevelTree->hide();
    chkDailyNews = Check(grpSystem, "chkDailyNews", u"After login show dailynews");
    for (QWidget* w : {static_cast<QWidget*>(chkAutoRun), static_cast<QWidget*>(chkShowTray),
                       static_cast<QWidget*>(chkCloseToTray), static_cast<QWidget*>(chkAutoUpdate)})
        system->addWidget(w);
    auto* language = new QHBoxLayout;
    language->addWidget(new QLabel(Tr(u"Langage:"), grpSystem));
    language->addWidget(cmbLangage, 1);
    system->addLayout(language);
    for (QWidget* w : {static_cast<QWidget*>(chkUseConcentrator), static_cast<QWidget*>(chkURI),
                       static_cast<QWidget*>(chkAutoLogin), static_cast<QWidget*>(chkSingleLevelTree),
                       static_cast<QWidget*>(chkDailyNews)})
        system->addWidget(w);
    layout->addWidget(grpSystem);

    auto* grpReconnect = Named(new QGroupBox(Tr(u"Reconnect"), page), "grpReconnect");
    auto* reconnect = new QFormLayout(grpReconnect);
    // Nine digits at most: 999999999 still fits a 32-bit number, so a filled field cannot overflow
    // in Number.
    edtReloginCount = Edit(grpReconnect, "edtReloginCount", 9);
    edtReloginTime = Edit(grpReconnect, "edtReloginTime", 9);
    new TNumberFilter(edtReloginCount, false);
    new TNumberFilter(edtReloginTime, false);
    reconnect->addRow(Tr(u"Relogin attempts:"), edtReloginCount);
    auto* time = new QHBoxLayout;
    time->addWidget(edtReloginTime, 1);
    time->addWidget(new QLabel(Tr(u"ms"), grpReconnect));
    reconnect->addRow(Tr(u"Time lapse between attempts:"), time);
    layout->addWidget(grpReconnect);
    layout->addStretch(1);

    // The index is -1 while the list has no entry; there is nothing to compare then.
    connect(cmbLangage, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (index >= 0)
            UpdateRestartWarning();
    });
    // These boxes and the language are the values UpdateRestartWarning compares with those the
    // program runs with. A further setting that needs a restart has to be added here, there and in
    // ReadRunningValues.
    for (QCheckBox* box : {chkUseConcentrator, chkURI, chkSingleLevelTree})
        connect(box, &QCheckBox::toggled, this, [this] { UpdateRestartWarning(); });
}

void TfrmOption::BuildNetworkPage()
{
    auto* page = Pages[opNetWork];
    auto* layout = new QVBoxLayout(page);
    frmNetConfig = new TfrmNetConfig(page);
    layout->addWidget(frmNetConfig);
    grpExternalService = Named(new QGroupBox(Tr(u"advanced set"), page), "grpExternalService");
    auto* grid = new QFormLayout(grpExternalService);
    chkFileProxy = Check(grpExternalService, "chkFileProxy", u"Enable");
    edtFileProxy = Edit(grpExternalService, "edtFileProxy");
    chkMediaProxy = Check(grpExternalService, "chkMediaProxy", u"Enable");
    edtMediaProxy = Edit(grpExternalService, "edtMediaProxy");
    grid->addRow(chkFileProxy);
    grid->addRow(Tr(u"use select file transfer server:"), edtFileProxy);
    grid->addRow(chkMediaProxy);
    grid->addRow(Tr(u"use select media proxy server"), edtMediaProxy);
    connect(chkFileProxy, &QCheckBox::toggled, edtFileProxy, &QWidget::setEnabled);
    connect(chkMediaProxy, &QCheckBox::toggled, edtMediaProxy, &QWidget::setEnabled);
    layout->addWidget(grpExternalService);
    layout->addStretch(1);
}

void TfrmOption::BuildPersonalPage()
{
    auto* page = Pages[opPersonal];
    auto* layout = new QVBoxLayout(page);
    auto* grpInformation = Named(new QGroupBox(Tr(u"Information"), page), "grpInformation");
    auto* info = new QVBoxLayout(grpInformation);
    edtPrecence = Edit(grpInformation, "edtPrecence", 100);
    auto* presence = new QHBoxLayout;
    presence->addWidget(new QLabel(Tr(u"Precence message:"), grpInformation));
    presence->addWidget(edtPrecence, 1);
    info->addLayout(presence);

    chkAutoSwitchState = Check(grpInformation, "chkAutoSwitchState", u"Automatically switch state");
    info->addWidget(chkAutoSwitchState);
    auto* explain = new QLabel(Tr(u"If the keyboard and mouse in the free time, Automatically switch state"),
                               grpInformation);
    explain->setWordWrap(true);
    info->addWidget(explain);
    auto* switching = new QHBoxLayout;
    edtSwitchTime = Edit(grpInformation, "edtSwitchTime", 2);
    // Silent: a wrong key is dropped without the box. The field takes two characters, and the
    // ceiling brings 31 to 99 down to 30.
    new TNumberFilter(edtSwitchTime, true, kMaxSwitchMinutes);
    btnSwitchTimeUp = Named(new QPushButton(QStringLiteral("▲"), grpInformation), "udSwitchTimeUp");
    btnSwitchTimeDown = Named(new QPushButton(QStringLiteral("▼"), grpInformation), "udSwitchTimeDown");
    for (QPushButton* b : {btnSwitchTimeUp, btnSwitchTimeDown}) {
        // The skin gives every push button a caption's width; these two are arrows.
        b->setStyleSheet(QStringLiteral("QPushButton { min-width: 20px; max-width: 20px; padding: 0px; }"));
        b->setFixedWidth(24);
        b->setAutoDefault(false);
    }
    const auto step = [this](int by) {
        // A field without a number counts as 1 before the step: up from an empty field gives 2,
        // down gives 1. At the limits the value stays, so 30 plus 1 is 30 again.
        const int value = std::clamp(Number(edtSwitchTime).value_or(1) + by, 1, kMaxSwitchMinutes);
        edtSwitchTime->setText(QString::number(value));
    };
    connect(btnSwitchTimeUp, &QPushButton::clicked, this, [step] { step(1); });
    connect(btnSwitchTimeDown, &QPushButton::clicked, this, [step] { step(-1); });
    cmbStatus = Named(new QComboBox(grpInformation), "cmbStatus");
    // An entry's position is the number kept under Con_User_HookAway, so the order is part of the
    // stored format: 0 is Online, 1 is Away.
    for (const char16_t* item : {u"Online", u"Away", u"Free for chat", u"Do Not Disturb", u"Extended Away"})
        cmbStatus->addItem(Tr(item));
    switching->addWidget(new QLabel(Tr(u"switch time:"), grpInformation));
    switching->addWidget(edtSwitchTime);
    switching->addWidget(btnSwitchTimeUp);
    switching->addWidget(btnSwitchTimeDown);
    switching->addWidget(new QLabel(Tr(u"minute"), grpInformation));
    switching->addSpacing(12);
    switching->addWidget(new QLabel(Tr(u"switch state:"), grpInformation));
    switching->addWidget(cmbStatus, 1);
    info->addLayout(switching);
    chkScreenSwitchState = Check(grpInformation, "chkScreenSwitchState",
                                 u"Run full-screen program, the state will be automatically replaced by busy");
    info->addWidget(chkScreenSwitchState);
    cbHideStrangeMsg = Check(grpInformation, "cbHideStrangeMsg", u"Hide strange message");
    info->addWidget(cbHideStrangeMsg);
    ckboxVCardAutoSave = Check(grpInformation, "ckboxVCardAutoSave", u"Auto save vcard");
    info->addWidget(ckboxVCardAutoSave);
    layout->addWidget(grpInformation);
    btnPassword = Named(new QPushButton(Tr(u"Change password"), page), "btnPassword");
    btnPassword->setAutoDefault(false);
    auto* row = new QHBoxLayout;
    row->addWidget(btnPassword);
    row->addStretch(1);
    layout->addLayout(row);
    layout->addStretch(1);
    connect(chkAutoSwitchState, &QCheckBox::toggled, this, [this] { UpdatePersonalEnabled(); });
    connect(btnPassword, &QPushButton::clicked, this, &TfrmOption::ChangePasswordClick);
}

void TfrmOption::BuildDisplayPage()
{
    auto* page = Pages[opDisplay];
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(new QLabel(Tr(u"Log Display Item"), page));

    auto* grpHistory = Named(new QGroupBox(Tr(u"Set History Item "), page), "grpHistory");
    auto* history = new QVBoxLayout(grpHistory);
    TntRadioButton3 = Named(new QRadioButton(Tr(u"Disable Show"), grpHistory), "TntRadioButton3");
    TntRadioButton4 = Named(new QRadioButton(Tr(u"Display History Item count"), grpHistory), "TntRadioButton4");
    // Two characters, so the count ends at 99.
    edtHistoryItems = Edit(grpHistory, "edtHistoryItems", 2);
    edtHistoryItems->setToolTip(Tr(u"History Item count"));
    new TNumberFilter(edtHistoryItems, false);
    history->addWidget(TntRadioButton3);
    history->addWidget(TntRadioButton4);
    auto* count = new QHBoxLayout;
    count->addWidget(new QLabel(Tr(u"item count:"), grpHistory));
    count->addWidget(edtHistoryItems);
    count->addStretch(1);
    history->addLayout(count);
    history->addWidget(new QLabel(Tr(kPleaseEnterNumbers), grpHistory));
    layout->addWidget(grpHistory);

    auto* grpUnread = Named(new QGroupBox(Tr(u"Set Unread Item "), page), "grpUnread");
    auto* unread = new QVBoxLayout(grpUnread);
    rbtnDisplayUnRead = Named(new QRadioButton(Tr(u"Display Unread Item count"), grpUnread), "rbtnDisplayUnRead");
    rbtnDisplayUnRead->setChecked(true);
    edtUnReadItem = Edit(grpUnread, "edtUnReadItem", 2);
    edtUnReadItem->setToolTip(Tr(u"Unread Item count"));
    new TNumberFilter(edtUnReadItem, false);
    unread->addWidget(rbtnDisplayUnRead);
    auto* unreadCount = new QHBoxLayout;
    unreadCount->addWidget(new QLabel(Tr(u"item count:"), grpUnread));
    unreadCount->addWidget(edtUnReadItem);
    unreadCount->addStretch(1);
    unread->addLayout(unreadCount);
    unread->addWidget(new QLabel(Tr(kPleaseEnterNumbers), grpUnread));
    layout->addWidget(grpUnread);
    layout->addStretch(1);

    // The two radio buttons share a parent and exclude each other, so a switch sends a signal from
    // both. Each handler acts when its own button goes on, and the field is set once.
    connect(TntRadioButton3, &QRadioButton::toggled, this, [this](bool on) {
        if (on)
            edtHistoryItems->setEnabled(false);
    });
    connect(TntRadioButton4, &QRadioButton::toggled, this, [this](bool on) {
        if (!on)
            return;
        edtHistoryItems->setEnabled(true);
        // Turned on by the user, the field goes back to the stored count. While loading this is
        // skipped, as LoadSettings fills the field itself.
        if (!FLoading)
            if (TVxConfigData* config = GlobalConfigData())
                edtHistoryItems->setText(
                    QString::number(config->Get(config->UserStore(), Con_User_History)));
    });
    // What the user typed: no number or 0 becomes 1; unread stays within 1..50.
    connect(edtHistoryItems, &QLineEdit::textEdited, this, [this] {
        if (Number(edtHistoryItems).value_or(0) <= 0)
            edtHistoryItems->setText(QStringLiteral("1"));
    });
    connect(edtUnReadItem, &QLineEdit::textEdited, this, [this] {
        const auto value = Number(edtUnReadItem);
        // An emptied field is left alone so that a new number can be typed; SaveUnread reports it
        // if it stays empty.
        if (!value)
            return;
        // So 0 becomes 1 and 75 becomes 50, while the user is still typing.
        if (*value <= 0)
            edtUnReadItem->setText(QStringLiteral("1"));
        else if (*value > kMaxUnread)
            edtUnReadItem->setText(QString::number(kMaxUnread));
    });
}

void TfrmOption::BuildHotKeyPage()
{
    auto* page = Pages[opHotKey];
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(new QLabel(Tr(u"HotKey"), page));
    auto* advice = new QLabel(Tr(u"Recommendation click 'Ctrl' or 'Alt' or 'Shift' and enter a letter in 'A'..'Z'"), page);
    advice->setWordWrap(true);
    layout->addWidget(advice);
    for (std::size_t i = 0; i < HotKeys.size(); ++i) {
        const THotKeyDef& def = kHotKeyDefs[i];
        TOptionHotKeyGroup& g = HotKeys[i];
        g.Group = Named(new QGroupBox(Tr(def.Title), page), def.Group);
        auto* grid = new QGridLayout(g.Group);
        g.DefaultRadio = Named(new QRadioButton(Tr(def.DefaultCaption), g.Group), def.DefaultRadio);
        // Both radio buttons have the group box as parent, so they exclude each other within one
        // hot key and leave the other groups alone.
        g.UserRadio = new QRadioButton(Tr(u"User Defined HotKey"), g.Group);
        g.Edit = Named(new TVxHotKeyEdit(g.Group), def.Edit);
        g.Edit->setToolTip(Tr(def.Hint));
        g.Edit->setEnabled(false);
        g.State = new QLabel(g.Group);
        grid->addWidget(g.DefaultRadio, 0, 0, 1, 2);
        grid->addWidget(g.UserRadio, 1, 0);
        grid->addWidget(g.Edit, 1, 1);
        grid->addWidget(g.State, 2, 0, 1, 2);
        layout->addWidget(g.Group);
        // The index is captured rather than `g`, which is a reference local to this loop.
        connect(g.DefaultRadio, &QRadioButton::toggled, this, [this, i](bool on) {
            HotKeys[i].Edit->setEnabled(!on);
            if (on && !FLoading)
                ApplyHotKey(i);
        });
        // A switch toggles both radio buttons, but the test for `on` lets one of them call
        // ApplyHotKey, so a change is applied once.
        connect(g.UserRadio, &QRadioButton::toggled, this, [this, i](bool on) {
            if (on && !FLoading)
                ApplyHotKey(i);
        });
        // SetHotKey in LoadHotKeys changes the text too; without the FLoading check, opening the
        // window would register and store the keys anew.
        connect(g.Edit, &QLineEdit::textChanged, this, [this, i] {
            if (!FLoading && HotKeys[i].UserRadio->isChecked())
                ApplyHotKey(i);
        });
    }
    layout->addStretch(1);
}

void TfrmOption::BuildShortSentencePage()
{
    auto* page = Pages[opShortSentence];
    auto* layout = new QVBoxLayout(page);
    pnlShortSentence = Named(new QWidget(page), "pnlShortSentence");
    layout->addWidget(pnlShortSentence, 1);
    ShortSentenceTree = new TVxShortSentenceTree(pnlShortSentence);
    auto* buttons = new QHBoxLayout;
    btnAdd = Named(new QPushButton(Tr(u"Add"), page), "btnAdd");
    btnModify = Named(new QPushButton(Tr(u"Modify"), page), "btnModify");
    btnDelete = Named(new QPushButton(Tr(u"Delete"), page), "btnDelete");
    buttons->addStretch(1);
    for (QPushButton* b : {btnAdd, btnModify, btnDelete}) {
        b->setAutoDefault(false);
        buttons->addWidget(b);
    }
    layout->addLayout(buttons);
    connect(btnAdd, &QPushButton::clicked, this, &TfrmOption::AddSentenceClick);
    connect(btnModify, &QPushButton::clicked, this, &TfrmOption::ModifySentenceClick);
    connect(btnDelete, &QPushButton::clicked, this, &TfrmOption::DeleteSentenceClick);
}

void TfrmOption::BuildVoicePage()
{
    auto* page = Pages[opVoice];
    auto* layout = new QVBoxLayout(page);
    pnlSetVoice = Named(new QWidget(page), "pnlSetVoice");
    layout->addWidget(pnlSetVoice, 1);
    auto* buttons = new QHBoxLayout;
    btnTestPlay = Named(new QPushButton(Tr(u"Test Play"), page), "btnTestPlay");
    btnChangVoice = Named(new QPushButton(Tr(u"Chang Voice"), page), "btnChangVoice");
    buttons->addStretch(1);
    for (QPushButton* b : {btnTestPlay, btnChangVoice}) {
        b->setAutoDefault(false);
        // Nothing can be selected before the voice tree exists; UpdateVoiceButtons turns the
        // buttons on later.
        b->setEnabled(false);
        buttons->addWidget(b);
    }
    layout->addLayout(buttons);
    connect(btnTestPlay, &QPushButton::clicked, this, &TfrmOption::TestPlayClick);
    connect(btnChangVoice, &QPushButton::clicked, this, &TfrmOption::ChangVoiceClick);
    // Coming to this page checks the selection again, as it may have changed while another page
    // was in front.
    connect(PageControl, &QStackedWidget::currentChanged, this, [this](int index) {
        if (index == opVoice)
            UpdateVoiceButtons();
    });
}

void TfrmOption::CreateVoiceTree()
{
    // Made at the first load and kept for the later ones, which just fill it again. Until then
    // VoiceTree is null, and its users check for that.
    if (VoiceTree)
        return;
    VoiceTree = new TVxVoiceTree(pnlSetVoice);
    VoiceTree->OnClickNode = [this](TVxVoiceTree*) { UpdateVoiceButtons(); };
}

void TfrmOption::UpdateVoiceButtons()
{
    const bool selected = VoiceTree && VoiceTree->SelectedVoice();
    btnTestPlay->setEnabled(selected);
    btnChangVoice->setEnabled(selected);
}

void TfrmOption::BuildReceivePage()
{
    auto* page = Pages[opReceive];
    auto* layout = new QVBoxLayout(page);
    auto* grpReceive = Named(new QGroupBox(Tr(u"Receive file fold"), page), "grpReceive");
    auto* receive = new QVBoxLayout(grpReceive);
    rbtnSystem = Named(new QRadioButton(Tr(u"System default path"), grpReceive), "rbtnSystem");
    rbtnCustom = Named(new QRadioButton(Tr(u"User defined path"), grpReceive), "rbtnCustom");
    receive->addWidget(rbtnSystem);
    receive->addWidget(rbtnCustom);
    auto* row = new QHBoxLayout;
    lbedtUserPath = Named(new TVxLabeledEdit(grpReceive), "lbedtUserPath");
    lbedtUserPath->SetLabelPosition(lpLeft);
    lbedtUserPath->SetLabelSpacing(6);
    lbedtUserPath->EditLabel()->SetCaption(Tr(u"Fold:"));
    // Read-only, so the path shown comes either from the store or from the folder chooser, not
    // from typing.
    lbedtUserPath->setReadOnly(true);
    lbedtUserPath->setToolTip(Tr(u"Receive file fold"));
    btnSetPath = Named(new QPushButton(QStringLiteral("..."), grpReceive), "btnSetPath");
    btnSetPath->setToolTip(Tr(u"set receive file path"));
    btnSetPath->setAutoDefault(false);
    btnSetPath->setFixedWidth(30);
    row->addSpacing(40);
    row->addWidget(lbedtUserPath, 1);
    row->addWidget(btnSetPath);
    receive->addLayout(row);
    layout->addWidget(grpReceive);
    layout->addStretch(1);
    // This reports changes alone; LoadSettings sets the button itself for the case where the radio
    // button already had its state.
    connect(rbtnCustom, &QRadioButton::toggled, btnSetPath, &QWidget::setEnabled);
    connect(btnSetPath, &QPushButton::clicked, this, &TfrmOption::SetPathClick);
}

void TfrmOption::BuildOptionTrees()
{
    for (std::size_t i = 0; i < Pages.size(); ++i) {
        if (!Pages[i]->isEnabled())
            continue;
        QTreeWidget* tree = kPages[i].Group == 0 ? treSysOption : treUseOption;
        auto* node = new QTreeWidgetItem(tree, {Tr(kPages[i].Caption)});
        // The node carries its page index because its row in the tree differs from it: "Personal"
        // is row 0 of the second tree but page 2.
        node->setData(0, Qt::UserRole, static_cast<int>(i));
        // Picture 28 marks a node that is not current and 27 the current one; NodeChanged swaps
        // them. Without a skin the nodes have no icon.
        if (modSkin())
            node->setIcon(0, QIcon(QPixmap::fromImage(modSkin()->GetPngImage(28))));
    }
    PageControl->setCurrentIndex(opNormal);
}

// --- navigation -------------------------------------------------------------------------------

void TfrmOption::SelectPage(QTreeWidget* tree, int pageIndex)
{
    // The page is looked up by the index stored in the node. One that belongs to the other tree is
    // not found, and nothing changes.
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        QTreeWidgetItem* node = tree->topLevelItem(i);
        if (node->data(0, Qt::UserRole).toInt() != pageIndex)
            continue;
        tree->setCurrentItem(node);
        node->setSelected(true);
        // Set here too, because setCurrentItem sends no signal for a node that is current already.
        // Example: "Normal" stays current in the system tree while a personal page is shown; on
        // the way back NodeChanged does not run, and this line brings the page up.
        PageControl->setCurrentIndex(pageIndex);
        return;
    }
}

int TfrmOption::ActivePageIndex() const { return PageControl->currentIndex(); }

void TfrmOption::NodeChanged(QTreeWidgetItem* current, QTreeWidgetItem* previous)
{
    if (modSkin()) {
        // There is no previous node at the first selection, and no current one when a tree loses
        // its selection.
        if (previous)
            previous->setIcon(0, QIcon(QPixmap::fromImage(modSkin()->GetPngImage(28))));
        if (current)
            current->setIcon(0, QIcon(QPixmap::fromImage(modSkin()->GetPngImage(27))));
    }
    if (current)
        PageControl->setCurrentIndex(current->data(0, Qt::UserRole).toInt());
}

void TfrmOption::PanelChanged()
{
    // A change of panel goes to the first page of that group, not to the page last open in it.
    if (VxButtonPages->ActivePanel() == btnpnlSystem)
        SelectPage(treSysOption, opNormal);
    else if (VxButtonPages->ActivePanel() == btnpnlPersonal)
        SelectPage(treUseOption, opPersonal);
}

// --- loading ----------------------------------------------------------------------------------

void TfrmOption::showEvent(QShowEvent* event)
{
    // Both steps come before the base class handles the event, so the window appears with its
    // values and enabled states in place.
    EnablePersonalPages();
    LoadSettings();
    TVxStandAloneForm::showEvent(event);
}

void TfrmOption::hideEvent(QHideEvent* event)
{
    TVxStandAloneForm::hideEvent(event);
    // Shown modal from a modal dialog: the next show decides again.
    if (windowModality() != Qt::NonModal && !isVisible())
        setWindowModality(Qt::NonModal);
}

void TfrmOption::EnablePersonalPages()
{
    // Asked at each show, since the user may have logged in or out since the last one. The pages
    // are disabled, not removed: their nodes can still be selected, but nothing on them can be
    // changed.
    const bool usable = SessionUsable();
    for (std::size_t i = 0; i < Pages.size(); ++i)
        if (kPages[i].Group == 1)
            Pages[i]->setEnabled(usable);
}

void TfrmOption::LoadSettings()
{
    TVxConfigData* config = GlobalConfigData();
    if (!config)
        return;
    FLoading = true;
    // Clears the flag on each way out, an exception from a store included. If it stayed set, later
    // hot key changes and the restart warning would be ignored.
    struct TDone {
        bool& flag;
        ~TDone() { flag = false; }
    } done{FLoading};
    IVxConfigData* main = config->MainStore();
    IVxConfigData* user = config->UserStore();
    IVxConfigData* system = config->GetSystemConfig().Get();
    IVxConfigData* xmpp = PluginStore(*config, CLSID_XMPPLibraryStore);

    chkAutoRun->setChecked(config->GetAutoStart());
    chkURI->setChecked(config->IsXMPPProtocolRegistered());
    chkCloseToTray->setChecked(config->Get(main, Con_Main_CloseToTray));
    chkAutoUpdate->setChecked(config->Get(main, Con_Main_AutoUpdate));
    chkUseConcentrator->setChecked(config->Get(main, Con_Main_ChatConcentrator));
    chkDailyNews->setVisible(config->Get(system, Con_Sys_ShowDailyNews));
    // isHidden asks whether this box was hidden itself. isVisible would be false here in any case,
    // as the window is not on screen yet.
    if (!chkDailyNews->isHidden())
        chkDailyNews->setChecked(config->Get(PluginStore(*config, CLSID_DailyNewsStore), Con_DailyNews_Show));
    chkSingleLevelTree->setChecked(config->Get(main, Con_Main_SingleLevelTree));
    LoadLanguageSelection();
    edtPrecence->setText(Q(config->Get(user, Con_User_PresenceStatus)));
    LoadAutoLogin();
    cbHideStrangeMsg->setChecked(config->Get(user, Con_User_HideStrangeMsg));
    edtReloginCount->setText(QString::number(config->Get(main, Con_Main_ReloginCount)));
    edtReloginTime->setText(QString::number(config->Get(main, Con_Main_ReloginTime)));

    edtFileProxy->setText(Q(config->Get(xmpp, Con_XMPP_FileProxyServer)));
    edtMediaProxy->setText(Q(config->Get(xmpp, Con_XMPP_MediaProxyServer)));
    chkFileProxy->setChecked(config->Get(xmpp, Con_XMPP_FileProxyEnable));
    chkMediaProxy->setChecked(config->Get(xmpp, Con_XMPP_MediaProxyEnable));
    // Set by hand because toggled is not sent when the box already had the loaded state.
    edtFileProxy->setEnabled(chkFileProxy->isChecked());
    edtMediaProxy->setEnabled(chkMediaProxy->isChecked());
    frmNetConfig->LoadSettings();
    grpExternalService->setVisible(config->Get(system, Con_Sys_ShowExternalService));

    LoadHotKeys();

    const bool showHistory = config->Get(user, Con_User_ShowHistory);
    (showHistory ? TntRadioButton4 : TntRadioButton3)->setChecked(true);
    edtHistoryItems->setEnabled(showHistory);
    // Comes after the radio buttons, whose handler leaves the text alone during a load.
    edtHistoryItems->setText(QString::number(config->Get(user, Con_User_History)));
    edtUnReadItem->setText(QString::number(config->Get(user, Con_User_Unread)));

    chkAutoSwitchState->setChecked(config->Get(user, Con_User_HookAutoCheck));
    // Whole minutes: 300000 shows as 5, and 90000 shows as 1.
    edtSwitchTime->setText(QString::number(config->Get(user, Con_User_HookInterval) / kMinutes));
    cmbStatus->setCurrentIndex(config->Get(user, Con_User_HookAway));
    chkScreenSwitchState->setChecked(config->Get(user, Con_User_HookScreen));
    UpdatePersonalEnabled();

    ShortSentenceTree->LoadSentences();
    // The tree has to exist before LoadVoices, and the buttons are set afterwards because loading
    // may change what is selected.
    CreateVoiceTree();
    VoiceTree->LoadVoices();
    UpdateVoiceButtons();
    ckboxVCardAutoSave->setChecked(config->Get(xmpp, Con_XMPP_VCardAutoSave));

    const bool defaultPath = config->Get(user, Con_User_FileIsDefaultPath);
    (defaultPath ? rbtnSystem : rbtnCustom)->setChecked(true);
    btnSetPath->setEnabled(!defaultPath);
    lbedtUserPath->setText(Q(config->Get(user, Con_User_FileDefaultPath)));

    // Settings saved earlier in this run that wait for a restart still do.
    FRestartNeeded = false;
    lbWarning->setStyleSheet(QString());
    // Cleared before the guard does it, since UpdateRestartWarning returns at once while the flag
    // is set.
    FLoading = false;
    UpdateRestartWarning();
}

void TfrmOption::LoadLanguageSelection()
{
    // Needs a configuration; LoadSettings has checked that before it calls this.
    const WideString code = GlobalConfigData()->Get(GlobalConfigData()->MainStore(), Con_Main_LanguageCode);
    // Entry 0, "Default", stays chosen when the stored code is empty or not in the list.
    int chosen = 0;
    for (int i = 1; i < cmbLangage->count(); ++i) {
        const int index = cmbLangage->itemData(i).toInt();
        // The range is checked before the table is read, so an entry's number cannot reach outside
        // it.
        if (index >= 0 && static_cast<std::size_t>(index) < LanguageTableSize && LanguageTable[index].Code == code) {
            chosen = i;
            break;
        }
    }
    cmbLangage->setCurrentIndex(chosen);
}

void TfrmOption::LoadAutoLogin()
{
    TVxConfigData& config = *GlobalConfigData();
    const ComPtr<IVxXMPPSession> session = GetXMPPSession();
    // Remembered for SaveSettings, which may clear the stored account only if the box was shown
    // for it. The answer starts as no, so without a connection the box is hidden.
    FAutoLoginShown = false;
    chkAutoLogin->setChecked(false);
    if (IsXMPPConnected(session.Get())) {
        const WideString autoUser = config.Get(config.MainStore(), Con_Main_AutoLoginUser);
        // The test for empty keeps a missing setting from matching an own address that is empty
        // too.
        FAutoLoginShown = !autoUser.empty() && autoUser == GetOwnJID();
        chkAutoLogin->setChecked(FAutoLoginShown);
    }
    chkAutoLogin->setVisible(FAutoLoginShown);
}

void TfrmOption::LoadHotKeys()
{
    TVxConfigData& config = *GlobalConfigData();
    for (std::size_t i = 0; i < HotKeys.size(); ++i) {
        TOptionHotKeyGroup& g = HotKeys[i];
        const TIntKey& key = *kHotKeyDefs[i].Key;
        // The key lies in the low 16 bits; anything above is cut off, so 0x10041 reads as 0x0041.
        const auto value = static_cast<std::uint16_t>(config.Get(config.UserStore(), key) & 0xFFFF);
        // The choice between the radio buttons is not stored: a value equal to the default shows
        // as "default", even if the user once entered it by hand.
        const bool isDefault = value == static_cast<std::uint16_t>(key.Default);
        (isDefault ? g.DefaultRadio : g.UserRadio)->setChecked(true);
        g.Edit->setEnabled(!isDefault);
        // In the default case the field for the user's own key is emptied, so it does not seem to
        // hold a second key.
        g.Edit->SetHotKey(isDefault ? 0 : value);
        UpdateHotKeyState(i, value);
    }
}

void TfrmOption::UpdatePersonalEnabled()
{
    // Off greys the details but leaves their values, so they are still there when the box is
    // ticked again.
    const bool on = chkAutoSwitchState->isChecked();
    for (QWidget* w : {static_cast<QWidget*>(edtSwitchTime), static_cast<QWidget*>(btnSwitchTimeUp),
                       static_cast<QWidget*>(btnSwitchTimeDown), static_cast<QWidget*>(cmbStatus),
                       static_cast<QWidget*>(chkScreenSwitchState)})
        w->setEnabled(on);
}

// --- hot keys ---------------------------------------------------------------------------------

void TfrmOption::UpdateHotKeyState(std::size_t group, std::uint16_t value)
{
    const TVxHotKey* key = gHotKeys[group];
    // Success needs three things: a hot key object handed over through SetOptionsHotKeys, its
    // registration in force, and a value other than 0. If one is missing, the label says that it
    // failed.
    const bool ok = key && key->Registered() && value != 0;
    HotKeys[group].State->setText(Tr(ok ? kRegistSuccess : kRegistFailed));
}

void TfrmOption::ApplyHotKey(std::size_t group)
{
    TOptionHotKeyGroup& g = HotKeys[group];
    const TIntKey& def = *kHotKeyDefs[group].Key;
    // The radio button decides the source: the key's fixed default, or what the edit holds.
    auto value = g.DefaultRadio->isChecked() ? static_cast<std::uint16_t>(def.Default) : g.Edit->HotKey();
    // A value that has no text as a shortcut counts as no key and becomes 0.
    if (SentenceShortCutText(value).empty())
        value = 0;
    if (value != 0)
        if (TVxHotKey* key = gHotKeys[group])
            key->SetKey(value);
    // After SetKey, so that the label tells how this registration went and not the one before.
    UpdateHotKeyState(group, value);
    // Goes into the store right away and not through SaveSettings, so "Close" does not take a new
    // hot key back.
    if (TVxConfigData* config = GlobalConfigData())
        config->WriteInteger(config->UserStore(), def.Key, value);
}

// --- restart warning --------------------------------------------------------------------------

void TfrmOption::ReadRunningValues()
{
    // A form takes the values over once and keeps them. The static below outlives the form, so the
    // next form gets the same ones.
    if (FRunning)
        return;
    // Read once per run of the configuration, by the first options window:
    // a later one (after "&Apply", or a logout and login) would find the
    // stored values, not those the program runs with.
    static std::optional<std::pair<std::uint64_t, TRunningValues>> running;
    TVxConfigData& config = *GlobalConfigData();
    if (!running || running->first != config.Serial()) {
        IVxConfigData* main = config.MainStore();
        // The values are matched by position, so their order has to follow the fields of
        // TRunningValues.
        running.emplace(config.Serial(),
                        TRunningValues{config.Get(main, Con_Main_LanguageCode), config.IsXMPPProtocolRegistered(),
                                       config.Get(main, Con_Main_ChatConcentrator),
                                       config.Get(main, Con_Main_SingleLevelTree)});
    }
    FRunning = running->second;
}

bool TfrmOption::LanguageChanged() const
{
    // Before the running values are read, the stored code stands in for them.
    const WideString stored = FRunning ? FRunning->Language
                                       : GlobalConfigData()->Get(GlobalConfigData()->MainStore(), Con_Main_LanguageCode);
    const int index = cmbLangage->currentData().toInt();
    // "Default" has -1 and gives the empty code, the same text SaveLanguage writes for it.
    const WideString chosen =
        index >= 0 && static_cast<std::size_t>(index) < LanguageTableSize ? LanguageTable[index].Code : u"";
    // A stored code the list does not offer counts as "Default".
    bool listed = false;
    for (int i = 1; i < cmbLangage->count() && !listed; ++i) {
        const int item = cmbLangage->itemData(i).toInt();
        listed = item >= 0 && static_cast<std::size_t>(item) < LanguageTableSize && LanguageTable[item].Code == stored;
    }
    // Example: the program runs with a code that is not in the list and the box shows "Default".
    // Both sides are empty then, and no change is reported.
    return chosen != (listed ? stored : WideString());
}

void TfrmOption::UpdateRestartWarning()
{
    TVxConfigData* config = GlobalConfigData();
    // While loading, half the fields still hold old values, and without a selected language there
    // is nothing to compare.
    if (FLoading || !config || cmbLangage->currentIndex() < 0)
        return;
    // Against what this window found when it first read them, not against the
    // store: "&Apply" writes the store, and the restart is still needed.
    ReadRunningValues();
    // Worked out afresh each time, so setting everything back to the running values takes the
    // warning away again, even after "&Apply".
    FRestartNeeded = LanguageChanged() || chkURI->isChecked() != FRunning->URI ||
                     chkUseConcentrator->isChecked() != FRunning->Concentrator ||
                     chkSingleLevelTree->isChecked() != FRunning->SingleLevel;
    lbWarning->setStyleSheet(FRestartNeeded ? QStringLiteral("color: red;") : QString());
}

// --- saving -----------------------------------------------------------------------------------

void TfrmOption::SaveSettings()
{
    TVxConfigData* config = GlobalConfigData();
    if (!config)
        return;
    IVxConfigData* main = config->MainStore();
    IVxConfigData* user = config->UserStore();

    config->SetAutoStart(chkAutoRun->isChecked());
    config->RegisterXMPPProtocol(chkURI->isChecked());
    config->WriteBool(main, Con_Main_CloseToTray.Key, chkCloseToTray->isChecked());
    config->WriteBool(main, Con_Main_AutoUpdate.Key, chkAutoUpdate->isChecked());
    config->WriteBool(main, Con_Main_ChatConcentrator.Key, chkUseConcentrator->isChecked());
    config->WriteString(user, Con_User_PresenceStatus.Key, W(edtPrecence->text()));
    // Only a box that named this account clears it; a hidden one leaves the key.
    if (FAutoLoginShown && !chkAutoLogin->isChecked())
        config->WriteString(main, Con_Main_AutoLoginUser.Key, u"");
    // This step and the history and unread steps below report a missing number in a box and leave
    // its key alone; the other settings are still saved.
    SaveReloginOptions();
    IVxConfigData* xmpp = PluginStore(*config, CLSID_XMPPLibraryStore);
    // Blanks around a pasted address are cut off before it is stored.
    config->WriteString(xmpp, Con_XMPP_FileProxyServer.Key, W(edtFileProxy->text().trimmed()));
    config->WriteString(xmpp, Con_XMPP_MediaProxyServer.Key, W(edtMediaProxy->text().trimmed()));
    config->WriteBool(xmpp, Con_XMPP_FileProxyEnable.Key, chkFileProxy->isChecked());
    config->WriteBool(xmpp, Con_XMPP_MediaProxyEnable.Key, chkMediaProxy->isChecked());
    // A hidden box was not filled by LoadSettings, so its state must not reach the store.
    if (!chkDailyNews->isHidden())
        config->WriteBool(PluginStore(*config, CLSID_DailyNewsStore), Con_DailyNews_Show.Key, chkDailyNews->isChecked());
    config->WriteBool(user, Con_User_HideStrangeMsg.Key, cbHideStrangeMsg->isChecked());
    SaveLanguage();
    SaveHistoryOptions();
    SaveUnread();
    frmNetConfig->SaveSettings();
    ShortSentenceTree->SaveSentences();
    // There is no tree before the first load, and no voices to save then.
    if (VoiceTree)
        VoiceTree->SaveVoices();
    SaveAutoAway();
    config->WriteBool(xmpp, Con_XMPP_VCardAutoSave.Key, ckboxVCardAutoSave->isChecked());
    SaveReceiveFolder();
    // Last: every step above reaches the disk together.
    config->SaveAll();
    // The window stays open after "&Apply", and the warning has to match the values just saved.
    UpdateRestartWarning();
}

void TfrmOption::SaveReloginOptions()
{
    TVxConfigData& config = *GlobalConfigData();
    const auto count = Number(edtReloginCount);
    const auto time = Number(edtReloginTime);
    // The two fields are saved independently. With 3 attempts and an empty time, the 3 is written,
    // the stored time stays, and one box covers both fields.
    if (count)
        config.WriteInteger(config.MainStore(), Con_Main_ReloginCount.Key, *count);
    if (time)
        config.WriteInteger(config.MainStore(), Con_Main_ReloginTime.Key, *time);
    if (!count || !time)
        ShowMessageBox(AppName, TranslateText(kPleaseEnterNumbers), 1);
}

void TfrmOption::SaveLanguage()
{
    TVxConfigData& config = *GlobalConfigData();
    const int index = cmbLangage->currentData().toInt();
    // "Default" is stored as an empty code. The range check also keeps -1 away from the table.
    const WideString code =
        index >= 0 && static_cast<std::size_t>(index) < LanguageTableSize ? LanguageTable[index].Code : u"";
    config.WriteString(config.MainStore(), Con_Main_LanguageCode.Key, code);
}

void TfrmOption::SaveHistoryOptions()
{
    TVxConfigData& config = *GlobalConfigData();
    IVxConfigData* user = config.UserStore();
    // Switched off, just the flag is written. The count stays in the store, and the handler of the
    // other radio button fetches it when history is turned on again.
    if (TntRadioButton3->isChecked()) {
        config.WriteBool(user, Con_User_ShowHistory.Key, false);
        return;
    }
    const auto count = Number(edtHistoryItems);
    // Checked before anything is written, so history is not turned on without a count to go with
    // it.
    if (!count) {
        ShowMessageBox(AppName, TranslateText(kPleaseEnterNumbers), 1);
        return;
    }
    config.WriteBool(user, Con_User_ShowHistory.Key, true);
    config.WriteInteger(user, Con_User_History.Key, *count);
}

void TfrmOption::SaveUnread()
{
    TVxConfigData& config = *GlobalConfigData();
    const auto count = Number(edtUnReadItem);
    if (!count) {
        ShowMessageBox(AppName, TranslateText(kPleaseEnterNumbers), 1);
        return;
    }
    // Clamped again because the field's handler sees typed changes alone: a stored 80 is loaded as
    // it is and leaves here as 50.
    config.WriteInteger(config.UserStore(), Con_User_Unread.Key, std::clamp(*count, 1, kMaxUnread));
}

void TfrmOption::SaveAutoAway()
{
    TVxConfigData& config = *GlobalConfigData();
    IVxConfigData* user = config.UserStore();
    // Switched off, the state and the time keep their stored values for the next time the box is
    // ticked.
    if (chkAutoSwitchState->isChecked()) {
        config.WriteInteger(user, Con_User_HookAway.Key, cmbStatus->currentIndex());
        // An empty field counts as 1 minute and 45 is cut to 30, which is stored as 1800000
        // milliseconds.
        const int minutes = std::clamp(Number(edtSwitchTime).value_or(1), 1, kMaxSwitchMinutes);
        config.WriteInteger(user, Con_User_HookInterval.Key, minutes * kMinutes);
    }
    config.WriteBool(user, Con_User_HookAutoCheck.Key, chkAutoSwitchState->isChecked());
    config.WriteBool(user, Con_User_HookScreen.Key, chkScreenSwitchState->isChecked());
}

void TfrmOption::SaveReceiveFolder()
{
    TVxConfigData& config = *GlobalConfigData();
    IVxConfigData* user = config.UserStore();
    if (rbtnSystem->isChecked()) {
        config.WriteBool(user, Con_User_FileIsDefaultPath.Key, true);
    } else if (!lbedtUserPath->text().isEmpty()) {
        config.WriteBool(user, Con_User_FileIsDefaultPath.Key, false);
        config.WriteString(user, Con_User_FileDefaultPath.Key, W(lbedtUserPath->text()));
    }
    if (user)
        config.InitUserPaths();
}

// --- page buttons -----------------------------------------------------------------------------

void TfrmOption::ChangePasswordClick()
{
    // Starts as true, so without a handler the change goes ahead; a handler that sets the result
    // to false ends it here.
    Variant result(true);
    if (FChangePassEvent != 0)
        FireSyncEvent(FChangePassEvent, Variant(), Variant(), &result);
    if (!result.ToBool())
        return;
    TVxConfigData* config = GlobalConfigData();
    // Without a configuration or an address set there, the password dialog of the program is used.
    const WideString page = config ? config->Get(config->GetSystemConfig().Get(), Con_Sys_PasswordURL) : WideString();
    if (!page.empty()) {
        const QUrl url(Q(page), QUrl::StrictMode);
        const QString scheme = url.scheme().toLower();
        if (url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) &&
            !url.host().isEmpty()) {
            OpenWithDesktop(url);
            return;
        }
        DebugMsg("options: main\\passurl is not an http or https address; the dialog opens instead", kDebugError);
    }
    THeapDialog<TfrmPassword> dialog(this);
    dialog.Exec();
}

void TfrmOption::TestPlayClick()
{
    const TVxVoiceData* voice = VoiceTree ? VoiceTree->SelectedVoice() : nullptr;
    // Without a selected voice or a player the click does nothing.
    if (!voice || !GlobalVoice())
        return;
    // Plays without waiting; only a missing file is reported.
    if (!GlobalVoice()->PlayFile(voice->FileName))
        ShowMessageBox(AppName, TranslateText(u"Sound file does not exist"), 1);
}

void TfrmOption::ChangVoiceClick()
{
    if (!VoiceTree || !VoiceTree->SelectedVoice())
        return;
    QString file;
    if (TmodSkin* skin = modSkin()) {
        QFileDialog& dialog = skin->dlgOpen();
        // The dialog is the skin's and is used by reference, so its mode and filter are set on
        // each call rather than taken as found.
        dialog.setFileMode(QFileDialog::ExistingFile);
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        dialog.setNameFilter(QStringLiteral("*.wav"));
        if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
            file = dialog.selectedFiles().front();
    } else {
        file = QFileDialog::getOpenFileName(this, QString(), QString(), QStringLiteral("*.wav"));
    }
    // The dialog runs a loop: a logout in it retires this form and its voices.
    if (!file.isEmpty() && !IsRetired(this) && VoiceTree && VoiceTree->SelectedVoice())
        VoiceTree->ChangeSelectedFile(W(file));
}

void TfrmOption::AddSentenceClick()
{
    // The list is read from the store again when AddSentence reports success; after a refusal it
    // stays as it is.
    if (ShortSentenceTree->AddSentence())
        ShortSentenceTree->LoadSentences();
}

void TfrmOption::ModifySentenceClick() { ShortSentenceTree->EditSelected(); }

void TfrmOption::DeleteSentenceClick()
{
    // Taken before the question is asked and compared with the selection afterwards, so that what
    // is deleted is what the user agreed to.
    const QModelIndexList selected = ShortSentenceTree->SelectedNodes();
    if (selected.isEmpty())
        return;
    const char16_t* question = selected.size() == 1 ? u"Do you delete this node?" : u"Do you delete these nodes?";
    // The box runs a loop: a logout in it retires this form and empties the
    // list, and the nodes at hand are no longer its.
    if (!ConfirmBox(AppName, TranslateText(question), 0) || IsRetired(this) ||
        ShortSentenceTree->SelectedNodes() != selected)
        return;
    // The node to select afterwards: the one after the last deleted, else the
    // one before it, never one that goes too.
    const QAbstractItemModel* model = ShortSentenceTree->model();
    // Comparing rows is enough because the list has one level.
    const auto isSelected = [&](int row) {
        return std::any_of(selected.begin(), selected.end(), [row](const QModelIndex& n) { return n.row() == row; });
    };
    // Holds a reference to the sentence itself: row numbers no longer fit after the reload.
    ComPtr<IVxShortSentence> remembered;
    // Runs before anything is deleted, while the rows still match the selection. With rows 0 to 4
    // and 1 and 2 selected, both searches stop at row 3. With 3 and 4 selected, going down finds
    // nothing and going up stops at row 2.
    for (const QModelIndex& node : selected) {
        int row = node.row() + 1;
        while (row < model->rowCount() && isSelected(row))
            ++row;
        if (row >= model->rowCount()) {
            row = node.row() - 1;
            while (row >= 0 && isSelected(row))
                --row;
        }
        // A row of -1 means that the whole list is selected; nothing is remembered then. For
        // several nodes, the result of the last one counts.
        remembered = row >= 0 ? ComPtr<IVxShortSentence>(ShortSentenceTree->SentenceOf(model->index(row, 0)))
                              : ComPtr<IVxShortSentence>();
    }
    for (const QModelIndex& node : selected)
        ShortSentenceTree->DeleteSentence(node);
    ShortSentenceTree->LoadSentences();
    // Looks for the same object, not the same text or row. With nothing remembered the loop does
    // not start, and no node is selected.
    for (int row = 0; remembered && row < model->rowCount(); ++row)
        if (ShortSentenceTree->SentenceOf(model->index(row, 0)) == remembered.Get()) {
            ShortSentenceTree->SelectNode(model->index(row, 0));
            break;
        }
}

void TfrmOption::SetPathClick()
{
    WideString path;
    // Cancelling leaves the field as it was. A chosen folder is just shown here; SaveReceiveFolder
    // stores it.
    if (BrowseForFolder(TranslateText(u"Please Select File Path"), {}, lbedtUserPath, path))
        lbedtUserPath->setText(Q(path));
}

// --- the one form -----------------------------------------------------------------------------

TfrmOption* GetOptionsForm()
{
    // Made at the first request and kept while hidden. It has no parent, so FreeOptionsForm has to
    // end it.
    if (!gOptionsForm)
        gOptionsForm = new TfrmOption(nullptr);
    return gOptionsForm;
}

// Does not make a form, so the caller has to expect null.
TfrmOption* OptionsFormIfAny() { return gOptionsForm; }

void ShowOptionsPage(int group, int pageIndex)
{
    TfrmOption* form = GetOptionsForm();
    // Any other group leaves the page that was open last.
    if (group == 0 || group == 1) {
        // The panel comes first: its change selects the first page of the group, and SelectPage
        // then goes on to the page asked for. The other way round, that page would be lost again.
        form->VxButtonPages->SetActivePanel(group == 0 ? form->btnpnlSystem : form->btnpnlPersonal);
        form->SelectPage(group == 0 ? form->treSysOption : form->treUseOption, pageIndex);
    }
    // A modal dialog (registration) blocks every window shown after it
    // unless that window is modal too.
    if (!form->isVisible())
        form->setWindowModality(QApplication::activeModalWidget() ? Qt::ApplicationModal : Qt::NonModal);
    form->show();
    form->raise();
    form->activateWindow();
}

void FreeOptionsForm()
{
    TfrmOption* form = gOptionsForm;
    if (!form)
        return;
    // Cleared first, so that a request arriving while the old form waits to be freed makes a new
    // one.
    gOptionsForm = nullptr;
    // A logout may come while a dialog of the form (change password,
    // sentences) still runs: freed once no nested loop does.
    Retire(std::unique_ptr<QObject>(form));
}

void SetOptionsHotKeys(TVxHotKey* screen, TVxHotKey* assistance, TVxHotKey* viewMsg)
{
    // The labels on an open hot key page follow at the next load or key change; nothing is
    // refreshed here.
    gHotKeys = {screen, assistance, viewMsg};
}

} // namespace vx::host
