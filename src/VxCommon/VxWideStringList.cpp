/*
 * Keeps an ordered vector of wide texts and offers it twice: as raising methods for code inside
 * the module and as COM methods that run those inside SafeCall and return its HRESULT. Here the
 * entries change only in DoClear, DoDelete, DoInsert and DoSetStrings, and each of them checks the
 * read-only flag first. Loading, splitting, copying and cloning are built on these virtual
 * operations, so a subclass that overrides them sees each entry come and go. The delimiter and the
 * default index are separate state that the read-only flag does not guard.
 */
#include "VxCommon/VxWideStringList.h"

#include "VxCommon/VxDebug.h"
#include "VxCommon/VxFileIO.h"

namespace vx {

namespace {

// Pieces of `text` split where a character equals the whole delimiter: every
// delimiter ends a piece (empty ones too); a non-empty last piece is kept.
std::vector<WideString> SplitText(WideStringView text, WideStringView delimiter)
{
    // With the delimiter ",", the text "a,,b," gives "a", "" and "b", and an empty text gives no
    // pieces. A delimiter that is empty or longer than one code unit never matches, so the text
    // stays whole.
    std::vector<WideString> pieces;
    WideString piece;
    for (const char16_t c : text) {
        if (delimiter.size() == 1 && c == delimiter[0]) {
            pieces.push_back(std::move(piece));
            // A moved-from string has no guaranteed content, so it is emptied before it collects
            // the next piece.
            piece.clear();
        } else {
            piece.push_back(c);
        }
    }
    if (!piece.empty())
        pieces.push_back(std::move(piece));
    return pieces;
}

} // namespace

// --- checks and raising forms ---------------------------------------------

void TVxWideStringList::CheckIndex(std::int32_t index) const
{
    // Count itself passes because DoInsert uses it to append. Callers that need an existing entry
    // must refuse that value themselves, as Strings, DoDelete and DoSetStrings do.
    if (index < 0 || index > Count())
        RaiseVxError(u"out of bounds");
}

void TVxWideStringList::CheckReadOnly() const
{
    if (FReadOnly)
        RaiseHResult(VX_E_CONTENT_READONLY);
}

const WideString& TVxWideStringList::Strings(std::int32_t index) const
{
    CheckIndex(index);
    if (index == Count())
        RaiseListIndexError(index);
    return FList[static_cast<size_t>(index)];
}

// Compares exactly, case included, and returns the first match or -1.
std::int32_t TVxWideStringList::Find(WideStringView text) const
{
    for (size_t i = 0; i < FList.size(); ++i)
        if (FList[i] == text)
            return static_cast<std::int32_t>(i);
    return -1;
}

// Entries are joined as they are, without quoting. One that contains the delimiter comes back as
// several when the text is split again, and an empty last entry is lost: "a" and "" give "a,",
// which splits into "a" alone.
WideString TVxWideStringList::DelimitedText() const
{
    WideString text;
    for (size_t i = 0; i < FList.size(); ++i) {
        if (i > 0)
            text += FDelimiter;
        text += FList[i];
    }
    return text;
}

WideString TVxWideStringList::Names(std::int32_t index) const
{
    const WideString& entry = Strings(index);
    const size_t eq = entry.find(u'=');
    // An entry without "=" and one that starts with it both count as having no name.
    if (eq == WideString::npos || eq == 0)
        return {};
    return entry.substr(0, eq);
}

WideString TVxWideStringList::Values(WideStringView name) const
{
    for (std::int32_t i = 0; i < Count(); ++i) {
        const WideString entryName = Names(i);
        // The search ends at the first entry without a name.
        if (entryName.empty())
            return {};
        if (entryName == name) {
            const WideString& entry = FList[static_cast<size_t>(i)];
            // Only the first "=" separates, so "k=a=b" has the value "a=b". When a name occurs
            // twice, the earlier entry wins.
            return entry.substr(entry.find(u'=') + 1);
        }
    }
    return {};
}

// --- virtual operations ---------------------------------------------------

void TVxWideStringList::DoClear()
{
    // The default index and the delimiter survive a clear.
    CheckReadOnly();
    FList.clear();
}

void TVxWideStringList::DoDelete(std::int32_t index)
{
    CheckReadOnly();
    CheckIndex(index);
    if (index == Count())
        RaiseListIndexError(index);
    FList.erase(FList.begin() + index);
}

void TVxWideStringList::DoInsert(std::int32_t index, const WideString& text)
{
    CheckReadOnly();
    CheckIndex(index);
    FList.insert(FList.begin() + index, text);
}

void TVxWideStringList::DoLoadFromFile(const WideString& path)
{
    CheckReadOnly();
    // The file is read and converted before the old entries go, so an exception while reading
    // leaves the list as it was.
    const std::string bytes = ReadFileBytes(WideToUtf8(path));
    // UTF-16LE code units; no byte-order mark is looked for, an odd last byte is dropped.
    WideString text;
    text.reserve(bytes.size() / 2);
    for (size_t i = 0; i + 1 < bytes.size(); i += 2)
        text.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                             (static_cast<unsigned char>(bytes[i + 1]) << 8)));
    DoClear();
    // Lines end at a carriage return whatever FDelimiter holds, and a line feed after it stays at
    // the start of the next entry. The bytes 61 00 0D 00 62 00 load as "a" and "b".
    for (WideString& piece : SplitText(text, u"\r"))
        DoInsert(Count(), piece);
}

