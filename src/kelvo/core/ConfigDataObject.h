// The bridge to the property-set library (sharbox.so): opens a set file as a
// tree of configuration nodes and hands every node out as IVxConfigData.
// Main thread only; the library locks its files itself.
#pragma once

#include "VxCommon/VxComObj.h"
#include "platform/sys/StoreFile.h"
#include "propertyset/SharboxInterfaces.h"

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace vx::host {

// One node of a store, wrapping the library's node. Child wrappers are kept
// one per key (named as the library names them), each pointed at the node the
// library hands out on the latest request, and released with their parent.
class TVxConfigDataObject : public VxImplements<TVxDispatchObject, IVxConfigData> {
public:
    TVxConfigDataObject(ComPtr<sharbox::IVELDConfigData> node, bool readOnly);
    ~TVxConfigDataObject() override;

    HRESULT Get_Name(WideString* result) override;
    HRESULT Set_Name(const WideString& value) override;
    HRESULT Get_Explain(WideString* result) override;
    HRESULT Set_Explain(const WideString& value) override;
    HRESULT Get_StringValue(WideString* result) override;
    HRESULT Set_StringValue(const WideString& value) override;
    HRESULT Get_LongValue(std::int32_t* result) override;
    HRESULT Set_LongValue(std::int32_t value) override;
    HRESULT Get_DoubleValue(double* result) override;
    HRESULT Set_DoubleValue(double value) override;
    HRESULT Get_ChildItems(std::int32_t* result) override;
    // Only a child this node handed out is removed; any other is ignored.
    HRESULT RemoveChildItem(IVxConfigData* item) override;
    HRESULT GetChildItem(const Variant& IndexOrName, IVxConfigData** result) override;
    // A read-only store (the deployed one) refuses with E_ACCESSDENIED.
    HRESULT Save() override;

    const ComPtr<sharbox::IVELDConfigData>& Node() const { return Node_; }
    size_t ChildWrapperCount() const { return ChildWrappers_.size(); }

private:
    std::vector<std::pair<WideString, ComPtr<TVxConfigDataObject>>> ChildWrappers_;
    ComPtr<sharbox::IVELDConfigData> Node_;
    bool ReadOnly_;
};

// A new property set of the library registered from the program's folder
// (AppPath + "sharbox.so"); none when the library cannot be registered.
// Raises TVxException with the library's text when creation fails.
ComPtr<sharbox::IPropertySet> CreatePropertySet();
// Replaces the file by an empty set, written with the password when one is given.
void RecreateConfigFile(const std::string& path, const WideString& password);
ComPtr<sharbox::IVELDConfigData> BindConfigData(sharbox::IPropertySet* set);
ComPtr<IVxConfigData> WrapConfigData(sharbox::IVELDConfigData* node, bool readOnly = false);

enum class TConfigOpenMode {
    // A missing file, or one that is not a readable set (damaged), is
    // replaced by an empty one; the old file stays as "<name>.bad" (or
    // "<name>.bad.<n>" beside earlier copies, never over one). A file that
    // does not decipher under the password at hand (another secret) is left
    // as it is, and the store is absent.
    Writable,
    // The file must load; nothing is ever written, nothing replaced.
    ReadOnly,
};

// The root of the set file at `path` (UTF-8), opened with the password when
// one is given (its first 24 bytes, as the library keys files). None when the
// library cannot be had, the path holds "?", a read-only file does not load,
// or the file cannot be had for a reason of its own (its lock, its rights):
// then it is left alone and the problem reported. Raises when even an empty
// replacement cannot be loaded.
ComPtr<IVxConfigData> OpenConfigData(const std::string& path, const WideString& password,
                                     TConfigOpenMode mode = TConfigOpenMode::Writable);

// A deployed store beside the program (System.dat), read only: it names the
// server, so it is read through the trust check of modules (ReadTrustedFile)
// from the descriptor judged. None when it is missing, does not load, or is
// refused (then the refusal is reported as a store problem too).
ComPtr<IVxConfigData> OpenDeployedConfigData(const std::string& path);

// A store that cannot be opened (the program goes on without it) or saved,
// for the user to hear of: the stores' one report (platform/sys/StoreFile.h).
using TStoreProblem = vx::StoreProblem;
using TStoreProblemHandler = vx::StoreProblemHandler;
// Logs the problem and hands it to the handler; kept until there is one.
void ReportStoreProblem(const std::string& path, const std::string& why, bool saving = false);
// Problems reported before the handler was set reach it now.
using vx::SetStoreProblemHandler;

} // namespace vx::host
