// The options dialog offscreen and logged out: every setting through its
// store and back, opening writing nothing, the input filters and clamps, the
// restart warning, the personal pages, page selection, hot keys without X11,
// short sentences, the receive folder, the change-password button, and a
// child process killed right after "&Save".
#include "OptionsFixture.h"
#include "../core/UrlRecorder.h"

#include "Components/VxComponent/VxButtonPages.h"
#include "Components/VxComponent/VxHotKey.h"
#include "Components/VxComponent/VxLabeledControls.h"
#include "kelvo/base/Retirement.h"
#include "kelvo/core/HostEvents.h"
#include "kelvo/forms/PasswordForm.h"
#include "kelvo/language/Language.h"
#include "kelvo/network/NetConfig.h"
#include "kelvo/register/RegisterForm.h"
#include "kelvo/sentences/HotKeyEdit.h"
#include "kelvo/sentences/ModifySentence.h"
#include "kelvo/sentences/ShortSentence.h"
#include "kelvo/sentences/ShortSentenceTree.h"
#include "kelvo/sounds/VoiceTree.h"
#include "../sounds/SoundDoubles.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QFileDialog>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTest>
#include <QTreeWidget>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <span>
#include <thread>
#include <variant>

using namespace vx;
using namespace vx::host;
using vxtest::TEventSink;
using vxtest::TFired;

namespace {

using Value = std::variant<bool, std::int32_t, std::u16string>;
// Drives the options dialog through its own widgets and checks what reaches the stores, the files
// on disk and the desktop. Ordinary settings are rows of one table, each tying a key in one of
// these stores to a control, and the round-trip and opening tests walk the same rows. ReopenStores
// frees the form and the configuration, so what is read after it comes from disk. The fixture
// answers message boxes and records them in boxes; a test that wants to answer one itself stops
// boxWatch first. Global pointers lent to the form are taken back before their objects go.
enum class TStore { Main, User, Xmpp, News };

// How a row reads and sets its control, as text: "1"/"0" for a box or a
// radio pair, the text of a field, the index of a list, the code of a language.
struct TControl {
    // Both take the form as an argument and keep no pointer to one, because a table of rows is
    // used with a second form after ReopenStores has freed the first.
    std::function<QString(TfrmOption&)> Get;
    std::function<void(TfrmOption&, const QString&)> Set;
};

// The pointer to member is applied to whichever form is passed in. Text other than "1" unchecks
// the box.
TControl CheckBox(QCheckBox* TfrmOption::*box)
{
    return {[box](TfrmOption& f) { return QString((f.*box)->isChecked() ? "1" : "0"); },
            [box](TfrmOption& f, const QString& v) { (f.*box)->setChecked(v == "1"); }};
}
// Takes a function, for fields that are not direct QLineEdit members of the form, such as those
// inside frmNetConfig. setText sends no key events, so the filters for typed keys are tested
// separately in InputFiltersAndClamps.
TControl Field(std::function<QLineEdit*(TfrmOption&)> edit)
{
    return {[edit](TfrmOption& f) { return edit(f)->text(); },
            [edit](TfrmOption& f, const QString& v) { edit(f)->setText(v); }};
}
TControl Field(QLineEdit* TfrmOption::*edit)
{
    return Field([edit](TfrmOption& f) { return f.*edit; });
}
// Setting "0" checks the other button instead of unchecking this one, because Qt refuses to
// uncheck the checked button of an exclusive group.
TControl RadioPair(QRadioButton* TfrmOption::*on, QRadioButton* TfrmOption::*off)
{
    return {[on](TfrmOption& f) { return QString((f.*on)->isChecked() ? "1" : "0"); },
            [on, off](TfrmOption& f, const QString& v) { (v == "1" ? f.*on : f.*off)->setChecked(true); }};
}
TControl ListIndex(QComboBox* TfrmOption::*list)
{
    return {[list](TfrmOption& f) { return QString::number((f.*list)->currentIndex()); },
            [list](TfrmOption& f, const QString& v) { (f.*list)->setCurrentIndex(v.toInt()); }};
}
// Works with codes, not positions, so a row does not depend on the order in which the list offers
// its languages.
TControl Language()
{
    // An item's data is an index into LanguageTable. A negative one marks the entry without a
    // language, which reads as empty text.
    const auto code = [](TfrmOption& f, int i) {
        const int index = f.cmbLangage->itemData(i).toInt();
        return index < 0 ? QString() : QString::fromUtf16(LanguageTable[index].Code);
    };
    return {[code](TfrmOption& f) { return code(f, f.cmbLangage->currentIndex()); },
            [code](TfrmOption& f, const QString& v) {
                // A code the list does not offer leaves the choice as it was.
                for (int i = 0; i < f.cmbLangage->count(); ++i)
                    if (code(f, i) == v)
                        f.cmbLangage->setCurrentIndex(i);
            }};
}

// One setting followed through its life. For main\relogincount that is: "10" shown with nothing
// stored, 3 put in the store, "3" shown, "7" typed, 7 found in the store after saving.
struct TSettingRow {
    const char16_t* Key;
    TStore Store;
    // Its type also tells Read which getter to use, so it must be the type the key is stored with.
    Value Default;
    TControl Control;
    QString DefaultShown; // with nothing stored
    Value Stored;         // put in the store before the show
    QString Shown;        // what the control then shows
    QString Typed;        // what the user makes of it
    Value Saved;          // what the store holds after "&Save"
};

// Asks for the configuration on every call, since ReopenStores replaces the object and a store
// pointer kept across it would be stale.
IVxConfigData* StoreOf(TStore store)
{
    TVxConfigData& c = *GlobalConfigData();
    switch (store) {
    case TStore::Main: return c.MainStore();
    case TStore::User: return c.UserStore();
    case TStore::Xmpp: return c.GetPluginConfig(CLSID_XMPPLibraryStore).Get();
    case TStore::News: return c.GetPluginConfig(CLSID_DailyNewsStore).Get();
    }
    return nullptr;
}

// The type of value picks the writer. Tests that reopen the stores afterwards call SaveAll first
// to get the values to disk.
void Write(const TSettingRow& row, const Value& value)
{
    TVxConfigData& c = *GlobalConfigData();
    IVxConfigData* store = StoreOf(row.Store);
    if (const auto* b = std::get_if<bool>(&value))
        c.WriteBool(store, row.Key, *b);
    else if (const auto* i = std::get_if<std::int32_t>(&value))
        c.WriteInteger(store, row.Key, *i);
    else
        c.WriteString(store, row.Key, std::get<std::u16string>(value));
}

// A missing key reads as the row's default. So in rows where Saved equals Default, Stored holds
// something else, and finding the default again proves that the dialog wrote it.
Value Read(const TSettingRow& row)
{
    TVxConfigData& c = *GlobalConfigData();
    IVxConfigData* store = StoreOf(row.Store);
    if (const auto* b = std::get_if<bool>(&row.Default))
        return c.ReadBool(store, row.Key, *b);
    if (const auto* i = std::get_if<std::int32_t>(&row.Default))
        return c.ReadInteger(store, row.Key, *i);
    return c.ReadString(store, row.Key, std::get<std::u16string>(row.Default));
}

// Comparing texts rather than variants lets a failed expectation print both values readably.
std::string Text(const Value& value)
{
    if (const auto* b = std::get_if<bool>(&value))
        return *b ? "true" : "false";
    if (const auto* i = std::get_if<std::int32_t>(&value))
        return std::to_string(*i);
    return WideToUtf8(std::get<std::u16string>(value));
}

class OptionsFormTest : public vxtest::OptionsFixture {
protected:
    void SetUp() override
    {
        OptionsFixture::SetUp();
        // Two catalogues beside the program, so the language list offers two languages.
        for (const char* code : {"de", "fr"})
            WriteFile(programFolder / "locale" / code / "LC_MESSAGES" / "default.mo", "");
        // A real folder: the table types it as the receive path, and the folder browser test opens
        // it.
        recvFolder = (dir.Path() / "recv").string();
        std::filesystem::create_directories(recvFolder);
    }

