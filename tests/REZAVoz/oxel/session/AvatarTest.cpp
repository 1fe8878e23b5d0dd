// Avatars: pictures kept as their original bytes with the SHA-1 of those
// bytes, decoding with bounds and dropping broken pictures, the announcement
// → fetch → cache road against a session double, and the index on disk.
#include "REZAVoz/oxel/prefs/PrefController.h"
#include "REZAVoz/oxel/session/Avatar.h"
#include "REZAVoz/oxel/session/AvatarCache.h"
#include "REZAVoz/oxel/signals/FakeJabberSession.h"
#include "REZAVoz/oxel/signals/JabberIQ.h"
#include "REZAVoz/oxel/xml/Base64.h"
#include "REZAVoz/oxel/xml/XMLTag.h"
#include "platform/loop/MessageLoop.h"
#include "platform/sys/ManualClock.h"
#include "platform/sys/StoreFile.h"
#include "support/TempDir.h"
#include "support/Unprivileged.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <thread>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace vx;
using namespace vxtest;
using namespace std::chrono_literals;

namespace {

// Draws a picture of one colour with Qt and returns the encoded file as bytes. Changing the size,
// the format or the colour changes the bytes and so their hash, which is how the tests below get
// distinct pictures. A failed encoding is reported with EXPECT, since ASSERT cannot be used in a
// function that returns a value, so the caller goes on with whatever was written.
std::string Encode(int width, int height, const char* format, QRgb colour = 0xff3366cc)
{
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(image.save(&buffer, format)) << format;
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

// A 1×1 GIF (Qt reads GIF but does not write it).
const std::string kGif("GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff!\xf9\x04\x01\x00\x00\x00\x00,"
                       "\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00;",
                       43);

// Computes the hash with OpenSSL directly and not through TAvatar, so that getHash() is checked
// against an independent result. The outcome is 40 lower-case hex digits, the same form the
// picture files are named by.
std::string Sha1Hex(const std::string& bytes)
{
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
    std::string hex;
    // Two hex digits and the terminating zero that snprintf writes.
    char buf[3];
    for (unsigned char b : digest) {
        std::snprintf(buf, sizeof buf, "%02x", b);
        hex += buf;
    }
    return hex;
}

// Returns an empty string for a file that is missing or cannot be opened, just as for an empty
// one. The kill test uses this to notice that no index is there yet.
std::string ReadFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Builds the PHOTO element of a vCard around the given bytes, which need not be a picture. An
// empty type leaves the TYPE element out altogether, so that the receiver has only the bytes to go
// by.
WideString Photo(const std::string& bytes, const std::string& type)
{
    std::string xml = "<PHOTO>";
    if (!type.empty())
        xml += "<TYPE>" + type + "</TYPE>";
    // Line breaks inside the Base64, as vCards carry it.
    std::string b64 = Base64Encode(bytes);
    // The step is 77 because each inserted break takes a place itself: 76 characters and the
    // newline. A text of 200 characters gets breaks at 76 and 153, has grown to 202, and the loop
    // stops at 230, leaving lines of 76, 76 and 48.
    for (std::size_t i = 76; i < b64.size(); i += 77)
        b64.insert(i, "\n");
    xml += "<BINVAL>" + b64 + "</BINVAL></PHOTO>";
    return Utf8ToWide(xml);
}

} // namespace

// Sends each kind of picture through parse() and checks that the type, the hash and the file
// extension all follow from the bytes, whatever type was announced with them.
TEST(Avatar, KeepsTheOriginalBytesAndHashesThem)
{
    struct Case {
        const char* name;
        std::string bytes;
        std::string type; // announced
        const char* mime; // found
        const char* ext;
    };
    const std::vector<Case> cases = {
        {"png announced as png", Encode(3, 2, "png"), "image/png", "image/png", ".png"},
        {"jpeg without any type", Encode(3, 2, "jpeg"), "", "image/jpeg", ".jpg"},
        {"gif", kGif, "image/gif", "image/gif", ".gif"},
        {"bitmap as image/bmp", Encode(3, 2, "bmp"), "image/bmp", "image/x-ms-bmp", ".bmp"},
        {"png announced as jpeg: the bytes decide", Encode(3, 2, "png"), "image/jpeg", "image/png", ".png"},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TAvatar avatar;
        // The parsed tree is a temporary that is gone at the end of this statement, so everything
        // checked below must come from what the avatar has kept for itself.
        avatar.parse(*CreateTagFromXML(Photo(c.bytes, c.type)));
        ASSERT_TRUE(avatar.Valid);
        EXPECT_EQ(avatar.getMimeType(), c.mime);
        EXPECT_EQ(avatar.Bytes(), c.bytes);
        EXPECT_EQ(avatar.getHash(), Sha1Hex(c.bytes)) << "the announced hash is the hash of the bytes sent";
        EXPECT_EQ(avatar.Data(), Base64Encode(c.bytes));
        EXPECT_GT(avatar.Width(), 0);
        std::filesystem::path file = dir.Path() / avatar.getHash();
        // SaveToFile takes the path by reference and adds the extension for the type it found, so
        // the path goes in as the bare hash and comes out as the name really written.
        avatar.SaveToFile(file);
        EXPECT_EQ(file.filename().string(), avatar.getHash() + c.ext);
        EXPECT_EQ(ReadFile(file), c.bytes);
    }
}

// Parses each bad picture into an avatar that already holds a good one. This shows that a failed
// parse also clears the earlier picture, its hash and its type, and does not merely leave the
// avatar as it was.
TEST(Avatar, DropsBrokenAndOversizedPictures)
{
    const std::string png = Encode(3, 2, "png");
    const std::vector<std::pair<const char*, WideString>> cases = {
        {"not a picture", Photo("this is not a picture at all", "image/png")},
        {"truncated png", Photo(png.substr(0, png.size() / 2), "image/png")},
        {"not base64", u"<PHOTO><TYPE>image/png</TYPE><BINVAL>@@@@</BINVAL></PHOTO>"},
        {"wider than the bound", Photo(Encode(TAvatar::kMaxSide + 1, 1, "png"), "image/png")},
        // A 1x1 frame on a screen 9985 high decodes to the screen's size.
        {"a frame decoding beyond the bound",
         Photo(std::string("GIF89a\x01\x00\x01\x27\x80\x00\x00\x00\x00\x00\xff\xff\xff\x21\xf9\x04\x01\x00"
                           "\x00\x00\x00\x2c\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00\x3b",
                           42),
               "image/gif")},
        {"empty", u"<PHOTO><TYPE>image/png</TYPE></PHOTO>"},
    };
    for (const auto& [name, xml] : cases) {
        SCOPED_TRACE(name);
        TAvatar avatar;
        avatar.parse(*CreateTagFromXML(Photo(png, "image/png"))); // a valid one first
        ASSERT_TRUE(avatar.Valid);
        avatar.parse(*CreateTagFromXML(xml));
        EXPECT_FALSE(avatar.Valid);
        EXPECT_EQ(avatar.getMimeType(), "INVALID");
        EXPECT_EQ(avatar.getHash(), "");
        // The path has no extension going in. That it is unchanged afterwards shows that
        // SaveToFile gave up on an invalid avatar before choosing one.
        std::filesystem::path file = "/nonexistent/x";
        avatar.SaveToFile(file); // nothing to write
        EXPECT_EQ(file, "/nonexistent/x");
    }
}

// Runs a TAvatarCache against a session double: Announce() plays the contact's presence, the
// cache's requests pile up in js_.sent, AnswerVCard() replies to the last of them, and the events
// the cache fires are read from js_.fired. The roster preference is switched on from the start, as
// the cache does not listen with both avatar preferences off.
class AvatarCacheTest : public testing::Test {
protected:
    AvatarCacheTest() { prefs_.setBool("roster_avatars", true); }
    ~AvatarCacheTest() override
    {
        // The cache goes first, while the session and preferences it was given pointers to still
        // exist and the folder it saves to on destruction is still there. The loop runs last, so
        // that anything posted by the clean-up is handled before the members go.
        cache_.reset();
        // Requests still waiting go with the session.
        TJabberIQ::FreePending(js_);
        loop_.ProcessMessages();
    }
    // Creates the cache, which reads the index on disk in its constructor, and then connects it to
    // the session. A test that reopens must reset cache_ beforehand: the assignment builds the new
    // cache before destroying the old one, so the new one would read the index before the old one
    // had saved it.
    void Open()
    {
        cache_ = std::make_unique<TAvatarCache>(dir_.Path() / "HeadImages");
        cache_->setSession(&js_, &prefs_);
    }
    // Plays a presence carrying a picture hash, either in the vCard form or, with vcard false, in
    // the older jabber:x:avatar form. The two lead to different requests: the first asks the bare
    // JID for its vCard, the second asks the full JID.
    void Announce(const std::string& from, const std::string& hash, bool vcard = true)
    {
        js_.Receive(Utf8ToWide("<presence from='" + from + "'>" +
                               (vcard ? "<x xmlns='vcard-temp:x:update'><photo>" + hash + "</photo></x>"
                                      : "<x xmlns='jabber:x:avatar'><hash>" + hash + "</hash></x>") +
                               "</presence>"));
    }
    // Answers the last request with the vCard photo.
    void AnswerVCard(const std::string& from, const std::string& bytes, const std::string& type = "image/png")
    {
        // The id is copied from the newest request in js_.sent, so at least one must have been
        // sent. To answer an older request, a test first pops the newer ones off.
        const std::unique_ptr<TXMLTag> request = CreateTagFromXML(js_.sent.back());
        js_.Receive(u"<iq type='result' id='" + request->GetAttribute(u"id") + u"' from='" + Utf8ToWide(from) +
                    u"'><vCard xmlns='vcard-temp'>" + Photo(bytes, type) + u"</vCard></iq>");
    }
    // Counts every avatar event since the fixture was made, so the tests compare running totals
    // and not the events of a single step.
    int AvatarEvents() const
    {
        return static_cast<int>(std::count_if(js_.fired.begin(), js_.fired.end(),
                                              [](const auto& f) { return f.event == "/session/avatars"; }));
    }

