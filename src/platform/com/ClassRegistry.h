// The per-user class registry: which module serves a class id, a ProgID or a
// type library. Stands in for the system registry's class keys.
#pragma once

#include "platform/com/Types.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vx {

struct ClassEntry {
    CLSID clsid;
    std::string progId;
    std::filesystem::path module;
};

// Every call reads the file afresh (another process may have written it);
// changes are made under a file lock and replace the file atomically.
class ClassRegistry {
public:
    // At DefaultFile().
    static ClassRegistry& Instance();
    // $XDG_CONFIG_HOME/kelvo/classes.json (only an absolute one counts), else
    // ~/.config/kelvo/classes.json; without any home folder, in a private
    // folder of this user, /tmp/kelvo-<uid>. Raises vx::Exception when that
    // folder is not this user's own: the file decides which libraries load.
    static std::filesystem::path DefaultFile();
    explicit ClassRegistry(std::filesystem::path file);

    const std::filesystem::path& File() const { return file_; }

    // Writes fail with vx::Exception when the file cannot be locked, read
    // or written; it is then left as it is and the problem reported (see
    // platform/sys/StoreFile.h). A file that reads but is no registry is set
    // aside ("<file>.bad", never over an earlier copy) before a write.
    // Look-ups in a registry that cannot be read find nothing.
    void RegisterClass(const CLSID& clsid, std::string_view progId, const std::filesystem::path& module);
    void UnregisterClass(const CLSID& clsid);
    void RegisterTypeLib(const GUID& libid, std::uint16_t major, std::uint16_t minor,
                         const std::filesystem::path& module);
    void UnregisterTypeLib(const GUID& libid, std::uint16_t major, std::uint16_t minor);

    std::optional<ClassEntry> FindClass(const CLSID& clsid) const;
    std::optional<CLSID> FindProgID(std::string_view progId) const;
    std::optional<std::filesystem::path> TypeLibPath(const GUID& libid, std::uint16_t major,
                                                     std::uint16_t minor) const;

private:
    std::filesystem::path file_;
};

} // namespace vx