// Saving changes no entry, so it is allowed on a read-only list. The separator stands between
// entries and not after the last, matching what DoLoadFromFile splits on.
void TVxWideStringList::DoSaveToFile(const WideString& path)
{
    WideString text;
    for (size_t i = 0; i < FList.size(); ++i) {
        if (i > 0)
            text += u'\r';
        text += FList[i];
    }
    std::string bytes;
    bytes.reserve(text.size() * 2);
    for (const char16_t c : text) {
        // Low byte first, whatever the machine's byte order: 0x4E2D is written as 2D 4E.
        bytes.push_back(static_cast<char>(c & 0xFF));
        bytes.push_back(static_cast<char>(c >> 8));
    }
    WriteFileBytes(WideToUtf8(path), bytes);
}

void TVxWideStringList::DoSetDelimitedText(const WideString& text)
{
    CheckReadOnly();
    // The entries are destroyed before the text is split, so the argument must not refer to an
    // entry of this same list.
    DoClear();
    for (WideString& piece : SplitText(text, FDelimiter))
        DoInsert(Count(), piece);
}

// Existing entries are not split again; the new delimiter counts from the next join or split.
void TVxWideStringList::DoSetDelimiter(const WideString& delimiter) { FDelimiter = delimiter; }

void TVxWideStringList::DoSetStrings(std::int32_t index, const WideString& text)
{
    CheckReadOnly();
    CheckIndex(index);
    if (index == Count())
        RaiseListIndexError(index);
    FList[static_cast<size_t>(index)] = text;
}

// A subclass overrides this to return its own class; otherwise Clone would produce a plain list.
ComPtr<TVxWideStringList> TVxWideStringList::NewInstance() const { return MakeCom<TVxWideStringList>(); }

// --- IVxWideStringList ----------------------------------------------------

HRESULT TVxWideStringList::Add(const WideString& valStr)
{
    return SafeCall([&] { DoInsert(Count(), valStr); });
}

HRESULT TVxWideStringList::Insert(std::int32_t valIndex, const WideString& valStr)
{
    return SafeCall([&] { DoInsert(valIndex, valStr); });
}

HRESULT TVxWideStringList::Delete(const Variant& IndexOrStr)
{
    return SafeCall([&] {
        // Checked up front so that a read-only list refuses even a text it does not contain, which
        // would otherwise pass as a success.
        CheckReadOnly();
        if (IndexOrStr.IsNumeric()) {
            DoDelete(IndexOrStr.ToInt32());
            return;
        }
        // Deleting by text removes the first match only, and a text that is not found is no error.
        const std::int32_t index = Find(IndexOrStr.ToString());
        if (index >= 0)
            DoDelete(index);
    });
}