    // The order of the members matters: the loop is built on the clock, and the cache works with
    // the session, the preferences and the folder, so each comes after what it depends on.
    ManualClock clock_;
    MessageLoop loop_{clock_};
    FakeJabberSession js_;
    TPrefController prefs_{""};
    TempDir dir_;
    std::unique_ptr<TAvatarCache> cache_;
};

// Follows one contact through the whole road: announcement, request, answer, lookup, repeated
// announcement and change of picture.
TEST_F(AvatarCacheTest, AnnouncementFetchesTheVCardOfTheBareJidAndCachesUnderTheFullJid)
{
    Open();
    const std::string png = Encode(4, 4, "png");
    Announce("bob@example.com/home", Sha1Hex(png));
    ASSERT_EQ(js_.sent.size(), 1u);
    const std::unique_ptr<TXMLTag> request = CreateTagFromXML(js_.sent.back());
    EXPECT_EQ(request->GetAttribute(u"to"), u"bob@example.com");
    EXPECT_EQ(request->GetAttribute(u"type"), u"get");
    EXPECT_FALSE(request->GetAttribute(u"id").empty());
    ASSERT_NE(request->GetFirstTag(u"vCard"), nullptr);
    EXPECT_EQ(request->GetFirstTag(u"vCard")->GetAttribute(u"xmlns"), u"vcard-temp");

    AnswerVCard("bob@example.com", png);
    ASSERT_EQ(AvatarEvents(), 1);
    // The answer came from the bare JID, yet the event names the full one: the cache has to
    // remember which resource's announcement led to the request.
    EXPECT_NE(js_.fired.back().xml.find(u"jid=\"bob@example.com/home\""), WideString::npos);
    TAvatar* avatar = cache_->Find(u"bob@example.com/home");
    ASSERT_NE(avatar, nullptr);
    EXPECT_TRUE(avatar->Valid);
    // Comparing pointers shows that the lookup by bare JID returns the very same entry. It does
    // not work the other way round: a full JID with another resource finds nothing, as the next
    // line checks.
    EXPECT_EQ(cache_->Find(u"bob@example.com"), avatar) << "a bare JID finds any full JID of the contact";
    EXPECT_EQ(cache_->Find(u"bob@example.com/work"), nullptr);

    // The same hash again (in capitals too): nothing is requested.
    Announce("bob@example.com/home", Sha1Hex(png));
    // Hex digits may arrive in either case, so a hash that differs only in capitals must count as
    // the picture already held.
    std::string upper = Sha1Hex(png);
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
    Announce("bob@example.com/home", upper);
    EXPECT_EQ(js_.sent.size(), 1u);

    // A new picture: fetched again, and it replaces the old one.
    const std::string jpeg = Encode(5, 5, "jpeg");
    Announce("bob@example.com/home", Sha1Hex(jpeg));
    ASSERT_EQ(js_.sent.size(), 2u);
    AnswerVCard("bob@example.com", jpeg, "image/jpeg");
    EXPECT_EQ(AvatarEvents(), 2);
    EXPECT_EQ(cache_->Find(u"bob@example.com/home")->getHash(), Sha1Hex(jpeg));
    // The new picture has taken the place of the old under the same full JID, so there is still
    // one entry.
    EXPECT_EQ(cache_->Count(), 1);
}

// An empty photo means "no picture": the avatar goes and the listeners hear
// of it. No photo child means "not ready to say": nothing changes.
TEST_F(AvatarCacheTest, AnEmptyPhotoRemovesTheAvatarAMissingOneChangesNothing)
{
    Open();
    const std::string png = Encode(4, 4, "png");
    Announce("bob@example.com/home", Sha1Hex(png));
    AnswerVCard("bob@example.com", png);
    ASSERT_NE(cache_->Find(u"bob@example.com/home"), nullptr);
    const std::size_t sent = js_.sent.size();
    struct Case {
        const char* name;
        std::string update;
        // Whether the avatar is still cached after this presence. The cases run in order on the
        // same cache, so each starts from what the one before has left.
        bool kept;
    };
    const Case cases[] = {
        {"no photo child", "<x xmlns='vcard-temp:x:update'/>", true},
        {"an empty photo", "<x xmlns='vcard-temp:x:update'><photo/></x>", false},
        {"again, with nothing cached", "<x xmlns='vcard-temp:x:update'><photo> </photo></x>", false},
    };
    // One event has been fired for the fetched picture. The total stays 1 after the missing photo,
    // becomes 2 when the empty one removes the avatar, and stays 2 in the last case, where nothing
    // is left to remove.
    int events = AvatarEvents();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Taken before the presence arrives, because an event is due only when an avatar really
        // goes. An empty photo for a contact without one must stay silent.
        const bool held = cache_->Find(u"bob@example.com/home") != nullptr;
        js_.Receive(Utf8ToWide("<presence from='bob@example.com/home'>" + c.update + "</presence>"));
        EXPECT_EQ(cache_->Find(u"bob@example.com/home") != nullptr, c.kept);
        if (held && !c.kept) {
            ++events;
            EXPECT_NE(js_.fired.back().xml.find(u"jid=\"bob@example.com/home\""), WideString::npos);
        }
        EXPECT_EQ(AvatarEvents(), events);
        // Neither form may start a fetch. In the last case the photo holds a single space, which
        // must count as empty and not as a hash to ask for.
        EXPECT_EQ(js_.sent.size(), sent);
    }
}

