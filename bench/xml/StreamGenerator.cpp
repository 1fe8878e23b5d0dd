/*
 * Builds a synthetic XMPP session as one string: a stream header, random stanzas until the
 * requested size is reached, then the end tag. GenerateStream picks each stanza's kind by weight
 * and fills it from the word tables through a Gen, whose single random engine supplies every
 * choice. The text therefore depends on the sequence of draws, and adding, removing or moving one
 * changes all that follows for the same seed. Table entries are pasted in unescaped, so they must
 * already be valid XML.
 */
#include "StreamGenerator.h"

#include <cstdint>
#include <random>

namespace bench {

namespace {

// Markup characters appear here as entities, because Text() does no escaping.
const char* const kWords[] = {"hello", "meeting", "tomorrow", "project", "the", "a", "is", "review", "please",
                              "send", "file", "at", "noon", "thanks", "ok", "see", "you", "report", "update",
                              "server", "build", "&amp;", "&lt;3", "status", "done", "quick", "question"};
// Common CJK characters (UTF-8).
const char* const kCjk[] = {"\xE4\xBD\xA0", "\xE5\xA5\xBD", "\xE4\xB8\xAD", "\xE6\x96\x87", "\xE6\x98\x8E",
                            "\xE5\xA4\xA9", "\xE4\xBC\x9A", "\xE8\xAE\xAE", "\xE9\xA1\xB9", "\xE7\x9B\xAE",
                            "\xE6\x96\x87", "\xE4\xBB\xB6", "\xEF\xBC\x8C", "\xE3\x80\x82", "\xE6\x88\x91",
                            "\xE4\xBB\xAC", "\xE7\x9A\x84", "\xE6\x98\xAF"};
// The presence branch picks with a literal 4, which must follow this array's length.
const char* const kShows[] = {"away", "chat", "dnd", "xa"};
const char* const kFeatures[] = {
    "http://jabber.org/protocol/disco#info", "http://jabber.org/protocol/disco#items",
    "http://jabber.org/protocol/muc", "http://jabber.org/protocol/caps", "http://jabber.org/protocol/chatstates",
    "urn:xmpp:ping", "urn:xmpp:time", "jabber:iq:version", "jabber:iq:last", "urn:xmpp:receipts",
    "http://jabber.org/protocol/si", "http://jabber.org/protocol/si/profile/file-transfer",
    "http://jabber.org/protocol/bytestreams", "urn:xmpp:jingle:1", "vcard-temp", "jabber:x:data",
    "http://jabber.org/protocol/xhtml-im", "urn:xmpp:avatar:metadata+notify", "jabber:iq:privacy",
    "http://jabber.org/protocol/ibb", "urn:xmpp:delay", "jabber:x:oob", "http://jabber.org/protocol/commands",
    "urn:xmpp:carbons:2", "urn:xmpp:mam:2"};

// Holds the engine's state, so one instance must serve a whole stream; a second one with the same
// seed would repeat the same draws.
class Gen {
public:
    explicit Gen(unsigned seed) : rng_(seed) {}
    // Returns 0 to n - 1. n must be at least 1, since 0 would wrap around to the largest size_t.
    size_t Pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }
    // Both ends are included.
    int Range(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }

    std::string Text()
    {
        std::string t;
        // One text in three is CJK: 6 to 60 characters of three bytes each, so 18 to 180 bytes,
        // without spaces. The others are 3 to 35 words joined by single spaces.
        if (Pick(3) == 0) {
            const int n = Range(6, 60);
            for (int i = 0; i < n; ++i)
                t += kCjk[Pick(std::size(kCjk))];
        } else {
            const int n = Range(3, 35);
            for (int i = 0; i < n; ++i) {
                if (i)
                    t += ' ';
                t += kWords[Pick(std::size(kWords))];
            }
        }
        return t;
    }
    std::string Jid(const char* prefix) { return prefix + std::to_string(Pick(5000)) + "@example.com"; }

private:
    std::mt19937 rng_;
};

} // namespace

