// The unfinished incoming transfers of a login: which offered file from which
// peer is being written to which local file, so that a later offer of the same
// file continues into the same file. Kept in the user's store between logins.
// Also the files that running transfers of this program write. Main thread only.
#pragma once

#include "kelvo/com/EventController.h"
#include "platform/text/WideString.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vx::transfer {

struct TFileTransferData {
    WideString FileName;   // as the sender offered it
    WideString JID;        // the peer as the session reports it
    std::string LocalPath; // the file written to
    std::int64_t FileSize = -1; // the size offered; -1 when not known (a record of an older build)

    bool operator==(const TFileTransferData&) const = default;
};

// Where the list lives between logins: the text of the user's
// "user\FileTransfer\NotCompleted" in the program.
struct TVxTransferListStore {
    std::function<WideString()> Load;
    std::function<void(const WideString&)> Save;
};
TVxTransferListStore UserTransferListStore();

// The stored text: records joined by "|", fields by ";", and in each field
// "%", ";" and "|" as "%25", "%3B", "%7C". A field without "%" reads as it
// stands; a "%" not followed by two hexadecimal digits stays a "%". The
// offered size, when known, follows the local path as a fourth field.
WideString EscapeTransferField(WideStringView field);
WideString UnescapeTransferField(WideStringView field);
WideString FormatTransferList(const std::vector<TFileTransferData>& records);
// Records without a file name or JID are skipped.
std::vector<TFileTransferData> ParseTransferList(WideStringView text);

// A peer's offered file name as a plain base name: no folder parts of either
// slash, no control characters, none of the characters file names here should
// not hold; "file" when nothing usable is left.
std::string PlainReceiveName(const WideString& offeredName);

class TVxFileTransferCenter : public host::TVxObject {
public:
    // More than this many records: the oldest goes first.
    static constexpr std::size_t MaxRecords = 21;

    // Loads the list.
    explicit TVxFileTransferCenter(TVxTransferListStore store = UserTransferListStore());
    // Saves it.
    ~TVxFileTransferCenter() override;

    // The record equal in all fields, or a new one at the end.
    TFileTransferData Add(const WideString& fileName, const WideString& jid, const std::string& localPath,
                          std::int64_t fileSize = -1);
    // The first record of that file name and JID (compared exactly).
    std::optional<TFileTransferData> Find(const WideString& fileName, const WideString& jid) const;
    // Removes every record of that local path.
    void RemoveByPath(const std::string& localPath);
    void Save();
    // Saves the list and forgets the store: a centre kept past the end of its
    // login (parked for code inside a nested loop) writes nowhere any more.
    void SaveAndDetach();

    // The names the chat frame's script externals use.
    TFileTransferData AddUnfinished(const WideString& fileName, const WideString& jid, const std::string& localPath)
    {
        return Add(fileName, jid, localPath);
    }
    std::optional<TFileTransferData> FindUnfinished(const WideString& fileName, const WideString& jid) const
    {
        return Find(fileName, jid);
    }

    const std::vector<TFileTransferData>& Records() const { return FRecords; }

    // A file a transfer of this login writes or wrote (kept for the login).
    void NoteWritten(const std::string& localPath);
    // Whether a transfer of this login wrote that file: a record's path or
    // one noted (compared as normalised absolute paths).
    bool Wrote(const std::string& localPath) const;

private:
    TVxTransferListStore FStore;
    std::vector<TFileTransferData> FRecords;
    std::vector<std::string> FWritten;
};

// The login's centre; none while logged out.
TVxFileTransferCenter* FileTransferCenter();

// The file a page's "OpenTransferFile" or "OpenTransferFilePath" may reach for
// what it passed: a file a transfer of this login wrote (the centre's records
// and the files noted), or the path of a genuine transfer notice link; none
// for anything else (logged).
std::optional<std::string> PageTransferFile(const std::string& passed);
void SetFileTransferCenter(TVxFileTransferCenter* center);

// Whether an offer of `offeredSize` bytes may continue into the leftover of
// `record` that holds `leftoverSize` bytes (-1: no file there): only when it
// can be the same file, offered again at the size recorded (when one was)
// and no shorter than what is there. Any other leftover stays as it is.
bool MayContinueInto(const TFileTransferData& record, std::int64_t leftoverSize, std::int64_t offeredSize);

// A file a running transfer of this program writes, for as long as the mark
// lives. "In use" for the transfer panels means exactly this.
class TVxFileWriteMark {
public:
    TVxFileWriteMark() = default;
    explicit TVxFileWriteMark(const std::string& path);
    ~TVxFileWriteMark();
    TVxFileWriteMark(TVxFileWriteMark&& other) noexcept;
    TVxFileWriteMark& operator=(TVxFileWriteMark&& other) noexcept;
    TVxFileWriteMark(const TVxFileWriteMark&) = delete;
    TVxFileWriteMark& operator=(const TVxFileWriteMark&) = delete;
    void Reset();

private:
    std::string FPath;
};
bool IsTransferFileInUse(const std::string& path);

} // namespace vx::transfer