// One request per announced picture: another resource announcing a picture
// the cache holds takes it without asking again.
TEST_F(AvatarCacheTest, APictureHeldAlreadyIsNotFetchedAgainForAnotherResource)
{
    Open();
    const std::string png = Encode(4, 4, "png");
    Announce("bob@example.com/home", Sha1Hex(png));
    ASSERT_EQ(js_.sent.size(), 1u);
    // Announced again by another resource while the first request waits: asked once more
    // (the picture is not here yet), and both answers are taken.
    Announce("bob@example.com/work", Sha1Hex(png));
    ASSERT_EQ(js_.sent.size(), 2u);
    // This answers the second request, the one for the work resource. Popping it then makes the
    // first request the last in the list, so the next call answers the one for home.
    AnswerVCard("bob@example.com", png);
    js_.sent.pop_back();
    AnswerVCard("bob@example.com", png);
    ASSERT_EQ(AvatarEvents(), 2);

    // Once held: another resource, or another contact, with that picture asks nothing.
    Announce("bob@example.com/phone", Sha1Hex(png));
    Announce("ann@example.com/pc", Sha1Hex(png));
    // One entry is left because the other was popped above. The two announcements have added none,
    // but each has fired its own event, which takes the total from 2 to 4.
    EXPECT_EQ(js_.sent.size(), 1u);
    EXPECT_EQ(AvatarEvents(), 4);
    for (const char16_t* jid : {u"bob@example.com/phone", u"ann@example.com/pc"}) {
        const TAvatar* avatar = cache_->Find(jid);
        ASSERT_NE(avatar, nullptr);
        EXPECT_TRUE(avatar->Valid);
        EXPECT_EQ(avatar->getHash(), Sha1Hex(png));
        // Each JID has the full picture under its own entry, including that of a contact who never
        // sent it: pictures are matched by hash alone and not by who announced them.
        EXPECT_EQ(avatar->Bytes(), png);
    }
}