    // Built on each call, because recvFolder has its value only after SetUp.
    std::vector<TSettingRow> Rows() const
    {
        const QString recv = QString::fromStdString(recvFolder);
        // Shown and Stored differ in form where the dialog converts. The interval is kept in
        // milliseconds and shown in minutes: 300000 appears as "5", 600000 as "10", and a typed
        // "12" is saved as 720000.
        return {
            {u"main\\closetotray", TStore::Main, true, CheckBox(&TfrmOption::chkCloseToTray), "1", false, "0", "1", true},
            {u"main\\autoupdate", TStore::Main, true, CheckBox(&TfrmOption::chkAutoUpdate), "1", false, "0", "1", true},
            {u"main\\chat\\concentrator", TStore::Main, false, CheckBox(&TfrmOption::chkUseConcentrator), "0", true,
             "1", "0", false},
            {u"main\\langagecode", TStore::Main, u"", Language(), "", u"fr", "fr", "de", u"de"},
            {u"main\\relogincount", TStore::Main, 10, Field(&TfrmOption::edtReloginCount), "10", 3, "3", "7", 7},
            {u"main\\relogintime", TStore::Main, 10000, Field(&TfrmOption::edtReloginTime), "10000", 5000, "5000",
             "2500", 2500},
            // Read only here: shown, never written.
            {u"option\\singleleveltree", TStore::Main, true, CheckBox(&TfrmOption::chkSingleLevelTree), "1", false,
             "0", "1", false},
            {u"server\\addr", TStore::Main, u"", Field([](TfrmOption& f) { return f.frmNetConfig->edtServer; }), "",
             u"xmpp.example.org", "xmpp.example.org", "chat.example.org", u"chat.example.org"},
            {u"server\\port", TStore::Main, 5222, Field([](TfrmOption& f) { return f.frmNetConfig->edtPort; }), "5222",
             5223, "5223", "5333", 5333},
            {u"presense\\status", TStore::User, u"", Field(&TfrmOption::edtPrecence), "", u"busy", "busy",
             "away today", u"away today"},
            {u"user\\HideStrangeMsg", TStore::User, false, CheckBox(&TfrmOption::cbHideStrangeMsg), "0", true, "1",
             "0", false},
            {u"login\\showhistory", TStore::User, true,
             RadioPair(&TfrmOption::TntRadioButton4, &TfrmOption::TntRadioButton3), "1", false, "0", "1", true},
            {u"login\\history", TStore::User, 10, Field(&TfrmOption::edtHistoryItems), "10", 5, "5", "20", 20},
            {u"login\\unread", TStore::User, 50, Field(&TfrmOption::edtUnReadItem), "50", 30, "30", "40", 40},
            {u"user\\Hook\\AutoCheck", TStore::User, true, CheckBox(&TfrmOption::chkAutoSwitchState), "1", false, "0",
             "1", true},
            {u"user\\Hook\\Interval", TStore::User, 300000, Field(&TfrmOption::edtSwitchTime), "5", 600000, "10", "12",
             720000},
            {u"user\\Hook\\AWay", TStore::User, 1, ListIndex(&TfrmOption::cmbStatus), "1", 3, "3", "4", 4},
            {u"user\\Hook\\Screen", TStore::User, true, CheckBox(&TfrmOption::chkScreenSwitchState), "1", false, "0",
             "1", true},
            {u"user\\FileTransfer\\IsDefaultPath", TStore::User, true,
             RadioPair(&TfrmOption::rbtnSystem, &TfrmOption::rbtnCustom), "1", true, "1", "0", false},
            {u"user\\FileTransfer\\DefaultPath", TStore::User, u"",
             Field([](TfrmOption& f) { return static_cast<QLineEdit*>(f.lbedtUserPath); }), "", u"", "", recv,
             recv.toStdU16String()},
            {u"filetransfer\\proxy\\enable", TStore::Xmpp, false, CheckBox(&TfrmOption::chkFileProxy), "0", true, "1",
             "0", false},
            {u"filetransfer\\proxy\\server", TStore::Xmpp, u"", Field(&TfrmOption::edtFileProxy), "",
             u"proxy.example.org", "proxy.example.org", "proxy2.example.org", u"proxy2.example.org"},
            {u"jingle\\media\\proxy\\enable", TStore::Xmpp, false, CheckBox(&TfrmOption::chkMediaProxy), "0", false,
             "0", "1", true},
            {u"jingle\\media\\proxy\\server", TStore::Xmpp, u"", Field(&TfrmOption::edtMediaProxy), "", u"relay.a",
             "relay.a", "relay.b", u"relay.b"},
            {u"vcard\\autosave", TStore::Xmpp, true, CheckBox(&TfrmOption::ckboxVCardAutoSave), "1", true, "1", "0",
             false},
            {u"show", TStore::News, true, CheckBox(&TfrmOption::chkDailyNews), "1", false, "0", "1", true},
        };
    }

    // Every file of the test's folders with its bytes (links to built files left out).
    std::map<std::string, std::string> DiskState() const
    {
        std::map<std::string, std::string> files;
        // The link test is needed besides the file test, because is_regular_file follows a link to
        // its target.
        for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.Path()))
            if (!entry.is_symlink() && entry.is_regular_file())
                files[entry.path().string()] = ReadFile(entry.path());
        return files;
    }
    // The files that differ between two states.
    static std::vector<std::string> Changed(const std::map<std::string, std::string>& a,
                                            const std::map<std::string, std::string>& b)
    {
        // The first loop finds files that are gone or have other bytes, the second those that are
        // new in b. An empty result means the two states are the same.
        std::vector<std::string> changed;
        for (const auto& [path, bytes] : a)
            if (!b.count(path) || b.at(path) != bytes)
                changed.push_back(path);
        for (const auto& entry : b)
            if (!a.count(entry.first))
                changed.push_back(entry.first);
        return changed;
    }

    std::string recvFolder;
};

