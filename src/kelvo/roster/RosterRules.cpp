// Any thread.
#include "kelvo/roster/RosterRules.h"

#include "kelvo/base/Pinyin.h"

#include <QList>
#include <QString>

#include <unicode/uchar.h>
#include <unicode/uscript.h>
#include <unicode/uspoof.h>

#include <algorithm>
#include <memory>

namespace vx::host {

namespace {

// Group names are compared as the tree finds its group nodes: "Friends" and
// "friends" are one group, the fixed groups go by their exact names.
int IndexOf(const TVxGroupList& list, WideStringView name)
{
    const auto it =
        std::find_if(list.begin(), list.end(), [name](const WideString& g) { return SameGroupName(g, name); });
    return it == list.end() ? -1 : static_cast<int>(it - list.begin());
}

bool Contains(const TVxGroupList& list, WideStringView name) { return IndexOf(list, name) >= 0; }

// The fixed groups ("block", "normal") are named exactly as written.
int IndexOfFixed(const TVxGroupList& list, WideStringView name)
{
    const auto it = std::find(list.begin(), list.end(), name);
    return it == list.end() ? -1 : static_cast<int>(it - list.begin());
}

bool ContainsFixed(const TVxGroupList& list, WideStringView name) { return IndexOfFixed(list, name) >= 0; }

// `upper` lies above `lower` or is it: its segments start lower's, each
// compared without regard to case.
bool IsUpperPath(const TVxGroupList& upper, const TVxGroupList& lower)
{
    if (upper.size() > lower.size())
        return false;
    // An equal path counts as upper too. "Work" lies above "work\Team", but "Wor" does not, as
    // whole segments are compared.
    for (std::size_t i = 0; i < upper.size(); ++i)
        if (!WideSameText(upper[i], lower[i]))
            return false;
    return true;
}

TVxSortKey KeyOf(int rank, WideStringView text)
{
    // The tree's code page keeps ASCII as it is: most names need no converter.
    if (std::all_of(text.begin(), text.end(), [](char16_t c) { return c < 0x80; })) {
        // Every character is below 0x80, so the cast to a byte loses nothing. An empty text takes
        // this way as well and gives an empty key text.
        std::string bytes(text.size(), '\0');
        std::transform(text.begin(), text.end(), bytes.begin(), [](char16_t c) { return static_cast<char>(c); });
        return {rank, std::move(bytes)};
    }
    return {rank, WideToCodePage(text, kTreeCodePage)};
}

} // namespace

TVxGroupList SplitGroupPath(WideStringView path)
{
    // The empty path is one segment with an empty name, not a path without segments.
    if (path.empty())
        return {WideString()};
    TVxGroupList segments;
    WideString segment;
    bool afterSeparator = false; // the last character was a separating backslash
    bool literalRun = false;     // backslashes right after a separating one are text
    for (const char16_t c : path) {
        if (c != u'\\') {
            segment.push_back(c);
            afterSeparator = literalRun = false;
        } else if (afterSeparator || literalRun) {
            // Only the first backslash of a run separates. "a\b" gives "a" and "b"; "a\\b" gives
            // "a" and "\b", since the second backslash is text of the next segment. A third one
            // would be text as well.
            segment.push_back(c);
            literalRun = true;
            afterSeparator = false;
        } else {
            segments.push_back(std::move(segment));
            segment.clear();
            afterSeparator = true;
        }
    }
    // A single backslash at the end adds no empty segment: "a\" gives just "a".
    if (!segment.empty())
        segments.push_back(std::move(segment));
    return segments;
}

WideString JoinGroupPath(const TVxGroupList& segments)
{
    // Undoes SplitGroupPath: "a" and "\b" become "a\\b" again. A lone backslash at the end of the
    // original path does not come back.
    WideString path;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        if (i > 0)
            path += u'\\';
        path += segments[i];
    }
    return path;
}