// The older protocol differs at each step: the hash element, the address asked, the query
// namespace and the data element that carries the type as an attribute. The announced hash is not
// that of the GIF, and the picture is still expected to be taken.
TEST_F(AvatarCacheTest, OldStyleAnnouncementAsksTheFullJid)
{
    Open();
    Announce("carol@example.com/pda", "abc", false);
    ASSERT_EQ(js_.sent.size(), 1u);
    const std::unique_ptr<TXMLTag> request = CreateTagFromXML(js_.sent.back());
    EXPECT_EQ(request->GetAttribute(u"to"), u"carol@example.com/pda");
    EXPECT_EQ(request->GetFirstTag(u"query")->GetAttribute(u"xmlns"), u"jabber:iq:avatar");
    const std::string gifB64 = Base64Encode(kGif);
    js_.Receive(u"<iq type='result' id='" + request->GetAttribute(u"id") +
                u"' from='carol@example.com/pda'><query xmlns='jabber:iq:avatar'><data mimetype='image/gif'>" +
                Utf8ToWide(gifB64) + u"</data></query></iq>");
    ASSERT_NE(cache_->Find(u"carol@example.com/pda"), nullptr);
    EXPECT_EQ(cache_->Find(u"carol@example.com/pda")->getMimeType(), "image/gif");
}

TEST_F(AvatarCacheTest, ABrokenPictureIsDroppedAndTheNextAnnouncementFetchesAgain)
{
    Open();
    Announce("bob@example.com/home", "1234");
    AnswerVCard("bob@example.com", "garbage, not a picture");
    EXPECT_EQ(AvatarEvents(), 0);
    // The entry stays in the cache with Valid false, so a result from Find() that is not null does
    // not yet mean there is a picture to show. Callers have to look at Valid too.
    ASSERT_NE(cache_->Find(u"bob@example.com/home"), nullptr);
    EXPECT_FALSE(cache_->Find(u"bob@example.com/home")->Valid);
    // A time-out alike: the next announcement asks again.
    Announce("bob@example.com/home", "1234");
    // The first request and the one retry. The invalid entry carries no usable picture, so it must
    // not stop the same hash from being asked for again.
    EXPECT_EQ(js_.sent.size(), 2u);
    // A pending fetch is not repeated.
    Announce("bob@example.com/home", "1234");
    EXPECT_EQ(js_.sent.size(), 2u);
}