TEST_F(OptionsFormTest, EverySettingRoundTripsThroughItsStore)
{
    const std::vector<TSettingRow> rows = Rows();
    {
        // The reference lives in this block only, since ReopenStores below frees the form.
        TfrmOption& form = Shown();
        for (const TSettingRow& row : rows)
            EXPECT_EQ(row.Control.Get(form), row.DefaultShown) << WideToUtf8(row.Key) << " with nothing stored";
        // These two boxes are not rows of the table: they are checked through GetAutoStart and
        // IsXMPPProtocolRegistered instead of a store key.
        EXPECT_FALSE(form.chkAutoRun->isChecked());
        EXPECT_FALSE(form.chkURI->isChecked());
        form.hide();
    }
    for (const TSettingRow& row : rows)
        Write(row, row.Stored);
    // The values have to be on disk before ReopenStores throws the configuration object away.
    Config().SaveAll();
    ReopenStores();

    TfrmOption& form = ShownPersonal();
    Screenshots(form);
    for (const TSettingRow& row : rows)
        EXPECT_EQ(row.Control.Get(form), row.Shown) << WideToUtf8(row.Key);
    // All rows are changed before the one click, so a control saved under a neighbour's key would
    // be noticed.
    for (const TSettingRow& row : rows)
        row.Control.Set(form, row.Typed);
    form.chkAutoRun->setChecked(true);
    form.chkURI->setChecked(true);
    form.btnOK->click();
    EXPECT_FALSE(form.isVisible());
    // The text after the expectation is evaluated only if it fails, that is, when a first box
    // exists.
    EXPECT_TRUE(boxes.empty()) << boxes.front().text.toStdString();

    ReopenStores();
    for (const TSettingRow& row : rows)
        EXPECT_EQ(Text(Read(row)), Text(row.Saved)) << WideToUtf8(row.Key);
    EXPECT_TRUE(Config().GetAutoStart());
    EXPECT_TRUE(Config().IsXMPPProtocolRegistered());
    // The folder in use carries a slash at its end, which the path typed into the field lacks.
    EXPECT_EQ(RecvFilePath, recvFolder + "/");
}

TEST_F(OptionsFormTest, OpeningWritesNothing)
{
    // Values that differ from every default, on disk.
    for (const TSettingRow& row : Rows())
        Write(row, row.Stored);
    // The hot key page stores a change at once, without a click on a button, so merely loading it
    // must not touch this value.
    Config().WriteInteger(Config().UserStore(), u"HotKey\\Screen", 0x6041);
    Config().SaveAll();
    ReopenStores();
    // Taken after the reopening, so that files written by the preparation itself do not count as
    // changes.
    const auto before = DiskState();
    std::vector<TFired> changes;
    std::vector<std::int32_t> hooks;
    // The hooks report changes that a comparison of files would miss, such as one that has not
    // been flushed to disk.
    for (const char16_t* path : {kBeforeChangeEvent, kAfterChangeEvent})
        hooks.push_back(HookEvent(path, MakeCom<TEventSink>(path, &changes).Get()));

    TfrmOption& form = Shown();
    // Each page is brought to the front once, in case becoming visible makes a page write.
    for (int page = 0; page < form.PageControl->count(); ++page)
        form.PageControl->setCurrentIndex(page);
    form.btnClose->click();
    ShowOptionsPage(1, opHotKey); // a second show reloads, writing nothing either
    form.hide();
    loop.ProcessMessages();

    // The sinks write into the local vector changes, so they must be unhooked before it goes out
    // of scope.
    for (const std::int32_t hook : hooks)
        UnHookEvent(hook);
    EXPECT_TRUE(changes.empty()) << WideToUtf8(changes.front().path);
    EXPECT_EQ(Changed(before, DiskState()), std::vector<std::string>{});
    for (const TSettingRow& row : Rows())
        EXPECT_EQ(Text(Read(row)), Text(row.Stored)) << WideToUtf8(row.Key);
    EXPECT_EQ(Config().GetUserConfigInt(u"HotKey\\Screen", 0), 0x6041);
}

TEST_F(OptionsFormTest, InputFiltersAndClamps)
{
    // start is put in directly, keys are then pressed one by one, and result is the text left at
    // the end. boxesShown counts the message boxes expected on the way.
    struct Row {
        const char* name;
        QLineEdit* TfrmOption::*field;
        QString start;
        QString keys;
        int boxesShown;
        QString result;
    };
    // The last five rows show the limits. Unread lies between 1 and 50, so 75 becomes 50 and 0
    // becomes 1; a switch time of 45 falls to 30 while 29 stays; history is at least 1.
    const Row rows[] = {
        {"a letter in the relogin count", &TfrmOption::edtReloginCount, "10", "a", 1, "10"},
        {"a letter in the relogin time", &TfrmOption::edtReloginTime, "100", "x", 1, "100"},
        {"a letter in the history count", &TfrmOption::edtHistoryItems, "5", "b", 1, "5"},
        {"a letter in the unread count", &TfrmOption::edtUnReadItem, "5", "-", 1, "5"},
        {"digits and Enter pass", &TfrmOption::edtReloginCount, "", "12\r", 0, "12"},
        {"Tab moves on without a box", &TfrmOption::edtUnReadItem, "7", "\t", 0, "7"},
        {"a letter in the switch time, silently", &TfrmOption::edtSwitchTime, "5", "z", 0, "5"},
        {"unread 75 becomes 50", &TfrmOption::edtUnReadItem, "", "75", 0, "50"},
        {"unread 0 becomes 1", &TfrmOption::edtUnReadItem, "", "0", 0, "1"},
        {"switch time 45 becomes 30", &TfrmOption::edtSwitchTime, "", "45", 0, "30"},
        {"switch time 29 stays", &TfrmOption::edtSwitchTime, "", "29", 0, "29"},
        {"history 0 becomes 1", &TfrmOption::edtHistoryItems, "", "0", 0, "1"},
    };
    TfrmOption& form = ShownPersonal();
    form.PageControl->setCurrentIndex(opDisplay);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        boxes.clear();
        QLineEdit* edit = form.*row.field;
        // A disabled field ignores keys, and then a row that expects no change would pass for the
        // wrong reason.
        edit->setEnabled(true);
        edit->setText(row.start);
        // Return and Tab are sent by key code, the rest as plain characters.
        for (const QChar c : row.keys) {
            if (c == '\r')
                QTest::keyClick(edit, Qt::Key_Return);
            else if (c == '\t')
                QTest::keyClick(edit, Qt::Key_Tab);
            else
                QTest::keyClick(edit, c.toLatin1());
        }
        // Pending events run first, so that a late correction or box is in before the checks.
        loop.ProcessMessages();
        EXPECT_EQ(edit->text(), row.result);
        // Asserted and not just expected, because boxes.front() below needs an entry.
        ASSERT_EQ(static_cast<int>(boxes.size()), row.boxesShown);
        if (row.boxesShown) {
            EXPECT_EQ(boxes.front().text, "Please enter numbers");
            EXPECT_EQ(boxes.front().caption, "Kelvo");
            EXPECT_EQ(boxes.front().icon, QMessageBox::Critical);
        }
    }
}

