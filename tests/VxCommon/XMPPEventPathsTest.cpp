// The named event paths of the XMPP library are the very texts the library
// registers: every path registered in its sources has its constant, and
// every constant is a path the library registers.
#include "VxInterface/Events/VxXMPPEvent.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>

using namespace vx;

namespace {

std::string Narrow(const char16_t* text)
{
    std::string s;
    for (; *text; ++text)
        s += static_cast<char>(*text); // the paths are ASCII
    return s;
}

// The u"/event/xmpp/..." literals of the library's sources.
std::set<std::string> RegisteredPaths()
{
    const std::regex literal(R"re(u"(/event/xmpp/[^"]*)")re");
    std::set<std::string> paths;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(KELVO_SOURCE_DIR "/src/REZAVoz")) {
        const std::string ext = entry.path().extension().string();
        if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".h"))
            continue;
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string text{std::istreambuf_iterator<char>(in), {}};
        for (auto it = std::sregex_iterator(text.begin(), text.end(), literal); it != std::sregex_iterator(); ++it)
            paths.insert((*it)[1].str());
    }
    return paths;
}

TEST(XMPPEventPaths, EachRegisteredPathHasItsConstant)
{
    const char16_t* constants[] = {
        EVENT_XMPP_CORE_BEGINCONNECT, EVENT_XMPP_CORE_CONNECTRESULT, EVENT_XMPP_CORE_DISCONNECT,
        EVENT_XMPP_CORE_CHANGEPASS, EVENT_XMPP_CORE_REGISTER, EVENT_XMPP_SENDXML, EVENT_XMPP_RECEIVEXML,
        EVENT_XMPP_CONFERENCE_INVITE, EVENT_XMPP_IQOOB_RECEIVE, EVENT_XMPP_FILETRANSFER_RECEIVE,
        EVENT_XMPP_REMOTEASSISTANCE_CLIENT, EVENT_XMPP_MESSAGE_BEFORESEND, EVENT_XMPP_MESSAGE_AFTERSEND,
        EVENT_XMPP_MESSAGE_RECEIVE, EVENT_XMPP_MESSAGE_STATE_NOTIFY, EVENT_XMPP_CONFERENCE_MESSAGE,
        EVENT_XMPP_ROSTER_ITEMADD, EVENT_XMPP_ROSTER_ITEMDELETE, EVENT_XMPP_ROSTER_ITEMCHANGE,
        EVENT_XMPP_ROSTER_ITEMERROR, EVENT_XMPP_ROSTER_BEFOREADD, EVENT_XMPP_PRESENCE_CHANGE,
        EVENT_XMPP_PRESENCE_CHANGE_PHOTO, EVENT_XMPP_PRESENCE_SUBSCRIBE, EVENT_XMPP_BOOKMARK_FETCH,
        EVENT_XMPP_PRIVACY_COMPLETE, EVENT_XMPP_VCARD_FETCHRESULT, EVENT_XMPP_VCARD_UPDATERESULT,
        EVENT_XMPP_CLIENTINFO_FETCHRESULT, EVENT_XMPP_SERVICE_DISCOINFO, EVENT_XMPP_SERVICE_LISTITEMS_OVER,
        EVENT_XMPP_SERVICE_LISTITEMS_ITEM, EVENT_XMPP_CONFERENCE_JOIN, EVENT_XMPP_CONFERENCE_LEAVE,
        EVENT_XMPP_CONFERENCE_ITEM_ADD, EVENT_XMPP_CONFERENCE_ITEM_DELETE, EVENT_XMPP_CONFERENCE_ITEM_CHANGE,
        EVENT_XMPP_CONFERENCE_ROOM_CHANGE, EVENT_XMPP_CONFERENCE_CONFIG, EVENT_XMPP_CONFERENCE_REGISTER,
        EVENT_XMPP_PUBSUB_SUBSCRIBE, EVENT_XMPP_PUBSUB_UNSUBSCRIBE, EVENT_XMPP_PUBSUB_MESSAGE,
        EVENT_XMPP_JINGLE_SESSION_INITIATE, EVENT_XMPP_JINGLE_SESSION_REQUEST, EVENT_XMPP_JINGLE_SESSION_STATE,
        EVENT_XMPP_JINGLE_SESSION_TERMINATE, EVENT_XMPP_JINGLE_SESSION_WARNING,
        EVENT_XMPP_JINGLE_FILE_PROGRESS_CHANGE, EVENT_XMPP_JINGLE_FILE_COMPLETE,
        EVENT_XMPP_JINGLE_ASSISTANCE_CONTROL_REQUEST, EVENT_XMPP_JINGLE_ASSISTANCE_CONTROL_CHANGE,
        EVENT_XMPP_ASSISTANCE_CLIENT_STATECHANGE, EVENT_XMPP_ASSISTANCE_SERVER_STATECHANGE,
        EVENT_XMPP_ASSISTANCE_SERVER_CONTROL_REQUEST, EVENT_XMPP_ASSISTANCE_SERVER_CONTROL_CHANGE,
    };
    std::set<std::string> named;
    for (const char16_t* path : constants)
        EXPECT_TRUE(named.insert(Narrow(path)).second) << "twice: " << Narrow(path);
    // The names the library's users know them by.
    EXPECT_EQ(Narrow(EVENT_XMPP_RECEIVEXML), "/event/xmpp/receviexml");
    EXPECT_EQ(Narrow(EVENT_XMPP_CORE_CONNECTRESULT), "/event/xmpp/core/connectresult");
    EXPECT_EQ(Narrow(EVENT_XMPP_MESSAGE_RECEIVE), "/event/xmpp/message/receive");

    const std::set<std::string> registered = RegisteredPaths();
    ASSERT_FALSE(registered.empty());
    EXPECT_EQ(named, registered);
}

} // namespace