HRESULT TVxWideStringList::IndexOf(const WideString& valStr, std::int32_t* result)
{
    return SafeCall([&] { *result = Find(valStr); });
}

HRESULT TVxWideStringList::Clear()
{
    return SafeCall([&] { DoClear(); });
}

// Appends to the present entries instead of replacing them; a null source does nothing. If reading
// the source fails midway, the entries added so far remain.
HRESULT TVxWideStringList::Copy(IVxWideStringList* valStrList)
{
    return SafeCall([&] {
        if (!valStrList)
            return;
        std::int32_t count = 0;
        // The count is taken once, before anything is added, so a list copied onto itself doubles
        // and the loop still ends.
        OleCheck(valStrList->Get_Count(&count));
        for (std::int32_t i = 0; i < count; ++i) {
            WideString text;
            OleCheck(valStrList->Get_Strings(i, &text));
            DoInsert(Count(), text);
        }
    });
}

HRESULT TVxWideStringList::Clone(IVxWideStringList** result)
{
    return SafeCall([&] {
        ComPtr<TVxWideStringList> copy = NewInstance();
        // Only the entries are carried over. The delimiter, default index and read-only flag of
        // the copy are whatever NewInstance gave it.
        for (const WideString& text : FList)
            copy->DoInsert(copy->Count(), text);
        *result = static_cast<IVxWideStringList*>(copy.Detach());
    });
}

HRESULT TVxWideStringList::SaveToFile(const WideString& valFilePath)
{
    return SafeCall([&] { DoSaveToFile(valFilePath); });
}

HRESULT TVxWideStringList::LoadFromFile(const WideString& valFilePath)
{
    return SafeCall([&] { DoLoadFromFile(valFilePath); });
}

HRESULT TVxWideStringList::Get_Strings(std::int32_t Index, WideString* result)
{
    return SafeCall([&] { *result = Strings(Index); });
}

HRESULT TVxWideStringList::Set_Strings(std::int32_t Index, const WideString& value)
{
    return SafeCall([&] { DoSetStrings(Index, value); });
}

HRESULT TVxWideStringList::Get_Count(std::int32_t* result)
{
    return SafeCall([&] { *result = Count(); });
}

HRESULT TVxWideStringList::Get_Delimiter(WideString* result)
{
    return SafeCall([&] { *result = FDelimiter; });
}

HRESULT TVxWideStringList::Set_Delimiter(const WideString& value)
{
    return SafeCall([&] { DoSetDelimiter(value); });
}

HRESULT TVxWideStringList::Get_DelimitedText(WideString* result)
{
    return SafeCall([&] { *result = DelimitedText(); });
}

HRESULT TVxWideStringList::Set_DelimitedText(const WideString& value)
{
    return SafeCall([&] { DoSetDelimitedText(value); });
}

HRESULT TVxWideStringList::Get_Names(std::int32_t Index, WideString* result)
{
    return SafeCall([&] { *result = Names(Index); });
}

HRESULT TVxWideStringList::Get_Values(const WideString& valName, WideString* result)
{
    return SafeCall([&] { *result = Values(valName); });
}

HRESULT TVxWideStringList::Get_Default(WideString* result)
{
    return SafeCall([&] {
        // The index is stored unchecked and does not follow inserts or deletes, so its range is
        // tested here; outside it the default is an empty text, not an error.
        if (FDefaultIndex >= 0 && FDefaultIndex < Count())
            *result = FList[static_cast<size_t>(FDefaultIndex)];
        else
            result->clear();
    });
}

HRESULT TVxWideStringList::Get_DefaultIndex(std::int32_t* result)
{
    return SafeCall([&] { *result = FDefaultIndex; });
}

HRESULT TVxWideStringList::Set_DefaultIndex(std::int32_t value)
{
    return SafeCall([&] { FDefaultIndex = value; });
}

HRESULT TVxWideStringList::Get_Progress(std::int32_t* result)
{
    return SafeCall([&] { *result = FProgress; });
}

} // namespace vx
