// Texts of result codes: system messages, translation catalogues found by
// language name, the fallback text, and the library's own error table.
#include "propertyset/ErrorMessage.h"
#include "propertyset/ErrorTexts.h"
#include "propertyset/ReportError.h"
#include "propertyset/ResultCodes.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>

namespace sharbox {
namespace {

using vx::ComPtr;

// Writes a little-endian .mo catalogue holding `messages`.
void WriteCatalogue(const std::filesystem::path& file, const std::map<std::string, std::string>& messages)
{
    // The language folders don't exist yet in the temporary directory, and an ofstream doesn't
    // create them.
    std::filesystem::create_directories(file.parent_path());
    std::string out;
    // Appends the low byte first by shifting, so the output is little-endian whatever the host's
    // byte order.
    const auto word = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            out += static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    const std::uint32_t n = static_cast<std::uint32_t>(messages.size());
    // The header takes seven words, 28 bytes, and each table 8 bytes per message (length and
    // offset). With two messages the tables start at 28 and 44 and the strings at 60.
    const std::uint32_t originals = 28, translations = originals + 8 * n, strings = translations + 8 * n;
    // The words must come in this order: magic, revision, message count, offsets of the two
    // tables, then size and offset of a hash table, left at zero because none is written.
    word(0x950412de); word(0); word(n); word(originals); word(translations); word(0); word(0);
    std::string pool;
    std::string tableO, tableT;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> ids, texts;
    // The map hands out the ids in sorted order, which the .mo format requires for its binary
    // search. The recorded length leaves out the closing zero byte, although the pool contains it.
    for (const auto& [id, text] : messages) {
        ids.emplace_back(static_cast<std::uint32_t>(id.size()), strings + static_cast<std::uint32_t>(pool.size()));
        pool += id + '\0';
    }
    // Runs over the same map again so that entry i of the second table translates entry i of the
    // first.
    for (const auto& [id, text] : messages) {
        texts.emplace_back(static_cast<std::uint32_t>(text.size()), strings + static_cast<std::uint32_t>(pool.size()));
        pool += text + '\0';
    }
    for (const auto& [len, off] : ids) { word(len); word(off); }
    for (const auto& [len, off] : texts) { word(len); word(off); }
    out += pool;
    // The temporary stream closes at the end of the statement, so the catalogue is complete on
    // disk when the function returns.
    std::ofstream(file, std::ios::binary) << out;
}

std::filesystem::path CatalogueFile(const std::filesystem::path& folder, const std::string& tag)
{
    return folder / tag / "LC_MESSAGES" / "sharbox.mo";
}

// Expects S_OK for unknown codes too: a code without a text of its own is answered with the
// fallback text, not with an error.
WideString MessageOf(IErrorMessage* m, vx::HRESULT hr)
{
    WideString text;
    EXPECT_EQ(m->GetErrorMessage(hr, &text), vx::S_OK);
    return text;
}

class ErrorMessageTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The user's language comes from the environment; pin it.
        unsetenv("LC_ALL");
        // LC_ALL and LC_MESSAGES take precedence over LANG, so they have to go before the value
        // set below can count.
        unsetenv("LC_MESSAGES");
        setenv("LANG", "C.UTF-8", 1);
        // The folder is still empty here. Tests write their catalogues after this, so the object
        // has to look for them later than in its constructor.
        object = ComPtr<ErrorMessage>(new ErrorMessage(locale.Path()));
    }
    // Declared before object so that it is destroyed after it, and the folder lasts as long as the
    // object that uses it.
    vxtest::TempDir locale;
    ComPtr<ErrorMessage> object;
};

TEST_F(ErrorMessageTest, SystemCodesGiveTheSystemMessage)
{
    EXPECT_EQ(MessageOf(object.Get(), vx::MakeHResult(0x80070002)), u"The system cannot find the file specified.");
    EXPECT_EQ(MessageOf(object.Get(), vx::E_INVALIDARG), u"The parameter is incorrect.");
    // The bare system code 2 gives the same text as 0x80070002, which carries that 2 in its low 16
    // bits.
    EXPECT_EQ(MessageOf(object.Get(), 2), u"The system cannot find the file specified.");
    EXPECT_EQ(object->GetErrorMessage(vx::E_FAIL, nullptr), vx::E_POINTER);
}

