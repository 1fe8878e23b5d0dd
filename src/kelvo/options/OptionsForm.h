// The options dialog: every setting of the program in one window, the pages
// listed in two trees (system and personal), each show reloading every
// control from the stores and "&Apply"/"&Save" writing them back and flushing
// the stores. Hot keys are written and re-registered the moment they change.
// One instance per login, made on first use. Main thread only.
#pragma once

#include "kelvo/base/Form.h"

#include <QPointer>

#include <array>
#include <cstdint>
#include <optional>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QStackedWidget;
class QTreeWidget;
class QTreeWidgetItem;

namespace vx {
class TVxBtnPanel;
class TVxButtonPages;
class TVxHotKey;
class TVxLabeledEdit;
} // namespace vx

namespace vx::host {

class TfrmNetConfig;
class TVxHotKeyEdit;
class TVxShortSentenceTree;
class TVxVoiceTree;

inline constexpr const char16_t* kChangePassBeforeClickEvent = u"/event/main/button/changepass/beforeclick";

// The pages in page-control order.
enum TOptionPage {
    opNormal = 0,
    opNetWork = 1,
    opPersonal = 2,
    opDisplay = 3,
    opHotKey = 4,
    opShortSentence = 5,
    opVoice = 6,
    opReceive = 7,
};

// One group of the hot-key page: default or user choice, the field, the state.
struct TOptionHotKeyGroup {
    QGroupBox* Group = nullptr;
    QRadioButton* DefaultRadio = nullptr;
    QRadioButton* UserRadio = nullptr;
    TVxHotKeyEdit* Edit = nullptr;
    QLabel* State = nullptr;
};

class TfrmOption : public TVxStandAloneForm {
public:
    explicit TfrmOption(QWidget* owner = nullptr);
    ~TfrmOption() override;

    // Selects the first node of the tree naming that page and makes the page
    // active; a page the tree does not list changes nothing.
    void SelectPage(QTreeWidget* tree, int pageIndex);
    // The active page's index.
    int ActivePageIndex() const;

    // Personal pages only while a session is connected (or connecting).
    void EnablePersonalPages();
    // Every control from the stores; writes nothing.
    void LoadSettings();
    // Every setting back into its store, then the stores to disk. Faults of
    // input are shown and skip only their own step.
    void SaveSettings();
    // "Change password": the hook may veto, then the page from main\passurl
    // (http or https only) or the change-password dialog.
    void ChangePasswordClick();
    // "Test Play": the selected sound's file, or the error box without it.
    void TestPlayClick();
    // "Chang Voice": a WAV file for the selected sound.
    void ChangVoiceClick();
    // The short-sentence buttons.
    void AddSentenceClick();
    void ModifySentenceClick();
    void DeleteSentenceClick();
    // "...": the folder browser; the chosen folder fills the field.
    void SetPathClick();
    // Whether a restart is needed for what is on screen; draws lbWarning.
    void UpdateRestartWarning();
    bool RestartNeeded() const { return FRestartNeeded; }

    // Navigation.
    vx::TVxButtonPages* VxButtonPages = nullptr;
    vx::TVxBtnPanel* btnpnlSystem = nullptr;
    vx::TVxBtnPanel* btnpnlPersonal = nullptr;
    QTreeWidget* treSysOption = nullptr;
    QTreeWidget* treUseOption = nullptr;
    QStackedWidget* PageControl = nullptr;
    std::array<QWidget*, 8> Pages{};
    QLabel* lbWarning = nullptr;
    QPushButton* btnOK = nullptr;
    QPushButton* btnApply = nullptr;
    QPushButton* btnClose = nullptr;

    // "Normal".
    QCheckBox* chkAutoRun = nullptr;
    QCheckBox* chkShowTray = nullptr;
    QCheckBox* chkCloseToTray = nullptr;
    QCheckBox* chkAutoUpdate = nullptr;
    QComboBox* cmbLangage = nullptr;
    QCheckBox* chkUseConcentrator = nullptr;
    QCheckBox* chkURI = nullptr;
    QCheckBox* chkAutoLogin = nullptr;
    QLineEdit* edtReloginCount = nullptr;
    QLineEdit* edtReloginTime = nullptr;
    QCheckBox* chkSingleLevelTree = nullptr;
    QCheckBox* chkDailyNews = nullptr;

