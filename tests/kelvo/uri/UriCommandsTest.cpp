// The command processor over a recording host: command lines and URIs as a
// table (command x session state x authority x encoding -> what the handlers
// did, the answer, the pending URI, whether the user was asked), and the
// splitting of command lines.
#include "kelvo/uri/UriCommands.h"

#include "VxCommon/VxUtils.h"
#include "kelvo/instance/SingleInstance.h"
#include "platform/com/ModuleLoader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace vx;
using namespace vx::host;

namespace {

// Feeds command lines and URIs to the command processor and compares what it did with exact
// expectations. Recorder stands in for the program: it supplies the session state and the login
// answer, and turns logins, chats, add dialogs and questions into text lines. UriCommandTable
// installs it as the processor's host and runs one table row per test, while UriCommands reuses
// that setup for sequences of several calls, such as a login followed by a replay. The pending URI
// outlives a single call, so it is cleared around each of these tests. The last tests need no host
// and check command line splitting and the parameter list alone.
enum class Session { None, Disconnected, Connecting, Connected };

std::string U8(const WideString& text) { return WideToUtf8(text); }

// Records every call as one text line; answers the login question with `yes`.
struct Recorder {
    Session session = Session::Disconnected;
    bool yes = true;
    std::vector<std::string> calls;
    TVxLastURI last;
    // Tells a last URI that was never set from one that was set with empty fields.
    bool lastSet = false;

