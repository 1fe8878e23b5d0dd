// The reader's framing without a transport: what the cutter cuts must parse
// as exactly one element, received bytes must be UTF-8, and every refusal
// names its stream error.
#include "REZAVoz/oxel/stream/ParseThread.h"
#include "REZAVoz/oxel/stream/XMLStream.h"
#include "REZAVoz/oxel/xml/XMLTag.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace vx;

namespace {

// A stream that hears nothing: the elements stay queued for the test.
class QuietStream final : public TXMLStream {
public:
    QuietStream() : TXMLStream(u"stream:stream") {}
    void Connect(const TConnectionSettings&) override {}
    void Send(const WideString&) override {}
    void Disconnect() override {}
    bool isSSLCapable() override { return false; }
    void EnableSSL() override {}
    void EnableCompression() override {}
};

struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::string> delivered; // names of the elements delivered before the refusal
    const char* condition;              // empty: nothing refused
};

} // namespace

TEST(ParseThread, ReceivedBytesBecomeOneElementPerFragmentOrAStreamError)
{
    const Case cases[] = {
        {"a NUL for a name", std::string("<a/><\0/>", 8), {"a"}, kNotWellFormed},
        {"a fragment the parser reads as two elements", "<t/'><s/'>", {}, kNotWellFormed},
        {"a name that is not an XML name", "<a/><=/>", {"a"}, kNotWellFormed},
        {"a stray continuation byte", "<a/><b>\x80</b>", {"a"}, kNotWellFormed},
        {"an overlong encoding", "<b>\xC0\xAF</b>", {}, kNotWellFormed},
        {"an encoded surrogate", "<b>\xED\xA0\x80</b>", {}, kNotWellFormed},
        {"beyond U+10FFFF", "<b>\xF4\x90\x80\x80</b>", {}, kNotWellFormed},
        {"a declaration", "<!DOCTYPE b><b/>", {}, kRestrictedXml},
        {"good text in several languages", "<b>\xE4\xB8\xAD \xF0\x9F\x98\x80 \xC3\xA9</b><c/>", {"b", "c"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QuietStream stream;
        const auto thread = Thread::Create<TParseThread>(&stream, u"stream:stream", std::size_t{4096});
        std::string condition;
        try {
            thread->PushUtf8(c.bytes);
        } catch (const EXMLStream& e) {
            condition = e.Condition();
        }
        EXPECT_EQ(condition, c.condition);
        EXPECT_EQ(thread->StreamError(), c.condition);
        std::vector<std::string> delivered;
        while (const auto tag = thread->GetTag())
            delivered.push_back(WideToUtf8(tag->Name()));
        EXPECT_EQ(delivered, c.delivered);
    }
}
