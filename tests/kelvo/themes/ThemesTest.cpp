// Chat themes: the scan of Themes/ and the choice at login as tables, the
// theme menu switching real pages on the web engine, and the theme we ship
// showing a conversation.
#include "Components/VxComponent/ChatViewSupport.h"
#include "Components/VxComponent/VxChatEngine.h"
#include "kelvo/base/Retirement.h"
#include "kelvo/core/ConfigData.h"
#include "kelvo/core/Folders.h"
#include "kelvo/core/HostFixture.h"
#include "kelvo/themes/ChatTheme.h"
#include "kelvo/themes/ThemeMenu.h"

#include <QImage>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace vx::host;
using vx::TVxHtmlEditor;
using vx::WideString;
using vxtest::Eval;
using vxtest::Msg;
using vxtest::WaitFor;

class ThemesTest : public vxtest::HostFixture {
protected:
    void SetUp() override
    {
        HostFixture::SetUp();
        CreateGlobalConfigData();
        GlobalConfigData()->OpenUserConfig(u"tester");
        vx::AddChatViewRoot(QString::fromStdString(Themes().string())); // as the program does at start
    }
    void TearDown() override
    {
        FreeChatThemes();
        ChatThemePage.clear();
        FreeGlobalConfigData();
        HostFixture::TearDown();
    }
    fs::path Themes() const { return programFolder / "Themes"; }
    void AddTheme(const std::string& name, const std::string& fixture = "plain")
    {
        fs::create_directories(Themes() / name);
        fs::copy_file(fs::path(KELVO_TEST_PAGES) / fixture / "index.html", Themes() / name / "index.html",
                      fs::copy_options::overwrite_existing);
    }
    WideString PageOf(const std::string& name) const { return vx::Utf8ToWide((Themes() / name / "index.html").string()); }
    WideString Key() { return GlobalConfigData()->GetUserConfigString(Con_User_Themes.Key, u"?"); }
};

TEST_F(ThemesTest, ScanFindsFoldersWithAnIndexInNameOrder)
{
    TVxChatTheme none;
    EXPECT_EQ(none.GetCount(), 0); // no Themes/ at all
    AddTheme("Zeta");
    AddTheme("Alpha");
    AddTheme("Grün");
    fs::create_directories(Themes() / "Empty");                 // no index.html
    fs::create_directories(Themes() / "Odd" / "index.html");    // a folder of that name is no page
    WriteFile(Themes() / "index.html", "a page, not a folder");
    TVxChatTheme themes;
    ASSERT_EQ(themes.GetCount(), 3);
    EXPECT_EQ(themes.GetTheme(0)->Name, "Alpha");
    EXPECT_EQ(themes.GetTheme(1)->Name, "Grün");
    EXPECT_EQ(themes.GetTheme(2)->Name, "Zeta");
    EXPECT_EQ(themes.GetTheme(0)->DisplayName, "Alpha");
    EXPECT_EQ(themes.GetTheme(0)->Path, (Themes() / "Alpha" / "index.html").string());
    EXPECT_EQ(themes.GetTheme(3), nullptr);
    EXPECT_EQ(themes.GetTheme(-1), nullptr);
}

TEST_F(ThemesTest, LoginChoosesTheConfiguredOrTheFirstTheme)
{
    struct Case {
        const char* key;
        std::vector<std::string> folders;
        std::string page; // folder whose page is chosen, "" for none
        const char* keyAfter;
    };
    const Case cases[] = {
        {"", {"Blue", "Amber"}, "Amber", ""},      // empty key, two themes: the first by name, key stays empty
        {"Blue", {"Blue", "Amber"}, "Blue", "Blue"},
        {"Gone", {"Blue"}, "", "Gone"},            // its folder was removed
        {"../Blue", {"Blue"}, "", "../Blue"},      // not a folder of Themes/
        {"", {}, "", ""},                          // no themes at all
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key + std::string(" / ") + std::to_string(c.folders.size()));
        fs::remove_all(Themes());
        for (const auto& folder : c.folders)
            AddTheme(folder);
        GlobalConfigData()->SetUserConfigString(Con_User_Themes.Key, vx::Utf8ToWide(c.key));
        CreateChatThemes(GlobalConfigData());
        ASSERT_NE(ChatThemes(), nullptr);
        EXPECT_EQ(ChatThemes()->GetCount(), static_cast<int>(c.folders.size()));
        EXPECT_EQ(ChatThemePage, c.page.empty() ? WideString() : PageOf(c.page));
        EXPECT_EQ(Key(), vx::Utf8ToWide(c.keyAfter));
        FreeChatThemes();
        EXPECT_EQ(ChatThemes(), nullptr);
    }
}