// The reply carries the right id but comes from another address than the one asked. Matching on
// the id alone would let a stranger set the picture of a contact.
TEST_F(AvatarCacheTest, AnswersFromAnotherAddressAreNotTaken)
{
    Open();
    const std::string png = Encode(4, 4, "png");
    Announce("bob@example.com/home", Sha1Hex(png));
    AnswerVCard("mallory@example.com", png);
    EXPECT_EQ(AvatarEvents(), 0);
}

TEST_F(AvatarCacheTest, NoListenerWhileBothAvatarPreferencesAreOff)
{
    // The fixture has switched this on, so both are set here. Either one alone is enough to make
    // the cache listen, as the second half of the test shows with chat_avatars.
    prefs_.setBool("roster_avatars", false);
    prefs_.setBool("chat_avatars", false);
    Open();
    Announce("bob@example.com/home", "1234");
    EXPECT_TRUE(js_.sent.empty());
    prefs_.setBool("chat_avatars", true);
    // After the preference has changed, regCallbacks() makes the cache look at it again and
    // register. The presence that went by before is not made up for: the single request counted
    // below belongs to the second announcement.
    cache_->regCallbacks();
    Announce("bob@example.com/home", "1234");
    EXPECT_EQ(js_.sent.size(), 1u);
}

// Saves a cache through its destructor, checks the form of the index and the picture files, and
// then reads everything back with a new cache. The JID with characters outside ASCII shows that
// the encoding survives both ways.
TEST_F(AvatarCacheTest, IndexIsWrittenInUtf8AndReadBack)
{
    const std::string png = Encode(4, 4, "png");
    const std::string jpeg = Encode(6, 3, "jpeg");
    Open();
    auto a = std::make_unique<TAvatar>();
    ASSERT_TRUE(a->LoadFromBytes(png));
    cache_->Add(u"zo\u00eb@\u4f8b\u3048.jp/desk", std::move(a));
    auto b = std::make_unique<TAvatar>();
    ASSERT_TRUE(b->LoadFromBytes(jpeg));
    cache_->Add(u"dave@example.com/x", std::move(b));
    cache_->Add(u"nopic@example.com/x", std::make_unique<TAvatar>());
    cache_.reset(); // saves

    const std::filesystem::path folder = dir_.Path() / "HeadImages";
    const std::string index = ReadFile(folder / "HeadImages.xml");
    // Keeps the subtraction below from wrapping around if the index is missing or empty.
    ASSERT_GE(index.size(), 2u);
    EXPECT_EQ(index.substr(index.size() - 2), "\r\n");
    // The first newline in the file is also its last character, so there is no other.
    EXPECT_EQ(index.find('\n'), index.size() - 1) << "one line";
    EXPECT_EQ(index.rfind("<headimages>", 0), 0u) << "no declaration";
    EXPECT_NE(index.find("zo\xC3\xAB@\xE4\xBE\x8B\xE3\x81\x88.jp/desk"), std::string::npos);
    EXPECT_EQ(ReadFile(folder / (Sha1Hex(png) + ".png")), png);
    EXPECT_EQ(ReadFile(folder / (Sha1Hex(jpeg) + ".jpg")), jpeg);

    Open();
    ASSERT_EQ(cache_->Count(), 2) << "the avatar without picture is not restored";
    // This JID was added first and is again at index 0, so the order of the entries survives the
    // save and the reading.
    EXPECT_EQ(cache_->Key(0), u"zo\u00eb@\u4f8b\u3048.jp/desk");
    EXPECT_EQ(cache_->Find(u"zo\u00eb@\u4f8b\u3048.jp/desk")->getHash(), Sha1Hex(png));
    EXPECT_EQ(cache_->Find(u"dave@example.com/x")->getHash(), Sha1Hex(jpeg));
    EXPECT_EQ(cache_->Find(u"dave@example.com/x")->Width(), 6);
}

// Writes an index by hand whose entries must each be refused: an absolute path outside the folder,
// a relative path climbing out of it, a file whose name is not that of a picture, and a well-named
// file that holds no picture.
TEST_F(AvatarCacheTest, IndexNamesOutsideTheFolderAreNotFollowed)
{
    const std::string png = Encode(4, 4, "png");
    const std::filesystem::path folder = dir_.Path() / "HeadImages";
    std::filesystem::create_directories(folder);
    // The outside picture is valid and correctly named by its own hash, so its place is the only
    // ground for refusing it.
    const std::string hash = Sha1Hex(png);
    // A picture outside the folder, and a broken one inside it.
    std::ofstream(dir_.Path() / (hash + ".png"), std::ios::binary) << png;
    // Forty characters, as long as a SHA-1 in hex, so the name has the form of a picture file and
    // the contents have to decide.
    const std::string broken(40, 'a');
    std::ofstream(folder / (broken + ".png"), std::ios::binary) << "not a picture";
    std::ofstream(folder / "HeadImages.xml", std::ios::binary)
        << "<headimages><item name='" << (dir_.Path() / (hash + ".png")).string() << "' jid='a@x/1'/>"
        << "<item name='../" << hash << ".png' jid='b@x/1'/>"
        << "<item name='" << (folder / "notes.txt").string() << "' jid='c@x/1'/>"
        << "<item name='" << (folder / (broken + ".png")).string() << "' jid='d@x/1'/></headimages>\r\n";
    Open();
    EXPECT_EQ(cache_->Find(u"a@x/1"), nullptr);
    EXPECT_EQ(cache_->Find(u"b@x/1"), nullptr);
    EXPECT_EQ(cache_->Find(u"c@x/1"), nullptr);
    EXPECT_EQ(cache_->Find(u"d@x/1"), nullptr);
    EXPECT_TRUE(std::filesystem::exists(dir_.Path() / (hash + ".png"))) << "nothing outside the folder is touched";
}