TEST_F(ErrorMessageTest, WithoutCatalogueOwnCodesGiveTheFallbackText)
{
    EXPECT_EQ(MessageOf(object.Get(), SHRB_E_LOCKED), vx::Utf8ToWide(kUnknownErrorText));
    // This code has no entry in the library's own table, yet it gets the same fallback as
    // SHRB_E_LOCKED, which has one.
    EXPECT_EQ(MessageOf(object.Get(), vx::MakeHResult(0x8004FFFF)), vx::Utf8ToWide(kUnknownErrorText));
}

TEST_F(ErrorMessageTest, LanguageIdFindsItsCatalogue)
{
    // Catalogue keys are the low 16 bits of the code in decimal: 0x80040193 ends in 0x193, which
    // is 403. Key 118 holds the text used for codes the catalogue lacks.
    WriteCatalogue(CatalogueFile(locale.Path(), "zh_CN"), {{"403", "属性集已锁定"}, {"118", "未知错误"}});
    Variant language;
    ASSERT_EQ(object->Get_Language(&language), vx::S_OK);
    EXPECT_EQ(language.Type(), vx::VT_I4);
    // The language reported before one is set, as a number and not as a name.
    EXPECT_EQ(language.ToInt32(), 1024);

    ASSERT_EQ(object->Set_Language(Variant(std::int32_t{2052})), vx::S_OK);
    EXPECT_EQ(MessageOf(object.Get(), SHRB_E_LOCKED), u"属性集已锁定");
    // A code the catalogue lacks gives the catalogue's fallback text.
    EXPECT_EQ(MessageOf(object.Get(), SHRB_E_WRONG_TYPE), u"未知错误");
}

TEST_F(ErrorMessageTest, LanguageNamesAreLookedUpNeverLoadedAsPaths)
{
    WriteCatalogue(CatalogueFile(locale.Path(), "de"), {{"403", "gesperrt"}});
    ASSERT_EQ(object->Set_Language(Variant(WideString(u"de_AT"))), vx::S_OK); // falls back to "de"
    EXPECT_EQ(MessageOf(object.Get(), SHRB_E_LOCKED), u"gesperrt");

    // Each entry breaks the tag form in its own way: path separators, dots, a single letter, no
    // text, or nothing after the underscore. A refusal must come before the name is made part of a
    // file path.
    for (const char16_t* bad : {u"../de", u"/tmp/ES2052.dll", u"de/../../x", u"d", u"", u"de_", u"de..AT"}) {
        EXPECT_EQ(object->Set_Language(Variant(WideString(bad))), vx::E_INVALIDARG) << vx::WideToUtf8(bad);
    }
    Variant language;
    object->Get_Language(&language);
    EXPECT_EQ(language.ToString(), u"de_AT"); // unchanged by the refusals
    // A numeric language keeps the loaded catalogue.
    ASSERT_EQ(object->Set_Language(Variant(std::int32_t{2052})), vx::S_OK);
    // In the previous test the same number did load a catalogue, but there none was loaded yet.
    EXPECT_EQ(MessageOf(object.Get(), SHRB_E_LOCKED), u"gesperrt");
}

TEST_F(ErrorMessageTest, MissingNamedCatalogueFallsBackToTheUserLanguage)
{
    WriteCatalogue(CatalogueFile(locale.Path(), "fr_FR"), {{"403", "verrouillé"}});
    // Must come before Set_Language, which looks up the user's language. The .UTF-8 ending is not
    // part of the folder name. SetUp pins LANG again for the next test of the fixture.
    setenv("LANG", "fr_FR.UTF-8", 1);
    // A well-formed tag without a catalogue is accepted; only malformed ones give E_INVALIDARG.
    ASSERT_EQ(object->Set_Language(Variant(WideString(u"xx_YY"))), vx::S_OK);
    EXPECT_EQ(MessageOf(object.Get(), SHRB_E_LOCKED), u"verrouillé");
}

