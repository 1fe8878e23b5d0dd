// The saved logins: one entry per user folder, newest login first, each kept
// in the file LastLogin.ini of that folder. Main thread only.
#pragma once

#include "VxCommon/VxComObj.h"

#include <memory>
#include <string>
#include <vector>

namespace vx::host {

class TVxUserName {
public:
    WideString UserKey;              // the bare JID naming the user folder
    WideString LoginName;            // the name of the last login, in display form
    double LastTime = 0;             // local date and time of the last login; 0: never
    std::vector<WideString> LoginNames; // every name used for this user, in display form
    std::string Unreadable;             // why LastLogin.ini could not be read at the last load; empty when it could

    // LastTime := now; LoginName := the name, added to LoginNames when new.
    void UpdateLogin(const WideString& name);
    // The display form of UserKey first in LoginNames when it is not there.
    void AddOwnJIDName();
    void LoadFromFile(const std::string& file, const WideString& key);
    // Writes LastLogin.ini into the user folder only while that folder exists,
    // and only over a file that can be read (one that cannot is left as it
    // is, and reported).
    void SaveToFile();
};

// The user key of a saved login's folder as its LastLogin.ini names it: the
// address among its login names whose folder is that one; empty without one.
WideString UserKeyOfFolder(const std::string& file, const std::string& folder);

class TVxUserNameList {
public:
    TVxUserName* Find(WideStringView key) const;
    TVxUserName* FindOrAdd(const WideString& key);
    // The entry of the key; a new one is read from the file and placed before
    // the first entry with an older LastTime.
    TVxUserName* Load(const std::string& file, const WideString& key);
    // Records the login and moves the entry first; nothing for an unknown key.
    void UpdateLogin(WideStringView key, const WideString& name);
    void Save(WideStringView key);
    // Every entry is written; the first failure raises after the last.
    void SaveAll();
    // The key of the first entry holding the name's display form exactly.
    WideString FindByLoginName(WideStringView name) const;
    std::int32_t GetCount() const { return static_cast<std::int32_t>(Items_.size()); }
    TVxUserName* GetItem(std::int32_t index) const { return Items_.at(static_cast<size_t>(index)).get(); }
    void Clear() { Items_.clear(); }
    // Takes the entry out of the list.
    void Remove(WideStringView key);

private:
    std::vector<std::unique_ptr<TVxUserName>> Items_;
};

} // namespace vx::host