    // The callbacks hold a pointer to this recorder and read its fields when called. A test may
    // therefore change `session` after the host is installed, but the recorder has to stay alive
    // until another host replaces it.
    TVxUriCommandHost Host()
    {
        TVxUriCommandHost host;
        // Session::None shows only here: SessionState gives the same answer for None as for
        // Disconnected.
        host.Ready = [this] { return session != Session::None; };
        host.SessionState = [this] {
            return session == Session::Connected    ? XMPPssConnected
                   : session == Session::Connecting ? XMPPssConnecting
                                                    : XMPPssDisconnect;
        };
        host.OwnBareJID = [] { return WideString(u"me@kelvo.test"); };
        host.IsURLProtocolRegistered = [](const std::string& scheme) { return scheme == "kelvo" || scheme == "xmpp"; };
        host.DefaultResource = [] { return WideString(u"Kelvo"); };
        // Kept out of `calls`, so the expected lists don't mention it; the tests look at `last`
        // directly.
        host.SetLastURI = [this](const TVxLastURI& uri) {
            last = uri;
            lastSet = true;
        };
        host.Login = [this](const WideString& jid, const WideString& resource, const WideString& password) {
            calls.push_back("login " + U8(jid) + " " + U8(resource) + " " + U8(password));
        };
        host.CancelLoginUI = [this] { calls.push_back("cancel login ui"); };
        host.ShowAddContactDialog = [this](const WideString& jid, const WideString& name, const WideString& group) {
            calls.push_back("add " + U8(jid) + " " + U8(name) + " " + U8(group));
        };
        host.OpenChat = [this](const WideString& jid) { calls.push_back("chat " + U8(jid)); };
        // Answers before returning, so the login that follows a yes is already recorded when the
        // command returns.
        host.AskLogin = [this](const WideString& account, const WideString& command, std::function<void(bool)> answer) {
            calls.push_back("ask " + U8(account) + " " + U8(command));
            answer(yes);
        };
        return host;
    }
};

struct UriCase {
    // Becomes the last part of the test's name, so it must be unique in the table and made of
    // characters GoogleTest allows there.
    const char* name;
    std::string commandLine; // after the program's path
    Session session;
    // Matters only in rows whose expected calls contain an "ask" line.
    bool yes;
    // The return value says whether the command was taken, not whether something happened: a
    // declined login and a chat left waiting both answer true.
    bool answer;
    // Compared as a whole, so order counts and an unexpected extra call fails the row.
    std::vector<std::string> calls;
    // The URI left for a later replay. It is empty once the command has run or was declined; a
    // login refused because the session is connected leaves its URI as it came, password included.
    std::string pending;
};

// The scheme and its colon stay readable and only what follows is encoded; a row that encodes text
// without a colon in front is refused.
std::string Base64Rest(const std::string& scheme, const std::string& rest)
{
    return scheme + ":" + Base64Encode(rest, kBase64StandardTable);
}

// Raw UTF-8, three bytes per character and no percent encoding. A hex escape swallows every hex
// digit after it, so a character such as a or 1 must not directly follow one of these.
const std::string kNames = "name=\xE9\xB2\x8D\xE5\x8B\x83&group=\xE5\x90\x8C\xE4\xBA\x8B"; // 鲍勃, 同事

class UriCommandTable : public testing::TestWithParam<UriCase> {
protected:
    void SetUp() override
    {
        // The pending URI belongs to the process, not to the fixture; without this a URI left by
        // an earlier test could change the result.
        ClearPendingURI();
        SetUriCommandHost(recorder.Host());
    }
    void TearDown() override
    {
        // Takes the callbacks away before the recorder they point to is destroyed with the
        // fixture.
        SetUriCommandHost({});
        ClearPendingURI();
    }
    Recorder recorder;
};

TEST_P(UriCommandTable, RunsTheCommand)
{
    const UriCase& c = GetParam();
    recorder.session = c.session;
    recorder.yes = c.yes;
    // The program path in front fills parameter 0, as on a real command line, so the row's own
    // text starts at parameter 1.
    EXPECT_EQ(ExecuteCommandLine("/usr/bin/kelvo " + c.commandLine), c.answer);
    EXPECT_EQ(recorder.calls, c.calls);
    EXPECT_EQ(PendingURI(), c.pending);
    // The password never reaches the last URI that plugins read.
    if (recorder.lastSet) {
        EXPECT_EQ(U8(recorder.last.Params).find("pass="), std::string::npos) << U8(recorder.last.Params);
    }
}

// Some rules show only when rows are compared. Option names and encoding names ignore case, but a
// command does not: "Login" is no login and ends as a chat. An account in the authority part must
// match the connected one; while disconnected it is asked about, the login window is cancelled and
// it logs in. That login uses the default resource for a chat and an empty one for an add. Once a
// login starts, only the password leaves the pending URI: "login;pass=pw1&resource=Phone" becomes
// "login;resource=Phone".
INSTANTIATE_TEST_SUITE_P(
    Uri, UriCommandTable,
    testing::Values(
        // login: asked first, then the target logs in; the password leaves the pending URI.
        UriCase{"LoginAskedThenLogsTheTargetIn", "/URI kelvo:bob@kelvo.test?login;pass=pw1&resource=Phone",
                Session::Disconnected, true, true,
                {"ask bob@kelvo.test login", "login bob@kelvo.test Phone pw1"}, "kelvo:bob@kelvo.test?login;resource=Phone"},
        UriCase{"LoginWithoutResourceTakesTheDefault", "/uri kelvo:bob@kelvo.test?login;pass=pw1", Session::Disconnected,
                true, true, {"ask bob@kelvo.test login", "login bob@kelvo.test Kelvo pw1"}, "kelvo:bob@kelvo.test?login"},
        UriCase{"LoginDeclinedDropsThePendingUri", "/URI kelvo:bob@kelvo.test?login;pass=pw1", Session::Disconnected,
                false, true, {"ask bob@kelvo.test login"}, ""},
        UriCase{"LoginWhileConnectedIsRefused", "/URI kelvo:bob@kelvo.test?login;pass=pw1", Session::Connected, true,
                false, {}, "kelvo:bob@kelvo.test?login;pass=pw1"},
        UriCase{"LoginWhileConnectingIsRefused", "/URI kelvo:bob@kelvo.test?login;pass=pw1", Session::Connecting, true,
                false, {}, "kelvo:bob@kelvo.test?login;pass=pw1"},
        UriCase{"LoginBeforeTheSessionExistsDoesNothing", "/URI kelvo:bob@kelvo.test?login;pass=pw1", Session::None,
                true, false, {}, "kelvo:bob@kelvo.test?login;pass=pw1"},
        UriCase{"LoginCommandNameIsCaseSensitive", "/URI kelvo:bob@kelvo.test?Login;pass=pw1", Session::Connected, true,
                true, {"chat bob@kelvo.test"}, ""},
        // chat: without an authority it waits for the replay while disconnected.
        UriCase{"ChatWhileDisconnectedStaysPending", "/URI xmpp:bob@kelvo.test", Session::Disconnected, true, true, {},
                "xmpp:bob@kelvo.test"},
        UriCase{"ChatBeforeTheSessionExistsStaysPending", "/URI xmpp:bob@kelvo.test", Session::None, true, true, {},
                "xmpp:bob@kelvo.test"},
        UriCase{"ChatWhileConnectedOpens", "/URI xmpp:bob@kelvo.test?message", Session::Connected, true, true,
                {"chat bob@kelvo.test"}, ""},
        UriCase{"ChatForTheOwnAccountOpens", "/URI kelvo://me@KELVO.TEST/bob@kelvo.test", Session::Connected, true, true,
                {"chat bob@kelvo.test"}, ""},
        UriCase{"ChatForAnotherAccountIsRefused", "/URI kelvo://other@kelvo.test/bob@kelvo.test", Session::Connected,
                true, false, {}, "kelvo://other@kelvo.test/bob@kelvo.test"},
        UriCase{"ChatForAnAccountLogsItInAfterAsking",
                "/URI kelvo://other@kelvo.test/bob@kelvo.test?chat;pass=pw2", Session::Disconnected, true, true,
                {"ask other@kelvo.test chat", "cancel login ui", "login other@kelvo.test Kelvo pw2"},
                "kelvo://other@kelvo.test/bob@kelvo.test?chat"},
        UriCase{"ChatForAnAccountDeclined", "/URI kelvo://other@kelvo.test/bob@kelvo.test?chat;pass=pw2",
                Session::Disconnected, false, true, {"ask other@kelvo.test chat"}, ""},
        UriCase{"SchemeWithoutAParsableRestIsAChatWithoutTarget", "/URI kelvo:", Session::Connected, true, true, {}, ""},
        // add: the dialog prefilled; an empty resource of an authority's login stays empty.
        UriCase{"AddWhileConnectedOpensTheDialog", "/URI kelvo:bob@kelvo.test?add;" + kNames, Session::Connected, true,
                true, {"add bob@kelvo.test \xE9\xB2\x8D\xE5\x8B\x83 \xE5\x90\x8C\xE4\xBA\x8B"}, ""},
        UriCase{"AddForAnAccountLogsInWithItsOwnResource",
                "/URI kelvo://other@kelvo.test/bob@kelvo.test?add;pass=pw3&name=Bob", Session::Disconnected, true, true,
                {"ask other@kelvo.test add", "cancel login ui", "login other@kelvo.test  pw3"},
                "kelvo://other@kelvo.test/bob@kelvo.test?add;name=Bob"},
        UriCase{"AddForTheOwnAccountWithoutTargetAnswersFalse", "/URI kelvo://me@kelvo.test?add", Session::Connected,
                true, false, {}, ""},
        UriCase{"AddWithoutAuthorityWhileDisconnectedStaysPending", "/URI kelvo:bob@kelvo.test?add", Session::Disconnected,
                true, true, {}, "kelvo:bob@kelvo.test?add"},
        // encodings and refusals of the command line.
        UriCase{"Base64EncodesOnlyTheRest",
                "/URI " + Base64Rest("kelvo", "bob@kelvo.test?add;" + kNames) + " /uricode base64", Session::Connected,
                true, true, {"add bob@kelvo.test \xE9\xB2\x8D\xE5\x8B\x83 \xE5\x90\x8C\xE4\xBA\x8B"}, ""},
        UriCase{"Base64WithoutColonIsRefused", "/URI " + Base64Encode("bob", kBase64StandardTable) + " /URICODE BASE64",
                Session::Connected, true, false, {}, ""},
        UriCase{"Utf8Named", "/URI kelvo:bob@kelvo.test?add;" + kNames + " /URICODE Utf8", Session::Connected, true,
                true, {"add bob@kelvo.test \xE9\xB2\x8D\xE5\x8B\x83 \xE5\x90\x8C\xE4\xBA\x8B"}, ""},
        UriCase{"QuotedUri", "\"/URI\" \"kelvo:bob@kelvo.test?message\"", Session::Connected, true, true,
                {"chat bob@kelvo.test"}, ""},
        UriCase{"SchemeNotOursIsRefused", "/URI http:bob@kelvo.test", Session::Connected, true, false, {},
                "http:bob@kelvo.test"},
        UriCase{"NoUriOption", "kelvo:bob@kelvo.test", Session::Connected, true, false, {}, ""},
        UriCase{"EmptyUri", "/URI \"\"", Session::Connected, true, false, {}, ""}),
    [](const auto& row) { return std::string(row.param.name); });

// Derives from the table's fixture only for its recorder, SetUp and TearDown. TEST_F tests have no
// parameter, so GetParam must not be called in them.
class UriCommands : public UriCommandTable {};

TEST_F(UriCommands, PendingChatRunsOnTheReplayAfterTheLogin)
{
    // The recorder starts out disconnected and the URI names no account, so the command is taken
    // but nobody is asked and nothing opens yet.
    ASSERT_TRUE(ExecuteURICommand(u"kelvo:bob@kelvo.test?message"));
    EXPECT_TRUE(recorder.calls.empty());
    recorder.session = Session::Connected;
    RunPendingURI();
    EXPECT_EQ(recorder.calls, std::vector<std::string>{"chat bob@kelvo.test"});
    EXPECT_EQ(PendingURI(), "");
    // The first replay used the URI up; a second one must not open the chat again.
    RunPendingURI();
    EXPECT_EQ(recorder.calls.size(), 1u);
}

TEST_F(UriCommands, AccountCommandRunsOnTheReplayOfItsLogin)
{
    ASSERT_TRUE(ExecuteURICommand(u"kelvo://me@kelvo.test/bob@kelvo.test?add;pass=pw&name=Bob&group=Friends"));
    recorder.session = Session::Connected;
    RunPendingURI();
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{"ask me@kelvo.test add", "cancel login ui",
                                                         "login me@kelvo.test  pw", "add bob@kelvo.test Bob Friends"}));
    // The password was needed for the login only: the replayed parameters begin with the name.
    EXPECT_EQ(U8(recorder.last.Params), "name=Bob&group=Friends");
    EXPECT_EQ(U8(recorder.last.From), "me@kelvo.test");
    EXPECT_EQ(U8(recorder.last.To), "bob@kelvo.test");
    EXPECT_EQ(U8(recorder.last.Command), "add");
}

