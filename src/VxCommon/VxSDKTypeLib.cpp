// Member tables of the contract's interfaces and the type library they form.
#include "VxCommon/VxSDK.h"

#include "platform/disp/MemberTable.h"
#include "platform/disp/TypeLibrary.h"

namespace vx {

namespace {

// Each row ties an interface method, given as a template argument, to the name and id under which
// the type library describes it. Late-bound callers may have stored an id, so existing ids must
// stay as they are and a new member takes the next free number.
constexpr MemberDesc kIVxPlugin[] = {
    VxMethod<&IVxPlugin::Load>(u"Load", 1),
    VxMethod<&IVxPlugin::UnLoad>(u"UnLoad", 2),
    VxPropGet<&IVxPlugin::Get_PluginInfo>(u"PluginInfo", 3),
};

// These rows are all getters with no put row beside them, so the table describes the members as
// read-only.
constexpr MemberDesc kIVxPluginResource[] = {
    VxPropGet<&IVxPluginResource::Get_EventDispatch>(u"EventDispatch", 1),
    VxPropGet<&IVxPluginResource::Get_ServiceManager>(u"ServiceManager", 2),
    VxPropGet<&IVxPluginResource::Get_ConfigData>(u"ConfigData", 3),
    VxPropGet<&IVxPluginResource::Get_FrameFunction>(u"FrameFunction", 4),
    VxPropGet<&IVxPluginResource::Get_PathInfo>(u"PathInfo", 5),
};

// Ids start from 1 again in each table, because an id is unique only within its own interface: 1
// is Load in kIVxPlugin and RegisterEvent here.
constexpr MemberDesc kIVxEventDispatch[] = {
    VxMethod<&IVxEventDispatch::RegisterEvent>(u"RegisterEvent", 1),
    VxMethod<&IVxEventDispatch::RemoveEvent>(u"RemoveEvent", 2),
    VxMethod<&IVxEventDispatch::FireEvent>(u"FireEvent", 3),
    VxMethod<&IVxEventDispatch::HookEvent>(u"HookEvent", 4),
    VxMethod<&IVxEventDispatch::UnHookEvent>(u"UnHookEvent", 5),
};

constexpr MemberDesc kIVxEventCallBack[] = {
    VxMethod<&IVxEventCallBack::OnEvent>(u"OnEvent", 1),
};

// DefaultService is described as a property although Get_DefaultService takes a service type, so a
// caller has to pass an argument when reading it.
constexpr MemberDesc kIVxServiceManager[] = {
    VxMethod<&IVxServiceManager::RegisterService>(u"RegisterService", 1),
    VxMethod<&IVxServiceManager::RemoveService>(u"RemoveService", 2),
    VxMethod<&IVxServiceManager::EnumServices>(u"EnumServices", 3),
    VxPropGet<&IVxServiceManager::Get_DefaultService>(u"DefaultService", 4),
};

// DefaultService has id 4 here and in kIVxServiceManager, but the two differ in shape: this getter
// takes no argument, the manager's takes the service type. Items is a property with an argument as
// well, the index.
constexpr MemberDesc kIVxServiceSet[] = {
    VxMethod<&IVxServiceSet::GetServiceByID>(u"GetServiceByID", 1),
    VxPropGet<&IVxServiceSet::Get_Count>(u"Count", 2),
    VxPropGet<&IVxServiceSet::Get_Items>(u"Items", 3),
    VxPropGet<&IVxServiceSet::Get_DefaultService>(u"DefaultService", 4),
};

// ID is what TVxServiceSet::GetServiceByID compares when it searches a set; it is unrelated to the
// integer handle that RegisterService gives out.
constexpr MemberDesc kIVxService[] = {
    VxPropGet<&IVxService::Get_ID>(u"ID", 1),
    VxPropGet<&IVxService::Get_Name>(u"Name", 2),
    VxPropGet<&IVxService::Get_Description>(u"Description", 3),
};

constexpr MemberDesc kIVxFrameFunction[] = {
    VxMethod<&IVxFrameFunction::Execute>(u"Execute", 1),
    VxMethod<&IVxFrameFunction::ShowMessageBox>(u"ShowMessageBox", 2),
    VxMethod<&IVxFrameFunction::ShowNotifyMessage>(u"ShowNotifyMessage", 3),
};

// A writable property takes two rows with the same name and the same id, one for the getter and
// one for the setter, and the kind of row tells them apart. Name is therefore id 1 twice, and the
// fourteen rows use only nine ids. Giving the setter an id of its own would split one property
// into two.
constexpr MemberDesc kIVxConfigData[] = {
    VxPropGet<&IVxConfigData::Get_Name>(u"Name", 1),
    VxPropPut<&IVxConfigData::Set_Name>(u"Name", 1),
    VxPropGet<&IVxConfigData::Get_Explain>(u"Explain", 2),
    VxPropPut<&IVxConfigData::Set_Explain>(u"Explain", 2),
    VxPropGet<&IVxConfigData::Get_StringValue>(u"StringValue", 3),
    VxPropPut<&IVxConfigData::Set_StringValue>(u"StringValue", 3),
    VxPropGet<&IVxConfigData::Get_LongValue>(u"LongValue", 4),
    VxPropPut<&IVxConfigData::Set_LongValue>(u"LongValue", 4),
    VxPropGet<&IVxConfigData::Get_DoubleValue>(u"DoubleValue", 5),
    VxPropPut<&IVxConfigData::Set_DoubleValue>(u"DoubleValue", 5),
    VxPropGet<&IVxConfigData::Get_ChildItems>(u"ChildItems", 6),
    VxMethod<&IVxConfigData::RemoveChildItem>(u"RemoveChildItem", 7),
    VxMethod<&IVxConfigData::GetChildItem>(u"GetChildItem", 8),
    VxMethod<&IVxConfigData::Save>(u"Save", 9),
};

// Four properties are writable here (Strings, Delimiter, DelimitedText and DefaultIndex), so 22
// rows share 18 ids. The row count therefore says nothing about the next free id; take it from the
// highest number in use.
constexpr MemberDesc kIVxWideStringList[] = {
    VxMethod<&IVxWideStringList::Add>(u"Add", 1),
    VxMethod<&IVxWideStringList::Insert>(u"Insert", 2),
    VxMethod<&IVxWideStringList::Delete>(u"Delete", 3),
    VxMethod<&IVxWideStringList::IndexOf>(u"IndexOf", 4),
    VxMethod<&IVxWideStringList::Clear>(u"Clear", 5),
    VxMethod<&IVxWideStringList::Copy>(u"Copy", 6),
    VxMethod<&IVxWideStringList::Clone>(u"Clone", 7),
    VxMethod<&IVxWideStringList::SaveToFile>(u"SaveToFile", 8),
    VxMethod<&IVxWideStringList::LoadFromFile>(u"LoadFromFile", 9),
    VxPropGet<&IVxWideStringList::Get_Strings>(u"Strings", 10),
    VxPropPut<&IVxWideStringList::Set_Strings>(u"Strings", 10),
    VxPropGet<&IVxWideStringList::Get_Count>(u"Count", 11),
    VxPropGet<&IVxWideStringList::Get_Delimiter>(u"Delimiter", 12),
    VxPropPut<&IVxWideStringList::Set_Delimiter>(u"Delimiter", 12),
    VxPropGet<&IVxWideStringList::Get_DelimitedText>(u"DelimitedText", 13),
    VxPropPut<&IVxWideStringList::Set_DelimitedText>(u"DelimitedText", 13),
    VxPropGet<&IVxWideStringList::Get_Names>(u"Names", 14),
    VxPropGet<&IVxWideStringList::Get_Values>(u"Values", 15),
    VxPropGet<&IVxWideStringList::Get_Default>(u"Default", 16),
    VxPropGet<&IVxWideStringList::Get_DefaultIndex>(u"DefaultIndex", 17),
    VxPropPut<&IVxWideStringList::Set_DefaultIndex>(u"DefaultIndex", 17),
    VxPropGet<&IVxWideStringList::Get_Progress>(u"Progress", 18),
};

// The members resemble those of the string list, but there is no IndexOf, so the ids part after
// Delete: Clear is 4 here and 5 there. An id must not be carried from one interface to another by
// name.
constexpr MemberDesc kIVxInterfaceSet[] = {
    VxMethod<&IVxInterfaceSet::Add>(u"Add", 1),
    VxMethod<&IVxInterfaceSet::Insert>(u"Insert", 2),
    VxMethod<&IVxInterfaceSet::Delete>(u"Delete", 3),
    VxMethod<&IVxInterfaceSet::Clear>(u"Clear", 4),
    VxPropGet<&IVxInterfaceSet::Get_Count>(u"Count", 5),
    VxPropGet<&IVxInterfaceSet::Get_Items>(u"Items", 6),
};

// Size and Position repeat the getter's id in their put rows, 9 and 10. In TVxStream the Position
// setter goes through the same SeekTo as the Seek method, so both refuse a negative target.
constexpr MemberDesc kIVxStream[] = {
    VxMethod<&IVxStream::Clear>(u"Clear", 1),
    VxMethod<&IVxStream::Seek>(u"Seek", 2),
    VxMethod<&IVxStream::Read>(u"Read", 3),
    VxMethod<&IVxStream::Write>(u"Write", 4),
    VxMethod<&IVxStream::Clone>(u"Clone", 5),
    VxMethod<&IVxStream::Copy>(u"Copy", 6),
    VxMethod<&IVxStream::SaveToFile>(u"SaveToFile", 7),
    VxMethod<&IVxStream::LoadFromFile>(u"LoadFromFile", 8),
    VxPropGet<&IVxStream::Get_Size>(u"Size", 9),
    VxPropPut<&IVxStream::Set_Size>(u"Size", 9),
    VxPropGet<&IVxStream::Get_Position>(u"Position", 10),
    VxPropPut<&IVxStream::Set_Position>(u"Position", 10),
};

// Only PictureType can be assigned. Width and Height have the same ids as in kIVxEmbedWindow, 4
// and 5, but no put rows here.
constexpr MemberDesc kIVxPicture[] = {
    VxMethod<&IVxPicture::Draw>(u"Draw", 1),
    VxPropGet<&IVxPicture::Get_Stream>(u"Stream", 2),
    VxPropGet<&IVxPicture::Get_PictureType>(u"PictureType", 3),
    VxPropPut<&IVxPicture::Set_PictureType>(u"PictureType", 3),
    VxPropGet<&IVxPicture::Get_Width>(u"Width", 4),
    VxPropGet<&IVxPicture::Get_Height>(u"Height", 5),
};

// The first three rows are calls; the other six are getters without a put, so a client can watch
// these values but not set them. Max and Max32 are separate members with ids of their own, not two
// forms of one property.
constexpr MemberDesc kIVxAsynchronous[] = {
    VxMethod<&IVxAsynchronous::Start>(u"Start", 1),
    VxMethod<&IVxAsynchronous::Paush>(u"Paush", 2),
    VxMethod<&IVxAsynchronous::Cancel>(u"Cancel", 3),
    VxPropGet<&IVxAsynchronous::Get_Progress>(u"Progress", 4),
    VxPropGet<&IVxAsynchronous::Get_LastStatus>(u"LastStatus", 5),
    VxPropGet<&IVxAsynchronous::Get_LastError>(u"LastError", 6),
    VxPropGet<&IVxAsynchronous::Get_State>(u"State", 7),
    VxPropGet<&IVxAsynchronous::Get_Max>(u"Max", 8),
    VxPropGet<&IVxAsynchronous::Get_Max32>(u"Max32", 9),
};

// Hint and HWND lack a put row and so can be read but not assigned; the other six properties come
// in pairs, which makes 15 rows for nine ids.
constexpr MemberDesc kIVxEmbedWindow[] = {
    VxMethod<&IVxEmbedWindow::SetParentWindow>(u"SetParentWindow", 1),
    VxPropGet<&IVxEmbedWindow::Get_Left>(u"Left", 2),
    VxPropPut<&IVxEmbedWindow::Set_Left>(u"Left", 2),
    VxPropGet<&IVxEmbedWindow::Get_Top>(u"Top", 3),
    VxPropPut<&IVxEmbedWindow::Set_Top>(u"Top", 3),
    VxPropGet<&IVxEmbedWindow::Get_Width>(u"Width", 4),
    VxPropPut<&IVxEmbedWindow::Set_Width>(u"Width", 4),
    VxPropGet<&IVxEmbedWindow::Get_Height>(u"Height", 5),
    VxPropPut<&IVxEmbedWindow::Set_Height>(u"Height", 5),
    VxPropGet<&IVxEmbedWindow::Get_Hint>(u"Hint", 6),
    VxPropGet<&IVxEmbedWindow::Get_Visible>(u"Visible", 7),
    VxPropPut<&IVxEmbedWindow::Set_Visible>(u"Visible", 7),
    VxPropGet<&IVxEmbedWindow::Get_Enabled>(u"Enabled", 8),
    VxPropPut<&IVxEmbedWindow::Set_Enabled>(u"Enabled", 8),
    VxPropGet<&IVxEmbedWindow::Get_HWND>(u"HWND", 9),
};

// ShowWindow has the same name and id in this table and the next. They do not clash, since each
// table goes into a separate TypeDesc with its own interface id.
constexpr MemberDesc kIVxConfig[] = {VxMethod<&IVxConfig::ShowWindow>(u"ShowWindow", 1)};
constexpr MemberDesc kIVxAbout[] = {VxMethod<&IVxAbout::ShowWindow>(u"ShowWindow", 1)};
constexpr MemberDesc kIVxTavrinMessenger[] = {
    VxPropGet<&IVxTavrinMessenger::Get_Version>(u"Version", 1),
    VxPropGet<&IVxTavrinMessenger::Get_CopyRight>(u"CopyRight", 2),
};
// A coclass carries this list in place of member rows: it refers to the implemented interface by
// iid, and the members stay described in that interface's own table.
constexpr ImplTypeDesc kCoVxTavrinMessenger[] = {{IVxTavrinMessenger::iid, true, false}};

// Builds the entry for one dispatch interface. The iid is taken from the C++ type, so it cannot
// drift from the declaration, and the table's length is deduced, so rows can be added without
// updating a count. The compiler does not check that type, name and table belong together; a table
// of another interface would be accepted.
template <class I, size_t N>
constexpr TypeDesc Interface(const char16_t* name, const MemberDesc (&members)[N])
{
    return TypeDesc{TypeKind::Dispatch, name, I::iid, members, {}};
}

// The position in this array is what kTypeList refers to: 0 to 17 are the interfaces and 18 is the
// coclass, written out in full because Interface() makes only dispatch entries.
constexpr TypeDesc kTypes[] = {
    Interface<IVxPlugin>(u"IVxPlugin", kIVxPlugin),
    Interface<IVxPluginResource>(u"IVxPluginResource", kIVxPluginResource),
    Interface<IVxEventDispatch>(u"IVxEventDispatch", kIVxEventDispatch),
    Interface<IVxEventCallBack>(u"IVxEventCallBack", kIVxEventCallBack),
    Interface<IVxServiceManager>(u"IVxServiceManager", kIVxServiceManager),
    Interface<IVxServiceSet>(u"IVxServiceSet", kIVxServiceSet),
    Interface<IVxService>(u"IVxService", kIVxService),
    Interface<IVxFrameFunction>(u"IVxFrameFunction", kIVxFrameFunction),
    Interface<IVxConfigData>(u"IVxConfigData", kIVxConfigData),
    Interface<IVxWideStringList>(u"IVxWideStringList", kIVxWideStringList),
    Interface<IVxInterfaceSet>(u"IVxInterfaceSet", kIVxInterfaceSet),
    Interface<IVxStream>(u"IVxStream", kIVxStream),
    Interface<IVxPicture>(u"IVxPicture", kIVxPicture),
    Interface<IVxAsynchronous>(u"IVxAsynchronous", kIVxAsynchronous),
    Interface<IVxEmbedWindow>(u"IVxEmbedWindow", kIVxEmbedWindow),
    Interface<IVxConfig>(u"IVxConfig", kIVxConfig),
    Interface<IVxAbout>(u"IVxAbout", kIVxAbout),
    Interface<IVxTavrinMessenger>(u"IVxTavrinMessenger", kIVxTavrinMessenger),
    TypeDesc{TypeKind::CoClass, u"CoVxTavrinMessenger", CLSID_CoVxTavrinMessenger, {}, kCoVxTavrinMessenger},
};

// The library description is given pointers to the entries, not the entries themselves. They can
// be compile-time constants because kTypes has static storage.
constexpr const TypeDesc* kTypeList[] = {
    &kTypes[0], &kTypes[1], &kTypes[2], &kTypes[3], &kTypes[4], &kTypes[5], &kTypes[6],
    &kTypes[7], &kTypes[8], &kTypes[9], &kTypes[10], &kTypes[11], &kTypes[12], &kTypes[13],
    &kTypes[14], &kTypes[15], &kTypes[16], &kTypes[17], &kTypes[18],
};
// Stops the build when a type is added to kTypes but not to the list. Only the lengths are
// compared: listing &kTypes[3] twice and leaving out &kTypes[4] would still pass.
static_assert(std::size(kTypeList) == std::size(kTypes));

// The library id and version are the same constants that DllRegisterServer and DllUnregisterServer
// use, so the registration and the description agree as long as all of them keep using these
// names.
constexpr TypeLibDesc kVxSDKLibrary{u"VxSDKLibrary", LIBID_VxSDKLibrary, VxSDKLibrary_MajorVersion,
                                    VxSDKLibrary_MinorVersion, kTypeList};

} // namespace

ITypeLib* VxSDKTypeLibrary() { return StaticTypeLib(kVxSDKLibrary); }

} // namespace vx
