// The room configuration (the owner's form) and the room registration (the
// form of a members-only room), each one form transaction presented as named
// properties. Neither waits: each polls its transaction once a second and
// reports the outcome as a host event. Main thread only.
#pragma once

#include "REZAVoz/VxREZAVozrary.h"
#include "REZAVoz/session/VxModuleObject.h"
#include "VxCommon/VxComObj.h"
#include "platform/loop/Timer.h"

namespace vx {

// Declares two dispatch objects that let a host work with a room's forms through plain properties.
// Each keeps the room address, a transaction pointer, a timer and one member per value. In the
// configuration class RefreshConfig fills those members from a form and WriteConfig copies them
// back, so the properties hold the values between the two. The registration class follows the same
// pattern with six text values and its own poll.
class TVxWideStringList;
class TVxXMPPTransaction;
class TVxXMPPDataForm;

// No member holds a form: RefreshConfig and WriteConfig borrow one by reference for the length of
// the call. A new option therefore needs a member of its own here, or its value is lost between
// the two.
class TVxXMPPRoomTransaction : public VxImplements<TVxDispatchObject, IVxXMPPRoomTransaction> {
public:
    // Registers "/event/xmpp/conference/config".
    explicit TVxXMPPRoomTransaction(const WideString& roomJID);
    // Defined out of line because releasing FXMPPTransaction needs the complete
    // TVxXMPPTransaction, which is only forward-declared in this header.
    ~TVxXMPPRoomTransaction() override;

    HRESULT Fetch() override;
    HRESULT Update() override;
    // Flags cross the interface as WordBool but are stored as plain bool. When searching for the
    // members, note that two names differ from their properties: FAllowInvites and FReservedNick.
    HRESULT Get_AllowInvite(WordBool* result) override;
    HRESULT Set_AllowInvite(WordBool value) override;
    HRESULT Get_BroadcastList(IVxWideStringList** result) override;
    HRESULT Set_BroadcastList(IVxWideStringList* value) override;
    HRESULT Get_CanChangeNick(WordBool* result) override;
    HRESULT Set_CanChangeNick(WordBool value) override;
    HRESULT Get_CanChangeSubject(WordBool* result) override;
    HRESULT Set_CanChangeSubject(WordBool value) override;
    HRESULT Get_CanEnableLogging(WordBool* result) override;
    HRESULT Set_CanEnableLogging(WordBool value) override;
    HRESULT Get_CanRegistration(WordBool* result) override;
    HRESULT Set_CanRegistration(WordBool value) override;
    HRESULT Get_Changed(WordBool* result) override;
    HRESULT Get_IsMembersOnly(WordBool* result) override;
    HRESULT Set_IsMembersOnly(WordBool value) override;
    HRESULT Get_IsModeratedRoom(WordBool* result) override;
    HRESULT Set_IsModeratedRoom(WordBool value) override;
    HRESULT Get_IsPersistentRoom(WordBool* result) override;
    HRESULT Set_IsPersistentRoom(WordBool value) override;
    HRESULT Get_IsProtectedRoom(WordBool* result) override;
    HRESULT Set_IsProtectedRoom(WordBool value) override;
    HRESULT Get_IsPublicRoom(WordBool* result) override;
    HRESULT Set_IsPublicRoom(WordBool value) override;
    HRESULT Get_IsReservedNick(WordBool* result) override;
    HRESULT Set_IsReservedNick(WordBool value) override;
    HRESULT Get_MaxUsers(std::int32_t* result) override;
    HRESULT Set_MaxUsers(std::int32_t value) override;
    HRESULT Get_Password(WideString* result) override;
    HRESULT Set_Password(const WideString& value) override;
    HRESULT Get_RoomAdminList(IVxWideStringList** result) override;
    HRESULT Set_RoomAdminList(IVxWideStringList* value) override;
    HRESULT Get_RoomDesc(WideString* result) override;
    HRESULT Set_RoomDesc(const WideString& value) override;
    HRESULT Get_RoomName(WideString* result) override;
    HRESULT Set_RoomName(const WideString& value) override;
    HRESULT Get_RoomOwnerList(IVxWideStringList** result) override;
    HRESULT Set_RoomOwnerList(IVxWideStringList* value) override;
    HRESULT Get_State(TVxXMPPTransactionState* result) override;
    HRESULT Get_WhoConfirmJID(TVxXMPPWhoConfirmJID* result) override;
    HRESULT Set_WhoConfirmJID(TVxXMPPWhoConfirmJID value) override;

