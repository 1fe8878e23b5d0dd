/*
 * Exercises settings storage on two levels: a single XML file that is loaded, converted and saved,
 * and a controller that answers from user, brand and default files plus a server layer fetched on
 * request. Many tests write a small document into a temporary folder, load it, and compare both
 * the answers and the bytes on disk. Failed saves and arriving server settings are observed as
 * events recorded by a fake session. The proxy test changes the process environment under a guard
 * that restores it, and the last test kills forked writers to check that the settings file stays
 * whole.
 */
#include "REZAVoz/oxel/prefs/ApplicationInfo.h"
#include "REZAVoz/oxel/prefs/PrefController.h"
#include "REZAVoz/oxel/prefs/PrefFile.h"
#include "REZAVoz/oxel/prefs/SystemProxy.h"

#include "REZAVoz/oxel/signals/FakeJabberSession.h"

#include "platform/com/Errors.h"
#include "platform/loop/MessageLoop.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace vx;
namespace fs = std::filesystem;

namespace {

// Reads in binary so that line ends compare byte for byte. A file that cannot be opened gives an
// empty string, not an error.
std::string ReadFile(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void WriteFile(const fs::path& p, const std::string& text)
{
    // The stream is a temporary, so it is flushed and closed at the end of this statement and the
    // file can be loaded right after the call. Existing content is truncated.
    std::ofstream(p, std::ios::binary) << text;
}

// A temporary folder per test.
class TempDir {
public:
    TempDir()
    {
        // The process id keeps test processes running side by side apart, and the counter
        // separates folders made within one process.
        path_ = fs::temp_directory_path() / ("kelvo-prefs-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++));
        fs::create_directories(path_);
    }
    // remove_all deletes a symbolic link itself and does not follow it, which matters for the test
    // that places a link in the folder.
    ~TempDir() { fs::remove_all(path_); }
    fs::path operator/(const std::string& name) const { return path_ / name; }

private:
    static inline int counter_ = 0;
    fs::path path_;
};

// Sets environment variables for its lifetime and restores them afterwards.
class EnvGuard {
public:
    // A null value removes the variable, which is not the same as setting it to an empty string.
    void Set(const char* name, const char* value)
    {
        // Only the first call for a name records the old value. A later call would otherwise save
        // a value set by the test, and the destructor would restore that one.
        if (!saved_.count(name)) {
            const char* old = std::getenv(name);
            saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~EnvGuard()
    {
        for (const auto& [name, value] : saved_) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }

private:
    // nullopt records that the variable did not exist, so the destructor unsets it and does not
    // leave it behind empty.
    std::map<std::string, std::optional<std::string>> saved_;
};

// Lists the presence templates in document order as name|show|hotkey. A missing part leaves its
// place empty, so a template without a show value reads "Available||Ctrl + O".
std::vector<WideString> Titles(const TPrefFile& f)
{
    std::vector<WideString> out;
    for (TXMLTag* p : f.Presii().QueryTags(u"presence"))
        out.push_back(p->GetAttribute(u"name") + u"|" + p->GetBasicText(u"show") + u"|" + p->GetBasicText(u"hotkey"));
    return out;
}

// Has no version attribute, which is what makes the loader convert it. It mixes the shapes the
// conversion must tell apart: a text value, a list of <s> items, an empty element, a template, a
// profile and a nested block that is none of these.
constexpr const char* kLegacy = "<jabber>\n"
                                "  <nick>bob</nick>\n"
                                "  <blockers><s>eve@kelvo.test</s><s>mallory@kelvo.test</s></blockers>\n"
                                "  <empty/>\n"
                                "  <presence name=\"Gaming\"><show>dnd</show></presence>\n"
                                "  <profile name=\"Home\"><username>bob</username><password>secret</password></profile>\n"
                                "  <position><main height=\"10\" width=\"20\" top=\"1\" left=\"2\"/></position>\n"
                                "</jabber>\n";

} // namespace

TEST(PrefFile, ConvertsTheLegacyLayout)
{
    TempDir dir;
    WriteFile(dir / "legacy.xml", kLegacy);
    TPrefFile f((dir / "legacy.xml").string());
    EXPECT_EQ(f.Root().Name(), u"vantor");
    EXPECT_EQ(f.Root().GetAttribute(u"version"), u"0.9");
    EXPECT_EQ(f.getString("nick"), u"bob");
    std::vector<WideString> list;
    EXPECT_TRUE(f.fillStringlist("blockers", list));
    EXPECT_EQ(list, (std::vector<WideString>{u"eve@kelvo.test", u"mallory@kelvo.test"}));
    // An element with neither text nor list items does not become a key.
    EXPECT_FALSE(f.hasPref("empty"));
    EXPECT_FALSE(f.hasPref("position")); // not a section, not a value: dropped
    EXPECT_EQ(f.Presii().QueryTags(u"presence").Count(), 1);
    EXPECT_EQ(f.Profiles().QueryTags(u"profile").Count(), 1);
    EXPECT_TRUE(f.NeedDefaultPresence());
    // Only the sections stay under the root, in their order.
    std::vector<WideString> names;
    for (TXMLTag* t : f.Root().ChildTags())
        names.push_back(WideString(t->Name()));
    EXPECT_EQ(names, (std::vector<WideString>{u"prefs", u"presii", u"positions", u"profiles", u"local-bookmarks", u"ws"}));

    // Converted files are saved at once (before the window states are set up,
    // which leaves the document dirty); read again they are current.
    EXPECT_TRUE(f.Dirty());
    f.save();
    const std::string written = ReadFile(dir / "legacy.xml");
    // The saved form has no XML declaration and ends in CRLF; the byte comparisons in these tests
    // depend on both.
    EXPECT_EQ(written.find("<?xml"), std::string::npos);
    EXPECT_EQ(written.substr(written.size() - 2), "\r\n");
    // Text content of the old layout becomes a value attribute under the prefs section.
    EXPECT_NE(written.find("<nick value=\"bob\"/>"), std::string::npos);
    // The saved document now carries a version, so loading it converts nothing and leaves it
    // unchanged in memory.
    TPrefFile again((dir / "legacy.xml").string());
    EXPECT_FALSE(again.NeedDefaultPresence());
    EXPECT_FALSE(again.Dirty());
    // Storing the value that is already there must not alter the file, down to the order of
    // elements and attributes.
    again.setString("nick", u"bob");
    again.save();
    EXPECT_EQ(ReadFile(dir / "legacy.xml"), written);

    // With custom templates no default ones are asked for.
    WriteFile(dir / "custom.xml", "<jabber><custom_pres><x/></custom_pres><nick>a</nick></jabber>");
    EXPECT_FALSE(TPrefFile((dir / "custom.xml").string()).NeedDefaultPresence());
}

TEST(PrefFile, WritesTheCurrentLayoutBackUnchanged)
{
    TempDir dir;
    // Includes content that plain getters do not cover, such as nested images, extra attributes on
    // chat_avatars and an unknown <extra> section. A save has to carry all of it through, because
    // the file is compared as a whole string.
    const std::string current =
        "<vantor version=\"0.9\"><prefs><nick value=\"bob\"/><blockers><s>eve@kelvo.test</s></blockers>"
        "<brand_images><image id=\"1\"/></brand_images><chat_avatars control=\"c1\" state=\"ro\" value=\"true\">"
        "<control name=\"c2\"/></chat_avatars></prefs><presii><presence name=\"Away\"><show>away</show>"
        "<status>Away</status><priority>0</priority><hotkey>Ctrl + A</hotkey></presence></presii><positions/>"
        "<profiles><profile name=\"Home\"><username>bob</username></profile></profiles>"
        "<local-bookmarks><conference jid=\"r@c\"/></local-bookmarks><extra a=\"1\"/>"
        "<ws><state><main><pos h=\"1\" l=\"2\" t=\"3\" w=\"4\"/></main></state></ws></vantor>\r\n";
    WriteFile(dir / "current.xml", current);
    TPrefFile f((dir / "current.xml").string());
    EXPECT_FALSE(f.Dirty());
    EXPECT_FALSE(f.NeedDefaultPresence());
    EXPECT_EQ(f.getState("chat_avatars"), psReadOnly);
    EXPECT_EQ(f.getXMLPref("brand_images")->XML(), u"<brand_images><image id=\"1\"/></brand_images>");
    f.setString("nick", u"bob");
    f.save();
    EXPECT_EQ(ReadFile(dir / "current.xml"), current);

    // A document with a version is never converted, whatever its root.
    WriteFile(dir / "other.xml", "<jabber version=\"1\"><nick>bob</nick></jabber>");
    TPrefFile other((dir / "other.xml").string());
    EXPECT_EQ(other.Root().Name(), u"jabber");
    // Lookups search the prefs section only. Without conversion the nick stays directly under the
    // root, where hasPref does not find it.
    EXPECT_FALSE(other.hasPref("nick"));
    EXPECT_TRUE(other.Root().TagExists(u"nick"));
}

TEST(PrefFile, ValuesListsStatesAndWindowPositions)
{
    TXMLTag root(u"vantor");
    root.setAttribute(u"version", u"0.9");
    TXMLTag* prefs = root.AddTag(u"prefs");
    prefs->AddTag(u"locked")->setAttribute(u"state", u"ro");
    prefs->GetFirstTag(u"locked")->setAttribute(u"value", u"x");
    prefs->AddTag(u"twice")->setAttribute(u"value", u"first");
    prefs->AddTag(u"twice")->setAttribute(u"value", u"second");
    prefs->AddTag(u"inv")->setAttribute(u"state", u"inv");
    prefs->AddTag(u"rw")->setAttribute(u"state", u"rw");
    prefs->AddTag(u"odd")->setAttribute(u"state", u"xx");
    TXMLTag* positions = root.AddTag(u"positions");
    // Only the width is given, so the moved entry gets w="300" while h, l and t are present but
    // empty.
    positions->AddTag(u"chat")->setAttribute(u"width", u"300");

    TPrefFile f(root);
    EXPECT_EQ(f.getState("locked"), psReadOnly);
    EXPECT_EQ(f.getState("inv"), psInvisible);
    EXPECT_EQ(f.getState("rw"), psReadWrite);
    // An unrecognised state reads the same as a missing key, so psUnknown does not tell whether
    // the key exists.
    EXPECT_EQ(f.getState("odd"), psUnknown);
    EXPECT_EQ(f.getState("missing"), psUnknown);
    // Old positions move to the empty window states.
    EXPECT_EQ(f.Root().GetFirstTag(u"ws")->XML(), u"<ws><state><chat><pos h=\"\" l=\"\" t=\"\" w=\"300\"/></chat></state></ws>");
    EXPECT_TRUE(f.Dirty());

    // The first of two equal names counts, for reading and writing.
    EXPECT_EQ(f.getString("twice"), u"first");
    f.setString("twice", u"new");
    EXPECT_EQ(f.getString("twice"), u"new");
    EXPECT_EQ(f.Root().GetFirstTag(u"prefs")->QueryTags(u"twice").Tags(1)->GetAttribute(u"value"), u"second");

    // An empty value removes the key with its lock.
    f.setString("locked", u"");
    // The file object itself does not refuse to change a key marked ro. The lock takes effect in
    // the controller, which weighs the layers against each other.
    EXPECT_FALSE(f.hasPref("locked"));
    EXPECT_EQ(f.getState("locked"), psUnknown);

    // The empty entry does not survive the round trip: a, "", b comes back as a, b.
    f.setStringlist("list", {u"a", u"", u"b"});
    // Starts with an old entry to show that filling replaces the caller's list and does not append
    // to it.
    std::vector<WideString> list{u"stale"};
    EXPECT_TRUE(f.fillStringlist("list", list));
    EXPECT_EQ(list, (std::vector<WideString>{u"a", u"b"}));
    // Writing a list replaces the stored one, so a and b must be gone afterwards.
    f.setStringlist("list", {u"c"});
    f.fillStringlist("list", list);
    EXPECT_EQ(list, (std::vector<WideString>{u"c"}));
    // A missing list returns false and also empties the output, so no entries of an earlier call
    // remain.
    EXPECT_FALSE(f.fillStringlist("none", list));
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(f.getXMLPref("none"), nullptr);
}

// A link in place of the settings file is not written through: neither a
// target that is there nor one that is not (which the first save's probe
// would make) changes; the save is reported as failed and the changes kept.
TEST(PrefFile, ALinkInPlaceOfTheFileIsNotFollowed)
{
    for (const bool targetThere : {true, false}) {
        SCOPED_TRACE(targetThere ? "a target that is there" : "a target that is not");
        TempDir dir;
        const fs::path target = dir / "elsewhere.txt";
        if (targetThere)
            WriteFile(target, "the user's own text");
        // The link may point to nothing; creating it does not need the target to exist.
        fs::create_symlink(target, dir / "prefs.xml");
        vxtest::FakeJabberSession js;
        TPrefFile f((dir / "prefs.xml").string());
        f.SetSession(&js);
        f.setString("a", u"1");
        f.save();
        EXPECT_EQ(js.Events(), std::vector<std::string>{"/session/error/prefs-write"});
        EXPECT_TRUE(f.Dirty());
        // The link must also not be replaced by a regular file, as renaming a finished temporary
        // over it would do.
        EXPECT_TRUE(fs::is_symlink(dir / "prefs.xml"));
        // exists() follows the link, so in the second round this would catch a save that had
        // created the target.
        EXPECT_EQ(fs::exists(target), targetThere);
        if (targetThere) {
            EXPECT_EQ(ReadFile(target), "the user's own text");
        }
    }
}

TEST(PrefFile, WriteFailuresAreReportedAndSecretsStayInMemory)
{
    TempDir dir;
    vxtest::FakeJabberSession js;
    // The parent folder does not exist, so the save has nowhere to write.
    TPrefFile blocked((dir / "missing-folder" / "prefs.xml").string());
    blocked.SetSession(&js);
    blocked.setString("a", u"1");
    blocked.save();
    // A failed save keeps the document dirty, so a second save tries again and reports again,
    // which gives two events.
    blocked.save();
    EXPECT_EQ(js.Events(), (std::vector<std::string>{"/session/error/prefs-write", "/session/error/prefs-write"}));
    EXPECT_TRUE(blocked.Dirty());
    EXPECT_EQ(blocked.getString("a"), u"1");

    // No file configured: nothing to write, nothing reported.
    js.fired.clear();
    // Braces are needed here: with parentheses around std::string() the line would declare a
    // function.
    TPrefFile memory{std::string()};
    memory.SetSession(&js);
    memory.setString("a", u"1");
    memory.save();
    EXPECT_TRUE(js.fired.empty());

    // Passwords are kept in memory but never written.
    WriteFile(dir / "legacy.xml", kLegacy);
    TPrefFile f((dir / "legacy.xml").string());
    // Two secrets are in play: this plain key and the password element inside the profile from
    // kLegacy. Both must stay out of the file.
    f.setString("http_proxy_password", u"hunter2");
    f.save();
    const std::string written = ReadFile(dir / "legacy.xml");
    EXPECT_EQ(written.find("hunter2"), std::string::npos);
    EXPECT_EQ(written.find("secret"), std::string::npos);
    // The profile itself is still written; only its password is held back.
    EXPECT_NE(written.find("<username>bob</username>"), std::string::npos);
    EXPECT_EQ(f.getString("http_proxy_password"), u"hunter2");
    EXPECT_EQ(f.Profiles().GetFirstTag(u"profile")->GetBasicText(u"password"), u"secret");
}

namespace {

// Supplies the two lower layers that the controllers under test read. The fixture owns both files
// and hands out raw pointers, so it has to outlive the controllers, which it does because they are
// created inside the test bodies.
class Prefs : public ::testing::Test {
protected:
    Prefs()
    {
        TXMLTag root(u"vantor");
        root.setAttribute(u"version", u"0.9");
        TXMLTag* prefs = root.AddTag(u"prefs");
        // A null state writes no state attribute at all, which leaves the key unlocked.
        const auto add = [&](const char16_t* key, const char16_t* value, const char16_t* state) {
            TXMLTag* t = prefs->AddTag(key);
            t->setAttribute(u"value", value);
            if (state)
                t->setAttribute(u"state", state);
        };
        add(u"chat_avatars", u"false", u"ro");
        add(u"brand_only", u"brand", nullptr);
        add(u"brand_rw", u"brand", u"rw");
        // The brand_profile_ keys are the values CreateProfile uses for a new profile; loaded
        // profiles do not take them.
        add(u"brand_profile_server", u"brand.test", nullptr);
        add(u"brand_profile_port", u"5223", nullptr);
        add(u"brand_profile_ssl", u"2", nullptr);
        add(u"brand_profile_save_password", u"yes", nullptr);
        brand = std::make_unique<TPrefFile>(root);
    }

    std::unique_ptr<TPrefFile> defaults = TPrefFile::CreateFromResource("defaults");
    std::unique_ptr<TPrefFile> brand;
};

} // namespace

TEST_F(Prefs, LayersAnswerByLockThenUserThenBrand)
{
    // An empty path gives a user layer that lives in memory only.
    TPrefController c("", defaults.get(), brand.get());
    c.setBool("chat_avatars", true);
    EXPECT_FALSE(c.getBool("chat_avatars")); // locked by the brand
    EXPECT_EQ(c.getString("brand_only"), u"brand");
    c.setString("brand_rw", u"user");
    EXPECT_EQ(c.getString("brand_rw"), u"user");
    // Storing an empty value removes the user's key, so the brand's value shows through again.
    c.setString("brand_rw", u"");
    EXPECT_EQ(c.getString("brand_rw"), u"brand");

    // Each text is read both ways. As a bool, yes, true and ok count regardless of case and outer
    // blanks, and so do 1 and -1; other numbers do not, so "2" is false but still 2 as an int.
    // Text that is not a number is 0.
    struct Case {
        const char16_t* value;
        bool asBool;
        int asInt;
    };
    for (const Case v : {Case{u"yes", true, 0}, Case{u" TRUE ", true, 0}, Case{u"ok", true, 0}, Case{u"1", true, 1},
                         Case{u"-1", true, -1}, Case{u"false", false, 0}, Case{u"2", false, 2}, Case{u"x", false, 0}}) {
        c.setString("value", v.value);
        EXPECT_EQ(c.getBool("value"), v.asBool) << WideToUtf8(v.value);
        EXPECT_EQ(c.getInt("value"), v.asInt) << WideToUtf8(v.value);
    }
    c.setInt("n", 42);
    EXPECT_EQ(c.getString("n"), u"42");

    // Found nowhere: the dynamic default or empty.
    EXPECT_EQ(c.getString("away_status"), u"Away as a result of idle.");
    EXPECT_EQ(c.getString("xa_status"), u"XA as a result of idle.");
    const std::string id = getAppInfo().GetID();
    // The log folder is put together from the documents folder and the application id, so the
    // expected value is computed here in the same way.
    EXPECT_EQ(c.getString("log_path"), Utf8ToWide(getMyDocs() + id + "-Logs"));
    EXPECT_EQ(c.getString("nothing"), u"");

    c.setStringlist("blockers", {u"eve@kelvo.test"});
    std::vector<WideString> list;
    c.fillStringlist("blockers", list);
    EXPECT_EQ(list, (std::vector<WideString>{u"eve@kelvo.test"}));
}

TEST_F(Prefs, ANewUserFileGetsTheDefaultPresenceTemplates)
{
    TempDir dir;
    WriteFile(dir / "legacy.xml", kLegacy);
    TPrefController c((dir / "legacy.xml").string(), defaults.get(), brand.get());
    // The legacy file's own "Gaming" template is not in the list: the defaults take the place of
    // what the file held.
    const std::vector<WideString> expected{
        u"Available||Ctrl + O", u"Free for Chat|chat|", u"Away|away|Ctrl + A", u"Lunch|away|Ctrl + L",
        u"Meeting|away|Ctrl + M", u"Bank|away|", u"Extended Away|xa|", u"Gone Home|xa|", u"Gone to Work|xa|",
        u"Sleeping|xa|", u"Do Not disturb|dnd|", u"Busy|dnd|", u"Working|dnd|", u"Mad|dnd|"};
    EXPECT_EQ(Titles(c.UserFile()), expected);
    // The controller has already saved the templates while being constructed; the test makes no
    // save call of its own.
    EXPECT_FALSE(c.UserFile().Dirty());
    // The saved file has them too.
    TPrefFile saved((dir / "legacy.xml").string());
    EXPECT_EQ(Titles(saved), expected);
}

TEST_F(Prefs, ProfilesTakeTheirDefaultsAndFixUps)
{
    TempDir dir;
    // The profiles cover a bare element, one with many fields filled in, and two that share port
    // 5223 but differ in ssl. TRUE is the older boolean spelling beside the numbers.
    WriteFile(dir / "p.xml",
              "<vantor version=\"0.9\"><profiles>"
              "<profile/>"
              "<profile name=\"Work\"><username>O'Brien</username><server>kelvo.test</server>"
              "<resource>desk</resource><host>10.0.0.1</host><port>5222</port><ssl>TRUE</ssl>"
              "<password encoded=\"yes\">c2VjcmV0</password><save_passwd>no</save_passwd><priority>7</priority>"
              "<avatar hash=\"ab\" mime-type=\"image/png\">x</avatar><poll>abc</poll></profile>"
              "<profile name=\"Tls\"><ssl>1</ssl><port>5223</port></profile>"
              "<profile name=\"Legacy\"><ssl>2</ssl><port>5223</port><resource/></profile>"
              "</profiles></vantor>");
    TPrefController c((dir / "p.xml").string(), defaults.get(), brand.get());
    c.LoadProfiles();
    ASSERT_EQ(c.ProfileCount(), 4);

    const TJabberProfile& empty = *c.Profile(0);
    EXPECT_EQ(empty.Name, u"Untitled Profile");
    EXPECT_EQ(empty.getServer(), TJabberProfile::kDefaultServer);
    // A missing resource element gives this fixed name, whereas one that is present but empty
    // gives the application id, as checked for the last profile.
    EXPECT_EQ(empty.getResource(), u"Vantor");
    EXPECT_EQ(empty.getPassword(), u"");
    EXPECT_EQ(empty.Port, 5222);
    EXPECT_TRUE(empty.srv); // standard port, no host
    EXPECT_TRUE(empty.SavePasswd);
    EXPECT_EQ(empty.ssl, ssl_tls);
    EXPECT_EQ(empty.Poll, 10);
    EXPECT_EQ(empty.NumPollKeys, 256);
    EXPECT_EQ(empty.ConnectionType, conn_normal);

    const TJabberProfile& work = *c.Profile(1);
    // The stored name is treated like a typed one: O'Brien is folded to lower case and its
    // apostrophe escaped.
    EXPECT_EQ(work.getUsername(), u"o\\27brien");
    EXPECT_EQ(work.getJabberID().userDisplay(), u"o'brien");
    EXPECT_EQ(work.getJabberID().full(), u"o\\27brien@kelvo.test/desk");
    EXPECT_FALSE(work.srv); // a host is given
    EXPECT_EQ(work.ssl, ssl_port);
    // The element is marked encoded="yes", so loading decodes it and getPassword() returns plain
    // text.
    EXPECT_EQ(work.getPassword(), u"secret");
    EXPECT_FALSE(work.SavePasswd);
    EXPECT_EQ(work.Priority, 7);
    EXPECT_EQ(work.AvatarHash, u"ab");
    EXPECT_EQ(work.AvatarMime, u"image/png");
    // The poll text "abc" is not a number, so the profile falls back to the same 10 as one without
    // the element.
    EXPECT_EQ(work.Poll, 10);

    EXPECT_EQ(c.Profile(2)->ssl, ssl_only_tls);
    EXPECT_FALSE(c.Profile(2)->srv); // 5223 without TLS from the first byte
    // With ssl 2 on port 5223 and no host given, the lookup stays on; the same port with ssl 1
    // turns it off.
    EXPECT_TRUE(c.Profile(3)->srv);
    // An empty resource element gets the application id.
    EXPECT_EQ(c.Profile(3)->getResource(), Utf8ToWide(getAppInfo().GetID()));

    // Changing one part keeps the others.
    TJabberProfile& p = *c.Profile(1);
    p.setResource(u"laptop");
    p.setServer(u"other.test");
    // The node must come through both changes escaped exactly once, still \27 and not \5c27.
    EXPECT_EQ(p.getJabberID().full(), u"o\\27brien@other.test/laptop");

    // A created profile takes the brand's values.
    TJabberProfile* created = c.CreateProfile(u"Default Profile");
    EXPECT_EQ(c.ProfileCount(), 5);
    EXPECT_EQ(created->Name, u"Default Profile");
    EXPECT_EQ(created->getServer(), u"brand.test");
    EXPECT_EQ(created->Port, 5223);
    EXPECT_EQ(created->ssl, ssl_port);
    EXPECT_TRUE(created->SavePasswd);
    EXPECT_FALSE(created->srv);
    // The default of 10 belongs to loading; a freshly created profile starts at 0.
    EXPECT_EQ(created->Poll, 0);
}

TEST_F(Prefs, HttpProxyByApproach)
{
    EnvGuard env;
    // Clears both spellings so that the environment of whoever runs the tests cannot decide a
    // result. These first calls also record the original values for the guard.
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                             "no_proxy", "NO_PROXY"})
        env.Set(name, nullptr);
    TPrefController c("", defaults.get(), brand.get());

    // A null pointer means the variable is not set. The host and port are the expected answer,
    // with an empty host and port 0 standing for a direct connection.
    struct Case {
        const char* rule;
        const char* http;
        const char* https;
        const char* all;
        const char* noProxy;
        const char* target;
        bool secure;
        const char16_t* host;
        int port;
    };
    // Some rows differ only in detail. A URL without a port gets 80, but an unreadable port gives
    // 0. An entry in no_proxy matches at a dot: .kelvo.test covers xmpp.kelvo.test, while
    // kelvo.test does not cover evilkelvo.test. The brackets of an IPv6 literal are not part of
    // the host.
    const Case cases[] = {
        {"nothing set", nullptr, nullptr, nullptr, nullptr, "", false, u"", 0},
        {"host and port", "p:8080", nullptr, nullptr, nullptr, "", false, u"p", 8080},
        {"url with credentials", "http://u:pw@proxy.test:3128/", nullptr, nullptr, nullptr, "", false, u"proxy.test",
         3128},
        {"default port", "http://proxy.test", nullptr, nullptr, nullptr, "", false, u"proxy.test", 80},
        {"port not a number", "proxy.test:abc", nullptr, nullptr, nullptr, "", false, u"proxy.test", 0},
        {"secure target", "a:1", "b:2", nullptr, nullptr, "kelvo.test", true, u"b", 2},
        {"all_proxy as fallback", nullptr, nullptr, "c:3", nullptr, "", false, u"c", 3},
        {"SOCKS is not an HTTP proxy", nullptr, nullptr, "socks5://c:1080", nullptr, "", false, u"", 0},
        {"excluded domain", "p:1", nullptr, nullptr, "localhost, .kelvo.test", "xmpp.kelvo.test", false, u"", 0},
        {"exclusion of another domain", "p:1", nullptr, nullptr, "kelvo.test", "evilkelvo.test", false, u"p", 1},
        {"excluded everything", "p:1", nullptr, nullptr, "*", "any.test", false, u"", 0},
        {"IPv6 literal", "http://[::1]:8118", nullptr, nullptr, nullptr, "", false, u"::1", 8118},
    };
    // This approach takes the proxy from the environment variables set below.
    c.setInt("http_proxy_approach", http_proxy_ie);
    for (const Case& k : cases) {
        // All four variables are set in each round, nulls included, so nothing carries over from
        // the row before.
        env.Set("http_proxy", k.http);
        env.Set("https_proxy", k.https);
        env.Set("all_proxy", k.all);
        env.Set("no_proxy", k.noProxy);
        // These starting values show that the call always writes both outputs, even when no proxy
        // applies.
        WideString host = u"stale";
        int port = -1;
        c.getHttpProxy(host, port, k.target, k.secure);
        EXPECT_EQ(host, k.host) << k.rule;
        EXPECT_EQ(port, k.port) << k.rule;
    }

    // A port without a host is an error, not the same as having no proxy, so the call throws.
    env.Set("http_proxy", "http://:8080");
    WideString host;
    int port = 0;
    try {
        c.getHttpProxy(host, port);
        ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "Invalid system proxy server configuration");
    }

    c.setInt("http_proxy_approach", http_proxy_none);
    // http_proxy still holds the malformed address here; that nothing is thrown shows this
    // approach does not read the environment.
    c.getHttpProxy(host, port);
    EXPECT_EQ(host, u"");

    c.setInt("http_proxy_approach", http_proxy_custom);
    c.setString("http_proxy_host", u"custom.test");
    c.setInt("http_proxy_port", 3128);
    c.setBool("http_proxy_auth", true);
    c.setString("http_proxy_user", u"u");
    c.setString("http_proxy_password", u"pw");
    THttpProxySettings client;
    // Copies host, port and credentials from the settings into the client in one step.
    c.setProxy(client);
    EXPECT_EQ(client.host, u"custom.test");
    EXPECT_EQ(client.port, 3128);
    EXPECT_TRUE(client.basicAuth);
    EXPECT_EQ(client.username, u"u");
    EXPECT_EQ(client.password, u"pw");
}

TEST_F(Prefs, ServerPreferencesComeFromPrivateStorage)
{
    MessageLoop loop;
    vxtest::FakeJabberSession js;
    TPrefController c("", defaults.get(), brand.get());
    c.SetSession(&js);
    c.FetchServerPrefs();
    // Asserted, not just expected, because the next check indexes the first sent stanza.
    ASSERT_EQ(js.sent.size(), 1u);
    EXPECT_EQ(js.sent[0], u"<iq id=\"vx42_1\" type=\"get\"><query xmlns=\"jabber:iq:private\">"
                          u"<storage xmlns=\"storage:imprefs\"/></query></iq>");
    // The server layer does not exist until an answer has arrived, so callers must allow for null.
    EXPECT_EQ(c.ServerFile(), nullptr);

    js.Receive(u"<iq type='result' id='vx42_1'><query xmlns='jabber:iq:private'><storage xmlns='storage:imprefs'>"
               u"<nick>srv</nick></storage></query></iq>");
    ASSERT_NE(c.ServerFile(), nullptr);
    // The answer holds plain text elements without a version, as the legacy layout does, and is
    // still readable by key.
    EXPECT_EQ(c.ServerFile()->getString("nick"), u"srv");
    EXPECT_EQ(c.getString("nick", pkServer), u"srv");
    EXPECT_EQ(c.getString("nick"), u""); // readers ask the client layer
    EXPECT_EQ(js.Events(), (std::vector<std::string>{"/session/server_prefs"}));

    // An error answer leaves the server layer as it was.
    c.FetchServerPrefs();
    // Answers are matched to requests by id, which counts up: vx42_2 belongs to the second fetch.
    js.Receive(u"<iq type='error' id='vx42_2'><error code='503'/></iq>");
    EXPECT_EQ(c.getString("nick", pkServer), u"srv");

    // A controller gone before the answer is not called.
    auto gone = std::make_unique<TPrefController>("", defaults.get(), brand.get());
    gone->SetSession(&js);
    gone->FetchServerPrefs();
    // The controller goes away while its request is still open; the session outlives it and
    // receives the answer afterwards.
    gone.reset();
    js.Receive(u"<iq type='result' id='vx42_3'><query><storage><a>1</a></storage></query></iq>");
    // The count is still one, so neither the error answer nor the one for the destroyed controller
    // fired an event.
    EXPECT_EQ(js.Events().size(), 1u);
}

namespace {

// The temporary files writes of `name` left in the folder.
std::vector<std::string> TemporariesOf(const std::filesystem::path& folder, const std::string& name)
{
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().filename().string().rfind("." + name + ".", 0) == 0)
            found.push_back(entry.path().filename().string());
    return found;
}

} // namespace

