/*
 * Exercises the helpers around TXMLTag: removing children by name, turning an error reply into a
 * thrown EOleException, and releasing the tags attached to a string list.
 */
#include "REZAVoz/oxel/xml/XMLUtils.h"

#include "platform/com/Errors.h"

#include <gtest/gtest.h>

namespace vx {
namespace {

TEST(XMLUtils, RemoveAllByName)
{
    auto t = CreateTagFromXML(u"<a><x/><b/><x>1</x>t<x/></a>");
    // The name is trimmed before comparing, and the text between the removed tags stays.
    XMLTagRemoveAll(*t, u" x ");
    EXPECT_EQ(t->XML(), u"<a><b/>t</a>");
}

TEST(XMLUtils, StandardResultOfErrorReplies)
{
    // A non-zero code is added to 0x9C40 in the low word: 404 gives 0x80049DD4. For -1 the low
    // word is 0x9C3F and the high word 0x8005. Zero, non-numeric or absent codes give E_FAIL.
    const std::pair<std::u16string_view, HRESULT> cases[] = {
        {u"<iq type='error'><error code='404'/></iq>", MakeHResult(0x80049C40u + 404)},
        {u"<iq type='error'><error code='-1'/></iq>", MakeHResult(0x80059C3Fu)},
        {u"<iq type='error'><error code='0'/></iq>", E_FAIL},
        {u"<iq type='error'><error code='x'/></iq>", E_FAIL},
        {u"<iq type='error'><error/></iq>", E_FAIL},
        {u"<iq type='result'/>", E_FAIL},
    };
    for (const auto& [xml, code] : cases) {
        auto t = CreateTagFromXML(xml);
        ASSERT_TRUE(t);
        try {
            // This raises for every case, even a reply of type result, so callers must test for an
            // error first.
            RaiseStandardResult(*t);
            ADD_FAILURE() << "did not raise";
        } catch (const EOleException& e) {
            EXPECT_EQ(e.ErrorCode(), code) << WideToUtf8(xml);
            EXPECT_EQ(e.Message(), "Ole Error");
            EXPECT_TRUE(Failed(e.ErrorCode()));
        }
    }
}

TEST(XMLUtils, ClearStringListObjectsKeepsTheTexts)
{
    std::vector<std::pair<WideString, std::unique_ptr<TXMLTag>>> list;
    list.emplace_back(u"a", std::make_unique<TXMLTag>(u"a"));
    list.emplace_back(u"b", nullptr);
    // The tags are released and a null entry is accepted.
    ClearStringListObjects(list);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].first, u"a");
    EXPECT_EQ(list[0].second, nullptr);
}

TEST(XMLUtils, AppVersion)
{
    EXPECT_FALSE(GetAppVersion().empty());
}

} // namespace
} // namespace vx