TEST_F(OptionsFormTest, AFaultyFieldAtSaveSkipsOnlyItsOwnStep)
{
    // stored is the good value that must survive when the field is saved empty.
    struct Row {
        const char* name;
        QLineEdit* TfrmOption::*field;
        const char16_t* key;
        std::int32_t stored;
    };
    const Row rows[] = {
        {"empty history count", &TfrmOption::edtHistoryItems, u"login\\history", 7},
        {"empty relogin count", &TfrmOption::edtReloginCount, u"main\\relogincount", 4},
        {"empty relogin time", &TfrmOption::edtReloginTime, u"main\\relogintime", 4000},
        {"empty unread count", &TfrmOption::edtUnReadItem, u"login\\unread", 20},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The first part of the key picks the store: "main" keys are in Main, the "login" ones in
        // the user's store.
        IVxConfigData* store = std::u16string_view(row.key).starts_with(u"main") ? Config().MainStore()
                                                                                 : Config().UserStore();
        Config().WriteInteger(store, row.key, row.stored);
        Config().WriteBool(Config().UserStore(), u"user\\HideStrangeMsg", false);
        TfrmOption& form = Shown();
        (form.*row.field)->setText(QString());
        form.cbHideStrangeMsg->setChecked(true); // a step after every numeric one
        form.ckboxVCardAutoSave->setChecked(false); // a step after the flush of old
        boxes.clear();
        form.btnApply->click();
        // One empty field makes one box, and the checks below show that the remaining steps were
        // still carried out.
        EXPECT_EQ(BoxTexts(), std::vector<QString>{"Please enter numbers"});
        ReopenStores();
        // ReopenStores has replaced the configuration, so the pointer from above must not be used
        // again.
        store = std::u16string_view(row.key).starts_with(u"main") ? Config().MainStore() : Config().UserStore();
        // The default of -1 lets a lost key be told from a kept one.
        EXPECT_EQ(Config().ReadInteger(store, row.key, -1), row.stored);
        EXPECT_TRUE(Config().GetUserConfigBool(u"user\\HideStrangeMsg", false));
        EXPECT_FALSE(Config().Get(XmppStore(), Con_XMPP_VCardAutoSave));
        // Put back to true, so that the false expected in the next round can come only from that
        // round's Apply.
        Config().WriteBool(XmppStore(), u"vcard\\autosave", true);
    }
}

// The stores cannot be written (their lock cannot be had: the runtime
// folder's "kelvo" is a plain file): Apply and Save each tell it in a box,
// and Save keeps the window open with what the user set; once the stores can
// be written again, Save writes it and closes.
TEST_F(OptionsFormTest, StoresThatCannotBeSavedAreToldAndTheWindowKeepsWhatWasSet)
{
    // Starts from false, so the true found at the end must have come from the last, successful
    // Save.
    Config().WriteBool(Config().UserStore(), u"user\\HideStrangeMsg", false);
    TfrmOption& form = Shown();
    form.cbHideStrangeMsg->setChecked(true);
    const std::filesystem::path run = dir.Path() / "run";
    std::filesystem::create_directories(run);
    std::ofstream(run / "kelvo") << "not a folder";
    // Copied into a string, because the pointer getenv returns may no longer hold after setenv.
    const std::string saved = std::getenv("XDG_RUNTIME_DIR") ? std::getenv("XDG_RUNTIME_DIR") : "";
    setenv("XDG_RUNTIME_DIR", run.c_str(), 1);
    // Both buttons have to fail with one box each and leave the window open. Apply goes first, so
    // Save then meets a form that has already failed once.
    for (QPushButton* button : {form.btnApply, form.btnOK}) {
        SCOPED_TRACE(button->objectName().toStdString());
        boxes.clear();
        button->click();
        EXPECT_EQ(boxes.size(), 1u);
        for (const auto& box : boxes) {
            EXPECT_FALSE(box.text.isEmpty());
            EXPECT_EQ(box.icon, QMessageBox::Critical);
        }
        EXPECT_TRUE(form.isVisible());
        EXPECT_TRUE(form.cbHideStrangeMsg->isChecked());
    }
    // The old folder is restored before the last click, which needs the lock to succeed, and for
    // the tests that follow. Empty here also covers a variable that was not set.
    if (saved.empty())
        unsetenv("XDG_RUNTIME_DIR");
    else
        setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
    boxes.clear();
    form.btnOK->click();
    EXPECT_TRUE(boxes.empty());
    EXPECT_FALSE(form.isVisible());
    ReopenStores();
    EXPECT_TRUE(Config().GetUserConfigBool(u"user\\HideStrangeMsg", false));
}

TEST_F(OptionsFormTest, RestartWarningFollowsTheFourControls)
{
    struct Row {
        const char* name;
        std::function<void(TfrmOption&, bool changed)> set;
    };
    // changed moves a control away from the state the program runs with, and false puts it back.
    // The single tree is on by default, so its row inverts the flag and unchecks the box for a
    // change.
    const Row rows[] = {
        {"language", [](TfrmOption& f, bool changed) { Language().Set(f, changed ? "de" : ""); }},
        {"message concentrator", [](TfrmOption& f, bool changed) { f.chkUseConcentrator->setChecked(changed); }},
        {"xmpp addresses", [](TfrmOption& f, bool changed) { f.chkURI->setChecked(changed); }},
        {"single tree", [](TfrmOption& f, bool changed) { f.chkSingleLevelTree->setChecked(!changed); }},
    };
    TfrmOption& form = Shown();
    EXPECT_FALSE(form.RestartNeeded());
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        row.set(form, true);
        EXPECT_TRUE(form.RestartNeeded());
        EXPECT_TRUE(form.lbWarning->styleSheet().contains("red"));
        row.set(form, false);
        EXPECT_FALSE(form.RestartNeeded());
        EXPECT_TRUE(form.lbWarning->styleSheet().isEmpty());
    }
    // "&Apply" writes the store; the restart is still needed, also when the
    // window is shown again, until the setting is back as the program runs.
    // The single tree is read only here: nothing to apply.
    for (const Row& row : std::span(rows, 3)) {
        SCOPED_TRACE(std::string(row.name) + " applied");
        // Fetched in every round, because the round before freed the form it started with.
        TfrmOption& shown = Shown();
        row.set(shown, true);
        shown.btnApply->click();
        EXPECT_TRUE(shown.RestartNeeded());
        EXPECT_TRUE(shown.lbWarning->styleSheet().contains("red"));
        shown.hide();
        shown.show();
        EXPECT_TRUE(shown.RestartNeeded());
        // A window made anew (a logout frees it, a login makes the next) still
        // compares with what the program runs with, not with the store.
        FreeOptionsForm();
        // A new form, so the need for a restart cannot be remembered in the old one; the store
        // already holds the changed value at this point.
        TfrmOption& next = Shown();
        EXPECT_TRUE(next.RestartNeeded());
        EXPECT_TRUE(next.lbWarning->styleSheet().contains("red"));
        FreeOptionsForm();
        TfrmOption& again = Shown();
        // Applying the original value leaves store and running program in agreement, so the next
        // row starts without a restart pending.
        row.set(again, false);
        again.btnApply->click();
        EXPECT_FALSE(again.RestartNeeded());
    }
    // A stored language the list does not offer counts as "Default".
    TfrmOption& last = *GetOptionsForm();
    // Hidden while the store is changed, so that the show after it loads the unknown code "xx".
    last.hide();
    Config().WriteString(Config().MainStore(), u"main\\langagecode", u"xx");
    last.show();
    EXPECT_EQ(last.cmbLangage->currentIndex(), 0);
    // Two toggles end where they began, but they make the form work out the restart question again
    // with the unknown language in place.
    last.chkUseConcentrator->toggle();
    last.chkUseConcentrator->toggle();
    EXPECT_FALSE(last.RestartNeeded());
}