WideString ProposedContactGroup(WideStringView selectedPath)
{
    // A contact is not proposed for a fixed group: with one of those selected the answer is the
    // empty name. The comparison is exact, so "Block" is an ordinary group here.
    if (selectedPath == kBlockGroupName || selectedPath == kNormalGroupName)
        return {};
    return WideString(selectedPath);
}

bool SameGroupName(WideStringView a, WideStringView b)
{
    const auto fixed = [](WideStringView name) { return name == kBlockGroupName || name == kNormalGroupName; };
    // One fixed name is enough to make the comparison exact: "block" and "Block" are two groups,
    // while "Friends" and "friends" are one.
    if (fixed(a) || fixed(b))
        return a == b;
    return WideSameText(a, b);
}

TVxGroupList ShownGroups(const TVxGroupList& subGroup)
{
    // The block group outweighs the others: a contact in "Work" and "block" is shown under "block"
    // alone.
    if (ContainsFixed(subGroup, kBlockGroupName))
        return {WideString(kBlockGroupName)};
    if (!subGroup.empty())
        return subGroup;
    // A contact without groups goes under the nameless group, so the result has at least one
    // entry.
    return {WideString()};
}

TVxGroupList ApplyGroupEdit(TVxGroupList list, const TVxGroupEdit& edit)
{
    // Index is used unchecked, so the edit must have been worked out from this same list; an index
    // from an older list could hit another name or lie past the end. Add leaves Index aside.
    switch (edit.Kind) {
    case TVxGroupEdit::None:
        break;
    case TVxGroupEdit::Add:
        list.push_back(edit.Text);
        break;
    case TVxGroupEdit::Delete:
        list.erase(list.begin() + edit.Index);
        break;
    case TVxGroupEdit::Replace:
        list[static_cast<std::size_t>(edit.Index)] = edit.Text;
        break;
    }
    return list;
}

TVxGroupEdit ChangeItemGroupEdit(const TVxGroupList& list, WideStringView oldGroup, WideStringView newGroup)
{
    const auto addUnlessPresent = [&](WideStringView name) {
        return ContainsFixed(list, name) ? TVxGroupEdit{} : TVxGroupEdit{TVxGroupEdit::Add, -1, WideString(name)};
    };
    const auto deleteIfPresent = [&](WideStringView name) {
        const int index = IndexOfFixed(list, name);
        return index < 0 ? TVxGroupEdit{} : TVxGroupEdit{TVxGroupEdit::Delete, index, {}};
    };
    // The order of these cases decides. Entering "block" adds the name and leaves the ordinary
    // groups in the list, so they are still there once the contact is unblocked.
    if (newGroup == kBlockGroupName)
        return addUnlessPresent(kBlockGroupName);
    // Leaving "block" only takes that name out, whatever the new group is: for the list "Work",
    // "block" the edit deletes index 1, and "Work" remains.
    if (oldGroup == kBlockGroupName)
        return deleteIfPresent(kBlockGroupName);
    if (newGroup == kNormalGroupName)
        return addUnlessPresent(kNormalGroupName);
    if (oldGroup == kNormalGroupName)
        return deleteIfPresent(kNormalGroupName);
    // From here on both groups are ordinary ones or nameless, so the old one is looked for without
    // regard to case.
    const int oldIndex = IndexOf(list, oldGroup);
    // A contact already in the new group only leaves the old one: the list
    // never names a group twice.
    // The same group in other letters: only its spelling changes.
    if (WideSameText(oldGroup, newGroup))
        return oldIndex < 0 || list[static_cast<std::size_t>(oldIndex)] == newGroup
                   ? TVxGroupEdit{}
                   : TVxGroupEdit{TVxGroupEdit::Replace, oldIndex, WideString(newGroup)};
    // With "A", "B" in the list, going from A to B deletes index 0 and B is left once.
    if (Contains(list, newGroup))
        return oldIndex < 0 ? TVxGroupEdit{} : TVxGroupEdit{TVxGroupEdit::Delete, oldIndex, {}};
    // Replacing keeps the name's place in the list, and one edit does the work of a deletion and
    // an addition.
    if (oldIndex >= 0)
        return {TVxGroupEdit::Replace, oldIndex, WideString(newGroup)};
    // The old group was not in the list, as for a contact shown under the nameless group because
    // its list is empty.
    return {TVxGroupEdit::Add, -1, WideString(newGroup)};
}

