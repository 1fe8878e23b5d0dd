#include "platform/com/ClassRegistry.h"

#include "platform/com/Errors.h"
#include "platform/sys/StoreFile.h"
#include "platform/sys/TrustedFile.h"
#include "platform/sys/WriteOpen.h"
#include "platform/sys/XdgFolder.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vx {

namespace {

using json = nlohmann::json;

// The registry's folder, made 0700 with the folders above it that are
// missing (as the desktop's folders are made); one of this user's that others
// may write is closed to them. Every folder above it is judged with it.
void MakeRegistryFolder(const std::filesystem::path& folder)
{
    std::filesystem::path above;
    for (const std::filesystem::path& part : folder.parent_path()) {
        above /= part;
        if (above.has_relative_path())
            (void)::mkdir(above.c_str(), 0700);
    }
    if (::mkdir(folder.c_str(), 0700) == 0)
        return;
    struct stat st {};
    if (::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
        (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        ::chmod(folder.c_str(), st.st_mode & 0755);
}

// Holds an flock on a lock file beside the registry while it lives.
class FileLock {
public:
    FileLock(const std::filesystem::path& file, int operation)
    {
        MakeRegistryFolder(file.parent_path());
        const auto lockPath = file.string() + ".lock";
        fd_ = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        error_ = fd_ < 0 ? errno : 0;
        if (fd_ >= 0)
            ::flock(fd_, operation);
    }
    ~FileLock()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    bool Held() const { return fd_ >= 0; }
    // Why the lock file could not be opened.
    int Error() const { return error_; }

private:
    int fd_ = -1;
    int error_ = 0;
};

// What the user is told when the registry cannot be read or was set aside.
constexpr const char* kKeptNotice = "The list of installed components could not be read: %s. It is left as it is, "
                                    "and no component is registered until it can be read.";
constexpr const char* kSetAsideNotice =
    "The list of installed components could not be read: %s. It is kept under that name, and a new list is started.";

// The registry as a read finds it: a missing file is an empty one; one that
// cannot be read is none (with its reason); one that reads but is no
// registry is damaged.
struct Read {
    std::optional<json> registry;
    bool damaged = false;
    std::string why;
};

Read ReadFile(const std::filesystem::path& file)
{
    // It decides which modules load: one another user could have written
    // names none, and is set aside (kept) before a new list is written.
    // A file this user cannot open is only unreadable: the read below says so
    // and it is kept.
    std::error_code ec;
    if (std::filesystem::exists(file, ec)) {
        const std::filesystem::path real = std::filesystem::canonical(file, ec);
        if (const TrustedFile verdict = OpenTrustedFile(ec ? file : real); !verdict.Reason.empty() && verdict.Changeable)
            return {json::object(), true, "another user could have written it: " + verdict.Reason};
    }
    const StoreFileRead bytes = ReadStoreFile(file);
    if (bytes.State == StoreFileState::Missing)
        return {json::object(), false, {}};
    if (bytes.State == StoreFileState::Unreadable)
        return {std::nullopt, false, "it cannot be read: " + bytes.Why()};
    json j = json::parse(bytes.Bytes, nullptr, /*allow_exceptions=*/false);
    if (!j.is_object())
        return {json::object(), true, "it is not a class registry"};
    return {std::move(j), false, {}};
}

void WriteFile(const std::filesystem::path& file, const json& j)
{
    const auto tmp = file.string() + ".tmp";
    {
        // Opened once, never through a link, and written through that one
        // descriptor; only this user reads or writes it, whatever the umask.
        const WriteOpened out = OpenForWriting(tmp, WriteOpen::Replace, 0600);
        if (out.Error != 0)
            throw Exception("Cannot write the class registry " + file.string() + ": " + tmp + ": " + out.Why());
        int error = ::fchmod(out.File.Get(), 0600) != 0 ? errno : 0;
        if (error == 0)
            error = WriteAllTo(out.File.Get(), j.dump(2) + '\n');
        if (error == 0 && ::fsync(out.File.Get()) != 0)
            error = errno;
        if (error != 0)
            throw Exception("Cannot write the class registry " + file.string() + ": " + std::strerror(error));
    }
    std::error_code ec;
    std::filesystem::rename(tmp, file, ec);
    if (ec)
        throw Exception("Cannot write the class registry " + file.string() + ": " + ec.message());
}

// A change is written only over a registry read whole: one that cannot be
// read stays as it is, one that is no registry is set aside first.
template <class Change>
void Modify(const std::filesystem::path& file, Change&& change)
{
    FileLock lock(file, LOCK_EX);
    if (!lock.Held()) {
        const std::string why = std::string("its lock cannot be had: ") + std::strerror(lock.Error());
        ReportStoreProblem(StoreProblem{file.string(), why, true, kKeptNotice});
        throw Exception("Cannot lock the class registry " + file.string());
    }
    Read read = ReadFile(file);
    if (!read.registry) {
        ReportStoreProblem(StoreProblem{file.string(), read.why, true, kKeptNotice});
        throw Exception("Cannot read the class registry " + file.string() + ": " + read.why);
    }
    if (read.damaged) {
        std::string why;
        const std::string kept = SetStoreAside(file, NumberedAside(".bad"), why);
        if (kept.empty()) {
            ReportStoreProblem(StoreProblem{file.string(), read.why + "; it cannot be set aside: " + why, true,
                                            kKeptNotice});
            throw Exception("Cannot set the damaged class registry " + file.string() + " aside: " + why);
        }
        ReportStoreProblem(StoreProblem{file.string(), read.why + "; kept as " + kept, false, kSetAsideNotice});
    }
    json& j = *read.registry;
    change(j);
    WriteFile(file, j);
}

// What a look-up sees: an unreadable or damaged registry lists nothing.
json Snapshot(const std::filesystem::path& file)
{
    FileLock lock(file, LOCK_SH);
    Read read = ReadFile(file);
    return read.registry ? std::move(*read.registry) : json::object();
}

std::string TypeLibKey(std::uint16_t major, std::uint16_t minor)
{
    std::ostringstream s;
    s << std::hex << major << '.' << minor;
    return s.str();
}

std::string LowerCopy(std::string_view s) { return LowerAscii(s); }

} // namespace

std::filesystem::path ClassRegistry::DefaultFile()
{
    return XdgFolder(XdgKind::Config) / "kelvo" / "classes.json";
}

ClassRegistry& ClassRegistry::Instance()
{
    static ClassRegistry registry(DefaultFile());
    return registry;
}

ClassRegistry::ClassRegistry(std::filesystem::path file) : file_(std::move(file)) {}

void ClassRegistry::RegisterClass(const CLSID& clsid, std::string_view progId, const std::filesystem::path& module)
{
    Modify(file_, [&](json& j) {
        const std::string id = clsid.ToString();
        auto& classes = j["classes"];
        // A ProgID names one class: drop whatever it named before.
        if (auto& ids = j["progids"]; !progId.empty()) {
            if (auto old = ids.find(LowerCopy(progId)); old != ids.end() && old->is_string() && *old != id)
                classes.erase(old->get<std::string>());
            ids[LowerCopy(progId)] = id;
        }
        classes[id] = {{"progid", std::string(progId)}, {"module", module.string()}};
    });
}

void ClassRegistry::UnregisterClass(const CLSID& clsid)
{
    Modify(file_, [&](json& j) {
        const std::string id = clsid.ToString();
        if (auto& classes = j["classes"]; classes.contains(id)) {
            const std::string progId = classes[id].value("progid", "");
            classes.erase(id);
            auto& ids = j["progids"];
            if (!progId.empty() && ids.contains(LowerCopy(progId)) && ids[LowerCopy(progId)] == id)
                ids.erase(LowerCopy(progId));
        }
    });
}

void ClassRegistry::RegisterTypeLib(const GUID& libid, std::uint16_t major, std::uint16_t minor,
                                    const std::filesystem::path& module)
{
    Modify(file_, [&](json& j) { j["typelibs"][libid.ToString()][TypeLibKey(major, minor)] = module.string(); });
}

void ClassRegistry::UnregisterTypeLib(const GUID& libid, std::uint16_t major, std::uint16_t minor)
{
    Modify(file_, [&](json& j) {
        auto& libs = j["typelibs"];
        const std::string id = libid.ToString();
        if (libs.contains(id)) {
            libs[id].erase(TypeLibKey(major, minor));
            if (libs[id].empty())
                libs.erase(id);
        }
    });
}

std::optional<ClassEntry> ClassRegistry::FindClass(const CLSID& clsid) const
{
    const json j = Snapshot(file_);
    const auto classes = j.find("classes");
    if (classes == j.end() || !classes->is_object())
        return std::nullopt;
    const auto it = classes->find(clsid.ToString());
    if (it == classes->end() || !it->is_object())
        return std::nullopt;
    return ClassEntry{clsid, it->value("progid", ""), it->value("module", "")};
}

std::optional<CLSID> ClassRegistry::FindProgID(std::string_view progId) const
{
    const json j = Snapshot(file_);
    const auto ids = j.find("progids");
    if (ids == j.end() || !ids->is_object())
        return std::nullopt;
    const auto it = ids->find(LowerCopy(progId));
    if (it == ids->end() || !it->is_string())
        return std::nullopt;
    return GUID::Parse(it->get<std::string>());
}

std::optional<std::filesystem::path> ClassRegistry::TypeLibPath(const GUID& libid, std::uint16_t major,
                                                                std::uint16_t minor) const
{
    const json j = Snapshot(file_);
    const auto libs = j.find("typelibs");
    if (libs == j.end() || !libs->is_object())
        return std::nullopt;
    const auto lib = libs->find(libid.ToString());
    if (lib == libs->end() || !lib->is_object())
        return std::nullopt;
    const auto ver = lib->find(TypeLibKey(major, minor));
    if (ver == lib->end() || !ver->is_string())
        return std::nullopt;
    return std::filesystem::path(ver->get<std::string>());
}

} // namespace vx
