// TPrefFile: one layer of the preference store, an element tree optionally
// tied to a file ("vantor" document, converted from the legacy layout).
#pragma once

#include "REZAVoz/oxel/xml/XMLTag.h"

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vx {

class TJabberCustomPres;
class TJabberSessionLink;

enum TPrefState { psReadOnly = 0, psReadWrite = 1, psInvisible = 2, psUnknown = 3 };
enum TPrefWritable { pwsUnknown = 0, pwsWritable = 1, pwsNotWritable = 2 };

class TPrefFile {
public:
    // Reads the file when it exists; an unreadable file reads as empty. An
    // empty name is a layer without file, kept in memory only.
    explicit TPrefFile(std::string filename);
    // No file; the document is a copy of the element (the server layer).
    explicit TPrefFile(const TXMLTag& root);
    // The built-in default layer: no file and no content.
    static std::unique_ptr<TPrefFile> CreateFromResource(const std::string& name);
    ~TPrefFile();
    TPrefFile(const TPrefFile&) = delete;
    TPrefFile& operator=(const TPrefFile&) = delete;

    bool hasPref(std::string_view key) const;
    WideString getString(std::string_view key) const;
    TPrefState getState(std::string_view key) const;
    // An empty value removes the key with its state and content.
    void setString(std::string_view key, const WideString& value);
    // Empties the list, then adds the "s" entries; whether the key exists.
    bool fillStringlist(std::string_view key, std::vector<WideString>& list) const;
    void setStringlist(std::string_view key, const std::vector<WideString>& list);
    // A copy of the key's element (the caller owns it), or none.
    std::unique_ptr<TXMLTag> getXMLPref(std::string_view key) const;

    TXMLTag* findPresenceTag(const WideString& title) const;
    void setPresence(const TJabberCustomPres& pres);
    void removeAllPresence();

    // Writes the document when it has a file and unsaved changes; a failure
    // fires "/session/error/prefs-write" and keeps the changes. Secrets
    // (passwords) are never written.
    void save();

    // Where write failures are reported; none for no report.
    void SetSession(TJabberSessionLink* js) noexcept { _js = js; }
    const std::string& FileName() const noexcept { return _filename; }
    bool Dirty() const noexcept { return _dirty; }
    bool NeedDefaultPresence() const noexcept { return _need_default_pres; }
    const TXMLTag& Root() const noexcept { return *_root; }
    TXMLTag& Profiles() const noexcept { return *_prof; }
    TXMLTag& Presii() const noexcept { return *_pres; }

    // The longest wait for another writer of the file.
    static constexpr std::chrono::milliseconds kFileWait{5000};

private:
    TPrefFile();
    void init();
    TXMLTag* PrefTag(std::string_view key) const;
    bool WriteFile(const WideString& text) const;
    void ReportWriteError() const;

    std::unique_ptr<TXMLTag> _root;
    TXMLTag* _pref = nullptr;
    TXMLTag* _pres = nullptr;
    TXMLTag* _pos = nullptr;
    TXMLTag* _prof = nullptr;
    TXMLTag* _bms = nullptr;
    TXMLTag* _ws = nullptr;
    std::string _filename;
    bool _dirty = false;
    bool _need_default_pres = false;
    TPrefWritable _writable = pwsUnknown;
    TJabberSessionLink* _js = nullptr;
};

} // namespace vx
