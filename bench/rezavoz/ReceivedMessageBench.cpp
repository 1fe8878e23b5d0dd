// What a received message keeps, as the program's message pool holds it: 300
// messages "hi N", each with an extension child of about 900 KB (one text, or
// as many small elements), parsed as the stream parses them and kept; the
// resident memory each one takes against what the pool counts of it (its
// texts and its element's text, two bytes a character). Main thread; no server.
//   rezavoz_received_message_bench [messages]
#include "REZAVoz/chat/VxXMPPMessage.h"
#include "REZAVoz/oxel/xml/XMLTag.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

using namespace vx;

namespace {

long StatusKiB(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0)
            return std::atol(line.c_str() + std::string(field).size());
    return 0;
}

std::size_t Counted(IVxXMPPMessage* m)
{
    WideString subject, body, html, xml;
    (void)m->Get_Subject(&subject);
    (void)m->Get_Body(&body);
    (void)m->Get_HtmlBody(&html);
    (void)m->Get_XML(&xml);
    return 256 + 2 * (subject.size() + body.size() + html.size() + xml.size());
}

void Run(const char* what, const WideString& child, int messages)
{
    std::vector<ComPtr<TVxXMPPMessage>> kept;
    const long before = StatusKiB("VmRSS:");
    std::size_t counted = 0;
    for (int i = 0; i < messages; ++i) {
        const WideString n = Utf8ToWide(std::to_string(i));
        const auto tag = CreateTagFromXML(u"<message from='bob@kelvo.test/pc' type='chat' id='m" + n +
                                          u"'><body>hi " + n + u"</body>" + child + u"</message>");
        if (!tag)
            std::exit(1);
        ComPtr<TVxXMPPMessage> m = MakeCom<TVxXMPPMessage>();
        m->SetJabberMessage(*tag);
        counted += Counted(m.Get());
        kept.push_back(std::move(m));
    }
    const double resident = static_cast<double>(StatusKiB("VmRSS:") - before) * 1024.0 / messages;
    std::printf("%-34s %4d messages: %8.0f KB resident a message, %8.0f KB counted a message\n", what, messages,
                resident / 1000.0, static_cast<double>(counted) / messages / 1000.0);
}

} // namespace

int main(int argc, char** argv)
{
    const int messages = argc > 1 ? std::atoi(argv[1]) : 300;
    Run("one text of 900 KB", u"<x xmlns='urn:example:big'>" + WideString(900 * 1000, u'z') + u"</x>", messages / 3);
    WideString small = u"<x xmlns='urn:example:big'>";
    for (int i = 0; i < 900 * 1000 / 4; ++i)
        small += u"<a/>";
    small += u"</x>";
    Run("225,000 empty elements (900 KB)", small, messages / 3);
    return 0;
}
