// Main thread only.
#include "kelvo/sounds/Voice.h"

#include "kelvo/core/ConfigData.h"
#include "kelvo/core/ConfigKeys.h"
#include "kelvo/core/Folders.h"
#include "kelvo/language/Language.h"

#include <filesystem>
#include <string>

namespace vx::host {

namespace {

// Keeps the table of message sounds, one heap-held entry per kind, between a store of four
// callbacks and a player the table owns. Load reads each kind's file and switch, turns the file
// into a path through LoadedPath and hands it to AddEntry; Save writes the entries back under the
// same keys. Changes made by SetOpen and SetFileName stay in memory until Save. Play and PlayFile
// look for the file on disk before the player gets it. gVoice only points at a table that somebody
// else owns, and the table's destructor takes it back.
TVxVoice* gVoice = nullptr;

constexpr const char16_t* kVoiceNames[4] = {u"Chat Voice", u"GroupChat Voice", u"HeadLine Voice", u"Normal Voice"};

// Load and Save both build their keys here, so a setting is found again where it was written: kind
// 2 with leaf "Open" gives the prefix followed by 2\Open.
WideString KindKey(std::int32_t kind, const char16_t* leaf)
{
    return WideString(Con_User_VoicePrefix) + Utf8ToWide(std::to_string(kind)) + u"\\" + leaf;
}

WideString StateText(bool on) { return TranslateText(on ? u"Open" : u"Close"); }

bool FileExists(const WideString& path)
{
    // With an error code the check does not throw on a missing or unreadable path; it answers
    // false.
    std::error_code error;
    return !path.empty() && std::filesystem::is_regular_file(WideToUtf8(path), error);
}

bool IsOwnSoundName(const WideString& name)
{
    for (const char16_t* own : Con_User_VoiceFileDefaults)
        if (name == own)
            return true;
    return false;
}

// A stored path as the table holds it. Older settings kept the program's own
// sounds by their full path: one that no longer exists, in a folder named
// "Sounds", of one of the own sounds' names, is that sound of this install
// (the install folder moved).
WideString LoadedPath(const WideString& stored, const std::string& soundsFolder)
{
    const WideString path = SoundFilePath(stored, soundsFolder);
    // A bare name has just been given the sounds folder and so differs from the stored text; what
    // goes on from here is a path kept as it stood whose file is gone. With x.wav among the own
    // names, /old/Sounds/x.wav becomes x.wav in the present sounds folder, while /old/Other/x.wav
    // stays as stored.
    if (path == stored && !FileExists(path)) {
        const std::filesystem::path old(WideToUtf8(stored));
        const WideString name = Utf8ToWide(old.filename().string());
        if (old.is_absolute() && old.parent_path().filename() == "Sounds" && IsOwnSoundName(name))
            return SoundFilePath(name, soundsFolder);
    }
    return path;
}

} // namespace

TVxVoiceStore UserVoiceStore()
{
    // The store is looked up at each use: the table never outlives the login
    // whose store it reads, but the configuration object may be gone first.
    TVxVoiceStore store;
    // Without a configuration object or a user store the default comes back, so a table can still
    // be filled while nobody is logged in.
    store.ReadString = [](const WideString& key, const WideString& def) {
        TVxConfigData* config = GlobalConfigData();
        return config && config->UserStore() ? config->ReadString(config->UserStore(), key, def) : def;
    };
    store.ReadBool = [](const WideString& key, bool def) {
        TVxConfigData* config = GlobalConfigData();
        return config && config->UserStore() ? config->ReadBool(config->UserStore(), key, def) : def;
    };
    store.WriteString = [](const WideString& key, const WideString& value) {
        if (TVxConfigData* config = GlobalConfigData(); config && config->UserStore())
            config->WriteString(config->UserStore(), key, value);
    };
    store.WriteBool = [](const WideString& key, bool value) {
        if (TVxConfigData* config = GlobalConfigData(); config && config->UserStore())
            config->WriteBool(config->UserStore(), key, value);
    };
    return store;
}

std::string DefaultSoundsFolder() { return AppPath + "Sounds/"; }

WideString SoundFilePath(const WideString& name, const std::string& soundsFolder)
{
    // An empty name stays empty, or it would turn into the folder itself. A path with a separator
    // passes unchanged, so running a finished path through here again does no harm.
    if (name.empty() || name.find_first_of(u"/\\") != WideString::npos)
        return name;
    return Utf8ToWide(soundsFolder) + name;
}

TVxVoice::TVxVoice(TVxVoiceStore store, std::unique_ptr<TVxSoundPlayer> player, std::string soundsFolder)
    : FStore(std::move(store)), FPlayer(std::move(player)), FSoundsFolder(std::move(soundsFolder))
{
    // Load needs the store and the sounds folder, so it runs once the members are set.
    Load();
}

TVxVoice::~TVxVoice()
{
    // Another table may have been made global meanwhile; that one stays.
    if (gVoice == this)
        gVoice = nullptr;
    Clear();
}

void TVxVoice::Load()
{
    // This frees the old entries: pointers taken earlier from GetItem or FindKind must not be used
    // after a reload.
    Clear();
    for (std::int32_t kind = kVoiceChat; kind <= kVoiceNormal; ++kind) {
        // Kinds count from 1 and the arrays from 0: kind 3 takes index 2, "HeadLine Voice".
        const WideString defaultFile = Con_User_VoiceFileDefaults[kind - 1];
        // Calling an empty std::function throws, so a store without this callback gives the
        // default instead.
        const WideString file = FStore.ReadString ? FStore.ReadString(KindKey(kind, u"FileName"), defaultFile)
                                                  : defaultFile;
        const bool on = FStore.ReadBool ? FStore.ReadBool(KindKey(kind, u"Open"), Con_User_VoiceOpenDefault)
                                        : Con_User_VoiceOpenDefault;
        AddEntry(kind, TranslateText(kVoiceNames[kind - 1]), on, LoadedPath(file, FSoundsFolder));
    }
}

void TVxVoice::Save()
{
    for (const auto& item : FItems) {
        // The full path, the program's own sounds too; a bare name that an
        // older save wrote still loads from the sounds folder.
        if (FStore.WriteString)
            FStore.WriteString(KindKey(item->Kind, u"FileName"), item->FileName);
        if (FStore.WriteBool)
            FStore.WriteBool(KindKey(item->Kind, u"Open"), item->Open);
    }
}

void TVxVoice::Clear() { FItems.clear(); }

void TVxVoice::AddEntry(std::int32_t kind, const WideString& name, bool on, const WideString& file)
{
    auto item = std::make_unique<TVxVoiceData>();
    item->Kind = kind;
    item->Name = name;
    item->Open = on;
    // Derived from Open and kept beside it; code that sets Open directly leaves this text stale,
    // so switch through SetOpen.
    item->StateText = StateText(on);
    item->FileName = SoundFilePath(file, FSoundsFolder);
    // The vector holds pointers, so an entry keeps its address when later ones are added.
    FItems.push_back(std::move(item));
}

TVxVoiceData* TVxVoice::GetItem(std::int32_t index) const
{
    return index >= 0 && index < Count() ? FItems[static_cast<std::size_t>(index)].get() : nullptr;
}

TVxVoiceData* TVxVoice::FindKind(std::int32_t kind) const
{
    // AddEntry does not refuse a second entry of the same kind; the first one added is the one
    // found here.
    for (const auto& item : FItems)
        if (item->Kind == kind)
            return item.get();
    return nullptr;
}

void TVxVoice::SetOpen(std::int32_t kind, bool on)
{
    if (TVxVoiceData* item = FindKind(kind)) {
        item->Open = on;
        item->StateText = StateText(on);
    }
}

void TVxVoice::SetFileName(std::int32_t kind, const WideString& file)
{
    if (TVxVoiceData* item = FindKind(kind))
        item->FileName = SoundFilePath(file, FSoundsFolder);
}

void TVxVoice::Play(std::int32_t kind)
{
    const TVxVoiceData* item = FindKind(kind);
    if (!item || !item->Open || !FileExists(item->FileName))
        return;
    (void)FPlayer->PlayFile(WideToUtf8(item->FileName));
}

bool TVxVoice::PlayFile(const WideString& file)
{
    const WideString path = SoundFilePath(file, FSoundsFolder);
    if (!FileExists(path))
        return false;
    (void)FPlayer->PlayFile(WideToUtf8(path));
    // True says that the file was there when checked; the player's own answer is dropped.
    return true;
}

TVxVoice* GlobalVoice() { return gVoice; }
// Takes no ownership: a table set before is not freed here.
void SetGlobalVoice(TVxVoice* voice) { gVoice = voice; }

} // namespace vx::host
