// Languages: the table, the catalogues beside the program, the language chosen
// at start holding in the C locale (the host core's JID checks too), and the
// language service.
#include "../GuiTestApp.h"
#include "../core/HostFixture.h"

#include "kelvo/core/Folders.h"
#include "kelvo/core/JIDRoutines.h"
#include "kelvo/forms/PasswordForm.h"
#include "kelvo/language/Language.h"
#include "kelvo/language/LanguageService.h"
#include "kelvo/network/NetConfig.h"
#include "platform/disp/Dispatch.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

#include <clocale>
#include <optional>
#include <string>
#include <vector>

using namespace vx;
using namespace vx::host;
namespace fs = std::filesystem;

namespace {

class LanguageTest : public vxtest::HostFixture {
protected:
    void SetUp() override
    {
        vxtest::GuiApp();
        HostFixture::SetUp();
        // Set last, because making a Qt application on Unix sets the locale from the environment.
        std::setlocale(LC_ALL, "C");
    }
    void TearDown() override
    {
        // Cleared before the empty code is applied, since that follows the environment and would
        // pick up a language a test had named there.
        unsetenv("LANGUAGE");
        ApplyLanguage({});
        HostFixture::TearDown();
    }
    // Copies the same German test catalogue whatever the code, so only "de" gives texts that match
    // its folder. A second call for one code throws, as copy_file does not overwrite.
    void PlaceCatalogue(const std::string& code)
    {
        const fs::path folder = programFolder / "locale" / code / "LC_MESSAGES";
        fs::create_directories(folder);
        fs::copy_file(vxtest::BinDir() / "testlocale-skin" / "de" / "LC_MESSAGES" / "default.mo", folder / "default.mo");
    }
};

TEST_F(LanguageTest, TableNamesItsCodesExactly)
{
    EXPECT_EQ(LanguageTableSize, 194u);
    // -1 means not in the table: a bare "zh" is not matched to "zh-cn".
    EXPECT_EQ(LanguageCodeIndex(u"zh"), -1);
    EXPECT_EQ(LanguageName(u"zh-cn"), u"Chinese-CH");
    // Case counts, and an unknown code gives an empty name.
    EXPECT_EQ(LanguageName(u"zh-CN"), u"");
    EXPECT_EQ(LanguageName(u"fr-BE"), u"Walloon");
    EXPECT_EQ(LanguageName(u"aa"), u"Afar");
    EXPECT_EQ(LanguageCodeIndex(u"aa"), 0);
    EXPECT_EQ(LanguageName(u"zu"), u"Zulu");
    // The last of 194 entries, counted from 0.
    EXPECT_EQ(LanguageCodeIndex(u"zu"), 193);
    // Strictly ascending, so this also rules out a code listed twice. Starting at 1 keeps i - 1
    // inside the table.
    for (std::size_t i = 1; i < LanguageTableSize; ++i)
        EXPECT_LT(WideString(LanguageTable[i - 1].Code), WideString(LanguageTable[i].Code));
}

TEST_F(LanguageTest, ListHoldsOnlyCataloguesTheTableNames)
{
    PlaceCatalogue("zh-cn");
    PlaceCatalogue("xx");
    fs::create_directories(programFolder / "locale" / "de"); // no catalogue in it
    QComboBox list;
    // Filling must append and leave this row alone: "Default" at 0 plus the one accepted catalogue
    // at 1 makes the count of 2.
    list.addItem("Default");
    FillLanguageList(list);
    ASSERT_EQ(list.count(), 2);
    EXPECT_EQ(list.itemText(1), "Chinese-CH");
    // The row carries the table index as its data, so the code can be found again from a chosen
    // row.
    EXPECT_EQ(list.itemData(1).toInt(), LanguageCodeIndex(u"zh-cn"));
}

TEST_F(LanguageTest, ChosenLanguageTranslatesFormsInTheCLocaleAndTheServiceTellsIt)
{
    PlaceCatalogue("de");
    ApplyLanguage("de");
    EXPECT_EQ(GetCurrentLanguageCode(), "de");
    EXPECT_EQ(TranslateText(u"Online"), u"Angemeldet");
    // The host core's JID checks answer in the language too, numbers filled in after.
    EXPECT_EQ(ValidateJID(u""), u"Die JID darf nicht leer sein");
    // Three characters are too few, so the length message comes back.
    EXPECT_EQ(ValidateUserName(u"abc"), u"Benutzername: mehr als 4 und weniger als 17 Zeichen");

    // Made only after the language is applied, so that its texts come up in German.
    TfrmPassword form;
    form.show();
    QApplication::processEvents();
    EXPECT_EQ(form.windowTitle(), QString::fromUtf8("Passwort ändern"));
    EXPECT_EQ(form.btnCancel->text(), "Abbrechen");
    // The label is looked for by its text among all labels of the form; one match is enough.
    bool oldLabel = false;
    for (const QLabel* label : form.findChildren<QLabel*>())
        oldLabel = oldLabel || label->text() == "Alt:";
    EXPECT_TRUE(oldLabel);
    // A picture is saved only on request, and its result is not checked, so it cannot fail the
    // test.
    if (const char* shots = std::getenv("KELVO_SCREENSHOT_DIR"))
        form.grab().save(QString::fromUtf8(shots) + "/password-de.png");

    const auto service = MakeCom<TVxLanguageService>();
    WideString language, path;
    EXPECT_EQ(service->Get_Language(&language), S_OK);
    EXPECT_EQ(language, u"de");
    EXPECT_EQ(service->Get_FilePath(&path), S_OK);
    EXPECT_EQ(path, Utf8ToWide(AppPath + "locale"));
    // The same property read by name, as a late-bound caller would, must agree with the direct
    // getter.
    EXPECT_EQ(DispatchInvokeByName(static_cast<IVxMainLanguage*>(service.Get()), u"Language", {}, DISPATCH_PROPERTYGET).ToString(), u"de");

    unsetenv("LANGUAGE");
    std::setlocale(LC_ALL, "C");
    ApplyLanguage({});
    EXPECT_EQ(TranslateText(u"Online"), u"Online");
    // Without a catalogue the source text itself comes back, wording mistakes included.
    EXPECT_EQ(ValidateJID(u""), u"JID can not is empty, please enter JID");
    EXPECT_EQ(ValidateUserName(u"abc"), u"username must be more then 4 and less then 17");
    EXPECT_EQ(GetCurrentLanguageCode(), "en");
}

// The English catalogue beside the program, chosen by the language the
// environment names: the program's Chinese and misspelled texts read as
// English, correct English stays as it is.
TEST_F(LanguageTest, TheEnglishCatalogueGivesEnglishForEveryText)
{
    const fs::path folder = programFolder / "locale" / "en" / "LC_MESSAGES";
    fs::create_directories(folder);
    // The program's own English catalogue, not the German one that PlaceCatalogue copies.
    fs::copy_file(vxtest::BinDir() / "locale" / "en" / "LC_MESSAGES" / "default.mo", folder / "default.mo");
    setenv("LANGUAGE", "en", 1);
    // gettext ignores LANGUAGE while the message locale is plain C, which SetUp left in place.
    std::setlocale(LC_MESSAGES, "C.UTF-8");
    ApplyLanguage({});
    EXPECT_EQ(GetCurrentLanguageCode(), "en");
    // Each text is the exact lookup key, so misspellings and the trailing space in "Message
    // Concentrator " must stay.
    const struct {
        const char16_t* text;
        const char16_t* english;
    } cases[] = {
        {u"电子政务", u"E-Government"},
        {u"提示", u"Notice"},
        {u"请正确配置config.ini文件", u"Please set up the config.ini file correctly"},
        {u"<input your satus>", u"<enter your status>"},
        {u"Simley", u"Smiley"},
        {u"my piture", u"My picture"},
        {u"Langage:", u"Language:"},
        {u"Precence message:", u"Presence message:"},
        {u"chosse conference server:", u"Choose the conference server:"},
        {u"Remove from nomal", u"Remove from normal"},
        {u"Chang Voice", u"Change Sound"},
        {u"please waiting ...", u"Please wait ..."},
        {u"Online", u"Online"},
        {u"Modeify Graphic", u"Edit Picture"},
        {u"Fold", u"Received Files"},
        {u"Hotkey regist success", u"Hot key registered"},
        {u"Hotkey regist failed", u"The hot key could not be registered"},
        {u"not use Proxy", u"No proxy"},
        {u"use Proxy Socks5", u"Proxy: SOCKS5"},
        {u"Des:", u"Name:"},
        {u"Change head image", u"Change Picture"},
        {u"Hold down the left mouse, range of options", u"Hold down the left mouse button and drag to select an area"},
        {u"Click the right mouse, exit Screen", u"Right-click to leave the capture"},
        {u"Enter ESC key can close Screen form", u"Press Enter or Esc to close the capture"},
        {u"Message Concentrator ", u"Conversations"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TranslateText(c.text), WideString(c.english)) << WideToUtf8(c.text);
    EXPECT_EQ(ValidateJID(u""), u"The JID cannot be empty; please enter a JID");

    QComboBox list;
    FillLanguageList(list);
    ASSERT_EQ(list.count(), 1);
    EXPECT_EQ(list.itemText(0), "English");
}

// Language "Default" follows the language the environment names, though the
// machine has not made its locale (setlocale then falls back to C, where
// gettext would read no catalogue): LANG, LC_MESSAGES, LC_ALL, LANGUAGE.
TEST_F(LanguageTest, DefaultFollowsTheEnvironmentWhereItsLocaleIsNotMade)
{
    const fs::path folder = programFolder / "locale" / "en" / "LC_MESSAGES";
    fs::create_directories(folder);
    fs::copy_file(vxtest::BinDir() / "locale" / "en" / "LC_MESSAGES" / "default.mo", folder / "default.mo");
    static constexpr const char* kept[] = {"LANG", "LC_ALL", "LC_MESSAGES", "LANGUAGE"};
    // The test's own environment again at the end, however it ends.
    struct Saved {
        // An empty optional marks a variable that was not set, so it is unset again rather than
        // set to an empty string.
        std::vector<std::optional<std::string>> values;
        Saved()
        {
            for (const char* name : kept)
                values.push_back(std::getenv(name) ? std::optional<std::string>(std::getenv(name)) : std::nullopt);
        }
        // Runs before TearDown, and also when GTEST_SKIP returns early.
        ~Saved()
        {
            for (std::size_t i = 0; i < std::size(kept); ++i)
                values[i] ? setenv(kept[i], values[i]->c_str(), 1) : unsetenv(kept[i]);
        }
    } saved;
    const struct {
        const char* variable;
        const char* value;
        const char16_t* shown;
    } cases[] = {
        {"LANG", "en_US.UTF-8", u"E-Government"},
        {"LC_MESSAGES", "en_GB.UTF-8", u"E-Government"},
        {"LC_ALL", "en_IN.UTF-8", u"E-Government"},
        {"LANGUAGE", "en", u"E-Government"},
        {"LANG", "C.UTF-8", u"电子政务"}, // the C locale names no language
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.variable) + "=" + c.value);
        // All four go first, because LC_ALL outranks LC_MESSAGES, which outranks LANG: the third
        // case's LC_ALL would otherwise hide the last case's LANG.
        for (const char* name : kept)
            unsetenv(name);
        setenv(c.variable, c.value, 1);
        // A non-null result means the machine has this locale, so the case cannot be tried, and
        // the skip ends the whole test. LANGUAGE is exempt because setlocale does not read it.
        if (std::string_view(c.variable) != "LANGUAGE" && std::setlocale(LC_ALL, "") != nullptr &&
            std::string_view(c.value) != "C.UTF-8")
            GTEST_SKIP() << "this machine has made the locale " << c.value;
        // For C.UTF-8 the call above may have succeeded and changed the locale, so C is set again.
        std::setlocale(LC_ALL, "C");
        // Applied anew for each case; the last one must also drop the English texts loaded before
        // it.
        ApplyLanguage({});
        EXPECT_EQ(TranslateText(u"电子政务"), WideString(c.shown));
    }
}

// Buttons are as wide as their English texts: none is cut off.
TEST_F(LanguageTest, EnglishButtonsShowTheirWholeText)
{
    const fs::path folder = programFolder / "locale" / "en" / "LC_MESSAGES";
    fs::create_directories(folder);
    fs::copy_file(vxtest::BinDir() / "locale" / "en" / "LC_MESSAGES" / "default.mo", folder / "default.mo");
    setenv("LANGUAGE", "en", 1);
    std::setlocale(LC_MESSAGES, "C.UTF-8");
    ApplyLanguage({});
    TfrmNetConfig frame;
    frame.show();
    QApplication::processEvents();
    // Makes sure the English texts are in use before widths are measured against them.
    EXPECT_EQ(frame.btnDefault->text(), "Default settings");
    // sizeHint is the width a button needs for its text in the current font and style.
    for (const QPushButton* button : frame.findChildren<QPushButton*>())
        EXPECT_GE(button->width(), button->sizeHint().width()) << button->text().toStdString();
}

} // namespace
