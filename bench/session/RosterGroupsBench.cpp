// Filing one roster item that names many groups: the time from the fetch's
// answer to every group holding it, for items in 10,000, 20,000 and 40,000
// groups (or the counts given). Twice the groups should take about twice the
// time. Run by hand; not part of CTest.
//   roster_groups_bench [groups...]
#include "REZAVoz/oxel/session/JabberRoster.h"
#include "REZAVoz/oxel/session/FakeSessionServices.h"
#include "REZAVoz/oxel/xml/XMLTag.h"

#include "platform/loop/MessageLoop.h"
#include "platform/sys/ManualClock.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace vx;

int main(int argc, char** argv)
{
    std::vector<int> counts;
    for (int i = 1; i < argc; ++i)
        counts.push_back(std::atoi(argv[i]));
    if (counts.empty())
        counts = {10000, 20000, 40000};
    for (const int count : counts) {
        ManualClock clock;
        MessageLoop loop{clock};
        vxtest::FakeSessionServices js;
        js.roster.SetSession(js);
        WideString item = u"<item jid='bob@kelvo.test' subscription='both'>";
        for (int g = 0; g < count; ++g)
            item += u"<group>Group " + Utf8ToWide(std::to_string(g)) + u"</group>";
        item += u"</item>";
        js.roster.Fetch();
        const auto request = CreateTagFromXML(js.Sent().back());
        const WideString answer = u"<iq type='result' id='" + request->GetAttribute(u"id") +
                                  u"'><query xmlns='jabber:iq:roster'>" + item + u"</query></iq>";
        const auto start = std::chrono::steady_clock::now();
        js.Receive(answer);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::printf("%6d groups: %.3f s (%d groups filed)\n", count, seconds, js.roster.GroupCount());
    }
    return 0;
}
