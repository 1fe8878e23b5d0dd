// The program's own type library VxMainLibrary: the interfaces its COM
// objects offer plugins. Member order is the vtable order. Declarations only.
#pragma once

#include "VxCommon/VxSDK.h"
#include "kelvo/com/VxChatWindowLibrary.h"
#include "kelvo/pluginuiintf/VxVCLFormLibrary.h"
#include "kelvo/pluginuiintf/VxVCLLibrary.h"

#include <cstdint>

namespace vx {

inline constexpr GUID LIBID_VxMainLibrary = "{9F95CDF6-7F15-4FBC-9275-96AB3D991173}"_guid;
inline constexpr std::uint16_t VxMainLibrary_MajorVersion = 1;
inline constexpr std::uint16_t VxMainLibrary_MinorVersion = 0;

// "vclskin service": lets a plugin's window take the program's skin.
struct IVxVclSkin : IDispatch {
    static constexpr GUID iid = "{781DEE5E-259D-4251-B455-58AFCD42B222}"_guid;
    virtual HRESULT SkinForm(std::int64_t valHwnd) = 0;
    virtual HRESULT Get_ApplicationHandle(std::int64_t* result) = 0;
    virtual HRESULT Get_VclSkinData(std::int64_t* result) = 0;
};

// "language service": the language the program speaks and where its
// catalogues are.
struct IVxMainLanguage : IDispatch {
    static constexpr GUID iid = "{5E04E3E9-AD9B-461C-88F6-6EE7D8BB0182}"_guid;
    virtual HRESULT Get_Language(WideString* result) = 0;
    virtual HRESULT Get_FilePath(WideString* result) = 0;
};

// Made by a plugin: one window of its side panel for each chat window.
struct IVxEmbedWindowFactory : IDispatch {
    static constexpr GUID iid = "{D20341A7-7476-4BDF-8DC3-0763CC6D08AA}"_guid;
    virtual HRESULT New(IVxChatWindowService* pvalService, IVxEmbedWindow** ppvalWindow) = 0;
};

// The registry of the chat windows' side panels. Handles are unique in a run.
struct IVxChatWindowPanel : IDispatch {
    static constexpr GUID iid = "{E4E5B344-1013-4056-94C3-28F385DF6267}"_guid;
    virtual HRESULT InsertUrlPanel(std::int32_t valWeight, const WideString& valURL, std::int32_t* pvalHandle) = 0;
    virtual HRESULT InsertNormalPanel(std::int32_t valWeight, IVxEmbedWindowFactory* valFactory,
                                      std::int32_t* pvalHandle) = 0;
    virtual HRESULT Remove(std::int32_t valHandle) = 0;
    virtual HRESULT Get_Count(std::int32_t* result) = 0;
    virtual HRESULT Get_Visible(std::int32_t valHandle, WordBool* result) = 0;
    virtual HRESULT Set_Visible(std::int32_t valHandle, WordBool value) = 0;
    virtual HRESULT Get_Width(std::int32_t valHandle, std::int32_t* result) = 0;
    virtual HRESULT Set_Width(std::int32_t valHandle, std::int32_t value) = 0;
    virtual HRESULT Get_Title(std::int32_t valHandle, WideString* result) = 0;
    virtual HRESULT Set_Title(std::int32_t valHandle, const WideString& value) = 0;
};

// The program's custom-face store: pictures of messages, stored under the
// name (ID) by which messages refer to them.
struct IVxCustomFaceDatabase : IDispatch {
    static constexpr GUID iid = "{E43E8B6E-A4E0-4683-8955-33E6431113CC}"_guid;
    // Stores a copy of the file; the ID is empty when no file is at the path.
    virtual HRESULT InsertFile(const WideString& path, WideString* ID) = 0;
    // Stores the picture under a new name; the ID is empty for a kind the
    // store does not take.
    virtual HRESULT InsertObject(IVxPicture* picture, WideString* ID) = 0;
};

// The directory through which plugins find the program's windows by ID.
struct IVxUIService : IDispatch {
    static constexpr GUID iid = "{AF953747-88DD-4835-8AB3-ACCF54D61A84}"_guid;
    virtual HRESULT QueryUIObject(const WideString& valID, IVxVCLBaseObject** result) = 0;
    virtual HRESULT RegisterUIObject(IVxVCLBaseObject* pvalObject) = 0;
    virtual HRESULT RemoveUIObject(const WideString& valID) = 0;
    virtual HRESULT NewForm(IVxVCLForm** result) = 0;
    // A native window id of this process.
    virtual HRESULT Skin(std::int64_t valHwnd) = 0;
};

// The composer as an input plugin sees it: inserts at the caret.
struct IVxInput : IDispatch {
    static constexpr GUID iid = "{F270BD3B-267C-450A-AD39-CEC12F456EAD}"_guid;
    // HTML when valIsHtml, else plain text.
    virtual HRESULT InsertMessage(const WideString& valMessage, WordBool valIsHtml) = 0;
    // Stores the picture file as a custom face and inserts it.
    virtual HRESULT InsertImage(const WideString& valImgPath) = 0;
};

// An input plugin, registered as a service of type "/service/ui/inputservice":
// the composer's External menu shows its title; Start gets the composer and
// answers HTML to insert.
struct IVxInputService : IDispatch {
    static constexpr GUID iid = "{68D870F5-6A26-4F5D-B11C-17057B33A188}"_guid;
    virtual HRESULT Get_Title(WideString* result) = 0;
    virtual HRESULT Get_Tooltip(WideString* result) = 0;
    virtual HRESULT Start(IVxInput* pValInput, WideString* pValMessage) = 0;
};

// A plugin that takes the login dialogue over (not dual: called through the
// vtable). Login: S_OK with the three texts filled logs in with them;
// E_NOTIMPL shows the program's login frame; any other result neither.
struct IVxMainUIHandler : IDispatch {
    static constexpr GUID iid = "{3366DE2E-400C-4FCB-B48B-FBD6A2ABEEEF}"_guid;
    virtual HRESULT Login(WideString* pvarJID, WideString* pvarPass, WideString* pvarResource) = 0;
    virtual HRESULT CancelLogin() = 0;
};

// The service "/service/ui/mainframe": the program's user interface as a whole.
struct IVxMainFrame : IDispatch {
    static constexpr GUID iid = "{0687DE24-271D-4F4C-A222-04623EC3CAA0}"_guid;
    // Replaces the login handler; none removes it.
    virtual HRESULT SetUIHandler(IVxMainUIHandler* pvalUIHandler) = 0;
    // The last accepted command URI; empty texts before the first.
    virtual HRESULT LastURI(WideString* pvalProtocol, WideString* pvalFrom, WideString* pvalTo,
                            WideString* pvalCommand, WideString* pvalParams) = 0;
    virtual HRESULT Get_Language(IVxMainLanguage** result) = 0;
    virtual HRESULT Get_ChatWindowPanel(IVxChatWindowPanel** result) = 0;
    virtual HRESULT Get_UIService(IVxUIService** result) = 0;
    virtual HRESULT Get_CustomfaceDatabase(IVxCustomFaceDatabase** result) = 0;
    virtual HRESULT Get_SystemConfig(IVxConfigData** result) = 0;
};

// "short sentence": a prepared text the composer inserts, by menu or hot key.
struct IVxShortSentence : IDispatch {
    static constexpr GUID iid = "{81252928-2EE0-427F-BDA6-E2CCE5BAD07A}"_guid;
    virtual HRESULT Get_Sentence(WideString* result) = 0;
    virtual HRESULT Set_Sentence(const WideString& value) = 0;
    // Empty: offered in every conversation; else the one bare JID.
    virtual HRESULT Get_JID(WideString* result) = 0;
    virtual HRESULT Set_JID(const WideString& value) = 0;
    virtual HRESULT Get_Group(WideString* result) = 0;
    virtual HRESULT Set_Group(const WideString& value) = 0;
    // A 16-bit shortcut (0x2000 Shift, 0x4000 Ctrl, 0x8000 Alt); 0 for none.
    virtual HRESULT Get_ShortCut(std::int32_t* result) = 0;
    virtual HRESULT Set_ShortCut(std::int32_t value) = 0;
    virtual HRESULT Get_SendDirect(WordBool* result) = 0;
    virtual HRESULT Set_SendDirect(WordBool value) = 0;
    virtual HRESULT Get_IsHtml(WordBool* result) = 0;
    virtual HRESULT Set_IsHtml(WordBool value) = 0;
};

// "short sentence list": the logged-in user's sentences.
struct IVxShortSentenceList : IDispatch {
    static constexpr GUID iid = "{0506EBF3-7287-4BCC-9982-15646FB92242}"_guid;
    virtual HRESULT Add(const WideString& valSentence, const WideString& valJID, const WideString& valGroup,
                        std::int32_t valShortCut, WordBool valSendDirect, WordBool valIsHtml) = 0;
    virtual HRESULT Delete(std::int32_t valIndex) = 0;
    // The first sentence whose JID is exactly this text.
    virtual HRESULT Remove(const WideString& valJID) = 0;
    virtual HRESULT Clear() = 0;
    virtual HRESULT Save() = 0;
    virtual HRESULT Get_Items(std::int32_t valIndex, IVxShortSentence** ppValItem) = 0;
    virtual HRESULT Get_Count(std::int32_t* pValCount) = 0;
};

// The library's description; the program makes it its module's type library
// at start (InstallMainTypeLibrary), so its objects answer automation.
ITypeLib* VxMainLibraryTypeLibrary();
void InstallMainTypeLibrary();

} // namespace vx
