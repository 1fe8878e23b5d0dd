// Received stream bytes cut into reads anywhere, through the UTF-8 carry and
// the cutter, give exactly the fragments, end and failure of the whole text
// in one read, and the whole text gives what the plain machine of the framing
// rules (ReferenceCutter.h) gives, also for the stanzas read past (their
// notes) and the hard bounds. Every fragment cut is what the tag parser
// reads as exactly one element (or refuses whole, which ends the stream too),
// and every start tag in it is one the tag scanner calls well-formed: cutter
// and parser frame the stream alike. The bulk UTF-8 decoder agrees with the
// one that replaces and with the encoder.
#include "CutPieces.h"
#include "ReferenceCutter.h"

#include "REZAVoz/oxel/xml/OXELXmlParser.h"
#include "REZAVoz/oxel/xml/XMLTagParser.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Up to seven read sizes, then the bytes; the sizes repeat.
    if (size < 1)
        return 0;
    const std::size_t count = 1 + (data[0] & 7);
    if (size < 1 + count)
        return 0;
    const std::uint8_t* sizes = data + 1;
    const std::string_view bytes(reinterpret_cast<const char*>(data) + 1 + count, size - 1 - count);
    // Small, so that every bound is met too.
    const vx::TStreamCutter::Limits limits{256, 8, 1024, 16};

    vx::WideString decoded = u"<";
    const std::size_t valid = vx::AppendUtf8AsWide(bytes, decoded);
    if (valid != vx::ValidUtf8Length(bytes) || decoded != u"<" + vx::Utf8ToWide(bytes.substr(0, valid)))
        std::abort();
    // What was decoded is exactly what was sent (checked by the encoder).
    if (vx::WideToUtf8(vx::WideStringView(decoded).substr(1)) != bytes.substr(0, valid))
        std::abort();

    vxfuzz::ReaderFeed whole(limits);
    whole.Read(bytes);

    vx::TStreamCutter once(u"stream:stream", limits);
    const vx::TStreamCutter::Cut& all = once.PushUtf8(bytes);
    vxfuzz::ReferenceOutcome got;
    got.fragments.assign(all.fragments.begin(), all.fragments.end());
    got.dropped = all.dropped;
    // The reference machine frames the stream; what a stream error's note
    // keeps of it is compared between the reads (ReaderFeed) only.
    for (vx::TStreamCutter::Dropped& d : got.dropped) {
        d.condition.clear();
        d.text.clear();
    }
    got.ended = all.streamEnded;
    got.condition = all.condition;
    got.error = all.error;
    if (!(got == vxfuzz::ReferenceCutter(u"stream:stream", limits).Run(bytes)))
        std::abort();

    // The parse thread's reading of each fragment: one element, or refused
    // whole (a name that is not an XML name); as deep as the cutter lets
    // through, as the parse thread sets it.
    vx::TXMLTagParser tags;
    tags.SetMaxDepth(static_cast<int>(limits.maxDepth));
    vx::TOXELXmlParser scanner;
    scanner.SetUseDeclarations(false);
    for (const vx::WideString& fragment : got.fragments) {
        tags.ParseString(fragment, u"stream:stream");
        const int count = tags.Count();
        while (tags.popTag()) {
        }
        if (tags.Rejected() == 0 ? count != 1 : count != 0)
            std::abort();
        if (!scanner.LoadFromBuffer(fragment))
            continue;
        scanner.StartScan();
        while (scanner.Scan()) {
            const vx::TPartType type = scanner.CurPartType();
            if ((type == vx::ptStartTag || type == vx::ptEmptyTag) &&
                (!scanner.CurTagComplete() || !scanner.CurTagWellFormed()))
                std::abort();
        }
    }

    vxfuzz::ReaderFeed cut(limits);
    std::size_t pos = 0;
    for (std::size_t i = 0; pos < bytes.size(); ++i) {
        const std::size_t n = std::min<std::size_t>(1 + sizes[i % count], bytes.size() - pos);
        if (!cut.Read(bytes.substr(pos, n)))
            break;
        pos += n;
    }
    if (!(cut.outcome == whole.outcome))
        std::abort();
    return 0;
}
