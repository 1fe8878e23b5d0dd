// Main thread only. gettext reads the language from the LANGUAGE variable,
// which it ignores while the message locale is "C"; ApplyLanguage moves that
// locale to C.UTF-8 then, so the choice holds in a bare environment too.
#include "kelvo/language/Language.h"

#include "kelvo/base/Translate.h"
#include "kelvo/core/Folders.h"
#include "kelvo/core/JIDRoutines.h"

#include <QComboBox>

#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <libintl.h>
#include <string_view>
#include <vector>

// Maps language codes to table positions, lists the catalogues found on disk and points gettext at
// one language for the whole process. FillLanguageList stores table indexes as item data, so a
// selected item leads back to its code through LanguageTable. ApplyLanguage binds the text domain
// and settles the environment and message locale; TranslateText relies on that binding and on its
// UTF-8 output. GetCurrentLanguageCode reads the remembered code first, then the same process-wide
// state.
extern "C" int _nl_msg_cat_cntr; // glibc: bumping it drops gettext's cached answers

namespace vx::host {

// An entry's position is the number FillLanguageList hands out, so inserting a row shifts the
// index of every later one. English names are not unique: "Walloon" stands for both "fr-BE" and
// "wa".
const TLanguageEntry LanguageTable[] = {
    {u"aa", u"Afar"}, {u"ab", u"Abkhazian"}, {u"ae", u"Avestan"}, {u"af", u"Afrikaans"}, {u"ak", u"Akan"},
    {u"am", u"Amharic"}, {u"an", u"Aragonese"}, {u"ar", u"Arabic"}, {u"as", u"Assamese"}, {u"av", u"Avaric"},
    {u"ay", u"Aymara"}, {u"az", u"Azerbaijani"}, {u"ba", u"Bashkir"}, {u"be", u"Belarusian"}, {u"bg", u"Bulgarian"},
    {u"bh", u"Bihari"}, {u"bi", u"Bislama"}, {u"bm", u"Bambara"}, {u"bn", u"Bengali"}, {u"bo", u"Tibetan"},
    {u"br", u"Breton"}, {u"bs", u"Bosnian"}, {u"ca", u"Catalan"}, {u"ce", u"Chechen"}, {u"ch", u"Chamorro"},
    {u"co", u"Corsican"}, {u"cr", u"Cree"}, {u"cs", u"Czech"}, {u"cu", u"Church Slavic"}, {u"cv", u"Chuvash"},
    {u"cy", u"Welsh"}, {u"da", u"Danish"}, {u"de", u"German"}, {u"de-AT", u"Austrian German"},
    {u"de-CH", u"Swiss German"}, {u"dv", u"Divehi"}, {u"dz", u"Dzongkha"}, {u"ee", u"Ewe"}, {u"el", u"Greek"},
    {u"en", u"English"}, {u"en-AU", u"Australian English"}, {u"en-CA", u"Canadian English"},
    {u"en-GB", u"British English"}, {u"en-US", u"American English"}, {u"eo", u"Esperanto"}, {u"es", u"Spanish"},
    {u"et", u"Estonian"}, {u"eu", u"Basque"}, {u"fa", u"Persian"}, {u"ff", u"Fulah"}, {u"fi", u"Finnish"},
    {u"fj", u"Fijian"}, {u"fo", u"Faroese"}, {u"fr", u"French"}, {u"fr-BE", u"Walloon"}, {u"fy", u"Frisian"},
    {u"ga", u"Irish"}, {u"gd", u"Gaelic"}, {u"gl", u"Galician"}, {u"gn", u"Guarani"}, {u"gu", u"Gujarati"},
    {u"gv", u"Manx"}, {u"ha", u"Hausa"}, {u"he", u"Hebrew"}, {u"hi", u"Hindi"}, {u"ho", u"Hiri Motu"},
    {u"hr", u"Croatian"}, {u"ht", u"Haitian"}, {u"hu", u"Hungarian"}, {u"hy", u"Armenian"}, {u"hz", u"Herero"},
    {u"ia", u"Interlingua"}, {u"id", u"Indonesian"}, {u"ie", u"Interlingue"}, {u"ig", u"Igbo"},
    {u"ii", u"Sichuan Yi"}, {u"ik", u"Inupiaq"}, {u"io", u"Ido"}, {u"is", u"Icelandic"}, {u"it", u"Italian"},
    {u"iu", u"Inuktitut"}, {u"ja", u"Japanese"}, {u"jv", u"Javanese"}, {u"ka", u"Georgian"}, {u"kg", u"Kongo"},
    {u"ki", u"Kikuyu"}, {u"kj", u"Kuanyama"}, {u"kk", u"Kazakh"}, {u"kl", u"Kalaallisut"}, {u"km", u"Khmer"},
    {u"kn", u"Kannada"}, {u"ko", u"Korean"}, {u"kr", u"Kanuri"}, {u"ks", u"Kashmiri"}, {u"ku", u"Kurdish"},
    {u"kv", u"Komi"}, {u"kw", u"Cornish"}, {u"ky", u"Kirghiz"}, {u"la", u"Latin"}, {u"lb", u"Luxembourgish"},
    {u"lg", u"Ganda"}, {u"li", u"Limburgan"}, {u"ln", u"Lingala"}, {u"lo", u"Lao"}, {u"lt", u"Lithuanian"},
    {u"lu", u"Luba-Katanga"}, {u"lv", u"Latvian"}, {u"mg", u"Malagasy"}, {u"mh", u"Marshallese"}, {u"mi", u"Maori"},
    {u"mk", u"Macedonian"}, {u"ml", u"Malayalam"}, {u"mn", u"Mongolian"}, {u"mr", u"Marathi"}, {u"ms", u"Malay"},
    {u"mt", u"Maltese"}, {u"my", u"Burmese"}, {u"na", u"Nauru"}, {u"nb", u"Norwegian Bokmal"},
    {u"nd", u"North Ndebele"}, {u"ne", u"Nepali"}, {u"ng", u"Ndonga"}, {u"nl", u"Dutch"}, {u"nl-BE", u"Flemish"},
    {u"nn", u"Norwegian Nynorsk"}, {u"no", u"Norwegian"}, {u"nr", u"South Ndebele"}, {u"nv", u"Navajo"},
    {u"ny", u"Chichewa"}, {u"oc", u"Occitan"}, {u"oj", u"Ojibwa"}, {u"om", u"Oromo"}, {u"or", u"Oriya"},
    {u"os", u"Ossetian"}, {u"pa", u"Panjabi"}, {u"pi", u"Pali"}, {u"pl", u"Polish"}, {u"ps", u"Pushto"},
    {u"pt", u"Portuguese"}, {u"pt-BR", u"Brazilian Portuguese"}, {u"qu", u"Quechua"}, {u"rm", u"Raeto-Romance"},
    {u"rn", u"Rundi"}, {u"ro", u"Romanian"}, {u"ru", u"Russian"}, {u"rw", u"Kinyarwanda"}, {u"sa", u"Sanskrit"},
    {u"sc", u"Sardinian"}, {u"sd", u"Sindhi"}, {u"se", u"Northern Sami"}, {u"sg", u"Sango"}, {u"si", u"Sinhalese"},
    {u"sk", u"Slovak"}, {u"sl", u"Slovenian"}, {u"sm", u"Samoan"}, {u"sn", u"Shona"}, {u"so", u"Somali"},
    {u"sq", u"Albanian"}, {u"sr", u"Serbian"}, {u"ss", u"Swati"}, {u"st", u"Southern Sotho"}, {u"su", u"Sundanese"},
    {u"sv", u"Swedish"}, {u"sw", u"Swahili"}, {u"ta", u"Tamil"}, {u"te", u"Telugu"}, {u"tg", u"Tajik"},
    {u"th", u"Thai"}, {u"ti", u"Tigrinya"}, {u"tk", u"Turkmen"}, {u"tl", u"Tagalog"}, {u"tn", u"Tswana"},
    {u"to", u"Tonga"}, {u"tr", u"Turkish"}, {u"ts", u"Tsonga"}, {u"tt", u"Tatar"}, {u"tw", u"Twi"},
    {u"ty", u"Tahitian"}, {u"ug", u"Uighur"}, {u"uk", u"Ukrainian"}, {u"ur", u"Urdu"}, {u"uz", u"Uzbek"},
    {u"ve", u"Venda"}, {u"vi", u"Vietnamese"}, {u"vo", u"Volapuk"}, {u"wa", u"Walloon"}, {u"wo", u"Wolof"},
    {u"xh", u"Xhosa"}, {u"yi", u"Yiddish"}, {u"yo", u"Yoruba"}, {u"za", u"Zhuang"}, {u"zh-cn", u"Chinese-CH"},
    {u"zh-tw", u"Chinese-TW"}, {u"zu", u"Zulu"},
};
// Taken here because the header declares the array without a bound, which leaves std::size nothing
// to work with elsewhere.
const std::size_t LanguageTableSize = std::size(LanguageTable);

namespace {

// Stays empty when ApplyLanguage was asked for the system's language; GetCurrentLanguageCode then
// works it out from the environment.
std::string gLanguageCode;

} // namespace

int LanguageCodeIndex(WideStringView code)
{
    // A linear scan, so the table's order does not matter for finding a code. Case and separator
    // do: "pt-BR" is found, "pt-br" and "pt_BR" give -1.
    for (std::size_t i = 0; i < LanguageTableSize; ++i)
        if (code == LanguageTable[i].Code)
            return static_cast<int>(i);
    return -1;
}

WideString LanguageName(WideStringView code)
{
    const int index = LanguageCodeIndex(code);
    return index < 0 ? WideString() : WideString(LanguageTable[index].Name);
}

void FillLanguageList(QComboBox& list)
{
    namespace fs = std::filesystem;
    // Directory iteration has no defined order, so the codes are gathered first and sorted before
    // the list is filled.
    std::vector<std::string> codes;
    std::error_code ec;
    // A missing or unreadable locale folder sets ec and leaves the list as it was; an error midway
    // ends the scan but keeps the codes found so far.
    for (fs::directory_iterator it(LocalePath, ec), end; !ec && it != end; it.increment(ec)) {
        // Kept apart from ec, which the loop condition tests: an entry that cannot be examined is
        // skipped without ending the scan.
        std::error_code fileError;
        if (fs::is_regular_file(it->path() / "LC_MESSAGES" / "default.mo", fileError))
            codes.push_back(it->path().filename().string());
    }
    // Sorts by code, not by the name shown: "de" (German) comes before "en" (English).
    std::sort(codes.begin(), codes.end());
    for (const std::string& code : codes) {
        // A catalogue folder whose name is not in the table is left out, since it has neither a
        // name nor an index to offer.
        const int index = LanguageCodeIndex(Utf8ToWide(code));
        if (index >= 0)
            list.addItem(QString::fromUtf16(LanguageTable[index].Name), index);
    }
}

namespace {

bool MessageLocaleIsC()
{
    // A null second argument only queries the locale. Once ApplyLanguage has moved it to "C.UTF-8"
    // this function answers false, because the comparison is with the bare names.
    const char* messages = std::setlocale(LC_MESSAGES, nullptr);
    const std::string_view current = messages ? messages : "C";
    return current == "C" || current == "POSIX";
}

// The language the environment names for messages, in gettext's order:
// LANGUAGE, else the first of LC_ALL, LC_MESSAGES and LANG that is set
// (without its character set); empty where that is the C locale or nothing.
std::string NamedLanguage()
{
    // An empty LANGUAGE counts as unset. A list such as "de:en" is returned whole, as gettext
    // accepts it in that form.
    if (const char* language = std::getenv("LANGUAGE"); language && *language)
        return language;
    // The first variable with a value decides, even when it names the C locale: LC_ALL=C with
    // LANG=de_DE.UTF-8 gives an empty result.
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(variable);
        if (!value || !*value)
            continue;
        std::string name = value;
        // Cuts from the dot up to a modifier: "de_DE.UTF-8@euro" becomes "de_DE@euro". Without an
        // "@" the count is larger than the rest, and erase stops at the end: "de_DE".
        if (const std::size_t dot = name.find('.'); dot != std::string::npos)
            name.erase(dot, name.find('@', dot) - dot);
        // Compared after the cut, so "C.UTF-8" counts as the C locale too.
        return name == "C" || name == "POSIX" ? std::string() : name;
    }
    return {};
}

} // namespace

