// The new-message sounds of the logged-in user: one entry per kind (1 chat,
// 2 group chat, 3 headline, 4 normal message), each switched on or off and
// given a WAV file, read from and saved to the user's store, and played
// through the table's own player. The main window makes the table after
// login and frees it at logout. Main thread only.
#pragma once

#include "kelvo/com/EventController.h"
#include "kelvo/sounds/SoundPlayer.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vx::host {

inline constexpr std::int32_t kVoiceChat = 1;
inline constexpr std::int32_t kVoiceGroupChat = 2;
inline constexpr std::int32_t kVoiceHeadLine = 3;
inline constexpr std::int32_t kVoiceNormal = 4;

struct TVxVoiceData {
    std::int32_t Kind = 0;
    WideString Name;      // display name
    bool Open = false;    // switched on
    WideString StateText; // "Open" or "Close", translated
    WideString FileName;  // full path of the WAV file
};

// Where the table keeps its settings: "user\Voice\<n>\FileName" and
// "user\Voice\<n>\Open". A read that finds nothing answers the default.
struct TVxVoiceStore {
    std::function<WideString(const WideString& key, const WideString& def)> ReadString;
    std::function<bool(const WideString& key, bool def)> ReadBool;
    std::function<void(const WideString& key, const WideString& value)> WriteString;
    std::function<void(const WideString& key, bool value)> WriteBool;
};

// The User store of GlobalConfigData (reads and writes nothing without one).
TVxVoiceStore UserVoiceStore();

// The program's own sounds: AppPath + "Sounds/".
std::string DefaultSoundsFolder();
// A name without "/" (nor "\", as older settings wrote) lies in the sounds
// folder; any other is a path as it stands.
WideString SoundFilePath(const WideString& name, const std::string& soundsFolder = DefaultSoundsFolder());

class TVxVoice : public TVxObject {
public:
    // Builds the table from the store (Load).
    explicit TVxVoice(TVxVoiceStore store = UserVoiceStore(),
                      std::unique_ptr<TVxSoundPlayer> player = std::make_unique<TVxSinkSoundPlayer>(),
                      std::string soundsFolder = DefaultSoundsFolder());
    ~TVxVoice() override;

    // Clears the table and reads the four kinds in order, with their defaults.
    // A full path that older settings stored for one of the program's own
    // sounds, into a "Sounds" folder that no longer holds it, reads as that
    // sound of this install.
    void Load();
    // Writes every entry's file (its full path, the program's own sounds
    // too) and on/off flag under its kind.
    void Save();
    void Clear();

    // A name without a folder gets the sounds folder in front.
    void AddEntry(std::int32_t kind, const WideString& name, bool on, const WideString& file);
    std::int32_t Count() const { return static_cast<std::int32_t>(FItems.size()); }
    // None outside 0 .. Count() - 1.
    TVxVoiceData* GetItem(std::int32_t index) const;
    // None for a kind without an entry.
    TVxVoiceData* FindKind(std::int32_t kind) const;
    // Nothing for a kind without an entry.
    void SetOpen(std::int32_t kind, bool on);
    void SetFileName(std::int32_t kind, const WideString& file);

    // Starts the sound of the kind when it is switched on and its file
    // exists; never waits for it, never shows anything.
    void Play(std::int32_t kind);
    // "Test Play": the file as it stands (a name without a folder in the
    // sounds folder), on or off; false when it does not exist.
    bool PlayFile(const WideString& file);

    TVxSoundPlayer& Player() const { return *FPlayer; }
    const std::string& SoundsFolder() const { return FSoundsFolder; }

private:
    TVxVoiceStore FStore;
    std::unique_ptr<TVxSoundPlayer> FPlayer;
    std::string FSoundsFolder;
    std::vector<std::unique_ptr<TVxVoiceData>> FItems;
};

// The table of the logged-in user, owned by the main window; none while logged out.
TVxVoice* GlobalVoice();
void SetGlobalVoice(TVxVoice* voice);

} // namespace vx::host