// Takes one folder through damaged files at loading, a fresh fetch, a repeated save, a replaced
// picture and a save that cannot finish. Each stage builds on the files the previous one left.
TEST_F(AvatarCacheTest, PicturesAreCheckedOnLoadWrittenOnceAndRemovedWhenNoLongerNamed)
{
    const std::string png = Encode(4, 4, "png");
    const std::string other = Encode(4, 4, "png", 0xff00ff00);
    const std::filesystem::path folder = dir_.Path() / "HeadImages";
    std::filesystem::create_directories(folder);
    // Whole pictures under a wrong name: one another picture, one cut short
    // (which still decodes), one empty.
    std::ofstream(folder / (Sha1Hex(png) + ".png"), std::ios::binary) << other;
    // The file is named by the hash of the whole picture but gets only its first 60 bytes, so
    // decoding is no sufficient check: the hash has to be computed again.
    const std::string cut = Sha1Hex(Encode(6, 6, "png"));
    std::ofstream(folder / (cut + ".png"), std::ios::binary) << Encode(6, 6, "png").substr(0, 60);
    const std::string empty(40, 'e');
    std::ofstream(folder / (empty + ".png"), std::ios::binary);
    std::ofstream(folder / "HeadImages.xml", std::ios::binary)
        << "<headimages><item name='" << (folder / (Sha1Hex(png) + ".png")).string() << "' jid='a@x/1'/>"
        << "<item name='" << (folder / (cut + ".png")).string() << "' jid='b@x/1'/>"
        << "<item name='" << (folder / (empty + ".png")).string() << "' jid='c@x/1'/></headimages>\r\n";
    Open();
    // Loading drops all three entries and also deletes their files. If they stayed, a later save
    // would find a file of that name and not write the good picture.
    EXPECT_EQ(cache_->Count(), 0);
    for (const std::string& name : {Sha1Hex(png), cut, empty})
        EXPECT_FALSE(std::filesystem::exists(folder / (name + ".png"))) << "damaged files are removed";
    // The next announcement fetches it again.
    Announce("a@x/1", Sha1Hex(png));
    AnswerVCard("a@x", png);
    ASSERT_NE(cache_->Find(u"a@x/1"), nullptr);

    // Saved once; a file of that name is not written again.
    cache_->Save();
    const std::filesystem::path file = folder / (Sha1Hex(png) + ".png");
    EXPECT_EQ(ReadFile(file), png);
    const auto written = std::filesystem::last_write_time(file);
    // Moves the time an hour back, so that a rewrite would show at once even if both saves fell
    // within the resolution of the file system's clock.
    std::filesystem::last_write_time(file, written - 1h);
    cache_->Save();
    EXPECT_EQ(std::filesystem::last_write_time(file), written - 1h);

    // A new picture: the old file goes once the index no longer names it.
    auto replaced = std::make_unique<TAvatar>();
    ASSERT_TRUE(replaced->LoadFromBytes(other));
    cache_->Add(u"a@x/1", std::move(replaced));
    // The name has the form a save gives its temporary files: a dot, the final name, another dot
    // and six characters. The next save must recognise and remove it, but leave notes.txt alone.
    std::ofstream(folder / ("." + Sha1Hex(png) + ".png.Xy12Zq"), std::ios::binary) << "left by a kill";
    std::ofstream(folder / "notes.txt") << "not ours";
    cache_->Save();
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"HeadImages.xml", Sha1Hex(other) + ".png", "notes.txt"}));

    // What killed saves left goes at the next save before anything is
    // written, so also when that save cannot finish (here its index cannot
    // replace a folder of that name).
    std::filesystem::remove(folder / "HeadImages.xml");
    // A file cannot be renamed over a folder, and the folder inside keeps this one from being
    // removed as an empty one.
    std::filesystem::create_directories(folder / "HeadImages.xml" / "in-the-way");
    std::ofstream(folder / ".HeadImages.xml.Ab12Cd", std::ios::binary) << "left by a kill";
    std::ofstream(folder / ("." + Sha1Hex(png) + ".png.Qw34Er"), std::ios::binary) << "left by a kill";
    // Close to a temporary name but with five characters at the end in place of six, so it must
    // survive the clean-up.
    std::ofstream(folder / ".HeadImages.xml.notes", std::ios::binary) << "not ours";
    cache_->Save();
    names.clear();
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"HeadImages.xml", Sha1Hex(other) + ".png", "notes.txt",
                                            ".HeadImages.xml.notes"}));
}

