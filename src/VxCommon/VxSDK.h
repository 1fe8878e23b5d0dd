// The plugin contract: the interfaces, record and enumerations through which
// the program and its plugins talk. Member order is the vtable order; the
// first own member follows the three IUnknown and four IDispatch slots.
#pragma once

#include "platform/disp/Dispatch.h"

#include <cstdint>

namespace vx {

// Together with the version numbers below this identifies the type library. By COM's rules a
// published interface does not change under its IID: altered methods need a new interface with a
// new IID, or plugins built earlier would call the wrong slots.
inline constexpr GUID LIBID_VxSDKLibrary = "{DC13822D-1E0A-4E0D-8490-E529716CDD9B}"_guid;
inline constexpr std::uint16_t VxSDKLibrary_MajorVersion = 1;
inline constexpr std::uint16_t VxSDKLibrary_MinorVersion = 0;

// The numbers match the usual SEEK_SET, SEEK_CUR and SEEK_END.
enum TVxSeekOrigin : std::int32_t { VxsoBeginning = 0, VxsoCurrent = 1, VxsoEnd = 2 };

// The enumerations here are unscoped and share the namespace, and the prefix Vxpt also serves
// TVxPathType and TVxVxPluginType. A new name must be unique across all three. The fixed 32-bit
// type keeps the size the same in every module.
enum TVxPictureType : std::int32_t {
    VxptUnknown = 0, VxptBmp = 1, VxptJPG = 2, VxptGIF = 3, VxptPNG = 4, VxptICO = 5
};

// These values cross the module boundary through Get_State, so a new state must take an unused
// number rather than shift the existing ones.
enum TVxAsynchronousState : std::int32_t {
    VxasUnknown = 0, VxasStarting = 1, VxasProcessing = 2, VxasPausing = 3, VxasPaused = 4,
    VxasResuming = 5, VxasCanceling = 6, VxasCanced = 7, VxasCompleted = 8, VxasFaild = 9
};

// Zero has no name here, so a zero-filled value does not stand for a command.
enum TVxCommandType : std::int32_t { VxctUndefine = -1, VxctShowChatBox = 1 };

// The choice kinds are the plain kinds plus 4: VxmtWarningChoice is 5, which is 4 + VxmtWarning.
// The value 3 is left out, so the low two bits give the severity and the bit of value 4 marks a
// choice.
enum TVxVxMessageBoxType : std::int32_t {
    VxmtNormal = 0, VxmtWarning = 1, VxmtError = 2, VxmtNormalChoice = 4, VxmtWarningChoice = 5, VxmtErrorChoice = 6
};

// Compare with VxmrYes explicitly: VxmrCancel is -1, so a plain test for non-zero would take a
// cancel for a yes.
enum TVxMessageBoxResult : std::int32_t { VxmrCancel = -1, VxmrNo = 0, VxmrYes = 1 };

// Passed to Get_PathInfo. Numbering starts at 1, so zero names no path.
enum TVxPathType : std::int32_t {
    VxptMain = 1, VxptConfigData = 2, VxptImages = 3, VxptLangage = 4, VxptPlugins = 5,
    VxptSkins = 6, VxptSounds = 7, VxptTemp = 8, VxptThemes = 9
};

// Here zero is a real value, VxptProtocol, which is why TVxPluginInfo sets its PluginType to
// VxptNormal explicitly instead of leaving it zeroed.
enum TVxVxPluginType : std::int32_t { VxptProtocol = 0, VxptService = 1, VxptNormal = 2 };

// Filled by the plugin through Get_PluginInfo in storage the caller supplies. Both sides must
// therefore agree on the order and types of the fields; adding or moving one changes the layout
// for plugins already built.
struct TVxPluginInfo {
    WideString Name;
    WideString Version;
    WideString DependVersion;
    WideString Description;
    WideString Author;
    WideString Email;
    WideString HomePage;
    WideString CopyRight;
    std::int32_t Priority = 0;
    TVxVxPluginType PluginType = VxptNormal;
};

// Declared ahead because the interfaces name each other before their definitions, as
// IVxPlugin::Load does with IVxPluginResource.
struct IVxPluginResource;
struct IVxEventDispatch;
struct IVxServiceManager;
struct IVxServiceSet;
struct IVxService;
struct IVxConfigData;
struct IVxFrameFunction;
struct IVxWideStringList;
struct IVxStream;

struct IVxPlugin : IDispatch {
    static constexpr GUID iid = "{B4B9BAC6-176E-4DAE-B742-2C5B59F22B80}"_guid;
    // The first own slot. Counting from 0, the inherited methods fill slots 0 to 6, so Load is 7,
    // UnLoad 8 and Get_PluginInfo 9. Inserting a method before one of them would move those after
    // it.
    virtual HRESULT Load(IVxPluginResource* resource) = 0;
    virtual HRESULT UnLoad() = 0;
    virtual HRESULT Get_PluginInfo(TVxPluginInfo* result) = 0;
};

struct IVxPluginResource : IDispatch {
    static constexpr GUID iid = "{8C9B1FAE-0E4E-4FD5-8A83-1118C23F3568}"_guid;
    // As usual in COM, an interface returned through an out pointer carries a reference that the
    // caller releases. This holds for the other interface getters of the contract too.
    virtual HRESULT Get_EventDispatch(IVxEventDispatch** result) = 0;
    virtual HRESULT Get_ServiceManager(IVxServiceManager** result) = 0;
    virtual HRESULT Get_ConfigData(IVxConfigData** result) = 0;
    virtual HRESULT Get_FrameFunction(IVxFrameFunction** result) = 0;
    virtual HRESULT Get_PathInfo(TVxPathType pathType, WideString* result) = 0;
};

struct IVxEventDispatch : IDispatch {
    static constexpr GUID iid = "{A1ECAB87-FC73-49B6-9FB9-D3DF34F17DF4}"_guid;
    // The handle returned here is the one RemoveEvent and FireEvent take. Listeners do not need
    // it, since HookEvent finds the event by its type text.
    virtual HRESULT RegisterEvent(const WideString& EventType, std::int32_t* result) = 0;
    virtual HRESULT RemoveEvent(std::int32_t EventHandle) = 0;
    // The HRESULT reports on the call itself; an answer from the listeners comes back separately
    // through pValResult.
    virtual HRESULT FireEvent(std::int32_t EventHandle, const Variant& wParam, const Variant& lParam,
                              Variant* pValResult, WordBool valSync) = 0;
    // The callback is taken as IDispatch, from which IVxEventCallBack derives, so such an object
    // can be passed directly. The result is a hook handle for UnHookEvent, not an event handle for
    // RemoveEvent.
    virtual HRESULT HookEvent(const WideString& EventType, IDispatch* EventCallBack, std::int32_t valPrior,
                              std::int32_t* result) = 0;
    virtual HRESULT UnHookEvent(std::int32_t HookEventHandle) = 0;
};

struct IVxEventCallBack : IDispatch {
    static constexpr GUID iid = "{BB877BE3-0412-461C-B878-C25EADE805B9}"_guid;
    // hookHandle tells which hook is being called, so one callback object can serve several hooks.
    virtual HRESULT OnEvent(std::int32_t hookHandle, const Variant& wParam, const Variant& lParam, Variant* result,
                            WordBool* handled) = 0;
};

struct IVxServiceManager : IDispatch {
    static constexpr GUID iid = "{8161775F-E585-4E97-8B56-6F71B12AE0C1}"_guid;
    // Keep the returned handle: RemoveService accepts nothing else, neither the service's ID nor
    // its pointer.
    virtual HRESULT RegisterService(const WideString& ServiceType, IVxService* Service, std::int32_t* result) = 0;
    virtual HRESULT RemoveService(std::int32_t ServiceHandle) = 0;
    // One type can have several services. This gives them as a set, while Get_DefaultService goes
    // straight to a single one.
    virtual HRESULT EnumServices(const WideString& ServiceType, IVxServiceSet** result) = 0;
    virtual HRESULT Get_DefaultService(const WideString& ServiceType, IVxService** result) = 0;
};

struct IVxServiceSet : IDispatch {
    static constexpr GUID iid = "{2EF0F6BD-AA94-4009-9226-54DC1E3E6ED4}"_guid;
    // Searches by the text a service returns from Get_ID, whereas Get_Items goes by position.
    virtual HRESULT GetServiceByID(const WideString& ServiceID, IVxService** result) = 0;
    virtual HRESULT Get_Count(std::int32_t* result) = 0;
    virtual HRESULT Get_Items(std::int32_t Index, IVxService** result) = 0;
    virtual HRESULT Get_DefaultService(IVxService** result) = 0;
};

struct IVxService : IDispatch {
    static constexpr GUID iid = "{37C1EF21-E4CD-4FF0-B6A5-3F0A649431C8}"_guid;
    // TVxInterfaceBaseService implements these three getters for the library's own services.
    virtual HRESULT Get_ID(WideString* result) = 0;
    virtual HRESULT Get_Name(WideString* result) = 0;
    virtual HRESULT Get_Description(WideString* result) = 0;
};

struct IVxFrameFunction : IDispatch {
    static constexpr GUID iid = "{8C95C390-F482-478A-B7A5-D97B23D7E575}"_guid;
    virtual HRESULT Execute(TVxCommandType command, const Variant& wParam, const Variant& lParam,
                            Variant* result) = 0;
    // Two outcomes to check: the HRESULT says whether the call worked, and result holds the user's
    // answer, to be read only on success.
    virtual HRESULT ShowMessageBox(const WideString& caption, const WideString& text, TVxVxMessageBoxType kind,
                                   TVxMessageBoxResult* result) = 0;
    virtual HRESULT ShowNotifyMessage(const WideString& caption, const WideString& text, std::int32_t value) = 0;
};

// One node of a configuration tree. A node has a name, an explanation and a value that can be
// accessed as text, integer or double, and its children are nodes of the same interface, so one
// type is enough to walk the whole tree.
struct IVxConfigData : IDispatch {
    static constexpr GUID iid = "{A0A624E4-D707-4E83-BC8C-157A52DFF4C4}"_guid;
    virtual HRESULT Get_Name(WideString* result) = 0;
    virtual HRESULT Set_Name(const WideString& value) = 0;
    virtual HRESULT Get_Explain(WideString* result) = 0;
    virtual HRESULT Set_Explain(const WideString& value) = 0;
    virtual HRESULT Get_StringValue(WideString* result) = 0;
    virtual HRESULT Set_StringValue(const WideString& value) = 0;
    virtual HRESULT Get_LongValue(std::int32_t* result) = 0;
    virtual HRESULT Set_LongValue(std::int32_t value) = 0;
    virtual HRESULT Get_DoubleValue(double* result) = 0;
    virtual HRESULT Set_DoubleValue(double value) = 0;
    // Yields a number, not a collection; the children themselves come from GetChildItem.
    virtual HRESULT Get_ChildItems(std::int32_t* result) = 0;
    virtual HRESULT RemoveChildItem(IVxConfigData* item) = 0;
    // An index, or a key path with backslashes; a missing named child is created.
    virtual HRESULT GetChildItem(const Variant& IndexOrName, IVxConfigData** result) = 0;
    virtual HRESULT Save() = 0;
};

struct IVxWideStringList : IDispatch {
    static constexpr GUID iid = "{4B73995A-1BF0-492D-8404-C60C49D60FD5}"_guid;
    virtual HRESULT Add(const WideString& valStr) = 0;
    virtual HRESULT Insert(std::int32_t valIndex, const WideString& valStr) = 0;
    // A number in the Variant means a position and a text means an entry, so an entry that reads
    // "3" must be passed as text to be matched as such.
    virtual HRESULT Delete(const Variant& IndexOrStr) = 0;
    virtual HRESULT IndexOf(const WideString& valStr, std::int32_t* result) = 0;
    virtual HRESULT Clear() = 0;
    virtual HRESULT Copy(IVxWideStringList* valStrList) = 0;
    // Produces a new list through result, while Copy works with a list the caller already has.
    virtual HRESULT Clone(IVxWideStringList** result) = 0;
    virtual HRESULT SaveToFile(const WideString& valFilePath) = 0;
    virtual HRESULT LoadFromFile(const WideString& valFilePath) = 0;
    virtual HRESULT Get_Strings(std::int32_t Index, WideString* result) = 0;
    virtual HRESULT Set_Strings(std::int32_t Index, const WideString& value) = 0;
    virtual HRESULT Get_Count(std::int32_t* result) = 0;
    virtual HRESULT Get_Delimiter(WideString* result) = 0;
    virtual HRESULT Set_Delimiter(const WideString& value) = 0;
    virtual HRESULT Get_DelimitedText(WideString* result) = 0;
    virtual HRESULT Set_DelimitedText(const WideString& value) = 0;
    virtual HRESULT Get_Names(std::int32_t Index, WideString* result) = 0;
    virtual HRESULT Get_Values(const WideString& valName, WideString* result) = 0;
    virtual HRESULT Get_Default(WideString* result) = 0;
    virtual HRESULT Get_DefaultIndex(std::int32_t* result) = 0;
    virtual HRESULT Set_DefaultIndex(std::int32_t value) = 0;
    virtual HRESULT Get_Progress(std::int32_t* result) = 0;
};

// TVxInterfaceList implements this set. There, Insert accepts an index equal to the count, while
// Delete and Get_Items need one below it.
struct IVxInterfaceSet : IDispatch {
    static constexpr GUID iid = "{6ED0ACD9-79FF-4DD9-AE1B-7BE1151E6310}"_guid;
    virtual HRESULT Add(IUnknown* newVal, std::int32_t* result) = 0;
    virtual HRESULT Insert(std::int32_t Index, IUnknown* newVal) = 0;
    virtual HRESULT Delete(std::int32_t Index) = 0;
    virtual HRESULT Clear() = 0;
    virtual HRESULT Get_Count(std::int32_t* result) = 0;
    virtual HRESULT Get_Items(std::int32_t Index, IUnknown** result) = 0;
};

struct IVxStream : IDispatch {
    static constexpr GUID iid = "{0E9DEDC0-D3D1-4A3B-856F-58E4E0FF2099}"_guid;
    virtual HRESULT Clear() = 0;
    // Returns no new position; ask Get_Position afterwards.
    virtual HRESULT Seek(std::int64_t valOffset, TVxSeekOrigin valOrigin) = 0;
    // The number of bytes moved comes back in result, apart from the HRESULT, so a caller that
    // needs an exact amount must compare it with valCount. The same goes for Write.
    virtual HRESULT Read(void* valAddr, std::int64_t valCount, std::int64_t* result) = 0;
    virtual HRESULT Write(void* valAddr, std::int64_t valCount, std::int64_t* result) = 0;
    virtual HRESULT Clone(IVxStream** result) = 0;
    virtual HRESULT Copy(IVxStream* pValStream, std::int64_t valSize) = 0;
    virtual HRESULT SaveToFile(const WideString& valFilePath) = 0;
    virtual HRESULT LoadFromFile(const WideString& valFilePath) = 0;
    virtual HRESULT Get_Size(std::int64_t* result) = 0;
    virtual HRESULT Set_Size(std::int64_t value) = 0;
    virtual HRESULT Get_Position(std::int64_t* result) = 0;
    virtual HRESULT Set_Position(std::int64_t value) = 0;
};

// Window and device-context handles travel as 64-bit integers.
struct IVxPicture : IDispatch {
    static constexpr GUID iid = "{1ECF500A-E3E1-4660-9629-DBB05E202D02}"_guid;
    // TVxPicture returns E_NOTIMPL from this once it has a bitmap, so callers must be ready for a
    // failure.
    virtual HRESULT Draw(std::int32_t valLeft, std::int32_t valTop, std::int32_t valRight, std::int32_t valBottom,
                         std::int64_t valHDC) = 0;
    virtual HRESULT Get_Stream(IVxStream** result) = 0;
    virtual HRESULT Get_PictureType(TVxPictureType* result) = 0;
    virtual HRESULT Set_PictureType(TVxPictureType value) = 0;
    // In TVxPicture both sizes are -1 before a picture is loaded, so test for a positive value
    // before using them in arithmetic.
    virtual HRESULT Get_Width(std::int32_t* result) = 0;
    virtual HRESULT Get_Height(std::int32_t* result) = 0;
};

struct IVxAsynchronous : IDispatch {
    static constexpr GUID iid = "{925E9043-80F6-477C-BBC0-D9677BAE2BCB}"_guid;
    virtual HRESULT Start() = 0;
    virtual HRESULT Paush() = 0;
    virtual HRESULT Cancel() = 0;
    virtual HRESULT Get_Progress(std::int32_t* result) = 0;
    virtual HRESULT Get_LastStatus(WideString* result) = 0;
    virtual HRESULT Get_LastError(WideString* result) = 0;
    // The interface has no completion callback, so progress and the end of the work are found by
    // polling.
    virtual HRESULT Get_State(TVxAsynchronousState* result) = 0;
    virtual HRESULT Get_Max(std::int64_t* result) = 0;
    // A 32-bit form of the maximum; totals above 2147483647 do not fit, so use Get_Max for sizes
    // that may be large.
    virtual HRESULT Get_Max32(std::int32_t* result) = 0;
};

struct IVxEmbedWindow : IDispatch {
    static constexpr GUID iid = "{65ACFB0A-C3F5-4099-8265-4BCAC795CD0E}"_guid;
    // The handle is 64 bits wide, so it must not be narrowed to the 32-bit type used for the
    // coordinates below.
    virtual HRESULT SetParentWindow(std::int64_t window) = 0;
    virtual HRESULT Get_Left(std::int32_t* result) = 0;
    // Position and size have separate setters, so placing a window fully takes four calls. Hint
    // and HWND have no setter and can only be read.
    virtual HRESULT Set_Left(std::int32_t value) = 0;
    virtual HRESULT Get_Top(std::int32_t* result) = 0;
    virtual HRESULT Set_Top(std::int32_t value) = 0;
    virtual HRESULT Get_Width(std::int32_t* result) = 0;
    virtual HRESULT Set_Width(std::int32_t value) = 0;
    virtual HRESULT Get_Height(std::int32_t* result) = 0;
    virtual HRESULT Set_Height(std::int32_t value) = 0;
    virtual HRESULT Get_Hint(WideString* result) = 0;
    virtual HRESULT Get_Visible(WordBool* result) = 0;
    virtual HRESULT Set_Visible(WordBool value) = 0;
    virtual HRESULT Get_Enabled(WordBool* result) = 0;
    virtual HRESULT Set_Enabled(WordBool value) = 0;
    virtual HRESULT Get_HWND(std::int64_t* result) = 0;
};

// Declared for plugins; no deliverable implements them.
struct IVxConfig : IDispatch {
    // This IID and the three below differ only in their last two digits, so take care when copying
    // one.
    static constexpr GUID iid = "{5E0B7C1A-8D2F-4C61-9A3E-7B4D2F6C8A10}"_guid;
    virtual HRESULT ShowWindow(std::int64_t parentWindow) = 0;
};

struct IVxAbout : IDispatch {
    // IVxAbout has the same method as IVxConfig, so the IID is all that tells them apart in a
    // QueryInterface.
    static constexpr GUID iid = "{5E0B7C1A-8D2F-4C61-9A3E-7B4D2F6C8A11}"_guid;
    virtual HRESULT ShowWindow(std::int64_t parentWindow) = 0;
};

struct IVxTavrinMessenger : IDispatch {
    static constexpr GUID iid = "{5E0B7C1A-8D2F-4C61-9A3E-7B4D2F6C8A12}"_guid;
    virtual HRESULT Get_Version(WideString* result) = 0;
    virtual HRESULT Get_CopyRight(WideString* result) = 0;
};

// Names a class to create, not an interface to ask for; the interface's own IID ends in 12.
inline constexpr CLSID CLSID_CoVxTavrinMessenger = "{5E0B7C1A-8D2F-4C61-9A3E-7B4D2F6C8A13}"_guid;

// Module-internal: hands out the object behind an interface of the same module.
struct IVxQuerySelf : IDispatch {
    static constexpr GUID iid = "{53A8DC2A-7B1D-4C3D-B091-D214C503CE0F}"_guid;
    // The pointer comes back without a type. The caller must cast it to exactly the class the
    // implementer stored, since a cast from void* makes no adjustment for base classes, and the
    // class layout is shared only within one module.
    virtual HRESULT GetSelfObject(void** result) = 0;
};

// The contract's type library, as the VxSDK module hands it out.
ITypeLib* VxSDKTypeLibrary();

} // namespace vx