TEST_F(OptionsFormTest, LoggedOutThePersonalPagesAreListedButDisabled)
{
    // Stored before the form is shown, to find out whether Apply touches an automatic login that
    // belongs to another account.
    Config().WriteString(Config().MainStore(), u"main\\autologinuser", u"someone@kelvo.test");
    TfrmOption& form = Shown();
    std::vector<QString> system, personal;
    for (int i = 0; i < form.treSysOption->topLevelItemCount(); ++i)
        system.push_back(form.treSysOption->topLevelItem(i)->text(0));
    for (int i = 0; i < form.treUseOption->topLevelItemCount(); ++i)
        personal.push_back(form.treUseOption->topLevelItem(i)->text(0));
    EXPECT_EQ(system, (std::vector<QString>{"Normal", "Network"}));
    EXPECT_EQ(personal, (std::vector<QString>{"Personal", "Log", "HotKey", "Short Sentence", "Voice", "Fold"}));
    // Pages 0 and 1 are the two entries of the system tree, the others belong to the personal one.
    for (int page = 0; page < form.PageControl->count(); ++page)
        EXPECT_EQ(form.Pages[page]->isEnabled(), page < 2) << page;
    EXPECT_TRUE(form.chkAutoLogin->isHidden());
    form.btnApply->click();
    // The hidden box leaves another account's automatic login alone.
    EXPECT_EQ(Config().GetMainConfigString(u"main\\autologinuser", u""), u"someone@kelvo.test");
}

TEST_F(OptionsFormTest, TheDeploymentHidesDailyNewsAndShowsTheAdvancedSet)
{
    {
        TfrmOption& form = Shown(); // by default: daily news shown, the advanced set hidden
        EXPECT_FALSE(form.chkDailyNews->isHidden());
        EXPECT_TRUE(form.grpExternalService->isHidden());
    }
    // Each deployment reopens the stores and frees the form, which is why the form above was
    // confined to its block.
    DeploySystemInt(u"option\\showdailynews", 0);
    DeploySystemInt(u"option\\showexternalservice", 1);
    // Written after the deployments, as reopening the stores could drop a value that was not
    // saved.
    Config().WriteBool(NewsStore(), u"show", false);
    TfrmOption& form = Shown();
    EXPECT_TRUE(form.chkDailyNews->isHidden());
    EXPECT_FALSE(form.grpExternalService->isHidden());
    // A hidden box writes nothing.
    form.chkDailyNews->setChecked(true);
    // The box was just checked against a stored false, so a write by Apply would show up as true.
    form.btnApply->click();
    EXPECT_FALSE(Config().Get(NewsStore(), Con_DailyNews_Show));
}

TEST_F(OptionsFormTest, ShowOptionsPageChoosesPanelAndPage)
{
    struct Row {
        int group;
        int page;
        const char* panel;
        int active;
    };
    // The rows run in this order on one form, and some rely on the row before. {7, 1} has to leave
    // the page of {1, 2} in place, and {1, 9} the voice page.
    const Row rows[] = {
        {0, 1, "btnpnlSystem", opNetWork},
        {1, 4, "btnpnlPersonal", opHotKey},
        {1, 5, "btnpnlPersonal", opShortSentence},
        {0, 0, "btnpnlSystem", opNormal},
        {1, 2, "btnpnlPersonal", opPersonal},
        {7, 1, "btnpnlPersonal", opPersonal}, // another group only shows the form
        {1, opVoice, "btnpnlPersonal", opVoice},
        {1, 9, "btnpnlPersonal", opVoice}, // a page no tree lists changes nothing
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.group) + "," + std::to_string(row.page));
        ShowOptionsPage(row.group, row.page);
        // Asks without creating a form, unlike GetOptionsForm, so a show that made none is
        // noticed.
        TfrmOption* form = OptionsFormIfAny();
        ASSERT_NE(form, nullptr);
        EXPECT_TRUE(form->isVisible());
        EXPECT_EQ(form->VxButtonPages->ActivePanel()->objectName(), row.panel);
        EXPECT_EQ(form->ActivePageIndex(), row.active);
    }
    // One form until it is freed (at logout).
    TfrmOption* first = GetOptionsForm();
    ShowOptionsPage(0, 0);
    EXPECT_EQ(GetOptionsForm(), first);
    // A QPointer turns null when its object is deleted, so the later deletion can be seen without
    // touching freed memory.
    const QPointer<TfrmOption> freed = first;
    FreeOptionsForm();
    // The form is given up at once, but the object itself goes only when the retired ones are
    // flushed below.
    EXPECT_EQ(OptionsFormIfAny(), nullptr);
    // Freed once no nested loop runs.
    FlushRetired();
    EXPECT_TRUE(freed.isNull());
    EXPECT_NE(GetOptionsForm(), nullptr);
}

TEST_F(OptionsFormTest, RegistrationsNetworkButtonOpensTheNetworkPageOverTheModalDialog)
{
    TfrmRegister registration;
    bool modalShown = false;
    int active = -1;
    // The timer fires inside the loop that exec starts, so the button is pressed while the
    // registration dialog is modal.
    QTimer::singleShot(0, [&] {
        registration.btnNetwork->click();
        if (TfrmOption* form = OptionsFormIfAny()) {
            // An ordinary window would be blocked by the modal dialog below it; being application
            // modal itself lets the form take input.
            modalShown = form->isVisible() && form->windowModality() == Qt::ApplicationModal;
            active = form->ActivePageIndex();
            form->btnClose->click();
        }
        // Stands outside the test for the form, so that exec ends even if no options form
        // appeared.
        registration.reject();
    });
    registration.exec();
    EXPECT_TRUE(modalShown);
    EXPECT_EQ(active, opNetWork);
    // Shown later from nowhere modal, it is an ordinary window again.
    ShowOptionsPage(0, opNormal);
    EXPECT_EQ(OptionsFormIfAny()->windowModality(), Qt::NonModal);
}

TEST_F(OptionsFormTest, NavigationFollowsTreesAndPanels)
{
    TfrmOption& form = Shown();
    // Row 4 is selected first, yet bringing the personal panel to the front goes to that panel's
    // first page and not to this row's.
    form.treUseOption->setCurrentItem(form.treUseOption->topLevelItem(4));
    form.VxButtonPages->SetActivePanel(form.btnpnlPersonal);
    EXPECT_EQ(form.ActivePageIndex(), opPersonal);
    // With its panel in front, a selection in the tree does choose the page: row 5, "Fold", opens
    // opReceive.
    form.treUseOption->setCurrentItem(form.treUseOption->topLevelItem(5));
    EXPECT_EQ(form.ActivePageIndex(), opReceive);
    form.VxButtonPages->SetActivePanel(form.btnpnlSystem);
    EXPECT_EQ(form.ActivePageIndex(), opNormal);
    form.treSysOption->setCurrentItem(form.treSysOption->topLevelItem(1));
    EXPECT_EQ(form.ActivePageIndex(), opNetWork);
}