// Opens and saves a cache over three kinds of bad index. One that cannot be read, or is too large,
// may still be good, so neither it nor the pictures may be touched. A damaged one is renamed and a
// new one started, but the pictures it named stay.
TEST_F(AvatarCacheTest, AnIndexThatCannotBeReadKeepsItsPicturesADamagedOneIsSetAside)
{
    namespace fs = std::filesystem;
    const std::string png = Encode(4, 4, "png");
    const std::string stray = Encode(5, 5, "png");
    const fs::path folder = dir_.Path() / "HeadImages";
    const fs::path index = folder / "HeadImages.xml";
    const fs::path named = folder / (Sha1Hex(png) + ".png");
    const fs::path unnamed = folder / (Sha1Hex(stray) + ".png");
    enum class Failure { Unreadable, TooLarge, Damaged };
    struct Case {
        const char* name;
        Failure failure;
    };
    for (const Case& c : {Case{"unreadable", Failure::Unreadable}, Case{"larger than the cache reads", Failure::TooLarge},
                          Case{"damaged", Failure::Damaged}}) {
        SCOPED_TRACE(c.name);
        fs::remove_all(folder);
        fs::create_directories(folder);
        std::ofstream(named, std::ios::binary) << png;
        // A save removes pictures that the index does not name. This one is named by nobody at
        // first, so it shows whether that clean-up is held back when the old index is not known.
        std::ofstream(unnamed, std::ios::binary) << stray;
        std::string before = "<headimages><item name='" + named.string() + "' jid='a@x/1'/></headimages>\r\n";
        // The padding comes after the closing tag, so the index is still well formed and only its
        // size is over the limit, by the length of the markup.
        if (c.failure == Failure::TooLarge)
            before.append(TAvatarCache::kMaxIndexBytes, ' ');
        if (c.failure == Failure::Damaged)
            before = "<headimages><item name='" + named.string() + "' jid='a@x/1'";
        std::ofstream(index, std::ios::binary) << before;

        std::vector<std::string> told;
        // One whole run of the program: load, a picture arriving, and the save in the destructor.
        // The handler is set before the cache opens and cleared only after it is gone, so problems
        // at both ends are heard, and it does not outlive the vector it refers to.
        const auto openAndSave = [&] {
            SetStoreProblemHandler([&](const StoreProblem& problem) { told.push_back(problem.File); });
            Open();
            // A picture arrives in this run, and the run ends with a save.
            Announce("b@x/1", Sha1Hex(stray));
            AnswerVCard("b@x", stray);
            cache_.reset();
            SetStoreProblemHandler({});
        };
        if (c.failure == Failure::Unreadable) {
            fs::permissions(index, fs::perms::none);
            // Permission bits do not keep root from reading, so without giving up privileges this
            // case would pass over the failure when the tests run as root.
            vxtest::RunUnprivileged(dir_.Path(), [] {}, [&] {
                openAndSave();
                // Loading and saving both meet the same unreadable file, but it is reported once.
                EXPECT_EQ(told, std::vector<std::string>{index.string()});
            });
            // Makes the index readable again for the comparison below, where ReadFile would
            // otherwise return an empty string.
            fs::permissions(index, fs::perms::owner_read | fs::perms::owner_write);
        } else {
            openAndSave();
        }

        EXPECT_TRUE(fs::exists(named)) << "a picture the index named is kept";
        EXPECT_TRUE(fs::exists(unnamed));
        if (c.failure == Failure::Damaged) {
            EXPECT_TRUE(ReadFile(folder / "HeadImages.xml.bad") == before) << "set aside whole";
            EXPECT_NE(ReadFile(index).find("b@x/1"), std::string::npos) << "a new index is started";
        } else {
            // Compared inside EXPECT_TRUE, so a mismatch does not print an index that is padded by
            // kMaxIndexBytes.
            EXPECT_TRUE(ReadFile(index) == before) << "left byte for byte";
            EXPECT_FALSE(fs::exists(folder / "HeadImages.xml.bad"));
        }
        if (c.failure == Failure::TooLarge) {
            EXPECT_EQ(told, std::vector<std::string>{index.string()});
        }
    }
}

