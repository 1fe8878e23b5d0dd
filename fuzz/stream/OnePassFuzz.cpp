// The reader's road in one pass (the cutter records each fragment's markup
// and the tree is built from it, from cuts handed over) against the road in two (TwoPassCutter.h,
// the tag parser scanning each fragment again), fed the same reads cut at
// any points, as bytes or as text: the same fragments, the same notes of
// stanzas read past, the same trees node for node, the same refusals and the
// same end, in the same order, as the parse thread delivers them.
#include "TwoPassCutter.h"

#include "REZAVoz/oxel/stream/StreamCutter.h"
#include "REZAVoz/oxel/xml/XMLTagParser.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr std::u16string_view kRoot = u"stream:stream";

// The whole tree: names, every attribute as stored, and each text node with
// its kind, so that neither a merged nor a split text goes unseen.
void Dump(const vx::TXMLTag& tag, vx::WideString& out)
{
    out += u'<';
    out += tag.Name();
    for (const auto& a : tag.Attributes()) {
        out += u' ';
        out.append(a.Name);
        out += u"=[";
        out.append(a.Value);
        out += u']';
    }
    out += u'>';
    for (vx::TXMLNode* node : tag.Nodes()) {
        if (node->IsTag()) {
            Dump(*static_cast<vx::TXMLTag*>(node), out);
        } else {
            const auto* text = static_cast<vx::TXMLCData*>(node);
            out += text->IsCDataSection() ? u"{cdata:" : u"{text:";
            out.append(text->Data());
            out += u'}';
        }
    }
    out += u"</>";
}

template <class Dropped>
vx::WideString Note(const Dropped& d)
{
    return u"dropped " + d.name + u"|" + d.id + u"|" + d.from + u"|" + d.type + u"|" + vx::Utf8ToWide(d.why);
}

// What the parse thread makes of the reads: fragments and their trees, the
// notes in their place, and the refusal or end that stops it.
struct Road {
    std::vector<vx::WideString> events;
    bool stopped = false;

    void Refuse(const char* why)
    {
        events.emplace_back(vx::Utf8ToWide(std::string("refused ") + why));
        stopped = true;
    }

    template <class Cut, class Parse>
    void Deliver(const Cut& cut, Parse&& parse)
    {
        std::size_t dropped = 0;
        const auto notesUpTo = [&](std::size_t fragments) {
            for (; dropped < cut.dropped.size() && cut.dropped[dropped].after <= fragments; ++dropped)
                events.push_back(Note(cut.dropped[dropped]));
        };
        for (std::size_t i = 0; i < cut.fragments.size() && !stopped; ++i) {
            notesUpTo(i);
            events.emplace_back(u"fragment " + vx::WideString(cut.fragments[i]));
            parse(i);
        }
        if (stopped)
            return;
        notesUpTo(cut.fragments.size());
        if (!cut.error.empty()) {
            events.emplace_back(vx::Utf8ToWide("error " + cut.condition + " " + cut.error));
            stopped = true;
        }
        if (cut.streamEnded) {
            events.emplace_back(u"ended");
            stopped = true;
        }
    }

    void Tree(const vx::TXMLTag& tag)
    {
        vx::WideString out = u"tree ";
        Dump(tag, out);
        events.push_back(std::move(out));
    }
};

class TwoPass {
public:
    explicit TwoPass(const vx::TStreamCutter::Limits& l)
        : cutter_(vx::WideString(kRoot), {l.maxStanza, l.maxDepth, l.hardMaxStanza, l.hardMaxDepth})
    {
        parser_.SetMaxDepth(static_cast<int>(l.maxDepth));
    }
    template <class Input>
    void Read(Input input)
    {
        if (road.stopped)
            return;
        const auto& cut = Push(input);
        road.Deliver(cut, [&](std::size_t i) {
            parser_.ParseString(cut.fragments[i], kRoot);
            if (parser_.Rejected() > 0)
                return road.Refuse("rejected");
            std::unique_ptr<vx::TXMLTag> tag = parser_.popTag();
            if (!tag || parser_.Count() > 0) {
                while (parser_.popTag()) {
                }
                return road.Refuse("not one element");
            }
            road.Tree(*tag);
        });
    }
    Road road;

private:
    const vxfuzz::TTwoPassCutter::Cut& Push(std::string_view bytes) { return cutter_.PushUtf8(bytes); }
    const vxfuzz::TTwoPassCutter::Cut& Push(vx::WideStringView text) { return cutter_.PushText(text); }