void ApplyLanguage(const std::string& code)
{
    bindtextdomain(kDefaultTextDomain, LocalePath.c_str());
    // Without this gettext converts to the locale's character set, while TranslateText decodes
    // every answer as UTF-8.
    bind_textdomain_codeset(kDefaultTextDomain, "UTF-8");
    // The JID checks of the host core answer in this language too.
    SetJIDTextTranslator([](WideStringView text) { return TranslateText(text); });
    gLanguageCode = code;
    // No code: the system's language, as the environment names it, whether or
    // not this machine has made its locale (the C locale then stands in, and
    // gettext would read no catalogue at all).
    const std::string language = code.empty() ? NamedLanguage() : code;
    // With no code, LANG=de_DE.UTF-8 and that locale not installed, language is "de_DE": it goes
    // into LANGUAGE and the locale leaves "C". When nothing is named, both stay untouched.
    if (!language.empty() && MessageLocaleIsC()) {
        setenv("LANGUAGE", language.c_str(), 1);
        std::setlocale(LC_MESSAGES, "C.UTF-8");
    } else if (!code.empty()) {
        // The message locale is already a usable one, so LANGUAGE alone overrides it. An empty
        // code leaves the user's own setting in force.
        setenv("LANGUAGE", code.c_str(), 1);
    }
    // Comes after the changes above, since gettext does not notice a new LANGUAGE value by itself.
    ++_nl_msg_cat_cntr;
}

