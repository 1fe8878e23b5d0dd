// The notices a finished transfer leaves: a peer's file name stays text, and
// the open and locate links carry the local path whole under the user's key,
// so that no other text passes for one.
#include "kelvo/GuiTestApp.h"
#include "kelvo/transfer/TransferNotice.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace vx;
using namespace vx::transfer;

namespace {

// Checks the notice text and its links from both ends: HTML is built from a name and a path, the
// addresses are pulled out of it and read back, and altered addresses must be refused. The signing
// key is state shared by the whole process, so the tests set it before making or reading a link
// and clear it at the end. The last part covers the stored form of that key, 64 hex digits for 32
// bytes, and its replacement when the text is unusable.
const std::string kKey(32, '\x5A');

// The links' addresses as a browser reads them from the attributes.
std::vector<std::string> Hrefs(const WideString& html)
{
    std::vector<std::string> hrefs;
    // Matches only anchors whose sole attribute is href, so a link that gained another attribute
    // would be missing from the result and fail the count in the caller.
    static const QRegularExpression href(QStringLiteral("<a href=\"([^\"]*)\">"));
    auto it = href.globalMatch(QString::fromStdU16String(html));
    // Undoes just the ampersand escape, which is the one the address needs inside an attribute;
    // its other special characters are percent-encoded.
    while (it.hasNext())
        hrefs.push_back(it.next().captured(1).replace(QStringLiteral("&amp;"), QStringLiteral("&")).toStdString());
    return hrefs;
}

TEST(TransferNoticeTest, AFileNameIsTextAndThePathReachesTheLinksWhole)
{
    vxtest::GuiApp();
    SetNoticeLinkKey(kKey);
    const WideString name = u"<b>x';alert(1)<b>.txt";
    // The paths hold what could break a link: markup and an apostrophe, then quotes and address
    // delimiters with a literal %41 that must not come back as A, then a line separator, a
    // newline, a backslash and a non-ASCII letter.
    for (const std::string& path :
         {std::string("/home/u/RecvFiles/<b>x';alert(1)<b>.txt"), std::string("/u/a \"b\"&c=d?e#f%41.txt"),
          std::string("/p/\u2028\n\\'\u00e9.txt")}) {
        SCOPED_TRACE(path);
        const WideString html = TransferNoticeHtml(TTransferNotice::RecvComplete, name, path);
        EXPECT_EQ(html.find(u"<b>"), WideString::npos);
        // Pins the escapes in place: < and > become entities, the apostrophe becomes &#39;, and
        // the links start only after the closed div.
        EXPECT_NE(html.find(u"&lt;b&gt;x&#39;;alert(1)&lt;b&gt;.txt&nbsp;&nbsp;Recv complete.</div><br/><a href=\""),
                  WideString::npos);
        EXPECT_EQ(html.find(u"onclick"), WideString::npos);
        const std::vector<std::string> hrefs = Hrefs(html);
        ASSERT_EQ(hrefs.size(), 2u);
        const auto open = ReadNoticeLink(hrefs[0]);
        const auto locate = ReadNoticeLink(hrefs[1]);
        ASSERT_TRUE(open && locate);
        EXPECT_EQ(open->Action, TNoticeLinkAction::Open);
        EXPECT_EQ(open->Path, path);
        EXPECT_EQ(locate->Action, TNoticeLinkAction::Locate);
        EXPECT_EQ(locate->Path, path);
        // The address is plain ASCII without quotes or markup.
        EXPECT_EQ(hrefs[0].find_first_of("\"'<>& \n"), hrefs[0].find('&'));
    }
    // The key is still set and a path is given, yet the exact match shows no links: of these
    // outcomes, only a completed receive gets them.
    EXPECT_EQ(TransferNoticeHtml(TTransferNotice::SendComplete, u"a&b", "/x"),
              u"<div class=\"messagesystext\">a&amp;b&nbsp;&nbsp;Send complete.</div>");
    EXPECT_EQ(TransferNoticeHtml(TTransferNotice::SendFailed, u"a", "/x"),
              u"<div class=\"messagesystext\">a&nbsp;&nbsp;Send faild.</div>");
    EXPECT_EQ(TransferNoticeHtml(TTransferNotice::RecvFailed, u"a", "/x"),
              u"<div class=\"messagesystext\">a&nbsp;&nbsp;Recv faild.</div>");
    EXPECT_EQ(TransferNoticeBody(TTransferNotice::SendComplete), u"Send file complete.");
    EXPECT_EQ(TransferNoticeBody(TTransferNotice::RecvComplete), u"Recv file complete.");
    // Without a key the notice has no links.
    SetNoticeLinkKey({});
    EXPECT_EQ(TransferNoticeHtml(TTransferNotice::RecvComplete, u"a", "/x"),
              u"<div class=\"messagesystext\">a&nbsp;&nbsp;Recv complete.</div>");
}

TEST(TransferNoticeTest, OnlyTheProgramsOwnLinksRead)
{
    vxtest::GuiApp();
    SetNoticeLinkKey(kKey);
    const std::string good = NoticeLinkUrl(TNoticeLinkAction::Open, "/r/a.txt");
    // Skips the five characters of "&mac=" and takes the rest, which works because the mac is the
    // last part of the address.
    const std::string mac = good.substr(good.find("&mac=") + 5);
    ASSERT_EQ(mac.size(), 64u);
    EXPECT_TRUE(ReadNoticeLink(good));
    std::string upper = good;
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_FALSE(ReadNoticeLink(upper)) << "the action and path are exact";
    // The first two reuse a genuine mac with another path or action, which shows that it covers
    // both. The others vary its value or length, add or reorder parts, empty the path, or change
    // the action or scheme; a correct mac does not rescue a different form.
    for (const std::string& bad : std::vector<std::string>{
             "kelvo-file:open?path=%2Fr%2Fb.txt&mac=" + mac,        // another path
             "kelvo-file:locate?path=%2Fr%2Fa.txt&mac=" + mac,      // another action
             "kelvo-file:open?path=%2Fr%2Fa.txt&mac=" + std::string(64, '0'),
             "kelvo-file:open?path=%2Fr%2Fa.txt&mac=" + mac.substr(1),
             "kelvo-file:open?path=%2Fr%2Fa.txt&mac=" + mac + "&x=1",
             "kelvo-file:open?mac=" + mac + "&path=%2Fr%2Fa.txt",
             "kelvo-file:open?path=&mac=" + mac,
             "kelvo-file:run?path=%2Fr%2Fa.txt&mac=" + mac,
             "http:open?path=%2Fr%2Fa.txt&mac=" + mac,
             "kelvo-file",
             "",
         })
        EXPECT_FALSE(ReadNoticeLink(bad)) << bad;
    // A link made under another key, or read with none, is nobody's.
    SetNoticeLinkKey(std::string(32, '\x01'));
    // The same address read fine above, so only the change of key can be the cause.
    EXPECT_FALSE(ReadNoticeLink(good));
    SetNoticeLinkKey({});
    EXPECT_FALSE(ReadNoticeLink(good));
    EXPECT_TRUE(NoticeLinkUrl(TNoticeLinkAction::Open, "/r/a.txt").empty());

    // The stored key: kept when valid, else a new random one stored.
    std::string stored = std::string(64, 'a');
    // Each pair of digits gives one byte: "aa" becomes 0xAA, so 64 digits make 32 bytes. The
    // stored text must stay as it was, or links made earlier would stop reading.
    EXPECT_EQ(NoticeLinkKeyOf(stored), std::string(32, '\xAA'));
    EXPECT_EQ(stored, std::string(64, 'a'));
    // An empty text, one digit too few, and the right length with a letter that is no hex digit.
    // The loop variable is a copy because the call writes the new key's text into it.
    for (std::string bad : {std::string(), std::string(63, 'a'), std::string(64, 'g')}) {
        const std::string key = NoticeLinkKeyOf(bad);
        EXPECT_EQ(key.size(), 32u);
        EXPECT_EQ(bad.size(), 64u);
        std::string again = bad;
        // Reading the replacement back gives the same key, so links would still read after the
        // text is saved and loaded.
        EXPECT_EQ(NoticeLinkKeyOf(again), key);
    }
    std::string a, b;
    EXPECT_NE(NoticeLinkKeyOf(a), NoticeLinkKeyOf(b));
}

} // namespace
