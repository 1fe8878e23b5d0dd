// The named event paths of the XMPP library are the very texts the library
// registers: every path registered in its sources has its constant, every
// constant is a path the library registers, and the library and the program
// name those paths by their constants only.
#include "VxInterface/Events/VxXMPPEvent.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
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

std::string ReadFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Each constant by its name in the code.
const std::map<std::string, std::string>& Constants()
{
#define VX_PATH(name) {#name, Narrow(name)}
    static const std::map<std::string, std::string> constants = {
        VX_PATH(EVENT_XMPP_CORE_BEGINCONNECT), VX_PATH(EVENT_XMPP_CORE_CONNECTRESULT),
        VX_PATH(EVENT_XMPP_CORE_DISCONNECT), VX_PATH(EVENT_XMPP_CORE_CHANGEPASS), VX_PATH(EVENT_XMPP_CORE_REGISTER),
        VX_PATH(EVENT_XMPP_SENDXML), VX_PATH(EVENT_XMPP_RECEIVEXML), VX_PATH(EVENT_XMPP_CONFERENCE_INVITE),
        VX_PATH(EVENT_XMPP_IQOOB_RECEIVE), VX_PATH(EVENT_XMPP_FILETRANSFER_RECEIVE),
        VX_PATH(EVENT_XMPP_REMOTEASSISTANCE_CLIENT), VX_PATH(EVENT_XMPP_MESSAGE_BEFORESEND),
        VX_PATH(EVENT_XMPP_MESSAGE_AFTERSEND), VX_PATH(EVENT_XMPP_MESSAGE_RECEIVE),
        VX_PATH(EVENT_XMPP_MESSAGE_STATE_NOTIFY), VX_PATH(EVENT_XMPP_CONFERENCE_MESSAGE),
        VX_PATH(EVENT_XMPP_ROSTER_ITEMADD), VX_PATH(EVENT_XMPP_ROSTER_ITEMDELETE),
        VX_PATH(EVENT_XMPP_ROSTER_ITEMCHANGE), VX_PATH(EVENT_XMPP_ROSTER_ITEMERROR),
        VX_PATH(EVENT_XMPP_ROSTER_FETCHERROR),
        VX_PATH(EVENT_XMPP_ROSTER_BEFOREADD), VX_PATH(EVENT_XMPP_PRESENCE_CHANGE),
        VX_PATH(EVENT_XMPP_PRESENCE_CHANGE_PHOTO), VX_PATH(EVENT_XMPP_PRESENCE_SUBSCRIBE),
        VX_PATH(EVENT_XMPP_BOOKMARK_FETCH), VX_PATH(EVENT_XMPP_PRIVACY_COMPLETE),
        VX_PATH(EVENT_XMPP_VCARD_FETCHRESULT), VX_PATH(EVENT_XMPP_VCARD_UPDATERESULT),
        VX_PATH(EVENT_XMPP_CLIENTINFO_FETCHRESULT), VX_PATH(EVENT_XMPP_SERVICE_DISCOINFO),
        VX_PATH(EVENT_XMPP_SERVICE_LISTITEMS_OVER), VX_PATH(EVENT_XMPP_SERVICE_LISTITEMS_ITEM),
        VX_PATH(EVENT_XMPP_CONFERENCE_JOIN), VX_PATH(EVENT_XMPP_CONFERENCE_LEAVE),
        VX_PATH(EVENT_XMPP_CONFERENCE_ITEM_ADD), VX_PATH(EVENT_XMPP_CONFERENCE_ITEM_DELETE),
        VX_PATH(EVENT_XMPP_CONFERENCE_ITEM_CHANGE), VX_PATH(EVENT_XMPP_CONFERENCE_ROOM_CHANGE),
        VX_PATH(EVENT_XMPP_CONFERENCE_CONFIG), VX_PATH(EVENT_XMPP_CONFERENCE_REGISTER),
        VX_PATH(EVENT_XMPP_PUBSUB_SUBSCRIBE), VX_PATH(EVENT_XMPP_PUBSUB_UNSUBSCRIBE),
        VX_PATH(EVENT_XMPP_PUBSUB_MESSAGE), VX_PATH(EVENT_XMPP_JINGLE_SESSION_INITIATE),
        VX_PATH(EVENT_XMPP_JINGLE_SESSION_REQUEST), VX_PATH(EVENT_XMPP_JINGLE_SESSION_STATE),
        VX_PATH(EVENT_XMPP_JINGLE_SESSION_TERMINATE), VX_PATH(EVENT_XMPP_JINGLE_SESSION_WARNING),
        VX_PATH(EVENT_XMPP_JINGLE_FILE_PROGRESS_CHANGE), VX_PATH(EVENT_XMPP_JINGLE_FILE_COMPLETE),
        VX_PATH(EVENT_XMPP_JINGLE_ASSISTANCE_CONTROL_REQUEST), VX_PATH(EVENT_XMPP_JINGLE_ASSISTANCE_CONTROL_CHANGE),
        VX_PATH(EVENT_XMPP_ASSISTANCE_CLIENT_STATECHANGE), VX_PATH(EVENT_XMPP_ASSISTANCE_SERVER_STATECHANGE),
        VX_PATH(EVENT_XMPP_ASSISTANCE_SERVER_CONTROL_REQUEST), VX_PATH(EVENT_XMPP_ASSISTANCE_SERVER_CONTROL_CHANGE),
    };
#undef VX_PATH
    return constants;
}