// The size is a threshold, not a limit: the last stanza and the end tag go past it. With
// approxBytes of 0 the result is just the header and the end tag, with no stanzas.
GeneratedStream GenerateStream(size_t approxBytes, unsigned seed)
{
    Gen g(seed);
    GeneratedStream s;
    // The slack only saves a reallocation; a long roster may exceed it and the string then grows.
    s.text.reserve(approxBytes + 4096);
    s.text += "<?xml version='1.0'?><stream:stream xmlns='jabber:client' "
              "xmlns:stream='http://etherx.jabber.org/streams' from='example.com' id='b7d3a5' "
              "xml:lang='en' version='1.0'>";
    // Shared by messages, roster and disco results, so no number is used twice; presences carry no
    // id.
    std::uint64_t id = 0;
    while (s.text.size() < approxBytes) {
        // Weights by count: 0-54 message, 55-84 presence, 85-92 roster, 93-99 disco. A draw of 90
        // fails the first two tests and gives a roster.
        const size_t kind = g.Pick(100);
        std::string& o = s.text;
        if (kind < 55) {
            o += "<message to='me@example.com/kelvo' from='" + g.Jid("buddy") + "/laptop' type='chat' id='vx4711_" +
                 std::to_string(++id) + "'><body>" + g.Text() + "</body>";
            if (g.Pick(4) == 0)
                o += "<delay xmlns='urn:xmpp:delay' from='example.com' stamp='2024-03-02T01:30:00Z'/>";
            o += "<active xmlns='http://jabber.org/protocol/chatstates'/></message>";
        } else if (kind < 85) {
            o += "<presence from='" + g.Jid("buddy") + "/laptop' to='me@example.com/kelvo'><show>" +
                 kShows[g.Pick(4)] + "</show><status>" + g.Text() +
                 "</status><priority>5</priority><c xmlns='http://jabber.org/protocol/caps' hash='sha-1' "
                 "node='http://kelvo.example/caps' ver='QgayPKawpkPSDYmwT/WM94uAlu0='/></presence>";
        } else if (kind < 93) {
            o += "<iq type='result' id='roster_" + std::to_string(++id) +
                 "' to='me@example.com/kelvo'><query xmlns='jabber:iq:roster' ver='ver7'>";
            const int n = g.Range(5, 50);
            for (int i = 0; i < n; ++i)
                o += "<item jid='" + g.Jid("contact") + "' name='" + (g.Pick(2) ? "Contact " + std::to_string(i) : std::string(kCjk[g.Pick(std::size(kCjk))]) + kCjk[g.Pick(std::size(kCjk))]) +
                     "' subscription='both'><group>" + (g.Pick(2) ? "Friends" : "\xE5\x90\x8C\xE4\xBA\x8B") +
                     "</group></item>";
            o += "</query></iq>";
        } else {
            o += "<iq type='result' id='disco_" + std::to_string(++id) + "' from='" + g.Jid("buddy") +
                 "/laptop' to='me@example.com/kelvo'><query xmlns='http://jabber.org/protocol/disco#info'>"
                 "<identity category='client' type='pc' name='kelvo'/>";
            // The upper bound equals the 25 entries of kFeatures, so no feature repeats within one
            // result: 12 takes the first twelve. The modulo matters only if the range outgrows the
            // table.
            const int n = g.Range(10, 25);
            for (int i = 0; i < n; ++i)
                o += std::string("<feature var='") + kFeatures[size_t(i) % std::size(kFeatures)] + "'/>";
            o += "</query></iq>";
        }
        // About one stanza in eight is followed by whitespace at the top level, which readers must
        // pass over without counting an element.
        if (g.Pick(8) == 0)
            o += "\n";
        ++s.stanzas;
    }
    s.text += "</stream:stream>";
    return s;
}

} // namespace bench
