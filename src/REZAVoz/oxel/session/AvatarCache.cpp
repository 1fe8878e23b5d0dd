#include "REZAVoz/oxel/session/AvatarCache.h"
#include "REZAVoz/oxel/xml/XmlChars.h"

#include "REZAVoz/oxel/jid/JabberID.h"
#include "REZAVoz/oxel/prefs/PrefController.h"
#include "REZAVoz/oxel/signals/JabberSessionLink.h"
#include "REZAVoz/oxel/xml/XMLTag.h"
#include "platform/log/DebugLog.h"
#include "platform/sys/AtomicFile.h"
#include "platform/sys/NamedMutex.h"
#include "platform/sys/StoreFile.h"
#include "platform/sys/WaitLock.h"

#include <cctype>
#include <set>

namespace vx {

std::unique_ptr<TAvatarCache> Avatars;

namespace {

constexpr const char* kPathX1 = "/packet/presence/x[@xmlns=\"vcard-temp:x:update\"]";
constexpr const char* kPathX2 = "/packet/presence/x[@xmlns=\"jabber:x:avatar\"]";

// A file of the cache: 40 lower-case hexadecimal digits and the extension of
// a picture kind. Anything else in the index is not followed.
bool IsCacheFileName(const std::string& name)
{
    if (name.size() < 44 || name[40] != '.')
        return false;
    for (std::size_t i = 0; i < 40; ++i)
        if (!std::isxdigit(static_cast<unsigned char>(name[i])) || std::isupper(static_cast<unsigned char>(name[i])))
            return false;
    const std::string ext = name.substr(40);
    return ext == ".gif" || ext == ".jpg" || ext == ".jpeg" || ext == ".png" || ext == ".bmp";
}

// What a write cut short leaves in the folder: the temporary file of a
// picture or of the index.
bool IsLeftover(const std::string& name)
{
    constexpr std::size_t kSuffix = 7; // "." and six characters
    if (name.size() <= 1 + kSuffix)
        return false;
    const std::string target = name.substr(1, name.size() - 1 - kSuffix);
    return IsTemporaryOf(name, target) && (IsCacheFileName(target) || target == TAvatarCache::kIndexName);
}

// What the user is told when the index cannot be read.
constexpr const char* kKeptNotice = "The cache of contact pictures could not be read: %s. It is left as it is, and "
                                    "no picture is saved until it can be read.";

} // namespace

TAvatarCache::TAvatarCache(std::filesystem::path folder)
    : FAvatarPath(std::move(folder)), _xp1(u"/presence/x[@xmlns=\"jabber:x:avatar\"]"),
      _xp2(u"/presence/x[@xmlns=\"vcard-temp:x:update\"]")
{
    Load();
}

TAvatarCache::~TAvatarCache()
{
    unregCallbacks();
    try {
        Save();
    } catch (...) {
        // Nothing may leave a destructor; the pictures stay as they were.
    }
}

int TAvatarCache::IndexOf(const WideString& jid) const
{
    for (std::size_t i = 0; i < _cache.size(); ++i)
        if (WideSameText(_cache[i].first, jid))
            return static_cast<int>(i);
    return -1;
}

int TAvatarCache::Add(const WideString& jid, std::unique_ptr<TAvatar> avatar)
{
    const int i = IndexOf(jid);
    if (i < 0) {
        _cache.emplace_back(jid, std::move(avatar));
        return Count() - 1;
    }
    if (_cache[static_cast<std::size_t>(i)].second.get() != avatar.get())
        _cache[static_cast<std::size_t>(i)].second = std::move(avatar);
    else
        (void)avatar.release(); // the same object: it is held already
    return i;
}

std::unique_ptr<TAvatar> TAvatarCache::Remove(const TAvatar* avatar)
{
    for (auto it = _cache.begin(); it != _cache.end(); ++it)
        if (it->second.get() == avatar) {
            std::unique_ptr<TAvatar> out = std::move(it->second);
            _cache.erase(it);
            return out;
        }
    return nullptr;
}

void TAvatarCache::Clear() { _cache.clear(); }

TAvatar* TAvatarCache::Find(const WideString& jid) const
{
    const TJabberID id(jid);
    if (!id.resource().empty()) {
        const int i = IndexOf(jid);
        return i < 0 ? nullptr : _cache[static_cast<std::size_t>(i)].second.get();
    }
    const WideString bare = id.jid();
    for (const Entry& entry : _cache)
        if (WideSameText(TJabberID(entry.first).jid(), bare))
            return entry.second.get();
    return nullptr;
}

void TAvatarCache::setSession(TJabberSessionLink* session, const TPrefController* prefs)
{
    unregCallbacks();
    _session = session;
    _prefs = prefs;
    if (_session)
        regCallbacks();
}

void TAvatarCache::unregCallbacks()
{
    if (_session) {
        _session->UnRegisterCallback(_pres1);
        _session->UnRegisterCallback(_pres2);
    }
    _pres1 = _pres2 = -1;
}

void TAvatarCache::regCallbacks()
{
    if (!_session)
        return;
    const bool wanted = !_prefs || _prefs->getBool("roster_avatars") || _prefs->getBool("chat_avatars");
    if (!wanted) {
        unregCallbacks();
        return;
    }
    const auto callback = [this](const std::string& event, TXMLTag* tag) { presCallback(event, tag); };
    if (_pres1 < 0)
        _pres1 = _session->RegisterCallback(kPathX1, {callback, "TAvatarCache", "presCallback"});
    if (_pres2 < 0)
        _pres2 = _session->RegisterCallback(kPathX2, {callback, "TAvatarCache", "presCallback"});
}

void TAvatarCache::presCallback(const std::string&, TXMLTag* tag)
{
    if (!tag || !_session)
        return;
    const WideString from = TJabberID(tag->GetAttribute(u"from")).full();
    if (from.empty())
        return;
    WideString hash;
    TAvatarType type = avOLD;
    bool removed = false;
    if (const TXMLTag* update = tag->QueryXPTag(_xp2)) {
        // No "photo" child: not ready to say. An empty one: no picture.
        const TXMLTag* photo = update->GetFirstTag(u"photo");
        hash = photo ? photo->Data() : WideString();
        removed = photo && Trimmed(hash).empty();
        type = avCard;
    } else if (const TXMLTag* old = tag->QueryXPTag(_xp1)) {
        hash = old->GetBasicText(u"hash");
    }
    hash = Trimmed(hash);
    if (removed) {
        Forget(from);
        return;
    }
    if (hash.empty())
        return;

    TAvatar* avatar = nullptr;
    if (const int i = IndexOf(from); i >= 0) {
        avatar = _cache[static_cast<std::size_t>(i)].second.get();
        // Hashes are hexadecimal: letter case does not matter.
        if (avatar->Pending || WideSameText(Utf8ToWide(avatar->getHash()), hash))
            return;
    } else {
        auto fresh = std::make_unique<TAvatar>();
        avatar = fresh.get();
        Add(from, std::move(fresh));
    }
    avatar->jid = from;
    avatar->AvatarType = type;
    avatar->OnFetched = [this](TAvatar& a) { Fetched(a); };
    // A picture is named by its hash: one held already (another resource of
    // the contact announces the same) is taken without asking again.
    if (const TAvatar* known = FindByHash(hash); known && avatar->LoadFromBytes(known->Bytes(), known->Kind())) {
        Fetched(*avatar);
        return;
    }
    avatar->fetch(*_session);
}

void TAvatarCache::Forget(const WideString& jid)
{
    const int i = IndexOf(jid);
    if (i < 0)
        return;
    // Its picture file stays until the cache is next written without it.
    _cache.erase(_cache.begin() + i);
    if (!_session)
        return;
    TXMLTag event(u"avatar");
    event.setAttribute(u"jid", jid);
    _session->FireEvent("/session/avatars", &event);
}

const TAvatar* TAvatarCache::FindByHash(const WideString& hash) const
{
    for (const Entry& entry : _cache)
        if (entry.second->Valid && !entry.second->Pending && WideSameText(Utf8ToWide(entry.second->getHash()), hash))
            return entry.second.get();
    return nullptr;
}

void TAvatarCache::Fetched(TAvatar& avatar)
{
    const int i = IndexOf(avatar.jid);
    if (i < 0 || _cache[static_cast<std::size_t>(i)].second.get() != &avatar) {
        // Not cached (or another one is): this one takes the place.
        std::unique_ptr<TAvatar> held = Remove(&avatar);
        if (!held)
            return; // not ours to keep
        Add(avatar.jid, std::move(held));
    }
    if (!_session)
        return;
    TXMLTag event(u"avatar");
    event.setAttribute(u"jid", avatar.jid);
    _session->FireEvent("/session/avatars", &event);
}

void TAvatarCache::Load()
{
    const std::filesystem::path index = FAvatarPath / kIndexName;
    FIndexKept = false;
    FRemoveUnnamed = true;
    const StoreFileRead read = ReadStoreFile(index, kMaxIndexBytes);
    if (read.State == StoreFileState::Missing)
        return;
    if (read.State == StoreFileState::Unreadable) {
        // Not the index's fault: it stays as it is, and so does every picture
        // it names, until a later start can read it.
        FIndexKept = true;
        ReportStoreProblem(StoreProblem{index.string(), "it cannot be read: " + read.Why(), false, kKeptNotice});
        return;
    }
    const std::unique_ptr<TXMLTag> root = CreateTagFromXML(Utf8ToWide(read.Bytes));
    if (!root) {
        // A damaged index is set aside; the pictures it named stay beside it
        // for this run, the next save's index naming only what comes again.
        std::string why;
        const std::string kept = SetStoreAside(index, NumberedAside(".bad"), why);
        if (kept.empty()) {
            FIndexKept = true;
            ReportStoreProblem(
                StoreProblem{index.string(), "it is damaged and cannot be set aside: " + why, false, kKeptNotice});
        } else {
            FRemoveUnnamed = false;
            DebugLogWrite("The avatar index " + index.string() + " is damaged; kept as " + kept, 0);
        }
        return;
    }
    std::error_code ec;
    for (const TXMLTag* item : root->QueryTags(u"item")) {
        const WideString jid = item->GetAttribute(u"jid");
        const std::string name = std::filesystem::path(WideToUtf8(item->GetAttribute(u"name"))).filename().string();
        if (jid.empty() || !IsCacheFileName(name))
            continue;
        // Only files in the cache folder are followed, whatever the index says.
        const std::filesystem::path file = FAvatarPath / name;
        if (!std::filesystem::is_regular_file(file, ec))
            continue;
        auto avatar = std::make_unique<TAvatar>();
        avatar->jid = jid;
        avatar->LoadFromFile(file);
        // A picture is what its name says or nothing: a damaged file goes, and
        // the contact's next announcement fetches the picture again.
        if (!avatar->Valid || avatar->getHash() != name.substr(0, 40)) {
            DebugLogWrite("The cached picture " + name + " is damaged and was removed", 0);
            std::filesystem::remove(file, ec);
            continue;
        }
        Add(jid, std::move(avatar));
    }
}

void TAvatarCache::Save() const
{
    if (FIndexKept)
        return;
    std::error_code ec;
    std::filesystem::create_directories(FAvatarPath, ec);
    if (!std::filesystem::is_directory(FAvatarPath, ec))
        return;
    // Every writer of the folder holds the index's lock while it writes:
    // under it, what a save killed before its renames left behind goes first.
    NamedMutex indexMutex(FAvatarPath / kIndexName);
    WaitLock lock(indexMutex, kFileWait);
    if (lock.Failed()) {
        DebugLogWrite("The avatar index is locked by another writer", 0);
        return;
    }
    RemoveLeftovers();
    TXMLTag root(u"headimages");
    std::set<std::string> kept;
    for (const Entry& entry : _cache) {
        const TAvatar& avatar = *entry.second;
        // The hash names the file, so a file of that name holds that picture
        // already and is never written again; an avatar without picture has none.
        std::filesystem::path file = FAvatarPath / (avatar.Valid ? avatar.getHash() : std::string("none"));
        if (avatar.Valid) {
            file.replace_extension(AvatarExtension(avatar.Kind()));
            if (!std::filesystem::is_regular_file(file, ec))
                avatar.SaveToFile(file);
            kept.insert(file.filename().string());
        }
        TXMLTag* item = root.AddTag(u"item");
        item->setAttribute(u"name", Utf8ToWide(file.string()));
        item->setAttribute(u"jid", entry.first);
    }
    // The new index replaces the old one whole, after the pictures it names.
    if (WriteFileAtomically(FAvatarPath / kIndexName, WideToUtf8(root.XML()) + "\r\n") != 0) {
        DebugLogWrite("The avatar index could not be written", 0);
        return;
    }
    // Then the pictures no index names any more go.
    if (!FRemoveUnnamed)
        return;
    for (const auto& file : std::filesystem::directory_iterator(FAvatarPath, ec)) {
        const std::string name = file.path().filename().string();
        if (IsCacheFileName(name) && !kept.count(name))
            std::filesystem::remove(file.path(), ec);
    }
}

void TAvatarCache::RemoveLeftovers() const
{
    std::error_code ec;
    for (const auto& file : std::filesystem::directory_iterator(FAvatarPath, ec))
        if (IsLeftover(file.path().filename().string()))
            std::filesystem::remove(file.path(), ec);
}

} // namespace vx
