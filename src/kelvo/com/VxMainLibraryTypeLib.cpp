// Member tables of the program's interfaces and the type library they form.
// Built once, read from any thread.
#include "kelvo/com/VxMainLibrary.h"

#include "kelvo/com/VxChatWindowLibrary.h"
#include "kelvo/pluginuiintf/VxVCLEnumTypes.h"

#include "VxCommon/VxComObj.h"
#include "platform/disp/MemberTable.h"
#include "platform/disp/TypeLibrary.h"

#include <vector>

namespace vx {

namespace {

// Describes the program's interfaces as data, so that automation clients can reach their members
// by name or dispatch id. Each member table ties a member function to its name and id, and kTypes
// joins each table to the name and iid of its interface. TypeList adds the types of the plugin UI
// libraries, and VxMainLibraryTypeLibrary turns the whole list into one type library, which
// InstallMainTypeLibrary sets for the module. Ids count within one interface, so the same numbers
// return from table to table.
constexpr MemberDesc kIVxVclSkin[] = {
    VxMethod<&IVxVclSkin::SkinForm>(u"SkinForm", 0x3E9),
    VxPropGet<&IVxVclSkin::Get_ApplicationHandle>(u"ApplicationHandle", 0x7D1),
    VxPropGet<&IVxVclSkin::Get_VclSkinData>(u"VclSkinData", 0x7D2),
};

// Both properties have a getter row only, so late-bound callers can read them but not assign them.
constexpr MemberDesc kIVxMainLanguage[] = {
    VxPropGet<&IVxMainLanguage::Get_Language>(u"Language", 0x7D1),
    VxPropGet<&IVxMainLanguage::Get_FilePath>(u"FilePath", 0x7D2),
};

// The id is written out in each row instead of being derived from its position. A new member
// therefore needs an unused number, and existing ids must stay as they are for callers that
// already hold them.
constexpr MemberDesc kIVxUIService[] = {
    VxMethod<&IVxUIService::QueryUIObject>(u"QueryUIObject", 0x3E9),
    VxMethod<&IVxUIService::RegisterUIObject>(u"RegisterUIObject", 0x3EA),
    VxMethod<&IVxUIService::RemoveUIObject>(u"RemoveUIObject", 0x3EB),
    VxMethod<&IVxUIService::NewForm>(u"NewForm", 0x3EC),
    VxMethod<&IVxUIService::Skin>(u"Skin", 0x3ED),
};

constexpr MemberDesc kIVxInput[] = {
    VxMethod<&IVxInput::InsertMessage>(u"InsertMessage", 0x3E9),
    VxMethod<&IVxInput::InsertImage>(u"InsertImage", 0x3EA),
};

// Rows follow the declaration order of the interface, not the order of the ids, which is why Start
// with 0x3E9 comes after the properties. Its text comes back through one trailing out parameter.
constexpr MemberDesc kIVxInputService[] = {
    VxPropGet<&IVxInputService::Get_Title>(u"Title", 0x7D1),
    VxPropGet<&IVxInputService::Get_Tooltip>(u"Tooltip", 0x7D2),
    VxMethod<&IVxInputService::Start>(u"Start", 0x3E9),
};

constexpr MemberDesc kIVxCustomFaceDatabase[] = {
    VxMethod<&IVxCustomFaceDatabase::InsertFile>(u"InsertFile", 0x3E9),
    VxMethod<&IVxCustomFaceDatabase::InsertObject>(u"InsertObject", 0x3EA),
};

constexpr MemberDesc kIVxEmbedWindowFactory[] = {
    VxMethod<&IVxEmbedWindowFactory::New>(u"New", 0x3E9),
};

// A getter and its setter share one name and one id, as with Visible at 0x7D2; the kind of access
// tells them apart. Visible, Width and Title take the panel's handle as an argument before the
// value, while Count takes none and has no setter.
constexpr MemberDesc kIVxChatWindowPanel[] = {
    VxMethod<&IVxChatWindowPanel::InsertUrlPanel>(u"InsertUrlPanel", 0x3E9),
    VxMethod<&IVxChatWindowPanel::InsertNormalPanel>(u"InsertNormalPanel", 0x3EA),
    VxMethod<&IVxChatWindowPanel::Remove>(u"Remove", 0x3EB),
    VxPropGet<&IVxChatWindowPanel::Get_Count>(u"Count", 0x7D1),
    VxPropGet<&IVxChatWindowPanel::Get_Visible>(u"Visible", 0x7D2),
    VxPropPut<&IVxChatWindowPanel::Set_Visible>(u"Visible", 0x7D2),
    VxPropGet<&IVxChatWindowPanel::Get_Width>(u"Width", 0x7D3),
    VxPropPut<&IVxChatWindowPanel::Set_Width>(u"Width", 0x7D3),
    VxPropGet<&IVxChatWindowPanel::Get_Title>(u"Title", 0x7D4),
    VxPropPut<&IVxChatWindowPanel::Set_Title>(u"Title", 0x7D4),
};

// Method ids start at 0x3EA here, not at 0x3E9 as in the other tables with methods. Closing the
// gap would change the id of every method in this interface.
constexpr MemberDesc kIVxChatWindowService[] = {
    VxMethod<&IVxChatWindowService::Execute>(u"Execute", 0x3EA),
    VxMethod<&IVxChatWindowService::AppendMessageLog>(u"AppendMessageLog", 0x3EB),
    VxMethod<&IVxChatWindowService::InsertImage>(u"InsertImage", 0x3EC),
    VxPropGet<&IVxChatWindowService::Get_JID>(u"JID", 0x7D1),
    VxPropGet<&IVxChatWindowService::Get_XMPPSession>(u"XMPPSession", 0x7D2),
    VxPropGet<&IVxChatWindowService::Get_EventDispatch>(u"EventDispatch", 0x7D3),
};

// LastURI answers five texts through out parameters, which late binding
// cannot carry here: plugins reach it through the vtable.
constexpr MemberDesc kIVxMainFrame[] = {
    VxMethod<&IVxMainFrame::SetUIHandler>(u"SetUIHandler", 0x3E9),
    VxPropGet<&IVxMainFrame::Get_Language>(u"Language", 0x7D1),
    VxPropGet<&IVxMainFrame::Get_ChatWindowPanel>(u"ChatWindowPanel", 0x7D2),
    VxPropGet<&IVxMainFrame::Get_UIService>(u"UIService", 0x7D3),
    VxPropGet<&IVxMainFrame::Get_CustomfaceDatabase>(u"CustomfaceDatabase", 0x7D4),
    VxPropGet<&IVxMainFrame::Get_SystemConfig>(u"SystemConfig", 0x7D5),
};

// Every property can be read and written, so the six ids 0x7D1 to 0x7D6 fill twelve rows.
constexpr MemberDesc kIVxShortSentence[] = {
    VxPropGet<&IVxShortSentence::Get_Sentence>(u"Sentence", 0x7D1),
    VxPropPut<&IVxShortSentence::Set_Sentence>(u"Sentence", 0x7D1),
    VxPropGet<&IVxShortSentence::Get_JID>(u"JID", 0x7D2),
    VxPropPut<&IVxShortSentence::Set_JID>(u"JID", 0x7D2),
    VxPropGet<&IVxShortSentence::Get_Group>(u"Group", 0x7D3),
    VxPropPut<&IVxShortSentence::Set_Group>(u"Group", 0x7D3),
    VxPropGet<&IVxShortSentence::Get_ShortCut>(u"ShortCut", 0x7D4),
    VxPropPut<&IVxShortSentence::Set_ShortCut>(u"ShortCut", 0x7D4),
    VxPropGet<&IVxShortSentence::Get_SendDirect>(u"SendDirect", 0x7D5),
    VxPropPut<&IVxShortSentence::Set_SendDirect>(u"SendDirect", 0x7D5),
    VxPropGet<&IVxShortSentence::Get_IsHtml>(u"IsHtml", 0x7D6),
    VxPropPut<&IVxShortSentence::Set_IsHtml>(u"IsHtml", 0x7D6),
};

// Items is a property that takes an index, so it is read with an argument. It has no setter: a
// list changes through the methods, and a single sentence through its own IVxShortSentence
// properties.
constexpr MemberDesc kIVxShortSentenceList[] = {
    VxMethod<&IVxShortSentenceList::Add>(u"Add", 0x3E9),
    VxMethod<&IVxShortSentenceList::Delete>(u"Delete", 0x3EA),
    VxMethod<&IVxShortSentenceList::Remove>(u"Remove", 0x3EB),
    VxMethod<&IVxShortSentenceList::Clear>(u"Clear", 0x3EC),
    VxMethod<&IVxShortSentenceList::Save>(u"Save", 0x3ED),
    VxPropGet<&IVxShortSentenceList::Get_Items>(u"Items", 0x7D1),
    VxPropGet<&IVxShortSentenceList::Get_Count>(u"Count", 0x7D2),
};

// A new interface needs a row here as well as its member table, or the library does not describe
// it. IVxMainUIHandler has neither, in keeping with its calls going through the vtable only.
constexpr TypeDesc kTypes[] = {
    TypeDesc{TypeKind::Dispatch, u"IVxVclSkin", IVxVclSkin::iid, kIVxVclSkin, {}},
    TypeDesc{TypeKind::Dispatch, u"IVxMainLanguage", IVxMainLanguage::iid, kIVxMainLanguage, {}},
    TypeDesc{TypeKind::Dispatch, u"IVxUIService", IVxUIService::iid, kIVxUIService, {}},
    TypeDesc{TypeKind::Dispatch, u"IVxMainFrame", IVxMainFrame::iid, kIVxMainFrame, {}},
    TypeDesc{TypeKind::Dispatch, u"IVxInput", IVxInput::iid, kIVxInput, {}},
    TypeDesc{TypeKind::Dispatch, u"IVxInputService", IVxInputService::iid, kIVxInputService, {}},
    TypeDesc{TypeKind::Dispatch, u"IVxCustomFaceDatabase", IVxCustomFaceDatabase::iid, kIVxCustomFaceDatabase, {}},
    TypeDesc{TypeKind::Dispatch, u"IVxEmbedWindowFactory", IVxEmbedWindowFactory::iid, kIVxEmbedWindowFactory, {}},
    TypeDesc{TypeKind::Dispatch, u"IVxChatWindowPanel", IVxChatWindowPanel::iid, kIVxChatWindowPanel, {}},
    TypeDesc{TypeKind::Dispatch, u"IVxChatWindowService", IVxChatWindowService::iid, kIVxChatWindowService, {}},
    TypeDesc{TypeKind::Dispatch, u"IVxShortSentence", IVxShortSentence::iid, kIVxShortSentence, {}},
    TypeDesc{TypeKind::Dispatch, u"IVxShortSentenceList", IVxShortSentenceList::iid, kIVxShortSentenceList, {}},
};

// The program's own interfaces, then those of the plugin UI object model and its enumerations.
const std::vector<const TypeDesc*>& TypeList()
{
    // A function-local static is initialised once even when several threads arrive together; the
    // others wait until the list is complete. After that it is only read, so no lock is needed.
    static const std::vector<const TypeDesc*> list = [] {
        std::vector<const TypeDesc*> types;
        // The loop variable must be a reference: the address of a copy would dangle after each
        // pass, whereas the elements of kTypes last for the whole run.
        for (const TypeDesc& t : kTypes)
            types.push_back(&t);
        for (const TypeDesc* t : VxVCLLibraryTypes())
            types.push_back(t);
        for (const TypeDesc* t : VxVCLEnumerationTypes())
            types.push_back(t);
        return types;
    }();
    return list;
}

} // namespace

ITypeLib* VxMainLibraryTypeLibrary()
{
    // Static, so the description exists for the rest of the run and each call passes the same
    // object on.
    static const TypeLibDesc library{u"VxMainLibrary", LIBID_VxMainLibrary, VxMainLibrary_MajorVersion,
                                     VxMainLibrary_MinorVersion, TypeList()};
    return StaticTypeLib(library);
}

void InstallMainTypeLibrary()
{
    // A type library that is already set for the module is kept, so calling this later does not
    // replace it.
    if (!ModuleTypeLibrary())
        SetModuleTypeLibrary(VxMainLibraryTypeLibrary());
}

} // namespace vx
