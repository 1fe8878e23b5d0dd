// Doubles of the sound table's surroundings: a store that is a map in memory,
// and a player that records what it was asked to play.
#pragma once

#include "kelvo/sounds/Voice.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace vxtest {

// The callbacks from Store() capture this, so every table built on them reads and writes this very
// map, and the struct must outlive those tables and stay at its address.
struct TMemoryVoiceStore {
    std::map<vx::WideString, vx::WideString> Values;
    // Goes up by one per value written, even an unchanged one, so zero shows that nothing was
    // stored.
    int Writes = 0;

    vx::host::TVxVoiceStore Store()
    {
        vx::host::TVxVoiceStore store;
        store.ReadString = [this](const vx::WideString& key, const vx::WideString& def) {
            const auto it = Values.find(key);
            return it == Values.end() ? def : it->second;
        };
        store.ReadBool = [this](const vx::WideString& key, bool def) {
            const auto it = Values.find(key);
            // Only the exact text "1" reads as true; def counts only when the key is absent.
            return it == Values.end() ? def : it->second == u"1";
        };
        store.WriteString = [this](const vx::WideString& key, const vx::WideString& value) {
            Values[key] = value;
            ++Writes;
        };
        store.WriteBool = [this](const vx::WideString& key, bool value) {
            Values[key] = value ? u"1" : u"0";
            ++Writes;
        };
        return store;
    }
};

class TRecordingSoundPlayer : public vx::host::TVxSoundPlayer {
public:
    // The list is shared because the table owns the player, while the test goes on reading the
    // list.
    explicit TRecordingSoundPlayer(std::shared_ptr<std::vector<std::string>> plays) : FPlays(std::move(plays)) {}
    bool PlayFile(const std::string& path) override
    {
        FPlays->push_back(path);
        return true;
    }

private:
    std::shared_ptr<std::vector<std::string>> FPlays;
};

} // namespace vxtest
