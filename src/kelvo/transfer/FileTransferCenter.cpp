/*
 * Remembers unfinished transfers from one run to the next and knows which files are being written
 * now. Records are loaded when the center is built, changed in memory by Add and RemoveByPath, and
 * reach the store only through Save, which the destructor and SaveAndDetach call. In the store
 * they form one text whose separators are escaped inside fields, so that parsing undoes
 * formatting. Separately, TVxFileWriteMark objects count the writers of each path for
 * IsTransferFileInUse. The center pointer and the writer counts are shared without a lock, so
 * everything here belongs on one thread.
 */
#include "kelvo/transfer/FileTransferCenter.h"

#include "VxCommon/VxDebug.h"
#include "kelvo/core/ConfigData.h"
#include "kelvo/core/ConfigKeys.h"
#include "kelvo/core/FileRoutines.h"
#include "kelvo/transfer/TransferNotice.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <map>
#include <system_error>

namespace vx::transfer {

namespace fs = std::filesystem;

namespace {

// Not owned. It is null before a center is set and after that center is destroyed, so users of
// FileTransferCenter have to check it.
TVxFileTransferCenter* GCenter = nullptr;

int HexValue(char16_t c)
{
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    if (c >= u'A' && c <= u'F')
        return c - u'A' + 10;
    // Marks a character that is no hex digit; UnescapeTransferField tests for it before decoding.
    return -1;
}

// The pieces of the text between the separators, empty ones included.
std::vector<WideStringView> Split(WideStringView text, char16_t separator)
{
    // "a|b|" gives "a", "b" and an empty last piece. The pieces are views into the text, which
    // must outlive them.
    std::vector<WideStringView> pieces;
    std::size_t start = 0;
    for (;;) {
        const std::size_t at = text.find(separator, start);
        if (at == WideStringView::npos) {
            pieces.push_back(text.substr(start));
            return pieces;
        }
        pieces.push_back(text.substr(start, at - start));
        start = at + 1;
    }
}

// Canonical paths written by running transfers, with how many write each.
std::map<std::string, int>& Writing()
{
    // A path is present only while at least one mark holds it, since Reset erases it at zero; that
    // is why IsTransferFileInUse need only look for the key.
    static std::map<std::string, int> writing;
    return writing;
}

} // namespace

TVxTransferListStore UserTransferListStore()
{
    // Both functions look up the configuration when called, so they act on whichever user store is
    // open at that moment. With none open, loading gives an empty list and saving does nothing.
    TVxTransferListStore store;
    store.Load = [] {
        host::TVxConfigData* config = host::GlobalConfigData();
        return config && config->UserStore() ? config->Get(config->UserStore(), host::Con_User_FileNotCompleted)
                                             : WideString();
    };
    store.Save = [](const WideString& text) {
        host::TVxConfigData* config = host::GlobalConfigData();
        if (config && config->UserStore())
            config->WriteString(config->UserStore(), host::Con_User_FileNotCompleted.Key, text);
    };
    return store;
}

WideString EscapeTransferField(WideStringView field)
{
    // The percent sign is escaped as well, so a name that already contains "%3B" comes back
    // unchanged: "a;b%" is written as "a%3Bb%25".
    WideString out;
    out.reserve(field.size());
    for (const char16_t c : field) {
        switch (c) {
        case u'%': out += u"%25"; break;
        case u';': out += u"%3B"; break;
        case u'|': out += u"%7C"; break;
        default: out += c;
        }
    }
    return out;
}

WideString UnescapeTransferField(WideStringView field)
{
    WideString out;
    out.reserve(field.size());
    for (std::size_t i = 0; i < field.size(); ++i) {
        // Both digits must exist and be hex: "%3B" gives 3 * 16 + 11 = 59, the semicolon. Anything
        // else, such as the end of "100%", is copied as it stands.
        if (field[i] == u'%' && i + 2 < field.size() && HexValue(field[i + 1]) >= 0 && HexValue(field[i + 2]) >= 0) {
            out += static_cast<char16_t>(HexValue(field[i + 1]) * 16 + HexValue(field[i + 2]));
            i += 2;
        } else {
            out += field[i];
        }
    }
    return out;
}

WideString FormatTransferList(const std::vector<TFileTransferData>& records)
{
    WideString text;
    for (const TFileTransferData& record : records) {
        text += EscapeTransferField(record.FileName);
        text += u';';
        text += EscapeTransferField(record.JID);
        text += u';';
        text += EscapeTransferField(Utf8ToWide(record.LocalPath));
        // An unknown size is left out, giving three fields instead of four: "a.zip;peer;/d/a.zip|"
        // against "a.zip;peer;/d/a.zip;1000|".
        if (record.FileSize >= 0) {
            text += u';';
            text += Utf8ToWide(std::to_string(record.FileSize));
        }
        text += u'|';
    }
    return text;
}

std::vector<TFileTransferData> ParseTransferList(WideStringView text)
{
    std::vector<TFileTransferData> records;
    for (const WideStringView piece : Split(text, u'|')) {
        const std::size_t first = piece.find(u';');
        // Without a first separator there is no second either; the fields not found stay empty.
        const std::size_t second = first == WideStringView::npos ? first : piece.find(u';', first + 1);
        TFileTransferData record;
        record.FileName = UnescapeTransferField(piece.substr(0, first));
        if (first != WideStringView::npos)
            record.JID = UnescapeTransferField(piece.substr(first + 1, second == WideStringView::npos
                                                                           ? WideStringView::npos
                                                                           : second - first - 1));
        if (second != WideStringView::npos) {
            WideStringView path = piece.substr(second + 1);
            // The size is the digits after the path's last ";": a path
            // written without escapes keeps any other ";" it holds.
            const std::size_t last = path.rfind(u';');
            if (last != WideStringView::npos) {
                const std::string size = WideToUtf8(path.substr(last + 1));
                std::int64_t value = -1;
                const auto [end, ec] = std::from_chars(size.data(), size.data() + size.size(), value);
                // The tail counts as a size only if it is a whole number from zero up. "/d/a;1000"
                // splits into "/d/a" and 1000, while "/d/a;b" and "/d/a;12x" remain paths with an
                // unknown size.
                if (!size.empty() && ec == std::errc() && end == size.data() + size.size() && value >= 0) {
                    record.FileSize = value;
                    path = path.substr(0, last);
                }
            }
            record.LocalPath = WideToUtf8(UnescapeTransferField(path));
        }
        // Find needs both values, so a record lacking either is of no use. This also drops the
        // empty piece after the final "|".
        if (record.FileName.empty() || record.JID.empty())
            continue;
        records.push_back(std::move(record));
    }
    return records;
}

std::string PlainReceiveName(const WideString& offeredName)
{
    WideStringView name = offeredName;
    // Both kinds of slash are cut on every platform, as the name comes from the peer's system:
    // "..\docs/a.txt" becomes "a.txt".
    const std::size_t cut = name.find_last_of(u"/\\");
    if (cut != WideStringView::npos)
        name = name.substr(cut + 1);
    WideString plain;
    for (const char16_t c : name)
        if (c >= 0x20 && c != 0x7F)
            plain += c;
    plain = host::ReplaceInvalidFileChars(plain);
    // These cannot name a file in a folder. An offered "docs/" is empty after the cut and becomes
    // "file".
    if (plain.empty() || plain == u"." || plain == u"..")
        return "file";
    return WideToUtf8(plain);
}

TVxFileTransferCenter::TVxFileTransferCenter(TVxTransferListStore store) : FStore(std::move(store))
{
    if (FStore.Load)
        FRecords = ParseTransferList(FStore.Load());
}

TVxFileTransferCenter::~TVxFileTransferCenter()
{
    // Another center may have been set since; its pointer is left alone.
    if (GCenter == this)
        GCenter = nullptr;
    // An exception must not leave a destructor, so a failed save is logged and the changes are
    // lost.
    try {
        Save();
    } catch (const std::exception& e) {
        DebugMsg(std::string("unfinished transfers not saved: ") + e.what());
    }
}

TFileTransferData TVxFileTransferCenter::Add(const WideString& fileName, const WideString& jid,
                                             const std::string& localPath, std::int64_t fileSize)
{
    TFileTransferData record{fileName, jid, localPath, fileSize};
    // Repeating the same transfer does not fill the list with copies.
    if (std::find(FRecords.begin(), FRecords.end(), record) != FRecords.end())
        return record;
    // New records go to the end, so the first one is the oldest and makes room.
    if (FRecords.size() >= MaxRecords)
        FRecords.erase(FRecords.begin());
    FRecords.push_back(record);
    return record;
}

// Tells whether the offer can carry on from the bytes on disk. For an offer of 1000, a record of
// 1000 with a leftover of 400 fits, while a leftover of 1200 is too long. A negative recorded size
// is unknown, and then only the leftover's length decides.
bool MayContinueInto(const TFileTransferData& record, std::int64_t leftoverSize, std::int64_t offeredSize)
{
    if (record.FileSize >= 0 && record.FileSize != offeredSize)
        return false; // another file of that name
    return leftoverSize <= offeredSize;
}

std::optional<TFileTransferData> TVxFileTransferCenter::Find(const WideString& fileName, const WideString& jid) const
{
    for (const TFileTransferData& record : FRecords)
        if (record.FileName == fileName && record.JID == jid)
            return record;
    return std::nullopt;
}

void TVxFileTransferCenter::RemoveByPath(const std::string& localPath)
{
    // Paths are compared as text, without ComparablePath, so the caller passes the path exactly as
    // recorded.
    std::erase_if(FRecords, [&](const TFileTransferData& record) { return record.LocalPath == localPath; });
}

void TVxFileTransferCenter::Save()
{
    if (FStore.Save)
        FStore.Save(FormatTransferList(FRecords));
}

void TVxFileTransferCenter::SaveAndDetach()
{
    Save();
    // With the store's functions gone, the destructor's Save does nothing. Otherwise it could
    // write this user's list into the store of whoever is logged in by then.
    FStore = {};
}

namespace {

// Brings different spellings of a path to one form: "/d/x/../a.zip" becomes "/d/a.zip". This works
// on the text alone, so the file need not exist and links are not followed.
std::string ComparablePath(const std::string& path)
{
    std::error_code ec;
    const fs::path absolute = fs::absolute(fs::path(path), ec);
    return (ec ? fs::path(path) : absolute).lexically_normal().string();
}

} // namespace

void TVxFileTransferCenter::NoteWritten(const std::string& localPath)
{
    if (localPath.empty())
        return;
    std::string path = ComparablePath(localPath);
    if (std::find(FWritten.begin(), FWritten.end(), path) == FWritten.end())
        FWritten.push_back(std::move(path));
}

bool TVxFileTransferCenter::Wrote(const std::string& localPath) const
{
    if (localPath.empty())
        return false;
    const std::string path = ComparablePath(localPath);
    // Records keep their paths as they were given, so each is normalised here before comparing;
    // those in FWritten already are.
    return std::find(FWritten.begin(), FWritten.end(), path) != FWritten.end() ||
           std::any_of(FRecords.begin(), FRecords.end(), [&](const TFileTransferData& record) {
               return !record.LocalPath.empty() && ComparablePath(record.LocalPath) == path;
           });
}

TVxFileTransferCenter* FileTransferCenter() { return GCenter; }

std::optional<std::string> PageTransferFile(const std::string& passed)
{
    // A notice link carries its own path and is tried first. A bare path passes only if the center
    // knows it as written or recorded; without a center it is refused.
    if (const std::optional<TNoticeLink> link = ReadNoticeLink(passed))
        return link->Path;
    if (const TVxFileTransferCenter* center = FileTransferCenter(); center && center->Wrote(passed))
        return passed;
    DebugMsg("a page asked to open a file no transfer wrote: " + passed);
    return std::nullopt;
}

void SetFileTransferCenter(TVxFileTransferCenter* center) { GCenter = center; }

// Stored in GetLongPath form, the form IsTransferFileInUse asks with. An empty path marks nothing.
TVxFileWriteMark::TVxFileWriteMark(const std::string& path) : FPath(host::GetLongPath(path))
{
    if (!FPath.empty())
        ++Writing()[FPath];
}

TVxFileWriteMark::~TVxFileWriteMark() { Reset(); }

TVxFileWriteMark::TVxFileWriteMark(TVxFileWriteMark&& other) noexcept : FPath(std::move(other.FPath))
{
    // A moved-from string may keep its text, and then both marks would count the same writer down.
    other.FPath.clear();
}

TVxFileWriteMark& TVxFileWriteMark::operator=(TVxFileWriteMark&& other) noexcept
{
    if (this != &other) {
        // The mark held so far is released before the new one is taken over; the new path's count
        // does not change, only its holder.
        Reset();
        FPath = std::move(other.FPath);
        other.FPath.clear();
    }
    return *this;
}

void TVxFileWriteMark::Reset()
{
    if (FPath.empty())
        return;
    auto found = Writing().find(FPath);
    // Two marks on one path count 2: the first reset leaves it in use, the second frees it.
    if (found != Writing().end() && --found->second <= 0)
        Writing().erase(found);
    // An empty path makes a second Reset, or the destructor after it, do nothing.
    FPath.clear();
}

bool IsTransferFileInUse(const std::string& path)
{
    return !path.empty() && Writing().count(host::GetLongPath(path)) != 0;
}

} // namespace vx::transfer