    // Neither this nor MembersOnly is an override, so they can be reached only by C++ code holding
    // the concrete class, not through IVxXMPPRoomTransaction.
    void SetChanged(bool changed) noexcept { FChanged = changed; }
    bool MembersOnly() const noexcept { return FIsMembersOnly; }
    // Reads a configuration form into the properties (a field of no
    // property is skipped).
    void RefreshConfig(TVxXMPPDataForm& form);
    // Writes the properties into the form's fields.
    void WriteConfig(TVxXMPPDataForm& form);
    // One poll of the transaction (what the timer runs).
    void OnCheckTime();

private:
    // A pointer result lets one lookup by field name serve both reading and setting a flag.
    bool* BoolField(WideStringView var);

    WideString FJID;
    ComPtr<TVxXMPPTransaction> FXMPPTransaction;
    // Declared after FXMPPTransaction and so destroyed before it. Keep this order, since the poll
    // run by the timer works on the transaction.
    Timer FCheckTime;
    std::int32_t FEHConfig = 0;
    bool FChanged = false;
    // Until a form is read or a host sets them, logging, persistence and public listing are on and
    // the other flags are off.
    bool FAllowInvites = false;
    bool FCanChangeNick = false;
    bool FCanChangeSubject = false;
    bool FCanEnableLogging = true;
    bool FCanRegistration = false;
    bool FIsMembersOnly = false;
    bool FIsModeratedRoom = false;
    bool FIsPersistentRoom = true;
    bool FIsProtectedRoom = false;
    bool FIsPublicRoom = true;
    bool FReservedNick = false;
    // Kept beside the text below because a room form may give the limit as a word such as "none",
    // which an integer cannot hold.
    std::int32_t FMaxUsers = 0;
    WideString FMaxUsersText; // as the last form gave it
    WideString FRoomName;
    WideString FRoomDesc;
    WideString FPassword;
    TVxXMPPWhoConfirmJID FWhoConfirmJID = static_cast<TVxXMPPWhoConfirmJID>(0);
    WideString FWhoText; // the whois value as the service sent it
    // These three are null unless the constructor or a later call fills them, so code here must
    // not take a list for granted.
    ComPtr<IVxWideStringList> FBroadcastList;
    ComPtr<IVxWideStringList> FRoomAdminList;
    ComPtr<IVxWideStringList> FRoomOwnerList;
    TVxModuleObject FModuleObject;
};

// Unlike the configuration object, this one offers no State or Changed property, so a host has to
// learn the outcome from the event.
class TVxXMPPRegisterRoom : public VxImplements<TVxDispatchObject, IVxXMPPRegisterRoom> {
public:
    // Registers "/event/xmpp/conference/register".
    explicit TVxXMPPRegisterRoom(const WideString& roomJID);
    ~TVxXMPPRegisterRoom() override;

    HRESULT RegisterRoom() override;
    HRESULT Update() override;
    HRESULT Get_FirstName(WideString* result) override;
    HRESULT Set_FirstName(const WideString& value) override;
    HRESULT Get_LastName(WideString* result) override;
    HRESULT Set_LastName(const WideString& value) override;
    HRESULT Get_RoomNick(WideString* result) override;
    HRESULT Set_RoomNick(const WideString& value) override;
    HRESULT Get_Url(WideString* result) override;
    HRESULT Set_Url(const WideString& value) override;
    HRESULT Get_Email(WideString* result) override;
    HRESULT Set_Email(const WideString& value) override;
    HRESULT Get_Faqentry(WideString* result) override;
    HRESULT Set_Faqentry(const WideString& value) override;

    void OnCheckTime();

private:
    WideString FJID;
    ComPtr<TVxXMPPTransaction> FXMPPTransaction;
    Timer FCheckTime;
    std::int32_t FEHRegister = 0;
    WideString FFirstName;
    WideString FLastName;
    WideString FRoomNick;
    WideString FURL;
    WideString FEMail;
    WideString FFaqentry;
    TVxModuleObject FModuleObject;
};

} // namespace vx