// A theme's script reaches the session: one that someone but the user or the
// system could change, in it or above it, is neither listed (the menu) nor
// chosen at login, even when it is the configured one.
TEST_F(ThemesTest, AThemeOthersCouldChangeIsNeitherListedNorChosen)
{
    AddTheme("Kept");
    AddTheme("OpenPage");
    fs::permissions(Themes() / "OpenPage" / "index.html", fs::perms::others_write, fs::perm_options::add);
    AddTheme("OpenInside");
    fs::create_directories(Themes() / "OpenInside" / "css");
    fs::permissions(Themes() / "OpenInside" / "css", fs::perms::all);
    AddTheme("LinkInside");
    fs::create_symlink(fs::path(KELVO_TEST_PAGES) / "plain" / "index.html", Themes() / "LinkInside" / "extra.js");
    for (const char* chosen : {"OpenPage", "OpenInside", "LinkInside"}) {
        SCOPED_TRACE(chosen);
        GlobalConfigData()->SetUserConfigString(Con_User_Themes.Key, vx::Utf8ToWide(chosen));
        CreateChatThemes(GlobalConfigData());
        ASSERT_EQ(ChatThemes()->GetCount(), 1);
        EXPECT_EQ(ChatThemes()->GetTheme(0)->Name, "Kept");
        EXPECT_EQ(ChatThemePage, WideString());
        FreeChatThemes();
    }
    // The folder of every theme, open to others: none at all.
    fs::permissions(Themes(), fs::perms::all);
    EXPECT_EQ(TVxChatTheme().GetCount(), 0);
    fs::permissions(Themes(), fs::perms::others_write | fs::perms::group_write, fs::perm_options::remove);
    EXPECT_EQ(TVxChatTheme().GetCount(), 1);
}

// A shown view of a theme page, loaded.
struct ThemedView {
    TVxHtmlEditor view;
    explicit ThemedView(const WideString& page)
    {
        view.resize(400, 300);
        view.show();
        view.SetDefaultPage(page);
        EXPECT_TRUE(WaitFor([this] { return view.IsLoaded(); }));
    }
    bool Shows(const WideString& page)
    {
        return WaitFor([&] { return view.DefaultPage() == page && view.IsLoaded(); });
    }
};

vx::host::TVxThemeMenuItem* ItemNamed(TVxThemeMenu& menu, const std::string& name)
{
    for (QAction* a : menu.actions())
        if (auto* item = dynamic_cast<TVxThemeMenuItem*>(a); item && item->Theme().Name == name)
            return item;
    return nullptr;
}