TVxGroupEdit RemoveFromGroupEdit(const TVxGroupList& list, WideStringView group)
{
    const int index = IndexOf(list, group);
    if (index < 0)
        return {};
    // The last ordinary group is not deleted but replaced by the empty name: "Work" alone, or
    // "Work" beside "normal", becomes "" at the same index.
    if (list.size() == 1 || (list.size() == 2 && ContainsFixed(list, kNormalGroupName)))
        return {TVxGroupEdit::Replace, index, {}};
    return {TVxGroupEdit::Delete, index, {}};
}

bool AcceptsGroupRename(WideStringView oldName, WideStringView text, WideStringView shownBlock,
                        WideStringView shownNormal)
{
    // Stricter than SameGroupName: here the fixed names are matched without regard to case, so
    // renaming "Work" to "BLOCK" is refused.
    const auto reserved = [](WideStringView name) {
        return WideSameText(name, kBlockGroupName) || WideSameText(name, kNormalGroupName);
    };
    // The labels under which the fixed groups are shown are refused as well, since a group of that
    // name would look the same in the tree.
    return !text.empty() && !oldName.empty() && !reserved(oldName) && !reserved(text) &&
           !WideSameText(text, shownBlock) && !WideSameText(text, shownNormal);
}

WideString FormatGroupNumber(WideStringView format, int n)
{
    WideString text(format);
    const std::size_t at = text.find(u"%d");
    // Only the first %d is filled in; a format without one comes back unchanged.
    if (at != WideString::npos) {
        const std::string digits = std::to_string(n);
        text.replace(at, 2, WideString(digits.begin(), digits.end()));
    }
    return text;
}

int FreeGroupNumber(const TVxGroupList& names, WideStringView format)
{
    // Finds the smallest free number: with "Group 1" and "Group 3" taken, the answer is 2. The
    // format needs its %d, since only the number makes one candidate differ from the next.
    for (int n = 1;; ++n) {
        const WideString name = FormatGroupNumber(format, n);
        if (std::none_of(names.begin(), names.end(), [&](const WideString& x) { return WideSameText(x, name); }))
            return n;
    }
}

TVxGroupList DeepestGroupPaths(const TVxGroupList& pathsInTreeOrder)
{
    TVxGroupList result;
    // Runs in step with `result`, entry for entry, so that each listed path is split only once.
    std::vector<TVxGroupList> split;
    for (const WideString& path : pathsInTreeOrder) {
        const TVxGroupList segments = SplitGroupPath(path);
        bool placed = false;
        // The empty path skips the comparison and is listed as it comes.
        for (std::size_t i = 0; !path.empty() && i < result.size() && !placed; ++i) {
            if (result[i].empty())
                continue;
            if (IsUpperPath(segments, split[i])) {
                // Also the case of a path listed twice: an equal path counts as upper, so the
                // second one is dropped.
                placed = true; // a deeper path is listed already
            } else if (IsUpperPath(split[i], segments)) {
                // The deeper path takes over the place of the upper one. "A", "A\B", "A\C" give
                // "A\B", "A\C": the first replaces "A", and the second is related to neither and
                // is added.
                result[i] = path;
                split[i] = segments;
                placed = true;
            }
        }
        if (!placed) {
            result.push_back(path);
            split.push_back(segments);
        }
    }
    return result;
}

int CompareSortKeys(const TVxSortKey& a, const TVxSortKey& b)
{
    // The rank decides first; the texts are compared only between equal ranks.
    if (a.Rank != b.Rank)
        return a.Rank < b.Rank ? -1 : 1;
    return CompareText(a.Text, b.Text);
}