// The code of a source without its line comments (a "//" inside a string stays).
std::string WithoutComments(const std::string& text)
{
    std::string out;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        for (std::size_t at = line.find("//"); at != std::string::npos; at = line.find("//", at + 2)) {
            if (std::count(line.begin(), line.begin() + static_cast<std::ptrdiff_t>(at), '"') % 2 == 0) {
                line.erase(at);
                break;
            }
        }
        out += line;
        out += '\n';
        start = end + 1;
    }
    return out;
}

// Calls a function with the code of each C++ source below src/<folder>.
template <typename F>
void ForEachSource(const char* folder, F&& f)
{
    const std::string root = std::string(KELVO_SOURCE_DIR "/src/") + folder;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        const std::string ext = entry.path().extension().string();
        if (entry.is_regular_file() && (ext == ".cpp" || ext == ".h"))
            f(entry.path(), WithoutComments(ReadFile(entry.path())));
    }
}

// The paths the library's sources name, written out or by their constant.
std::set<std::string> RegisteredPaths()
{
    const std::regex literal(R"re(u"(/event/xmpp/[^"]*)")re");
    const std::regex constant(R"re(\b(EVENT_XMPP_\w+)\b)re");
    std::set<std::string> paths;
    ForEachSource("REZAVoz", [&](const std::filesystem::path& file, const std::string& code) {
        for (auto it = std::sregex_iterator(code.begin(), code.end(), literal); it != std::sregex_iterator(); ++it)
            paths.insert((*it)[1].str());
        for (auto it = std::sregex_iterator(code.begin(), code.end(), constant); it != std::sregex_iterator(); ++it) {
            const auto found = Constants().find((*it)[1].str());
            if (found != Constants().end())
                paths.insert(found->second);
            else
                ADD_FAILURE() << file << " names an unknown constant " << (*it)[1].str();
        }
    });
    return paths;
}

TEST(XMPPEventPaths, EachRegisteredPathHasItsConstant)
{
    // Every constant of the header is known here, and each names a path of its own.
    const std::string header = ReadFile(KELVO_SOURCE_DIR "/src/VxInterface/Events/VxXMPPEvent.h");
    const std::regex declared(R"re((EVENT_XMPP_\w+)\[\])re");
    std::set<std::string> declaredNames, knownNames, paths;
    for (auto it = std::sregex_iterator(header.begin(), header.end(), declared); it != std::sregex_iterator(); ++it)
        declaredNames.insert((*it)[1].str());
    for (const auto& [name, path] : Constants()) {
        knownNames.insert(name);
        EXPECT_TRUE(paths.insert(path).second) << "twice: " << path;
    }
    EXPECT_EQ(declaredNames, knownNames);

    // The texts the library's users know them by, misspellings and all.
    const std::pair<const char16_t*, const char*> kept[] = {
        {EVENT_XMPP_RECEIVEXML, "/event/xmpp/receviexml"},
        {EVENT_XMPP_CORE_CONNECTRESULT, "/event/xmpp/core/connectresult"},
        {EVENT_XMPP_MESSAGE_RECEIVE, "/event/xmpp/message/receive"},
        {EVENT_XMPP_CORE_CHANGEPASS, "/event/xmpp/core/changpass"},
        {EVENT_XMPP_JINGLE_SESSION_INITIATE, "/event/xmpp/jingle/session/intiate"},
        {EVENT_XMPP_SERVICE_DISCOINFO, "/event/xmpp/service/discoinf"},
    };
    for (const auto& [constant, text] : kept)
        EXPECT_EQ(Narrow(constant), text);

    const std::set<std::string> registered = RegisteredPaths();
    ASSERT_FALSE(registered.empty());
    EXPECT_EQ(paths, registered);
}

// The library and the program name the library's paths only by their
// constants: a path written out again can drift from the one registered.
TEST(XMPPEventPaths, NoLibraryPathWrittenOut)
{
    const std::regex literal(R"re("(/event/xmpp/[^"]*)")re");
    std::set<std::string> paths;
    for (const auto& [name, path] : Constants())
        paths.insert(path);
    for (const char* folder : {"REZAVoz", "kelvo"}) {
        ForEachSource(folder, [&](const std::filesystem::path& file, const std::string& code) {
            for (auto it = std::sregex_iterator(code.begin(), code.end(), literal); it != std::sregex_iterator();
                 ++it) {
                // The program's own paths under /event/xmpp stay; the library has none.
                const std::string path = (*it)[1].str();
                EXPECT_TRUE(std::string(folder) == "kelvo" && !paths.contains(path))
                    << file << " writes out " << path;
            }
        });
    }
}

} // namespace