TEST_F(OptionsFormTest, NoPageCutsItsCaptions)
{
    TfrmOption& form = ShownPersonal();
    for (int page = 0; page < static_cast<int>(form.Pages.size()); ++page) {
        form.PageControl->setCurrentIndex(page);
        // Lets the page be laid out, as the widths measured below are not final before that.
        QCoreApplication::processEvents();
        for (QWidget* w : form.Pages[page]->findChildren<QWidget*>()) {
            const auto* label = qobject_cast<QLabel*>(w);
            // Buttons of every sort count, but of the labels only those that do not wrap: a
            // wrapping label may be narrower than its text.
            const bool caption = (label && !label->wordWrap()) || qobject_cast<QAbstractButton*>(w);
            if (!caption || !w->isVisible())
                continue;
            SCOPED_TRACE(w->objectName().toStdString() + " on page " + std::to_string(page));
            // A widget with a maximum width below its hint is held to that maximum: with a hint of
            // 120 and a maximum of 100, a width of 100 passes.
            EXPECT_GE(w->width(), std::min(w->minimumSizeHint().width(), w->maximumWidth()));
        }
        // Nor does a table's header.
        for (QHeaderView* header : form.Pages[page]->findChildren<QHeaderView*>()) {
            if (!header->isVisible())
                continue;
            for (int column = 0; column < header->count(); ++column) {
                SCOPED_TRACE(header->model()->headerData(column, Qt::Horizontal).toString().toStdString() +
                             " on page " + std::to_string(page));
                // A header section must be at least as wide as the hint for its caption.
                EXPECT_GE(header->sectionSize(column), header->sectionSizeHint(column));
            }
        }
    }
}

TEST_F(OptionsFormTest, HotKeysWithoutX11AreStoredAndReportedFailed)
{
    TVxHotKey screen, assistance, viewMsg;
    // The form works on these local objects through plain pointers. They are handed over before it
    // is shown and withdrawn at the end of the test, before they go out of scope.
    SetOptionsHotKeys(&screen, &assistance, &viewMsg);
    IVxConfigData* user = Config().UserStore();
    // This value counts as the default for the screen key, so the default button is expected to be
    // on and the field disabled. The one for assistance does not, so there the user's choice is
    // on.
    Config().WriteInteger(user, u"HotKey\\Screen", 49240);
    Config().WriteInteger(user, u"HotKey\\Assistance", 0x6041); // Ctrl+Shift+A
    TfrmOption& form = ShownPersonal();
    // The groups stand in the order of the SetOptionsHotKeys arguments: screen, assistance, view
    // message.
    TOptionHotKeyGroup& s = form.HotKeys[0];
    TOptionHotKeyGroup& a = form.HotKeys[1];
    TOptionHotKeyGroup& v = form.HotKeys[2];
    EXPECT_TRUE(s.DefaultRadio->isChecked());
    EXPECT_FALSE(s.Edit->isEnabled());
    EXPECT_TRUE(a.UserRadio->isChecked());
    EXPECT_TRUE(a.Edit->isEnabled());
    EXPECT_EQ(a.Edit->HotKey(), 0x6041);
    EXPECT_TRUE(v.DefaultRadio->isChecked()); // nothing stored: the default
    // Registration needs X11, so without it the state line reports failure, while the tests below
    // show that keys are stored all the same.
    EXPECT_EQ(s.State->text(), "Hotkey regist failed");

    // The user choice with an empty field stores 0 at once.
    s.UserRadio->setChecked(true);
    // Read with -1 as the default, so that a stored 0 can be told from a missing key.
    EXPECT_EQ(Config().GetUserConfigInt(u"HotKey\\Screen", -1), 0);
    EXPECT_EQ(s.State->text(), "Hotkey regist failed");
    // A key typed in the field: given to the hot key and stored at once.
    s.Edit->SetHotKey(0xC041); // Ctrl+Alt+A
    EXPECT_EQ(Config().GetUserConfigInt(u"HotKey\\Screen", -1), 0xC041);
    // The key object has the new key as well: one change in the field goes both to the store and
    // to the hot key.
    EXPECT_EQ(screen.Key(), 0xC041);
    // Back to the default.
    a.DefaultRadio->setChecked(true);
    EXPECT_EQ(Config().GetUserConfigInt(u"HotKey\\Assistance", -1), 49236);
    EXPECT_EQ(assistance.Key(), 49236);
    // "&Close" keeps them.
    form.btnClose->click();
    // Nothing is undone on Close, because the hot keys were written when they were changed.
    EXPECT_EQ(Config().GetUserConfigInt(u"HotKey\\Screen", -1), 0xC041);
    SetOptionsHotKeys(nullptr, nullptr, nullptr);
}

TEST_F(OptionsFormTest, ShortSentencesAreDeletedWithTheRightQuestionAndSavedOnApply)
{
    // The list must be filled before the form is shown, since the tree takes its nodes from it.
    CreateShortSentenceList(Config().GetUserPath());
    TVxShortSentenceList* list = ShortSentenceList();
    for (const char16_t* text : {u"one", u"two", u"three", u"four", u"five"})
        list->Add(text, u"", u"", 0, 0, -1);
    TfrmOption& form = ShownPersonal();
    TVxShortSentenceTree& tree = *form.ShortSentenceTree;
    ASSERT_EQ(tree.NodeCount(), 5);
    // The fixture's watcher would answer the questions first; from here on the test does so
    // itself.
    boxWatch.stop();
    std::vector<QString> asked;
    // To be called before each click that opens a question, as the click does not return until the
    // box is answered.
    const auto answerOk = [&] {
        vxtest::WhenBoxShows([&](QMessageBox* box) {
            asked.push_back(box->text());
            box->button(QMessageBox::Ok)->click();
        });
    };
    const auto textOf = [&](const QModelIndex& node) {
        WideString text;
        tree.SentenceOf(node)->Get_Sentence(&text);
        return WideToUtf8(text);
    };
    // Replaces the selection with whole rows. Several can be given, as a user selects them with
    // Ctrl.
    const auto select = [&](std::vector<int> rows) {
        tree.selectionModel()->clearSelection();
        for (const int row : rows)
            tree.selectionModel()->select(tree.model()->index(row, 0),
                                          QItemSelectionModel::Select | QItemSelectionModel::Rows);
    };

    select({1}); // "two": the node after it is selected afterwards
    answerOk();
    form.btnDelete->click();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked.back(), "Do you delete this node?");
    ASSERT_EQ(tree.NodeCount(), 4);
    EXPECT_EQ(textOf(tree.GetSelectedNode()), "three");

    // The list is now one, three, four, five, so rows 2 and 3 are the last two. With no node after
    // them the selection falls back to the one before.
    select({2, 3}); // "four" and "five": none after them, so "three"
    answerOk();
    form.btnDelete->click();
    // The question's wording follows the number of selected rows.
    EXPECT_EQ(asked.back(), "Do you delete these nodes?");
    ASSERT_EQ(tree.NodeCount(), 2);
    EXPECT_EQ(textOf(tree.GetSelectedNode()), "three");

    // Cancel deletes nothing.
    select({0});
    vxtest::WhenBoxShows([](QMessageBox* box) { box->button(QMessageBox::Cancel)->click(); });
    form.btnDelete->click();
    EXPECT_EQ(tree.NodeCount(), 2);

    // "Add" through the sentence dialog: appended, the tree reloaded.
    vxtest::WhenModalShows<TfrmModifySentence>([](TfrmModifySentence* dialog) {
        EXPECT_EQ(dialog->windowTitle(), "add shortsentence");
        dialog->SetSentence(u"six");
        dialog->btnOK->click();
    });
    form.btnAdd->click();
    ASSERT_EQ(tree.NodeCount(), 3);
    EXPECT_EQ(textOf(tree.model()->index(2, 0)), "six");
    // "Modify" the selected one.
    select({0});
    // Selecting through the selection model leaves the current index alone, so it is set
    // separately to the same row.
    tree.setCurrentIndex(tree.model()->index(0, 0));
    vxtest::WhenModalShows<TfrmModifySentence>([](TfrmModifySentence* dialog) {
        EXPECT_EQ(dialog->windowTitle(), "modify shortsentence");
        dialog->SetSentence(u"one, changed");
        dialog->btnOK->click();
    });
    form.btnModify->click();
    EXPECT_EQ(textOf(tree.model()->index(0, 0)), "one, changed");

    // Nothing reaches the file before "&Apply".
    const std::filesystem::path file = Config().GetUserPath() + "shortsentence.xml";
    // Deleting, adding and changing have worked on the list in memory so far.
    EXPECT_FALSE(std::filesystem::exists(file));
    form.btnApply->click();
    EXPECT_TRUE(std::filesystem::exists(file));
    // The list is dropped and made again from the user's folder, so the count comes from the file:
    // "one, changed", "three" and "six".
    FreeShortSentenceList();
    CreateShortSentenceList(Config().GetUserPath());
    EXPECT_EQ(ShortSentenceList()->Sentences().size(), 3u);
    FreeShortSentenceList();
}