TEST(ErrorTextsTest, PlainLanguageTags)
{
    struct Case { const char* name; bool plain; };
    // The first part must have two or three letters, so ast passes while C and english don't. A
    // full locale name such as en_US.UTF-8 is refused because of its dot.
    for (const Case c : {Case{"en", true}, Case{"zh_CN", true}, Case{"pt-BR", true}, Case{"sr_Latn_RS", true},
                         Case{"ast", true}, Case{"C", false}, Case{"english", false}, Case{"en_", false},
                         Case{"en/US", false}, Case{"..", false}, Case{"en_US.UTF-8", false}, Case{"", false}})
        EXPECT_EQ(IsPlainLanguageTag(c.name), c.plain) << c.name;
    EXPECT_EQ(LanguageTagOfId(2052), "zh_CN");
    EXPECT_EQ(LanguageTagOfId(1033), "en_US");
    // An id without a known tag gives an empty result rather than a default language.
    EXPECT_FALSE(LanguageTagOfId(12345));
    EXPECT_EQ(CatalogueIdOf(SHRB_E_READ_REFUSED), "401");
    EXPECT_EQ(CatalogueIdOf(SHRB_E_BAD_LOCATION), "503");
}

TEST(ErrorTextsTest, MalformedCataloguesAreRefused)
{
    EXPECT_FALSE(MessageCatalogue::Parse(""));
    // Long enough for the 28-byte header, but the magic number is wrong.
    EXPECT_FALSE(MessageCatalogue::Parse(std::string(28, '\0')));
    std::string header("\xde\x12\x04\x95", 4);
    // The explicit lengths keep the zero bytes, at which a plain C string would end. The header
    // comes to exactly 28 bytes, while 255 entries would need 255 * 8 = 2040 more for one table.
    header += std::string("\0\0\0\0", 4) + std::string("\xff\0\0\0", 4) + std::string("\x1c\0\0\0", 4) +
              std::string("\x1c\0\0\0", 4) + std::string(8, '\0');
    EXPECT_FALSE(MessageCatalogue::Parse(header)); // 255 entries beyond the data
}

TEST(ErrorTextsTest, OwnCodesCarryTheirEnglishTexts)
{
    struct Case { std::uint32_t code; const char* text; };
    const Case cases[] = {
        {0x80040191, "Can't Read The Property Value!"},
        {0x80040192, "Can't Write The Property Value!"},
        {0x80040193, "The PropertySet Object Already Locked!"},
        {0x80040194, "Invalid Format of Data!"},
        {0x80040195, "Can't Set The Property Value, Different Type!"},
        {0x80040196, "Can't Save The PropertySet To File!"},
        {0x80040197, "Can't Load The PropertySet From File!"},
        {0x80040198, "Can't Load The PropertySet From XML Data!"},
        {0x800401F5, "Appointed Data Is Null!"},
        {0x800401F6, "The Item Isn't a Property Object!"},
        {0x800401F7, "The Filename, Directory Name, or Volume Label Syntax is Incorrect!"},
    };
    for (const auto& c : cases) {
        const auto hr = vx::MakeHResult(c.code);
        EXPECT_EQ(ResultCodeText(hr), c.text);
        // Clears what an earlier call may have left, so that the info read below can only come
        // from this ReportError.
        vx::GetErrorInfo();
        // The code comes back unchanged, so a method can report and return in one statement.
        EXPECT_EQ(ReportError(CLSID_PropertySet, hr), hr);
        const auto info = vx::GetErrorInfo();
        ASSERT_TRUE(info);
        WideString source, description;
        vx::GUID guid{};
        info->GetSource(&source);
        info->GetDescription(&description);
        info->GetGUID(&guid);
        EXPECT_EQ(source, u"Sharbox.PropertySet.1");
        EXPECT_EQ(description, vx::Utf8ToWide(c.text));
        EXPECT_TRUE(guid.IsNull());
    }
    vx::GetErrorInfo();
    // This code is passed through as well but leaves no error info, so a caller must be ready to
    // find none after a failure.
    EXPECT_EQ(ReportError(CLSID_Property, SHRB_E_MUTEX_TIMEOUT), SHRB_E_MUTEX_TIMEOUT);
    EXPECT_FALSE(vx::GetErrorInfo());
}

} // namespace
} // namespace sharbox
