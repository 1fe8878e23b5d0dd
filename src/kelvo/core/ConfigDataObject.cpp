// Main thread only.
#include "kelvo/core/ConfigDataObject.h"

#include "VxCommon/VxDebug.h"
#include "kelvo/core/ComServer.h"
#include "kelvo/core/FileRoutines.h"
#include "kelvo/core/Folders.h"
#include "platform/com/ComCreate.h"
#include "propertyset/ResultCodes.h"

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
    while (start <= path.size()) {
        size_t end = start;
        while (end < path.size() && !IsSeparator(path[end]))
            ++end;
        if (end > start) {
            if (!key.empty())
                key += u'\\';
            key += WideUpperCase(path.substr(start, end - start));
        }
        start = end + 1;
    }
    return key;
}

// Reads the whole file; false when it exists but cannot be read.
bool FileReadable(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    char buffer[4096];
    while (in.read(buffer, sizeof buffer))
        ;
    return in.eof() && !in.bad();
}

} // namespace

TVxConfigDataObject::TVxConfigDataObject(ComPtr<IVELDConfigData> node, bool readOnly)
    : Node_(std::move(node)), ReadOnly_(readOnly)
{
}

TVxConfigDataObject::~TVxConfigDataObject()
{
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
        for (auto it = ChildWrappers_.begin(); it != ChildWrappers_.end(); ++it) {
            if (static_cast<IVxConfigData*>(it->second.Get()) != item)
                continue;
            const ComPtr<TVxConfigDataObject> child = std::move(it->second);
            ChildWrappers_.erase(it);
            OleCheck(Node_->RemoveChildItem(child->Node().Get()));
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
        if (!child)
            return;
        WideString key;
        if (IndexOrName.IsString()) {
            key = KeyOf(IndexOrName.RawString());
        } else {
            WideString name;
            OleCheck(child->Get_Name(&name));
            key = KeyOf(name);
        }
        for (auto& [wrapperKey, wrapper] : ChildWrappers_) {
            if (wrapperKey == key) {
                wrapper->Node_ = std::move(child); // the library's latest node for the key
                OleCheck(ComPtr<IVxConfigData>(wrapper).CopyTo(result));
                return;
            }
        }
        auto wrapper = MakeCom<TVxConfigDataObject>(std::move(child), ReadOnly_);
        ChildWrappers_.emplace_back(std::move(key), wrapper);
        OleCheck(ComPtr<IVxConfigData>(wrapper).CopyTo(result));
    });
}

HRESULT TVxConfigDataObject::Save()
{
    return SafeCall([&] {
        if (ReadOnly_)
            RaiseHResult(E_ACCESSDENIED);
        OleCheck(Node_->Save());
    });
}

ComPtr<IPropertySet> CreatePropertySet()
{
    const std::filesystem::path expected = AppPath + "sharbox.so";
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

WideString Location(const std::string& path, const WideString& password)
{
    WideString location = Utf8ToWide(path);
    if (!password.empty())
        location += u"?" + password;
    return location;
}

} // namespace

void RecreateConfigFile(const std::string& path, const WideString& password)
{
    const ComPtr<IPropertySet> set = CreatePropertySet();
    if (!set)
        return;
    OleCheck(set->Set_SaveFormat(sharbox::sfXMLFile));
    OleCheck(set->Set_SaveLocation(Location(path, password)));
    std::error_code ec;
    std::filesystem::remove(path, ec);
    OleCheck(set->Save());
}

ComPtr<IVELDConfigData> BindConfigData(IPropertySet* set)
{
    ComPtr<sharbox::IConfigData> config;
    OleCheck(CoCreateInstance(sharbox::CLSID_ConfigData, nullptr, sharbox::IConfigData::iid, config.VoidAddress()));
    ComPtr<IPropertySet> previous;
    OleCheck(config->Binding(set, previous.ReleaseAndGetAddressOf()));
    ComPtr<IVELDConfigData> node = config.As<IVELDConfigData>();
    if (!node)
        RaiseHResult(E_NOINTERFACE);
    return node;
}

ComPtr<IVxConfigData> WrapConfigData(IVELDConfigData* node, bool readOnly)
{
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
        if (readOnly) {
            DebugMsg(kDebugError, "the configuration file %s does not load (%08X)", path.c_str(),
                     static_cast<unsigned>(hr));
            return nullptr;
        }
        std::error_code ec;
        const bool exists = std::filesystem::exists(path, ec);
        if (hr == sharbox::SHRB_E_MUTEX_TIMEOUT || (exists && !FileReadable(path))) {
            DebugMsg(kDebugError, "the configuration file %s is locked or cannot be read (%08X)", path.c_str(),
                     static_cast<unsigned>(hr));
            return nullptr;
        }
        if (exists) {
            std::filesystem::rename(path, path + ".bad", ec);
            if (ec) {
                DebugMsg(kDebugError, "cannot keep the damaged file %s: %s", path.c_str(), ec.message().c_str());
                return nullptr;
            }
            DebugMsg(kDebugError, "the configuration file %s did not load (%08X); kept as .bad", path.c_str(),
                     static_cast<unsigned>(hr));
        }
        RecreateConfigFile(path, password);
        OleCheck(set->Load(VARIANT_TRUE));
    }
    return WrapConfigData(BindConfigData(set.Get()).Get(), readOnly);
}

} // namespace vx::host