// Saves killed halfway leave temporary files; the next save of the file
// removes them under the file's lock (and nothing else that merely looks alike).
TEST(PrefFileKill, SavesKilledHalfwayLeaveNoTemporariesOnceTheFileIsSavedAgain)
{
    TempDir dir;
    const std::filesystem::path path = dir / "prefs.xml";
    const std::u16string big(200000, u'x'); // long enough that a kill often lands inside a save
    {
        // A complete first save gives each child a valid file to load, and the scope ends this
        // object before any fork.
        TPrefFile f(path.string());
        f.setString("big", big);
        f.save();
    }
    for (int round = 0; round < 40; ++round) {
        // The pipe lets the child report its first finished save, so that the parent never kills
        // it before that.
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(ready[0]);
            TPrefFile f(path.string());
            // This loop has no normal end: the child leaves by SIGKILL or _exit. Neither runs
            // destructors, so the child cannot delete the temporary folder the parent still uses.
            for (int i = 0;; ++i) {
                // The value changes on every pass, so each save has something new to write.
                f.setString("n", Utf8ToWide(std::to_string(i)));
                f.save();
                if (i == 0 && ::write(ready[1], "x", 1) != 1)
                    ::_exit(1);
            }
        }
        ::close(ready[1]);
        char byte;
        // The parent has closed its own write end, so if the child dies early this read returns 0
        // and the test fails instead of waiting forever.
        ASSERT_EQ(::read(ready[0], &byte, 1), 1);
        ::close(ready[0]);
        // Spreads the kills over different moments of a save: the delay grows by 97 microseconds a
        // round up to 2910 in round 30, then wraps to 7 in round 31.
        std::this_thread::sleep_for(std::chrono::microseconds(round * 97 % 3000));
        ::kill(child, SIGKILL);
        int status = 0;
        // Waits until the child is really gone, so the folder no longer changes while it is
        // counted.
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // At most what the one killed save left: the save before removed the rest.
        EXPECT_LE(TemporariesOf(path.parent_path(), "prefs.xml").size(), 1u) << "round " << round;
    }
    // Recorded in the test report and not asserted, because timing decides whether the last kill
    // hit a save.
    RecordProperty("orphans", static_cast<int>(TemporariesOf(path.parent_path(), "prefs.xml").size()));
    // As a writer that died before its rename leaves one, and a file of someone else's.
    WriteFile(dir / ".prefs.xml.Ab12Cd", "half");
    WriteFile(dir / ".prefs.xml.notes", "someone else's");

    TPrefFile f(path.string());
    EXPECT_EQ(f.getString("big"), big); // the old file or the new one, whole
    f.setString("n", u"last");
    f.save();
    EXPECT_FALSE(f.Dirty());
    // Both planted files match the prefix, so this shows that the save removed the temporary and
    // spared the other file.
    EXPECT_EQ(TemporariesOf(path.parent_path(), "prefs.xml"), std::vector<std::string>{".prefs.xml.notes"});
}