TEST_F(UriCommands, ALaterCommandIsNotOverwrittenByAnEarlierAnswer)
{
    // The question is answered after another URI came: that one stays pending as it is.
    std::function<void(bool)> later;
    TVxUriCommandHost host = recorder.Host();
    // Stores the answer instead of giving it, so the command returns with its question still open.
    host.AskLogin = [&](const WideString&, const WideString&, std::function<void(bool)> answer) { later = answer; };
    SetUriCommandHost(host);
    ASSERT_TRUE(ExecuteURICommand(u"kelvo:bob@kelvo.test?login;pass=pw"));
    // Replaces the pending login URI; being a chat without an account, it waits and raises no
    // question of its own.
    ASSERT_TRUE(ExecuteURICommand(u"kelvo:carol@kelvo.test?message"));
    ASSERT_TRUE(later);
    // A refusal normally empties the pending URI, as the declined rows of the table show. Here it
    // belongs to carol's chat, so a late answer has to notice that its own URI is gone.
    later(false);
    EXPECT_EQ(PendingURI(), "kelvo:carol@kelvo.test?message");
}

TEST(CommandLineParam, SplitsAsTheProgramJoins)
{
    // The blanks and the tab would split these arguments unless the joined line protects them; the
    // last one checks that multi-byte text comes through whole.
    const std::vector<std::string> args = {"/opt/kelvo dir/kelvo", "/URI", "kelvo:a b@c.d?x", "tab\there", "日本"};
    const std::string line = JoinCommandLine(args);
    // Starts at 1 because index 0 does not come from the text.
    for (int i = 1; i < int(args.size()); ++i)
        EXPECT_EQ(GetCommandLineParam(i, line), args[std::size_t(i)]) << i;
    // The arguments have indexes 0 to 4, so 5 is the first one past the end and gives an empty
    // string, not an error.
    EXPECT_EQ(GetCommandLineParam(int(args.size()), line), "");
    // Index 0 is this program's file, whatever the text says.
    EXPECT_EQ(GetCommandLineParam(0, line), ProgramPath().string());
}