TEST_F(ThemesTest, MenuMarksTheViewsThemeAndSwitchesAfterThePageAgrees)
{
    AddTheme("Asking", "asking");
    AddTheme("Plain", "plain");
    CreateChatThemes(GlobalConfigData());
    ASSERT_EQ(ChatThemePage, PageOf("Asking"));

    ThemedView v(PageOf("Asking"));
    TVxThemeMenu menu(nullptr, &v.view);
    ASSERT_EQ(menu.actions().size(), 2);
    EXPECT_TRUE(ItemNamed(menu, "Asking")->isChecked());
    EXPECT_FALSE(ItemNamed(menu, "Plain")->isChecked());
    int asked = 0;
    bool answer = false;
    menu.OnConfirm = [&](const WideString& caption, const WideString& text) {
        ++asked;
        EXPECT_EQ(caption, AppName);
        EXPECT_EQ(text, u"Transmission of documents are being, Switch the theme?");
        return answer;
    };
    // What the pages were asked, in order, kept across loads.
    Eval(v.view, QStringLiteral("localStorage.clear(); true"));
    const auto asks = [&] { return Eval(v.view, QStringLiteral("localStorage.getItem('calls') || ''")).toString(); };

    // The page holds transfers and the user says no: the page stays, the choice is remembered.
    Eval(v.view, QStringLiteral("canClose = false"));
    ItemNamed(menu, "Plain")->trigger();
    ASSERT_TRUE(WaitFor([&] { return asked == 1; }));
    EXPECT_EQ(ChatThemePage, PageOf("Plain"));
    EXPECT_EQ(Key(), u"Plain");
    EXPECT_EQ(Eval(v.view, QStringLiteral("calls.join(',')")).toString(), "askCanClose");
    EXPECT_EQ(v.view.DefaultPage(), PageOf("Asking"));
    EXPECT_TRUE(ItemNamed(menu, "Plain")->isChecked());

    // ... and yes: the page drops its transfers, then the new one loads.
    answer = true;
    ItemNamed(menu, "Plain")->trigger();
    ASSERT_TRUE(v.Shows(PageOf("Plain")));
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(asks(), "askCanClose,askCanClose,clearTransferObj,");

    // A page without the functions is replaced without a question.
    ItemNamed(menu, "Asking")->trigger();
    ASSERT_TRUE(v.Shows(PageOf("Asking")));
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(asks(), "askCanClose,askCanClose,clearTransferObj,");
    EXPECT_EQ(Key(), u"Asking");

    // A page that agrees is replaced without a question too.
    ItemNamed(menu, "Plain")->trigger();
    ASSERT_TRUE(v.Shows(PageOf("Plain")));
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(asks(), "askCanClose,askCanClose,clearTransferObj,askCanClose,clearTransferObj,");

    // A menu made for a view of another theme marks that one.
    TVxThemeMenu other(nullptr, &v.view);
    EXPECT_TRUE(ItemNamed(other, "Plain")->isChecked());
    EXPECT_FALSE(ItemNamed(other, "Asking")->isChecked());
}

// The question about running transfers runs a loop: a logout in it retires
// the menu's window, and the page stays as it is.
TEST_F(ThemesTest, AMenuRetiredDuringTheTransfersQuestionSwitchesNothing)
{
    AddTheme("Asking", "asking");
    AddTheme("Plain", "plain");
    CreateChatThemes(GlobalConfigData());
    ThemedView v(PageOf("Asking"));
    std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
    auto* menu = new TVxThemeMenu(window.get(), &v.view);
    int asked = 0;
    menu->OnConfirm = [&](const WideString&, const WideString&) {
        ++asked;
        Retire(window);
        return true;
    };
    Eval(v.view, QStringLiteral("canClose = false"));
    ItemNamed(*menu, "Plain")->trigger();
    ASSERT_TRUE(WaitFor([&] { return asked == 1; }));
    // Scripts run in order: a switch would have asked the page to drop its transfers by now.
    EXPECT_EQ(Eval(v.view, QStringLiteral("calls.join(',')")).toString().toStdString(), "askCanClose");
    EXPECT_EQ(v.view.DefaultPage(), PageOf("Asking"));
    EXPECT_TRUE(WaitFor([] { return FlushRetired(); }));
}