// Forks a process that saves without pause, kills it at varying moments and then inspects the
// folder as the next start would find it. The folder is kept through all 30 rounds, so each child
// also starts from what a killed one has left.
TEST(AvatarCacheKill, AKillDuringASaveLeavesOnlyWholePicturesThatTheIndexNames)
{
    TempDir dir;
    const std::filesystem::path folder = dir.Path() / "HeadImages";
    constexpr int kContacts = 8;
    constexpr int kVariants = 3;
    // Each contact cycles through its own pictures, so every save writes new
    // files and removes old ones.
    std::vector<std::vector<std::string>> variants(kContacts);
    std::map<std::string, int> owner; // hash -> contact
    for (int c = 0; c < kContacts; ++c)
        for (int v = 0; v < kVariants; ++v) {
            // Both the size and the colour depend on contact and variant, so all 24 pictures have
            // different hashes and each hash has one owner. Contact 2 with variant 1 gives 17 by
            // 18 pixels in 0xff003c5a; the largest values, 210 and 180, still fit their colour
            // bytes.
            const std::string bytes = Encode(16 + v, 16 + c, "png", 0xff000000u | QRgb(c * 30) << 8 | QRgb(v * 90));
            variants[c].push_back(bytes);
            owner[Sha1Hex(bytes)] = c;
        }
    const auto jid = [](int c) { return Utf8ToWide("c" + std::to_string(c) + "@x/1"); };

    // A fixed seed gives the same delays in every run, though where in a save the kill falls still
    // depends on the machine.
    std::mt19937 jitter(15);
    for (int round = 0; round < 30; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // The child writes one byte here after its first save, and the parent waits for it before
        // starting the delay.
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(ready[0]);
            TAvatarCache cache(folder);
            // The loop has no end, so the child leaves only by the kill or by _exit. It never
            // returns into the test framework, and the cache's destructor never runs a last save
            // of its own.
            for (int i = 0;; ++i) {
                for (int c = 0; c < kContacts; ++c) {
                    auto avatar = std::make_unique<TAvatar>();
                    // Adding i moves every contact to its next picture at each pass: contact 1 in
                    // round 0 takes variants 1, 2, 0 and so on. Each save therefore has eight
                    // files to write and eight to remove.
                    avatar->LoadFromBytes(variants[c][(i + c + round) % kVariants]);
                    cache.Add(jid(c), std::move(avatar));
                }
                cache.Save();
                // Once a first save is whole, so that the kill lands in a later one.
                if (i == 0 && ::write(ready[1], "x", 1) != 1)
                    ::_exit(1);
            }
        }
        ::close(ready[1]);
        char byte;
        // Blocks until the first save is done. As the parent has closed its own writing end, a
        // child that dies early makes this return 0 and the test fails instead of hanging.
        ASSERT_EQ(::read(ready[0], &byte, 1), 1);
        ::close(ready[0]);
        // Somewhere inside one of the next saves (each takes milliseconds:
        // every file is flushed to the disk).
        std::this_thread::sleep_for(std::chrono::microseconds(jitter() % 20000));
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the saving process ended on its own";
        // What killed saves left is cleared by the next one: at most the
        // temporaries of the last (its index and one picture).
        std::size_t leftovers = 0;
        // Only temporary files start with a dot in this folder, so counting those names counts
        // what the kill left behind.
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            leftovers += entry.path().filename().string().front() == '.' ? 1 : 0;
        EXPECT_LE(leftovers, 2u);

        // Every picture file holds what its name says: none is empty or cut short.
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            const std::string name = entry.path().filename().string();
            // Forty hex digits and the four characters of ".png". Temporary files have longer
            // names and are passed over, as they may well be cut short.
            if (name.size() == 44 && name.substr(40) == ".png") {
                EXPECT_EQ(Sha1Hex(ReadFile(entry.path())), name.substr(0, 40)) << name;
            }
        }
        // The index names only such pictures, each of the contact it is kept for.
        const std::string index = ReadFile(folder / "HeadImages.xml");
        if (index.empty())
            continue; // killed before the first index was in place
        const std::unique_ptr<TXMLTag> root = CreateTagFromXML(Utf8ToWide(index));
        ASSERT_NE(root, nullptr);
        EXPECT_EQ(root->QueryTags(u"item").Count(), kContacts);
        // Loads the folder as a restart would, with the hash check on every picture. It is
        // destroyed at the end of the round and saves then, which clears the leftovers before the
        // next child starts.
        TAvatarCache restarted(folder);
        ASSERT_EQ(restarted.Count(), kContacts);
        for (int c = 0; c < kContacts; ++c) {
            const TAvatar* avatar = restarted.Find(jid(c));
            ASSERT_NE(avatar, nullptr);
            EXPECT_TRUE(avatar->Valid);
            // The pictures of all contacts are whole by now, so this catches the remaining
            // mistake: an index entry that pairs a JID with a picture of someone else.
            EXPECT_EQ(owner[avatar->getHash()], c) << "the picture of another contact";
        }
    }

    // A save that runs to its end leaves the index and the pictures it names.
    { TAvatarCache last(folder); }
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        ++files;
        // The stem of a picture file is its hash, so anything not generated above, such as a
        // forgotten temporary file, fails here.
        EXPECT_TRUE(entry.path().filename() == "HeadImages.xml" || owner.count(entry.path().stem().string()))
            << entry.path();
    }
    // Eight pictures, one for each contact, and the index: the pictures of the other variants must
    // be gone.
    EXPECT_EQ(files, std::size_t(kContacts + 1));
}
