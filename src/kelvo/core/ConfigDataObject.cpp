// Main thread only.
#include "kelvo/core/ConfigDataObject.h"

#include "VxCommon/VxDebug.h"
#include "kelvo/core/ComServer.h"
#include "kelvo/core/FileRoutines.h"
#include "kelvo/core/Folders.h"
#include "platform/com/ComCreate.h"
#include "platform/sys/NamedMutex.h"
#include "platform/sys/TrustedFile.h"
#include "propertyset/ResultCodes.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>

namespace vx::host {

using sharbox::IPropertySet;
using sharbox::IVELDConfigData;

namespace {

bool IsSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

// A key as the library resolves it: segments split at "\" or "/", empty ones
// skipped, letter case ignored.
WideString KeyOf(WideStringView path)
{
    WideString key;
    size_t start = 0;
    // A run of separators yields empty segments, which are skipped, so "server//Addr\" and
    // "\SERVER\addr" both give "SERVER\ADDR". An empty path, or one of separators alone, gives an
    // empty key.
    while (start <= path.size()) {
        size_t end = start;
        while (end < path.size() && !IsSeparator(path[end]))
            ++end;
        if (end > start) {
            if (!key.empty())
                key += u'\\';
            key += WideUpperCase(path.substr(start, end - start));
        }
        // Steps over the separator. At the end of the path this makes start one more than the
        // size, which is what ends the loop.
        start = end + 1;
    }
    return key;
}

} // namespace

TVxConfigDataObject::TVxConfigDataObject(ComPtr<IVELDConfigData> node, bool readOnly)
    : Node_(std::move(node)), ReadOnly_(readOnly)
{
}

TVxConfigDataObject::~TVxConfigDataObject()
{
    // Empties the list while Node_ is still held: members are destroyed in reverse order of
    // declaration, so without this loop the node would be let go before the child wrappers. A
    // wrapper that a caller still holds outlives its parent, since only the list's own reference
    // is dropped here.
    while (!ChildWrappers_.empty())
        ChildWrappers_.pop_back(); // last first
}

HRESULT TVxConfigDataObject::Get_Name(WideString* result)
{
    return SafeCall([&] { OleCheck(Node_->Get_Name(result)); });
}

HRESULT TVxConfigDataObject::Set_Name(const WideString& value)
{
    return SafeCall([&] { OleCheck(Node_->Set_Name(value)); });
}

HRESULT TVxConfigDataObject::Get_Explain(WideString* result)
{
    return SafeCall([&] { OleCheck(Node_->Get_Explain(result)); });
}

HRESULT TVxConfigDataObject::Set_Explain(const WideString& value)
{
    return SafeCall([&] { OleCheck(Node_->Set_Explain(value)); });
}

HRESULT TVxConfigDataObject::Get_StringValue(WideString* result)
{
    return SafeCall([&] { OleCheck(Node_->Get_stringValue(result)); });
}

HRESULT TVxConfigDataObject::Set_StringValue(const WideString& value)
{
    return SafeCall([&] { OleCheck(Node_->Set_stringValue(value)); });
}

HRESULT TVxConfigDataObject::Get_LongValue(std::int32_t* result)
{
    return SafeCall([&] { OleCheck(Node_->Get_longValue(result)); });
}

HRESULT TVxConfigDataObject::Set_LongValue(std::int32_t value)
{
    return SafeCall([&] { OleCheck(Node_->Set_longValue(value)); });
}

HRESULT TVxConfigDataObject::Get_DoubleValue(double* result)
{
    return SafeCall([&] { OleCheck(Node_->Get_doubleValue(result)); });
}

HRESULT TVxConfigDataObject::Set_DoubleValue(double value)
{
    return SafeCall([&] { OleCheck(Node_->Set_doubleValue(value)); });
}

HRESULT TVxConfigDataObject::Get_ChildItems(std::int32_t* result)
{
    return SafeCall([&] { OleCheck(Node_->Get_ChildItems(result)); });
}

HRESULT TVxConfigDataObject::RemoveChildItem(IVxConfigData* item)
{
    return SafeCall([&] {
        // Children are matched by identity of the interface pointer, not by name or key. The cast
        // brings each wrapper to the same base as the argument before the addresses are compared.
        // An item that matches nothing falls out of the loop without an error.
        for (auto it = ChildWrappers_.begin(); it != ChildWrappers_.end(); ++it) {
            if (static_cast<IVxConfigData*>(it->second.Get()) != item)
                continue;
            // Takes the reference out of the list before the erase, so the wrapper stays alive
            // until its node has been passed to the library. The entry is gone even if the library
            // then refuses the removal.
            const ComPtr<TVxConfigDataObject> child = std::move(it->second);
            ChildWrappers_.erase(it);
            OleCheck(Node_->RemoveChildItem(child->Node().Get()));
            // The erase has invalidated the loop's iterator, so the loop must not go on.
            return;
        }
    });
}

HRESULT TVxConfigDataObject::GetChildItem(const Variant& IndexOrName, IVxConfigData** result)
{
    return SafeCall([&] {
        *result = nullptr;
        ComPtr<IVELDConfigData> child;
        OleCheck(Node_->GetChildItem(IndexOrName, child.ReleaseAndGetAddressOf()));
        // A lookup that succeeds without a node leaves the result null and creates no wrapper.
        if (!child)
            return;
        WideString key;
        // A string may be a path over several levels, and the whole path becomes the key:
        // "server\addr" is kept in this node's list as "SERVER\ADDR", not in the list of "server".
        if (IndexOrName.IsString()) {
            key = KeyOf(IndexOrName.RawString());
        } else {
            // An index is turned into the child's name, so asking for a child by position and by
            // its plain name reaches the same wrapper.
            WideString name;
            OleCheck(child->Get_Name(&name));
            key = KeyOf(name);
        }
        for (auto& [wrapperKey, wrapper] : ChildWrappers_) {
            if (wrapperKey == key) {
                // The wrapper is pointed at the new node rather than replaced, so pointers handed
                // out earlier for this key stay valid and see the same node as the new caller.
                wrapper->Node_ = std::move(child); // the library's latest node for the key
                OleCheck(ComPtr<IVxConfigData>(wrapper).CopyTo(result));
                return;
            }
        }
        // Children take over the read-only flag, so Save is refused at every depth of a read-only
        // tree.
        auto wrapper = MakeCom<TVxConfigDataObject>(std::move(child), ReadOnly_);
        ChildWrappers_.emplace_back(std::move(key), wrapper);
        OleCheck(ComPtr<IVxConfigData>(wrapper).CopyTo(result));
    });
}

HRESULT TVxConfigDataObject::Save()
{
    return SafeCall([&] {
        // This is the one place where the flag is checked; the setters and RemoveChildItem pass
        // straight through to the node even in a read-only tree.
        if (ReadOnly_)
            RaiseHResult(E_ACCESSDENIED);
        OleCheck(Node_->Save());
    });
}

ComPtr<IPropertySet> CreatePropertySet()
{
    const std::filesystem::path expected = AppPath + "sharbox.so";
    // The class must be registered and must also point at the library in the program's folder; a
    // registration that leads to another copy is replaced. The server path is asked for only once
    // the class is known to be registered.
    if (!IsClassRegistered(sharbox::CLSID_PropertySet) ||
        !SameFileName(GetInprocServerPath(sharbox::CLSID_PropertySet).string(), expected.string())) {
        if (!RegisterComServer(expected)) {
            DebugMsg(kDebugError, "cannot register the property-set library %s", expected.c_str());
            return nullptr;
        }
    }
    try {
        ComPtr<IPropertySet> set;
        OleCheck(CoCreateInstance(sharbox::CLSID_PropertySet, nullptr, IPropertySet::iid, set.VoidAddress()));
        return set;
    } catch (const std::exception& e) {
        RaiseVxError(Utf8ToWide(e.what()));
    }
}

namespace {

// The library keys a file with the first 24 bytes of its password (in the
// 8-bit form) and refuses a longer one outright; cut the same way here, so
// a long deployed secret opens the files it always wrote.
constexpr size_t kPasswordBytes = 24;

WideString StorePassword(WideStringView password)
{
    size_t bytes = 0, i = 0;
    // Counts the UTF-8 width of each character without converting. With 24 bytes to fill, 30 ASCII
    // letters are cut to 24, and ten characters of 3 bytes each are cut to 8.
    while (i < password.size()) {
        const char16_t c = password[i];
        const bool pair = c >= 0xD800 && c <= 0xDBFF && i + 1 < password.size() && password[i + 1] >= 0xDC00 &&
                          password[i + 1] <= 0xDFFF;
        const size_t width = c < 0x80 ? 1 : c < 0x800 ? 2 : pair ? 4 : 3;
        // Stops before a character that would not fit whole: after 23 ASCII letters a 2-byte
        // character would make 25, so the result keeps 23 bytes.
        if (bytes + width > kPasswordBytes)
            break;
        bytes += width;
        // A surrogate pair is passed as one unit of 4 bytes, so the cut never falls between its
        // halves.
        i += pair ? 2 : 1;
    }
    return WideString(password.substr(0, i));
}

WideString Location(const std::string& path, const WideString& password)
{
    // Gives "a.dat?abc" for the path "a.dat" and the password "abc", and the bare path when the
    // password is empty.
    WideString location = Utf8ToWide(path);
    if (!password.empty())
        location += u"?" + StorePassword(password);
    return location;
}

// Failures that say the file itself is no set this password opens: its text
// is no set document, or it does not decipher. Only such a file is set aside.
bool DocumentRefused(HRESULT hr)
{
    // This list decides whether OpenConfigData may move a file away and start an empty one. A code
    // added here widens that; a code not listed leaves an existing file in place with a report.
    return hr == sharbox::SHRB_E_XML_LOAD_FAILED || hr == sharbox::SHRB_E_LOAD_FAILED || hr == E_FAIL ||
           hr == sharbox::SHRB_E_WRONG_TYPE || hr == DISP_E_TYPEMISMATCH || hr == DISP_E_OVERFLOW;
}

// Why the file's lock cannot be had: another holder, or the lock file itself.
std::string LockProblem(const std::string& path)
{
    NamedMutex mutex{std::filesystem::path(path)};
    // A wait of zero only probes the lock. If it succeeds, the holder has let go since the load
    // failed, hence the past tense, and the lock is given back at once.
    if (mutex.Wait(std::chrono::milliseconds(0))) {
        mutex.Release();
        return "it was locked by another program";
    }
    if (const int error = mutex.LockFileError())
        return "its lock cannot be made in " + NamedMutex::LockFolder().string() + ": " + std::strerror(error);
    return "another program holds its lock";
}

} // namespace

void ReportStoreProblem(const std::string& path, const std::string& why, bool saving)
{
    vx::ReportStoreProblem(TStoreProblem{path, why, saving, {}});
}

void RecreateConfigFile(const std::string& path, const WideString& password)
{
    const ComPtr<IPropertySet> set = CreatePropertySet();
    if (!set)
        return;
    OleCheck(set->Set_SaveFormat(sharbox::sfXMLFile));
    OleCheck(set->Set_SaveLocation(Location(path, password)));
    std::error_code ec;
    // Comes after the set is created and configured, so a failure up to there leaves the old file
    // in place. The error code form keeps a missing file from raising.
    std::filesystem::remove(path, ec);
    OleCheck(set->Save());
}

ComPtr<IVELDConfigData> BindConfigData(IPropertySet* set)
{
    ComPtr<sharbox::IConfigData> config;
    OleCheck(CoCreateInstance(sharbox::CLSID_ConfigData, nullptr, sharbox::IConfigData::iid, config.VoidAddress()));
    ComPtr<IPropertySet> previous;
    OleCheck(config->Binding(set, previous.ReleaseAndGetAddressOf()));
    // Asks the same bound object for its node interface; the result is the root of the set's tree.
    ComPtr<IVELDConfigData> node = config.As<IVELDConfigData>();
    if (!node)
        RaiseHResult(E_NOINTERFACE);
    return node;
}

ComPtr<IVxConfigData> WrapConfigData(IVELDConfigData* node, bool readOnly)
{
    // The wrapper takes a reference of its own, so callers may pass a pointer from a temporary, as
    // both open functions do.
    return MakeCom<TVxConfigDataObject>(ComPtr<IVELDConfigData>(node), readOnly);
}

ComPtr<IVxConfigData> OpenConfigData(const std::string& path, const WideString& password, TConfigOpenMode mode)
{
    // The library would take what follows a "?" as the password.
    if (path.find('?') != std::string::npos) {
        DebugMsg(kDebugError, "a configuration path may not hold \"?\": %s", path.c_str());
        return nullptr;
    }
    const ComPtr<IPropertySet> set = CreatePropertySet();
    if (!set)
        return nullptr;
    OleCheck(set->Set_SaveFormat(sharbox::sfXMLFile));
    OleCheck(set->Set_SaveLocation(Location(path, password)));
    const bool readOnly = mode == TConfigOpenMode::ReadOnly;
    if (const HRESULT hr = set->Load(VARIANT_TRUE); Failed(hr)) {
        (void)GetErrorInfo();
        // Read-only mode leaves here, before any step that could move or write the file.
        if (readOnly) {
            DebugMsg(kDebugError, "the configuration file %s does not load (%08X)", path.c_str(),
                     static_cast<unsigned>(hr));
            return nullptr;
        }
        // Whatever is not the file's own fault leaves the file as it is.
        if (hr == sharbox::SHRB_E_MUTEX_TIMEOUT) {
            ReportStoreProblem(path, LockProblem(path));
            return nullptr;
        }
        // Looks at the file itself, because the load's result alone does not tell a missing file
        // from a damaged or unreadable one.
        const StoreFileRead file = ReadStoreFile(path);
        const bool exists = file.State != StoreFileState::Missing;
        if (file.State == StoreFileState::Unreadable) {
            ReportStoreProblem(path, "it cannot be read: " + file.Why());
            return nullptr;
        }
        // A missing file skips this test and goes on to be created, whatever code the load gave.
        if (exists && !DocumentRefused(hr)) {
            char code[16];
            std::snprintf(code, sizeof code, "%08X", static_cast<unsigned>(hr));
            ReportStoreProblem(path, std::string("it did not load (") + code + ")");
            return nullptr;
        }
        // A keyed file that does not decipher was written under another
        // secret as likely as it is damaged: only one that deciphers into no
        // set, or that is no enciphered file at all (which the library writes
        // in whole blocks of 8 bytes), is the file's own fault.
        const bool enciphered = !file.Bytes.empty() && file.Bytes.size() % 8 == 0;
        // With a password and SHRB_E_LOAD_FAILED, a file of 4096 bytes is reported and left alone,
        // while one of 4099 bytes or an empty one goes on to be set aside.
        if (exists && !password.empty() && hr == sharbox::SHRB_E_LOAD_FAILED && enciphered) {
            ReportStoreProblem(path, "it does not open with the secret at hand");
            return nullptr;
        }
        if (exists) {
            std::string why;
            // Must come before RecreateConfigFile, which removes whatever is at the path. An empty
            // name means no copy was kept, so the function stops there.
            const std::string kept = SetStoreAside(path, NumberedAside(".bad"), why);
            if (kept.empty()) {
                ReportStoreProblem(path, "it is damaged and cannot be set aside: " + why);
                return nullptr;
            }
            DebugMsg(kDebugError, "the configuration file %s did not load (%08X); kept as %s", path.c_str(),
                     static_cast<unsigned>(hr), kept.c_str());
        }
        RecreateConfigFile(path, password);
        // RecreateConfigFile wrote through a property set of its own; this one still has its
        // format and location and only needs to load again. A second failure raises instead of
        // returning null.
        OleCheck(set->Load(VARIANT_TRUE));
    }
    return WrapConfigData(BindConfigData(set.Get()).Get(), readOnly);
}

ComPtr<IVxConfigData> OpenDeployedConfigData(const std::string& path)
{
    const TrustedRead read = ReadTrustedFile(path);
    // A refusal is tested before absence because it must be reported, while a missing file just
    // returns null.
    if (!read.Refusal.empty()) {
        ReportStoreProblem(path, read.Refusal);
        return nullptr;
    }
    if (!read.Present)
        return nullptr;
    const ComPtr<IPropertySet> set = CreatePropertySet();
    if (!set)
        return nullptr;
    OleCheck(set->Set_SaveFormat(sharbox::sfXMLFile));
    // Its references name files beside it; the text is the judged file's.
    OleCheck(set->Set_SaveLocation(Location(path, {})));
    // Parses the bytes already read instead of letting the library open the path again, so the
    // text loaded is exactly the text that was checked. A failure here is only logged, and the
    // file is neither replaced nor set aside.
    if (const HRESULT hr = set->LoadFromXML(Utf8ToWide(read.Bytes), VARIANT_TRUE); Failed(hr)) {
        (void)GetErrorInfo();
        DebugMsg(kDebugError, "the configuration file %s does not load (%08X)", path.c_str(),
                 static_cast<unsigned>(hr));
        return nullptr;
    }
    return WrapConfigData(BindConfigData(set.Get()).Get(), /*readOnly=*/true);
}

} // namespace vx::host