TEST_F(ThemesTest, ShippedThemeShowsAConversation)
{
    fs::create_directories(Themes());
    fs::copy(fs::path(KELVO_SHIPPED_THEMES) / "Default", Themes() / "Default", fs::copy_options::recursive);
    CreateChatThemes(GlobalConfigData());
    ASSERT_EQ(ChatThemePage, PageOf("Default"));
    ThemedView v(ChatThemePage);
    for (const char* name : {"appendMessage", "appendHistoryMessage", "appendGroupMessage", "appendSysMessage",
                             "appendLine", "clearContent", "hookImages", "askCanClose", "clearTransferObj"})
        EXPECT_TRUE(v.view.HasScriptMember(QString::fromLatin1(name))) << name;

    v.view.AppendMessage(Msg(u"ann@kelvo.test/home", u"Hello <b>there</b> & welcome").Get(), false);
    v.view.AppendMessage(Msg(u"ann@kelvo.test/home", u"", u"<p><b>bold</b> and <i>italic</i></p>").Get(), false);
    v.view.AppendMessage(Msg(u"ann@kelvo.test/home", u"from last week").Get(), true);
    v.view.AppendLine();
    v.view.AppendSysMessage(u"Bob joined <the> room");
    v.view.AppendGroupMessage(Msg(u"room@conference.kelvo.test/bob", u"hi all").Get(), false);
    v.view.AppendGroupMessage(Msg(u"room@conference.kelvo.test/me", u"hello bob").Get(), true);
    // The room window names a sender as its occupant list does: a look-alike
    // shows its mark, and no control turns the name around.
    v.view.AppendGroupMessage(Msg(u"room@conference.kelvo.test/carol\u00A0", u"it's me").Get(), false,
                              u"carol[U+00A0] #2\u202E");
    v.view.AppendMessage(Msg(u"ann@kelvo.test/home", u"<img src=x onerror=\"window.pwned=1\">").Get(), false);

    EXPECT_EQ(Eval(v.view, QStringLiteral("document.querySelectorAll('.msg').length")).toInt(), 7);
    const QString text = Eval(v.view, QStringLiteral("document.body.innerText")).toString();
    EXPECT_TRUE(text.contains("ann")) << text.toStdString();
    EXPECT_TRUE(text.contains("Hello <b>there</b> & welcome"));
    EXPECT_TRUE(text.contains("bold and italic"));
    EXPECT_TRUE(text.contains("2025-12-09")); // history shows the date
    EXPECT_TRUE(text.contains("Bob joined <the> room"));
    EXPECT_TRUE(text.contains("bob"));
    EXPECT_TRUE(text.contains(QStringLiteral("carol[U+00A0] #2[U+202E]"))) << text.toStdString();
    EXPECT_EQ(Eval(v.view, QStringLiteral("document.querySelectorAll('.msg.own').length")).toInt(), 1);
    EXPECT_EQ(Eval(v.view, QStringLiteral("document.querySelectorAll('hr').length")).toInt(), 1);
    EXPECT_EQ(Eval(v.view, QStringLiteral("document.querySelectorAll('.body b').length")).toInt(), 1);
    EXPECT_FALSE(Eval(v.view, QStringLiteral("!!window.pwned")).toBool());

    // A font the sender named and this machine lacks shows in the theme's own
    // (sans-serif) font, like the composer's, not in the engine's serif one;
    // a font it has stays.
    v.view.AppendMessage(Msg(u"ann@kelvo.test/home", u"",
                             u"<font face=\"Kelvo No Such Font\">Handgloves wimple</font>"
                             u"<span style=\"font-family: 'Kelvo Nor This'\">Handgloves wimple</span>"
                             u"<font face=\"DejaVu Sans Mono\">Handgloves wimple</font>")
                             .Get(),
                         false);
    const auto widthIn = [&](int index, const char* family) {
        return Eval(v.view, QStringLiteral("(function (e) { var p = document.createElement('span');"
                                           " p.textContent = e.textContent; p.style.fontFamily = '%2';"
                                           " e.parentNode.appendChild(p); var d = p.getBoundingClientRect().width -"
                                           " e.getBoundingClientRect().width; p.remove(); return Math.round(d); })"
                                           "(document.querySelectorAll('.msg:last-child .body .vxcontent > *')[%1])")
                                .arg(index)
                                .arg(QString::fromLatin1(family)))
            .toInt();
    };
    for (int named : {0, 1}) {
        EXPECT_EQ(widthIn(named, "sans-serif"), 0) << named;
        EXPECT_NE(widthIn(named, "serif"), 0) << named;
    }
    EXPECT_NE(widthIn(2, "sans-serif"), 0);

    // Nothing held back: the theme may always be replaced.
    bool asked = false, answer = false;
    v.view.CanCloseTransfers([&](bool ok) { asked = true, answer = ok; });
    ASSERT_TRUE(WaitFor([&] { return asked; }));
    EXPECT_TRUE(answer);

    if (const char* shots = std::getenv("KELVO_SCREENSHOTS")) {
        QCoreApplication::processEvents();
        v.view.grab().save(QString::fromLocal8Bit(shots) + QStringLiteral("/default-theme.png"));
    }
    v.view.ClearContent();
    EXPECT_EQ(Eval(v.view, QStringLiteral("document.querySelectorAll('.msg').length")).toInt(), 0);
}

} // namespace