    vxfuzz::TTwoPassCutter cutter_;
    vx::TXMLTagParser parser_;
};

class OnePass {
public:
    explicit OnePass(const vx::TStreamCutter::Limits& l) : cutter_(vx::WideString(kRoot), l)
    {
        parser_.SetMaxDepth(static_cast<int>(l.maxDepth));
    }
    // Each cut is handed over, as the socket reader hands it to its builder,
    // and built only after the next read was cut: what it views must
    // outlive that read, and the cutter must go on from what it kept.
    template <class Input>
    void Read(Input input)
    {
        if (road.stopped)
            return;
        Push(input);
        Build();
        cutter_.Handover(held_);
    }
    // Builds the cut still held.
    void Build()
    {
        const vx::TStreamCutter::Cut& cut = held_;
        road.Deliver(cut, [&](std::size_t i) {
            std::unique_ptr<vx::TXMLTag> tag = parser_.BuildCut(cut.fragments[i], cut.Spans(i), kRoot);
            if (parser_.Rejected() > 0)
                return road.Refuse("rejected");
            if (!tag)
                return road.Refuse("not one element");
            road.Tree(*tag);
        });
    }
    Road road;

private:
    vx::TStreamCutter::Cut held_;
    const vx::TStreamCutter::Cut& Push(std::string_view bytes) { return cutter_.PushUtf8(bytes); }
    const vx::TStreamCutter::Cut& Push(vx::WideStringView text) { return cutter_.PushText(text); }

    vx::TStreamCutter cutter_;
    vx::TXMLTagParser parser_;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // A mode byte (read sizes, small or larger bounds, bytes or text), up to
    // eight read sizes, then the input; the sizes repeat.
    if (size < 1)
        return 0;
    const std::uint8_t mode = data[0];
    const std::size_t count = 1 + (mode & 7);
    if (size < 1 + count)
        return 0;
    const std::uint8_t* sizes = data + 1;
    const std::string_view bytes(reinterpret_cast<const char*>(data) + 1 + count, size - 1 - count);
    // Small bounds meet every bound; larger ones keep more stanzas whole.
    const vx::TStreamCutter::Limits limits =
        mode & 8 ? vx::TStreamCutter::Limits{256, 8, 1024, 16} : vx::TStreamCutter::Limits{4096, 24, 16384, 48};

    TwoPass two(limits);
    OnePass one(limits);
    if (mode & 16) {
        // Text as received by the polling road: any UTF-16 units, lone
        // surrogates and noncharacters too.
        vx::WideString text;
        for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
            text += static_cast<char16_t>(std::uint8_t(bytes[i]) | (std::uint8_t(bytes[i + 1]) << 8));
        std::size_t pos = 0;
        for (std::size_t i = 0; pos < text.size(); ++i) {
            const std::size_t n = std::min<std::size_t>(1 + sizes[i % count], text.size() - pos);
            const vx::WideStringView piece = vx::WideStringView(text).substr(pos, n);
            two.Read(piece);
            one.Read(piece);
            pos += n;
        }
    } else {
        std::size_t pos = 0;
        for (std::size_t i = 0; pos < bytes.size(); ++i) {
            const std::size_t n = std::min<std::size_t>(1 + sizes[i % count], bytes.size() - pos);
            two.Read(bytes.substr(pos, n));
            one.Read(bytes.substr(pos, n));
            pos += n;
        }
    }
    one.Build();
    if (one.road.events != two.road.events) {
        // Both roads' events, to see where they part.
        for (const auto* road : {&two.road, &one.road}) {
            std::fprintf(stderr, road == &one.road ? "one pass:\n" : "two passes:\n");
            for (const vx::WideString& e : road->events)
                std::fprintf(stderr, "  %s\n", vx::WideToUtf8(e).c_str());
        }
        std::abort();
    }
    return 0;
}