TVxSortKey GroupSortKey(WideStringView groupName)
{
    // The resulting order is "normal", the nameless group, the named groups by their text, then
    // "block". The ranks 0, 1 and 3 belong to one name each, so they need no text.
    if (groupName == kNormalGroupName)
        return KeyOf(0, {});
    if (groupName.empty())
        return KeyOf(1, {});
    if (groupName == kBlockGroupName)
        return KeyOf(3, {});
    return KeyOf(2, groupName);
}

TVxSortKey ContactSortKey(WideStringView name, bool self, bool offline)
{
    // The user's own contact comes first even when offline, then those online, then the rest, by
    // name within each rank.
    return KeyOf(self ? 0 : offline ? 2 : 1, name);
}

TVxSortKey OccupantSortKey(TVxOccupantClass cls, bool online, WideStringView nickName)
{
    // Two ranks per class keep the classes apart: class value 1 gives 2 online and 3 offline, both
    // ahead of value 2 with 4 and 5. The order of the enum's values is thus the order in the list.
    return KeyOf(static_cast<int>(cls) * 2 + (online ? 0 : 1), nickName);
}

WideString FormatText(WideString format, std::initializer_list<WideString> args)
{
    // The search goes on behind the text just put in, so a placeholder inside an argument stays
    // text: "%s of %d" with "%d" and "5" gives "%d of 5".
    std::size_t from = 0;
    for (const WideString& arg : args) {
        std::size_t at = from;
        // Steps over a percent sign that is not followed by d or s. The letter is not checked
        // against the argument: either one takes the next text.
        while ((at = format.find(u'%', at)) != WideString::npos && at + 1 < format.size() &&
               format[at + 1] != u'd' && format[at + 1] != u's')
            ++at;
        // With more arguments than placeholders the rest are dropped; with fewer, the remaining
        // placeholders stay in the text.
        if (at == WideString::npos || at + 1 >= format.size())
            break;
        format.replace(at, 2, arg);
        from = at + arg.size();
    }
    return format;
}

WideString IntText(int n)
{
    const std::string digits = std::to_string(n);
    return WideString(digits.begin(), digits.end());
}

namespace {

// Characters that show nothing although they are no control or format
// character: the default-ignorable ones (U+034F, the variation selectors,
// the Hangul fillers) and the blank Braille pattern U+2800.
bool Invisible(char32_t c)
{
    return c == U'\u2800' || u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_DEFAULT_IGNORABLE_CODE_POINT);
}

bool Unprintable(char32_t c)
{
    // Has to be asked before the category: the Hangul fillers count as letters and U+2800 as a
    // symbol, so the switch below would let them pass.
    if (Invisible(c))
        return true;
    switch (QChar::category(c)) {
    case QChar::Other_Control:
    case QChar::Other_Format:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
        return true;
    case QChar::Separator_Space:
        // Only the plain space passes; a no-break space, for one, looks like it but is a different
        // character.
        return c != U' ';
    default:
        return false;
    }
}

UScriptCode ScriptOf(char32_t c)
{
    UErrorCode status = U_ZERO_ERROR;
    const UScriptCode script = uscript_getScript(static_cast<UChar32>(c), &status);
    // A failed look-up gives a code that equals none of the scripts tested here, so the character
    // counts for neither side.
    return U_SUCCESS(status) ? script : USCRIPT_INVALID_CODE;
}

bool LooksLatin(UScriptCode script) { return script == USCRIPT_CYRILLIC || script == USCRIPT_GREEK; }

// The name's letters mix Latin with Cyrillic or Greek, whose letters look
// like Latin ones ("\u0410lice"); Han or any other script beside Latin does not count.
bool MixesLookAlikeScripts(const QList<uint>& text)
{
    bool latin = false, other = false;
    for (const char32_t c : text) {
        // Digits, spaces and punctuation are left out; only letters can make a name mixed.
        if (!u_isalpha(static_cast<UChar32>(c)))
            continue;
        const UScriptCode script = ScriptOf(c);
        latin = latin || script == USCRIPT_LATIN;
        other = other || LooksLatin(script);
    }
    return latin && other;
}