std::string GetCurrentLanguageCode()
{
    if (!gLanguageCode.empty())
        return gLanguageCode;
    // LANGUAGE holds in the C locale too once ApplyLanguage has run.
    if (const char* language = std::getenv("LANGUAGE"); language && *language && !MessageLocaleIsC())
        return std::string(language).substr(0, std::string_view(language).find(':'));
    const char* messages = std::setlocale(LC_MESSAGES, nullptr);
    std::string locale = messages ? messages : "C";
    // Drops character set and modifier: "de_DE.UTF-8" becomes "de_DE", and "C.UTF-8" becomes "C",
    // which is answered as "en".
    locale = locale.substr(0, locale.find_first_of(".@"));
    if (locale == "C" || locale == "POSIX" || locale.empty())
        return "en";
    // The region stays on, so the result need not be a code of LanguageTable: "de_DE" has no entry
    // there.
    return locale;
}

void TranslateControl(QObject* control, const char* textDomain)
{
    TranslateComponent(control, textDomain);
}

WideString TranslateText(WideStringView text)
{
    const std::string id = WideToUtf8(text);
    // gettext answers an empty id with the catalogue's header entry, which must not appear as
    // text.
    if (id.empty())
        return {};
    // Without a translation dgettext returns the very pointer it was given, so comparing addresses
    // tells the two cases apart; the caller's text is then returned without a round trip through
    // UTF-8.
    const char* translated = dgettext(kDefaultTextDomain, id.c_str());
    return translated == id.c_str() ? WideString(text) : Utf8ToWide(translated);
}

} // namespace vx::host
