// TAvatarCache: the process's contact pictures, one per JID, kept on disk in
// a folder with the index "HeadImages.xml". It watches presence for picture
// announcements ("vcard-temp:x:update" photo, "jabber:x:avatar" hash) and
// fetches a picture whose hash it does not hold; a fetched picture fires
// "/session/avatars". Main thread only.
#pragma once

#include "REZAVoz/oxel/session/Avatar.h"
#include "REZAVoz/oxel/xml/XPLite.h"
#include "platform/text/WideString.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <utility>
#include <vector>

namespace vx {

class TJabberSessionLink;
class TPrefController;
class TXMLTag;

class TAvatarCache {
public:
    static constexpr const char* kIndexName = "HeadImages.xml";
    // The longest wait for another writer of the folder.
    static constexpr std::chrono::milliseconds kFileWait{5000};
    // An index larger than this is not read.
    static constexpr std::uintmax_t kMaxIndexBytes = 16 * 1024 * 1024;

    // Loads the index of the folder.
    explicit TAvatarCache(std::filesystem::path folder);
    // Saves, then frees every avatar.
    ~TAvatarCache();
    TAvatarCache(const TAvatarCache&) = delete;
    TAvatarCache& operator=(const TAvatarCache&) = delete;

    // Caches the avatar under the JID, in place of an older one; its position.
    int Add(const WideString& jid, std::unique_ptr<TAvatar> avatar);
    // Takes the avatar out without freeing it; none when it is not cached.
    std::unique_ptr<TAvatar> Remove(const TAvatar* avatar);
    void Clear();
    // With a resource: the avatar cached under exactly that JID (letter case
    // aside); without: the first one cached under any JID of that contact.
    TAvatar* Find(const WideString& jid) const;
    int Count() const noexcept { return static_cast<int>(_cache.size()); }
    const WideString& Key(int index) const { return _cache.at(static_cast<std::size_t>(index)).first; }

    // Attaches the cache to a session (none detaches it); it listens for
    // announcements while "roster_avatars" or "chat_avatars" is on.
    void setSession(TJabberSessionLink* session, const TPrefController* prefs);
    void regCallbacks();

    // Restores the avatars the index names whose files hold what their
    // names say; a damaged file is removed. An index that cannot be read is
    // left as it is, and nothing is saved over it; a damaged one is set aside.
    void Load();
    // Writes each picture once, under its hash, then replaces the index,
    // then removes the pictures it no longer names. A kill at any point
    // leaves an index whose pictures are whole.
    void Save() const;
    const std::filesystem::path& AvatarPath() const noexcept { return FAvatarPath; }

private:
    // The temporary files saves killed before their renames left; under the index's lock.
    void RemoveLeftovers() const;
    using Entry = std::pair<WideString, std::unique_ptr<TAvatar>>;

    void presCallback(const std::string& event, TXMLTag* tag);
    void unregCallbacks();
    void Fetched(TAvatar& avatar);
    int IndexOf(const WideString& jid) const;
    // A whole picture of that hash (letter case ignored), whoever it is kept for.
    const TAvatar* FindByHash(const WideString& hash) const;
    // The contact announced that it has no picture: its avatar goes, and the listeners hear of it.
    void Forget(const WideString& jid);

    std::filesystem::path FAvatarPath;
    std::vector<Entry> _cache;
    // The index could not be read: saves leave the folder as it is.
    bool FIndexKept = false;
    // Pictures no index names are removed (not while a damaged index set aside still names them).
    bool FRemoveUnnamed = true;
    TJabberSessionLink* _session = nullptr;
    const TPrefController* _prefs = nullptr;
    int _pres1 = -1;
    int _pres2 = -1;
    TXPLite _xp1;
    TXPLite _xp2;
};

// The process's cache, made by the session object.
extern std::unique_ptr<TAvatarCache> Avatars;

} // namespace vx