// Unicode's confusable skeleton (UTS #39): the form two texts share when a
// reader cannot tell them apart ("\u0410", "A"; "I", "l"; "rn", "m").
QString Skeleton(const QString& text)
{
    struct Close {
        void operator()(USpoofChecker* checker) const { uspoof_close(checker); }
    };
    // Opened once, at the first call, and kept for the whole run. C++ makes the initialisation of
    // a local static safe between threads, and ICU lets several threads use a checker that is no
    // longer changed.
    static const std::unique_ptr<USpoofChecker, Close> checker = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<USpoofChecker, Close> made(uspoof_open(&status));
        return U_SUCCESS(status) ? std::move(made) : nullptr;
    }();
    // If the checker could not be opened, texts stand for themselves and look-alikes are no longer
    // matched.
    if (!checker || text.isEmpty())
        return text;
    const auto* source = reinterpret_cast<const UChar*>(text.utf16());
    // A first guess at the size, as a skeleton can be longer than its text: 4 units get room for
    // 16.
    std::u16string out(static_cast<std::size_t>(text.size()) * 2 + 8, u'\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        UErrorCode status = U_ZERO_ERROR;
        const std::int32_t length =
            uspoof_getSkeleton(checker.get(), 0, source, static_cast<std::int32_t>(text.size()),
                               reinterpret_cast<UChar*>(out.data()), static_cast<std::int32_t>(out.size()), &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            // On overflow ICU returns the length it needs, so the second attempt fits; the extra
            // unit leaves room for the closing zero.
            out.assign(static_cast<std::size_t>(length) + 1, u'\0');
            continue;
        }
        if (U_FAILURE(status))
            return text;
        // The length is passed on because the buffer is usually larger than the result.
        return QString::fromUtf16(out.data(), length);
    }
    return text;
}

} // namespace

WideString VisibleNick(WideStringView nick)
{
    const QString text = QString::fromUtf16(nick.data(), static_cast<qsizetype>(nick.size()));
    // Works on whole code points, so a character stored as a surrogate pair is judged and shown as
    // one.
    const QList<uint> points = text.toUcs4();
    // In a name that mixes them, the Cyrillic and Greek letters show as marks.
    const bool mixed = MixesLookAlikeScripts(points);
    QString shown;
    for (const char32_t c : points) {
        if (Unprintable(c) || (mixed && u_isalpha(static_cast<UChar32>(c)) && LooksLatin(ScriptOf(c))))
            shown += QStringLiteral("[U+%1]").arg(static_cast<unsigned>(c), 4, 16, QLatin1Char('0')).toUpper();
        else
            shown += QString::fromUcs4(&c, 1);
    }
    return shown.toStdU16String();
}

// Gives a key for comparing nicknames, not a text to show. "I" becomes "i", then "I", whose
// skeleton is "l"; "l" becomes "L" and is folded back to "l", so the two share a key.
WideString NickLookKey(WideStringView nick)
{
    // The compatibility form turns variants such as full-width letters into the ordinary ones
    // before anything is compared.
    const QString normal =
        QString::fromUtf16(nick.data(), static_cast<qsizetype>(nick.size())).normalized(QString::NormalizationForm_KC);
    QString printed;
    for (const char32_t c : normal.toUcs4()) {
        const QChar::Category category = QChar::category(c);
        // Tested before the control characters are dropped, so a tab becomes a space and still
        // parts two words. The simplified() at the end trims the ends and makes one space of
        // several.
        if (QChar::isSpace(c) || c == U'\u2800')
            printed += QLatin1Char(' ');
        else if (category != QChar::Other_Control && category != QChar::Other_Format && !Invisible(c))
            printed += QString::fromUcs4(&c, 1);
    }
    // The look-alike form of the letters, whatever their case: some look
    // alike in lower case only ("rn", "m"), some in upper case only ("I",
    // "l"), so the skeleton of the lower-case form is taken again in upper case.
    return Skeleton(Skeleton(printed.toCaseFolded()).toUpper()).toCaseFolded().simplified().toStdU16String();
}

} // namespace vx::host