    // "Network".
    TfrmNetConfig* frmNetConfig = nullptr;
    QGroupBox* grpExternalService = nullptr;
    QCheckBox* chkFileProxy = nullptr;
    QLineEdit* edtFileProxy = nullptr;
    QCheckBox* chkMediaProxy = nullptr;
    QLineEdit* edtMediaProxy = nullptr;

    // "Personal".
    QLineEdit* edtPrecence = nullptr;
    QCheckBox* chkAutoSwitchState = nullptr;
    QLineEdit* edtSwitchTime = nullptr;
    QPushButton* btnSwitchTimeUp = nullptr;
    QPushButton* btnSwitchTimeDown = nullptr;
    QComboBox* cmbStatus = nullptr;
    QCheckBox* chkScreenSwitchState = nullptr;
    QCheckBox* cbHideStrangeMsg = nullptr;
    QCheckBox* ckboxVCardAutoSave = nullptr;
    QPushButton* btnPassword = nullptr;

    // "Log".
    QRadioButton* TntRadioButton3 = nullptr; // "Disable Show"
    QRadioButton* TntRadioButton4 = nullptr; // "Display History Item count"
    QLineEdit* edtHistoryItems = nullptr;
    QRadioButton* rbtnDisplayUnRead = nullptr;
    QLineEdit* edtUnReadItem = nullptr;

    // "HotKey": screen, assistance, view message.
    std::array<TOptionHotKeyGroup, 3> HotKeys{};

    // "Short Sentence".
    QWidget* pnlShortSentence = nullptr;
    TVxShortSentenceTree* ShortSentenceTree = nullptr;
    QPushButton* btnAdd = nullptr;
    QPushButton* btnModify = nullptr;
    QPushButton* btnDelete = nullptr;

    // "Voice": the tree is made on the first load.
    QWidget* pnlSetVoice = nullptr;
    TVxVoiceTree* VoiceTree = nullptr;
    QPushButton* btnTestPlay = nullptr;
    QPushButton* btnChangVoice = nullptr;

    // "Fold".
    QRadioButton* rbtnSystem = nullptr;
    QRadioButton* rbtnCustom = nullptr;
    vx::TVxLabeledEdit* lbedtUserPath = nullptr;
    QPushButton* btnSetPath = nullptr;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    class TNumberFilter;

    void BuildNormalPage();
    void BuildNetworkPage();
    void BuildPersonalPage();
    void BuildDisplayPage();
    void BuildHotKeyPage();
    void BuildShortSentencePage();
    void BuildVoicePage();
    void CreateVoiceTree();
    // "Test Play" and "Chang Voice" only with a row selected.
    void UpdateVoiceButtons();
    void BuildReceivePage();
    void BuildOptionTrees();
    void NodeChanged(QTreeWidgetItem* current, QTreeWidgetItem* previous);
    void PanelChanged();

    void LoadLanguageSelection();
    bool LanguageChanged() const;
    void LoadAutoLogin();
    void LoadHotKeys();
    // The group's choice or field as it is now: registered and written at once.
    void ApplyHotKey(std::size_t group);
    void UpdateHotKeyState(std::size_t group, std::uint16_t value);
    void UpdatePersonalEnabled();

    void SaveLanguage();
    void SaveReloginOptions();
    void SaveHistoryOptions();
    void SaveUnread();
    void SaveAutoAway();
    void SaveReceiveFolder();

    std::int32_t FChangePassEvent = 0;
    bool FRestartNeeded = false;
    // The four settings that wait for a restart, as the program runs with
    // them (read by the run's first options window).
    struct TRunningValues {
        WideString Language;
        bool URI, Concentrator, SingleLevel;
    };
    std::optional<TRunningValues> FRunning;
    void ReadRunningValues();
    bool FLoading = false;
    // The auto-login box named this account when loaded.
    bool FAutoLoginShown = false;
};

// The one options form, made on first use (owned by the program).
TfrmOption* GetOptionsForm();
// The form on that group's panel (0 system, 1 personal) and page, shown; any
// other group only shows it. From inside a modal dialog it is shown modal.
void ShowOptionsPage(int group, int pageIndex);
// Frees the form when it exists (at logout); from then on a new one is made.
void FreeOptionsForm();
// The form when it exists, else none (it is not made).
TfrmOption* OptionsFormIfAny();

// The main window's three hot keys (screen, assistance, view message), which
// the hot-key page re-registers; without them the page only stores values.
void SetOptionsHotKeys(vx::TVxHotKey* screen, vx::TVxHotKey* assistance, vx::TVxHotKey* viewMsg);

} // namespace vx::host