TEST(CommandLineParam, QuotesAndBlanks)
{
    struct Row {
        std::string line;
        int index;
        std::string param;
    };
    // Index 1 is the first parameter after the program. Quotes are dropped and only keep blanks
    // from splitting, so a\"b c\"d e gives \"ab cd\" and then \"e\"; a quote left open runs to the
    // end of the line. The NUL row passes its length of 8, since a string built from the bare
    // literal would stop at the NUL and never hold the b.
    const Row rows[] = {
        {"prog  a\t\tb", 2, "b"},
        {"prog \"\"\"\" a", 1, "a"},       // pairs of quotes before a parameter are skipped
        {"prog a\"b c\"d e", 1, "ab cd"},  // quotes open and close stretches inside one
        {"prog \"open to the end", 1, "open to the end"},
        {"prog a", 5, ""},
        {std::string("prog a\0b", 8), 2, ""}, // the text ends at its first NUL
    };
    for (const Row& r : rows)
        EXPECT_EQ(GetCommandLineParam(r.index, r.line), r.param) << r.line;
}

TEST(UriParams, ValuesByNameWithoutCase)
{
    // The name ends at the first equals sign, so Pass has the value a=b. The later lower-case pass
    // is the same name to the lookup, and the first one wins.
    TVxUriParams params(u"Pass=a=b&&name=&group=G&pass=second");
    EXPECT_EQ(params.Value(u"pass"), u"a=b");
    EXPECT_EQ(params.Value(u"name"), u"");
    // A missing name and one with an empty value both read as empty; only Text() still shows the
    // difference.
    EXPECT_EQ(params.Value(u"missing"), u"");
    // Has to drop both entries, the first and its duplicate, or a second password would stay in
    // the text. The empty piece between the two ampersands is gone from the result as well.
    params.Remove(u"PASS");
    EXPECT_EQ(params.Text(), u"name=&group=G");
}

} // namespace