TEST_F(OptionsFormTest, SoundsAreSwitchedPlayedAndChangedAndSavedOnApply)
{
    vxtest::TMemoryVoiceStore store;
    // Shared, because the player is moved into voice while the test still needs to read what was
    // played.
    auto plays = std::make_shared<std::vector<std::string>>();
    const std::filesystem::path sounds = dir.Path() / "Sounds";
    WriteFile(sounds / "chat.wav", "RIFF"); // the other kinds' files are missing
    const std::string other = (dir.Path() / "other.wav").string();
    WriteFile(other, "RIFF");
    TVxVoice voice(store.Store(), std::make_unique<vxtest::TRecordingSoundPlayer>(plays), sounds.string() + "/");
    // The global pointer refers to a local object, so it is set back to null at the end of the
    // test.
    SetGlobalVoice(&voice);
    TfrmOption& form = ShownPersonal();
    ShowOptionsPage(1, opVoice);
    EXPECT_EQ(form.ActivePageIndex(), opVoice);
    ASSERT_NE(form.VoiceTree, nullptr);
    TVxVoiceTree& tree = *form.VoiceTree;
    ASSERT_EQ(tree.NodeCount(), 4);
    // With no row selected there is nothing to play or change, so both buttons start disabled.
    EXPECT_FALSE(form.btnTestPlay->isEnabled());
    EXPECT_FALSE(form.btnChangVoice->isEnabled());
    // Clicks with the mouse in place of setting the selection, so the buttons are switched by the
    // same path as for a user. The assertion inside ends only this lambda and not the test, though
    // it still marks the test as failed.
    const auto clickRow = [&](int row) {
        QCoreApplication::processEvents(); // the page laid out
        const QRect place = tree.TextRect(tree.model()->index(row, TVxVoiceTree::ColFileName)); // on the text
        ASSERT_FALSE(place.isEmpty());
        QTest::mouseClick(tree.viewport(), Qt::LeftButton, {}, place.center());
    };

    // A row with its file: played without waiting.
    clickRow(0);
    EXPECT_TRUE(form.btnTestPlay->isEnabled());
    EXPECT_TRUE(form.btnChangVoice->isEnabled());
    form.btnTestPlay->click();
    EXPECT_EQ(*plays, std::vector<std::string>{(sounds / "chat.wav").string()});
    EXPECT_TRUE(boxes.empty());
    // A row whose file is missing: the error box.
    clickRow(1);
    form.btnTestPlay->click();
    EXPECT_EQ(BoxTexts(), std::vector<QString>{"Sound file does not exist"});
    // The count stays at 1: the missing file was not handed to the player.
    EXPECT_EQ(plays->size(), 1u);

    // "Chang Voice" with a file chosen.
    boxWatch.stop();
    vxtest::WhenModalShows<QFileDialog>([other](QFileDialog* dialog) {
        dialog->selectFile(QString::fromStdString(other));
        // accept is protected in QFileDialog but public in QDialog. The call is virtual, so the
        // file dialog's own version still runs.
        static_cast<QDialog*>(dialog)->accept();
    });
    form.btnChangVoice->click();
    EXPECT_EQ(WideToUtf8(voice.FindKind(kVoiceGroupChat)->FileName), other);
    // Switching a row off.
    ASSERT_TRUE(tree.model()->setData(tree.model()->index(0, TVxVoiceTree::ColType), Qt::Unchecked,
                                      Qt::CheckStateRole));
    EXPECT_FALSE(voice.FindKind(kVoiceChat)->Open);
    // The voice object has both changes already, while the store has not been written once; Apply
    // does that.
    EXPECT_EQ(store.Writes, 0);

    form.btnApply->click();
    // The store numbers the kinds from 1: the first row, chat, is under 1, and the second, group
    // chat, under 2.
    EXPECT_EQ(store.Values[u"user\\Voice\\1\\Open"], u"0");
    EXPECT_EQ(WideToUtf8(store.Values[u"user\\Voice\\2\\FileName"]), other);
    // Showing the page again: the buttons follow the selection.
    form.hide();
    ShowOptionsPage(1, opVoice);
    // Compared with the selection as it is after the new show, whichever row that may be.
    EXPECT_EQ(form.btnTestPlay->isEnabled(), tree.SelectedVoice() != nullptr);
    SetGlobalVoice(nullptr);
}

TEST_F(OptionsFormTest, ReceiveFolderChoices)
{
    Config().WriteString(Config().UserStore(), u"user\\FileTransfer\\DefaultPath", u"");
    TfrmOption& form = ShownPersonal();
    // The user choice with no folder writes nothing.
    form.rbtnCustom->setChecked(true);
    EXPECT_TRUE(form.btnSetPath->isEnabled());
    form.btnApply->click();
    EXPECT_TRUE(Config().GetUserConfigBool(u"user\\FileTransfer\\IsDefaultPath", false));
    // A copy, to show later that choosing a folder really changed the path in use.
    const std::string defaultPath = RecvFilePath;

    // "..." with a folder chosen in the browser.
    boxWatch.stop();
    // Armed before the click on "...", which blocks until the folder browser is closed.
    vxtest::WhenModalShows<QFileDialog>([this](QFileDialog* dialog) {
        EXPECT_EQ(dialog->windowTitle(), "Please Select File Path");
        dialog->setDirectory(QString::fromStdString(recvFolder));
        static_cast<QDialog*>(dialog)->accept();
    });
    form.btnSetPath->click();
    EXPECT_EQ(form.lbedtUserPath->text().toStdString(), recvFolder);
    form.btnApply->click();
    // Read with the opposite default, so a missing key would fail here.
    EXPECT_FALSE(Config().GetUserConfigBool(u"user\\FileTransfer\\IsDefaultPath", true));
    EXPECT_EQ(RecvFilePath, recvFolder + "/");
    EXPECT_NE(RecvFilePath, defaultPath);
}

TEST_F(OptionsFormTest, ChangePasswordButton)
{
    UrlRecorder recorder;
    // Handlers for all four schemes keep the test from opening a real browser or file. "ftp" and
    // "file" are included so that an address wrongly handed on would be recorded too.
    for (const char* scheme : {"http", "https", "ftp", "file"})
        QDesktopServices::setUrlHandler(scheme, &recorder, "open");
    bool veto = false;
    std::vector<TFired> fired;
    // The sink sets the result to false for a veto and otherwise leaves it alone, which lets the
    // click go on. It reads veto by reference, so each row can switch it.
    const std::int32_t hook = HookEvent(kChangePassBeforeClickEvent,
                                        MakeCom<TEventSink>(kChangePassBeforeClickEvent, &fired,
                                                            [&](const Variant&, const Variant&, Variant* result) {
                                                                if (veto)
                                                                    *result = Variant(false);
                                                            })
                                            .Get());
    struct Row {
        const char* name;
        bool veto;
        const char16_t* passurl;
        const char* opened; // the address handed to the desktop, or none
        bool dialog;
    };
    // An address goes to the desktop only if it is http or https and has a host. In the other
    // cases without a veto the program's own password dialog opens.
    const Row rows[] = {
        {"a hook's veto", true, u"https://pass.example.org/change", nullptr, false},
        {"an https page", false, u"https://pass.example.org/change", "https://pass.example.org/change", false},
        {"an http page", false, u"http://pass.example.org/", "http://pass.example.org/", false},
        {"another scheme: the dialog", false, u"file:///etc/passwd", nullptr, true},
        {"no host: the dialog", false, u"https:relative", nullptr, true},
        {"no page: the dialog", false, u"", nullptr, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        veto = row.veto;
        recorder.urls.clear();
        // This reopens the stores and frees the form, so the form has to be shown after it, in
        // every round.
        DeploySystemText(u"main\\passurl", row.passurl);
        TfrmOption& form = ShownPersonal();
        bool dialogShown = false;
        QTimer watch;
        // The password dialog blocks the click, so a timer finds and closes it. For the rows
        // without a dialog it finds nothing.
        QObject::connect(&watch, &QTimer::timeout, [&] {
            if (auto* dialog = dynamic_cast<TfrmPassword*>(QApplication::activeModalWidget())) {
                dialogShown = true;
                dialog->reject();
            }
        });
        watch.start(5);
        // fired collects over all rows, so each row is measured against the count before its
        // click. The event is expected for a vetoed click as well.
        const std::size_t before = fired.size();
        form.btnPassword->click();
        watch.stop();
        EXPECT_EQ(fired.size(), before + 1);
        EXPECT_EQ(dialogShown, row.dialog);
        if (row.opened) {
            ASSERT_EQ(recorder.urls.size(), 1u);
            EXPECT_EQ(recorder.urls.front().toString().toStdString(), row.opened);
        } else {
            EXPECT_TRUE(recorder.urls.empty());
        }
    }
    // The sink writes to local variables of this test and must not outlive them.
    UnHookEvent(hook);
    for (const char* scheme : {"http", "https", "ftp", "file"})
        QDesktopServices::unsetUrlHandler(scheme);
}

// --- a child killed right after "&Save" ---------------------------------------------------------

constexpr const char* kChildEnv = "KELVO_OPTIONS_CHILD";

// Run only as the child of the next test: saves, says so, and waits to be killed.
TEST_F(OptionsFormTest, ChildSavesAndWaits)
{
    // In a normal run the variable is not set and the test is skipped; otherwise it would never
    // return.
    const char* folders = std::getenv(kChildEnv);
    if (!folders)
        GTEST_SKIP() << "only as a child process";
    // The value is the program folder and the data folder joined by a bar: "/p|/d" is split into
    // "/p" and "/d".
    const std::string program = folders;
    const std::string data = program.substr(program.find('|') + 1);
    // SetUp has already opened stores in this process's own folders. They are closed first, then
    // the folders are switched to the parent's, and only then are the stores opened again.
    FreeGlobalConfigData();
    ClearFolders();
    InitFolders(program.substr(0, program.find('|')), data);
    OpenStores();
    TfrmOption& form = Shown();
    form.chkCloseToTray->setChecked(false);
    form.edtReloginCount->setText("3");
    form.edtPrecence->setText("saved before the kill");
    form.cbHideStrangeMsg->setChecked(true);
    form.edtUnReadItem->setText("12");
    form.chkFileProxy->setChecked(true);
    form.ckboxVCardAutoSave->setChecked(false);
    form.rbtnCustom->setChecked(true);
    form.lbedtUserPath->setText(QString::fromStdString((std::filesystem::path(data) / "incoming").string()));
    form.btnOK->click();
    // Printed after the click has returned, as the parent kills the process once it sees this
    // word.
    std::printf("SAVED\n");
    // Output to a pipe is buffered, so without the flush the parent would wait for a line that
    // never comes.
    std::fflush(stdout);
    // Never returns, so no destructor and no TearDown gets a chance to save anything after the
    // click.
    for (;;)
        std::this_thread::sleep_for(std::chrono::seconds(1));
}

TEST_F(OptionsFormTest, SigkillRightAfterSaveKeepsEverySavedValue)
{
    FreeGlobalConfigData(); // the child owns the stores while it runs
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Hands over this test's own folders, so that the child saves where the checks below read.
    env.insert(kChildEnv, QString::fromStdString(programFolder.string() + "|" + dataFolder.string()));
    child.setProcessEnvironment(env);
    // Starts the same test binary again, with a filter that leaves only the child's test.
    child.start(QString::fromStdString(std::filesystem::read_symlink("/proc/self/exe").string()),
                {"--gtest_filter=OptionsFormTest.ChildSavesAndWaits"});
    ASSERT_TRUE(child.waitForStarted());
    QByteArray out;
    // Output may come in pieces, so it is gathered until the word is complete. The loop also ends
    // when nothing comes for 60 seconds or the child is gone.
    while (!out.contains("SAVED") && child.waitForReadyRead(60000))
        out += child.readAllStandardOutput();
    ASSERT_TRUE(out.contains("SAVED")) << out.toStdString() << child.readAllStandardError().toStdString();
    ::kill(static_cast<pid_t>(child.processId()), SIGKILL);
    // Waits until the process is really gone, so it no longer holds the stores when they are
    // opened here.
    child.waitForFinished();

    OpenStores();
    TVxConfigData& c = Config();
    // Where a read takes a default, it is one the child did not save, so a lost value cannot pass
    // for a kept one.
    EXPECT_FALSE(c.GetMainConfigBool(u"main\\closetotray", true));
    EXPECT_EQ(c.GetMainConfigInt(u"main\\relogincount", 0), 3);
    EXPECT_EQ(c.GetUserConfigString(u"presense\\status", u""), u"saved before the kill");
    EXPECT_TRUE(c.GetUserConfigBool(u"user\\HideStrangeMsg", false));
    EXPECT_EQ(c.GetUserConfigInt(u"login\\unread", 0), 12);
    EXPECT_TRUE(c.Get(XmppStore(), Con_XMPP_FileProxyEnable));
    EXPECT_FALSE(c.Get(XmppStore(), Con_XMPP_VCardAutoSave));
    EXPECT_FALSE(c.GetUserConfigBool(u"user\\FileTransfer\\IsDefaultPath", true));
    // The child built this path from the data folder it was given, so it is compared with the same
    // folder here.
    EXPECT_EQ(WideToUtf8(c.GetUserConfigString(u"user\\FileTransfer\\DefaultPath", u"")),
              (dataFolder / "incoming").string());
}

} // namespace
