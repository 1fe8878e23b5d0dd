// Room configuration and room registration over one form transaction each,
// polled by a timer.
#include "REZAVoz/rooms/VxXMPPRoomTransaction.h"

#include "REZAVoz/discovery/VxXMPPTransaction.h"
#include "VxCommon/VxDebug.h"
#include "VxCommon/VxFrameCommon.h"
#include "VxCommon/VxWideStringList.h"
#include "VxInterface/Events/VxXMPPEvent.h"

#include <string>

namespace vx {

namespace {

// The polling interval shared by the configuration and the registration timers.
constexpr std::uint32_t kPollMs = 1000;

// A null list, a failed count and an empty list all give an empty text. Only a failure to read an
// existing first value is raised.
WideString FirstValue(IVxWideStringList* values)
{
    std::int32_t n = 0;
    WideString text;
    if (values && Succeeded(values->Get_Count(&n)) && n > 0)
        OleCheck(values->Get_Strings(0, &text));
    return text;
}

// Clearing first leaves exactly one value: a list holding "0" becomes a list holding just "1".
void SetValue(IVxWideStringList* values, const WideString& text)
{
    OleCheck(values->Clear());
    OleCheck(values->Add(text));
}

// The fields of the transaction's form, each with its variable and its value list.
template <class F>
void ForEachField(TVxXMPPDataForm& form, F&& f)
{
    // A form without a field set, or one whose count can't be read, is treated as having no
    // fields, and f isn't called.
    ComPtr<IVxInterfaceSet> fields;
    OleCheck(form.Get_Fields(fields.ReleaseAndGetAddressOf()));
    std::int32_t n = 0;
    if (!fields || Failed(fields->Get_Count(&n)))
        return;
    for (std::int32_t i = 0; i < n; ++i) {
        ComPtr<IUnknown> unknown;
        OleCheck(fields->Get_Items(i, unknown.ReleaseAndGetAddressOf()));
        // Entries that aren't form fields are skipped, and so are fields without a value list, so
        // f may rely on a non-null pointer.
        const ComPtr<IVxXMPPDataFormField> field = unknown.As<IVxXMPPDataFormField>();
        if (!field)
            continue;
        WideString var;
        OleCheck(field->Get_VarID(&var));
        ComPtr<IVxWideStringList> values;
        // The writing callers change this list in place and count on the change reaching the form
        // that is committed afterwards.
        OleCheck(field->Get_Value(values.ReleaseAndGetAddressOf()));
        if (values)
            f(var, values.Get());
    }
}

// The state of a finished transaction as the events carry it.
std::int32_t Outcome(TVxXMPPTransaction& transaction)
{
    // An answer without a form is reported as a cancel; otherwise the form's own type tells a
    // fetched form from a submitted one.
    return transaction.DataFormObj().HasForm() ? transaction.DataFormObj().FormType() : XMPPdftCancel;
}

} // namespace

// --- configuration -------------------------------------------------------------------------------

TVxXMPPRoomTransaction::TVxXMPPRoomTransaction(const WideString& roomJID)
    : FJID(roomJID), FXMPPTransaction(MakeCom<TVxXMPPTransaction>()),
      FBroadcastList(MakeCom<TVxWideStringList>().As<IVxWideStringList>()),
      FRoomAdminList(MakeCom<TVxWideStringList>().As<IVxWideStringList>()),
      FRoomOwnerList(MakeCom<TVxWideStringList>().As<IVxWideStringList>())
{
    // The timer stays off until Fetch or Update has started a request. Its handler captures this,
    // which is why the destructor has to stop it.
    FCheckTime.SetEnabled(false);
    FCheckTime.SetInterval(kPollMs);
    FCheckTime.SetOnTimer([this] { OnCheckTime(); });
    OleCheck(RegisterEvent(EVENT_XMPP_CONFERENCE_CONFIG, &FEHConfig));
}

TVxXMPPRoomTransaction::~TVxXMPPRoomTransaction()
{
    // The timer is stopped before the event goes, because OnCheckTime fires through FEHConfig. A
    // handle of 0 means that no event was registered.
    FCheckTime.SetEnabled(false);
    if (FEHConfig != 0)
        RemoveEvent(FEHConfig);
}

// Asks the room for its configuration form and returns at once. The answer is picked up by
// OnCheckTime, which fills the properties and fires the event.
HRESULT TVxXMPPRoomTransaction::Fetch()
{
    return SafeCall([&] {
        // Address and namespace have to be set before StartRequest. If it throws, the timer isn't
        // switched on.
        FXMPPTransaction->JID = FJID;
        FXMPPTransaction->NameSpace = u"http://jabber.org/protocol/muc#owner";
        FXMPPTransaction->StartRequest(u"get", nullptr);
        FCheckTime.SetEnabled(true);
    });
}

HRESULT TVxXMPPRoomTransaction::Update()
{
    return SafeCall([&] {
        // Reads the properties and lists at this moment, so entries that a host added in place to
        // a list it got earlier are sent too. FChanged isn't consulted: an unchanged configuration
        // is submitted as well.
        WriteConfig(FXMPPTransaction->DataFormObj());
        OleCheck(FXMPPTransaction->Commit());
        // Polling starts only once the commit was accepted. FChanged is cleared later, when the
        // submit is seen to be complete.
        FCheckTime.SetEnabled(true);
    });
}

// Turns the transaction's state into one event per request. While it waits, nothing happens and
// the timer runs on.
void TVxXMPPRoomTransaction::OnCheckTime()
{
    switch (FXMPPTransaction->State()) {
    case XMPPrsWaiting:
        return;
    case XMPPrsComplete: {
        // Stopping the timer first makes sure that a finished request isn't handled again at the
        // next tick.
        FCheckTime.SetEnabled(false);
        const std::int32_t type = Outcome(*FXMPPTransaction);
        // A fetched form is read into the properties before the event is fired, so a listener
        // finds the new values. A completed submit means the room has the changes, and FChanged
        // goes back to false.
        if (type == XMPPdftForm)
            RefreshConfig(FXMPPTransaction->DataFormObj());
        else if (type == XMPPdftSubmit)
            FChanged = false;
        FireAsyncNoResultEvent(FEHConfig, Variant(FJID), Variant(type));
        return;
    }
    default:
        // Any state other than waiting or complete ends the polling and is reported as -1. The
        // properties and FChanged stay as they are, so the host can call Update again.
        FCheckTime.SetEnabled(false);
        FireAsyncNoResultEvent(FEHConfig, Variant(FJID), Variant(std::int32_t{-1}));
        return;
    }
}

// The one mapping from form variables to boolean members, used for reading and for writing.
// "muc#roomconfig_membersonly" gives the address of FIsMembersOnly; null tells the caller that the
// variable isn't one of the booleans.
bool* TVxXMPPRoomTransaction::BoolField(WideStringView var)
{
    // The table holds pointers to members rather than addresses, so a single constant copy serves
    // all objects. A new boolean option needs its row here to be both read and written.
    static constexpr std::pair<WideStringView, bool TVxXMPPRoomTransaction::*> table[] = {
        {u"muc#roomconfig_changesubject", &TVxXMPPRoomTransaction::FCanChangeSubject},
        {u"muc#roomconfig_publicroom", &TVxXMPPRoomTransaction::FIsPublicRoom},
        {u"muc#roomconfig_persistentroom", &TVxXMPPRoomTransaction::FIsPersistentRoom},
        {u"muc#roomconfig_moderatedroom", &TVxXMPPRoomTransaction::FIsModeratedRoom},
        {u"muc#roomconfig_membersonly", &TVxXMPPRoomTransaction::FIsMembersOnly},
        {u"muc#roomconfig_allowinvites", &TVxXMPPRoomTransaction::FAllowInvites},
        {u"muc#roomconfig_passwordprotectedroom", &TVxXMPPRoomTransaction::FIsProtectedRoom},
        {u"muc#roomconfig_enablelogging", &TVxXMPPRoomTransaction::FCanEnableLogging},
        {u"x-muc#roomconfig_reservednick", &TVxXMPPRoomTransaction::FReservedNick},
        {u"x-muc#roomconfig_canchangenick", &TVxXMPPRoomTransaction::FCanChangeNick},
        {u"x-muc#roomconfig_registration", &TVxXMPPRoomTransaction::FCanRegistration},
    };
    for (const auto& [name, member] : table)
        if (name == var)
            return &(this->*member);
    return nullptr;
}

// Booleans of data forms are "1" or "true"; the whois value is kept as sent.
void TVxXMPPRoomTransaction::RefreshConfig(TVxXMPPDataForm& form)
{
    // Walks the fields the form has. An option missing from the form keeps the value it had
    // before.
    ForEachField(form, [&](const WideString& var, IVxWideStringList* values) {
        const WideString text = FirstValue(values);
        // The booleans are tried first; any text other than the two accepted ones, an empty one
        // included, gives false.
        if (bool* flag = BoolField(var)) {
            *flag = text == u"1" || text == u"true";
        } else if (var == u"muc#roomconfig_roomname") {
            FRoomName = text;
        } else if (var == u"muc#roomconfig_roomdesc") {
            FRoomDesc = text;
        } else if (var == u"muc#roomconfig_roomsecret") {
            FPassword = text;
        } else if (var == u"muc#roomconfig_maxusers") {
            // Both the number and the text are kept: "30" gives 30, while "none" isn't a number
            // and gives 0. WriteConfig needs the text to send "none" back.
            FMaxUsers = VxTryStrToInt(text, 0);
            FMaxUsersText = text;
        } else if (var == u"muc#roomconfig_whois") {
            // A value other than the two known ones sets the property to 0, and only FWhoText
            // still holds what the server said.
            FWhoText = text;
            FWhoConfirmJID = static_cast<TVxXMPPWhoConfirmJID>(
                text == u"moderators" ? XMPPwdjModerators : text == u"anyone" ? XMPPwdjAnyone : 0);
        } else if (var == u"muc#roomconfig_roomadmins" || var == u"muc#roomconfig_roomowners" ||
                   var == u"muc#roomconfig_presencebroadcast") {
            // The last alternative is the presence broadcast, as the condition above lets only
            // these three variables in.
            IVxWideStringList* list = var == u"muc#roomconfig_roomadmins"   ? FRoomAdminList.Get()
                                      : var == u"muc#roomconfig_roomowners" ? FRoomOwnerList.Get()
                                                                            : FBroadcastList.Get();
            // The entries are copied into the list object already held, so a host that got this
            // list earlier sees the new entries. Clearing comes first so that old ones don't
            // remain.
            OleCheck(list->Clear());
            OleCheck(list->Copy(values));
        }
    });
}

void TVxXMPPRoomTransaction::WriteConfig(TVxXMPPDataForm& form)
{
    // The counterpart of RefreshConfig: it changes only fields that the form offers, and a field
    // it doesn't know keeps the values the server sent. An option read there has to be written
    // here under the same variable.
    ForEachField(form, [&](const WideString& var, IVxWideStringList* values) {
        if (bool* flag = BoolField(var)) {
            // Booleans go out as "1" or "0", even where the server had written "true".
            SetValue(values, *flag ? u"1" : u"0");
        } else if (var == u"muc#roomconfig_roomname") {
            SetValue(values, FRoomName);
        } else if (var == u"muc#roomconfig_roomdesc") {
            SetValue(values, FRoomDesc);
        } else if (var == u"muc#roomconfig_roomsecret") {
            SetValue(values, FPassword);
        } else if (var == u"muc#roomconfig_maxusers") {
            // An unchanged value goes back as the server wrote it ("none" for no limit).
            SetValue(values, FMaxUsers == VxTryStrToInt(FMaxUsersText, 0) && !FMaxUsersText.empty()
                                 ? FMaxUsersText
                                 : Utf8ToWide(std::to_string(FMaxUsers)));
        } else if (var == u"muc#roomconfig_whois") {
            // A known choice wins over the kept text. With neither, the server's own word goes
            // back unchanged, and if there was none, the field is left without a value.
            if (FWhoConfirmJID == XMPPwdjModerators)
                SetValue(values, u"moderators");
            else if (FWhoConfirmJID == XMPPwdjAnyone)
                SetValue(values, u"anyone");
            else if (!FWhoText.empty())
                SetValue(values, FWhoText);
            else
                OleCheck(values->Clear());
        } else if (var == u"muc#roomconfig_roomadmins" || var == u"muc#roomconfig_roomowners" ||
                   var == u"muc#roomconfig_presencebroadcast") {
            // Same choice of list as in RefreshConfig, with the copy going the other way, from the
            // property into the form.
            IVxWideStringList* list = var == u"muc#roomconfig_roomadmins"   ? FRoomAdminList.Get()
                                      : var == u"muc#roomconfig_roomowners" ? FRoomOwnerList.Get()
                                                                            : FBroadcastList.Get();
            OleCheck(values->Clear());
            OleCheck(values->Copy(list));
        }
    });
}

// Any value other than VARIANT_FALSE counts as true, so setting 1 where the field is already true
// changes nothing. FChanged marks that something was set differently, not that it still differs:
// true and then false again leaves it set.
#define VX_BOOL_PROPERTY(Name, Field)                                                                     \
    HRESULT TVxXMPPRoomTransaction::Get_##Name(WordBool* result)                                          \
    {                                                                                                     \
        *result = Field ? VARIANT_TRUE : VARIANT_FALSE;                                                   \
        return S_OK;                                                                                      \
    }                                                                                                     \
    HRESULT TVxXMPPRoomTransaction::Set_##Name(WordBool value)                                            \
    {                                                                                                     \
        if ((value != VARIANT_FALSE) != Field)                                                            \
            FChanged = true;                                                                              \
        Field = value != VARIANT_FALSE;                                                                   \
        return S_OK;                                                                                      \
    }

// Each line creates a getter and a setter. The property and its field don't always share a name,
// as with AllowInvite and FAllowInvites.
VX_BOOL_PROPERTY(AllowInvite, FAllowInvites)
VX_BOOL_PROPERTY(CanChangeNick, FCanChangeNick)
VX_BOOL_PROPERTY(CanChangeSubject, FCanChangeSubject)
VX_BOOL_PROPERTY(CanEnableLogging, FCanEnableLogging)
VX_BOOL_PROPERTY(CanRegistration, FCanRegistration)
VX_BOOL_PROPERTY(IsMembersOnly, FIsMembersOnly)
VX_BOOL_PROPERTY(IsModeratedRoom, FIsModeratedRoom)
VX_BOOL_PROPERTY(IsPersistentRoom, FIsPersistentRoom)
VX_BOOL_PROPERTY(IsProtectedRoom, FIsProtectedRoom)
VX_BOOL_PROPERTY(IsPublicRoom, FIsPublicRoom)
VX_BOOL_PROPERTY(IsReservedNick, FReservedNick)
#undef VX_BOOL_PROPERTY

#define VX_LIST_PROPERTY(Name, Field)                                                                     \
    HRESULT TVxXMPPRoomTransaction::Get_##Name(IVxWideStringList** result) { return Field.CopyTo(result); } \
    HRESULT TVxXMPPRoomTransaction::Set_##Name(IVxWideStringList* value)                                  \
    {                                                                                                     \
        return SafeCall([&] {                                                                             \
            if (!value)                                                                                   \
                RaiseHResult(E_POINTER);                                                                  \
            if (value != Field.Get())                                                                     \
                FChanged = true;                                                                          \
            Field = value;                                                                                \
        });                                                                                               \
    }

VX_LIST_PROPERTY(BroadcastList, FBroadcastList)
VX_LIST_PROPERTY(RoomAdminList, FRoomAdminList)
VX_LIST_PROPERTY(RoomOwnerList, FRoomOwnerList)
#undef VX_LIST_PROPERTY

#define VX_TEXT_PROPERTY(Name, Field)                                                                     \
    HRESULT TVxXMPPRoomTransaction::Get_##Name(WideString* result)                                        \
    {                                                                                                     \
        return SafeCall([&] { *result = Field; });                                                        \
    }                                                                                                     \
    HRESULT TVxXMPPRoomTransaction::Set_##Name(const WideString& value)                                   \
    {                                                                                                     \
        return SafeCall([&] {                                                                             \
            if (value != Field)                                                                           \
                FChanged = true;                                                                          \
            Field = value;                                                                                \
        });                                                                                               \
    }

VX_TEXT_PROPERTY(Password, FPassword)
VX_TEXT_PROPERTY(RoomDesc, FRoomDesc)
VX_TEXT_PROPERTY(RoomName, FRoomName)
#undef VX_TEXT_PROPERTY

HRESULT TVxXMPPRoomTransaction::Get_Changed(WordBool* result)
{
    *result = FChanged ? VARIANT_TRUE : VARIANT_FALSE;
    // Set by the property setters when a value differs, and cleared only when OnCheckTime sees a
    // completed submit.
    return S_OK;
}

// 0 is the starting point for texts that aren't numbers, so a server answer of "none" reads as 0
// here.
HRESULT TVxXMPPRoomTransaction::Get_MaxUsers(std::int32_t* result)
{
    return SafeCall([&] { *result = FMaxUsers; });
}
// After a server value of "none" the number is 0. Setting 50 makes WriteConfig send "50"; setting
// 0 again matches the kept text, and "none" goes back.
HRESULT TVxXMPPRoomTransaction::Set_MaxUsers(std::int32_t value)
{
    return SafeCall([&] {
        if (value != FMaxUsers)
            FChanged = true;
        FMaxUsers = value;
    });
}
// Asks the transaction directly, so it can already say complete while the properties still wait
// for the next tick of the timer to be refreshed.
HRESULT TVxXMPPRoomTransaction::Get_State(TVxXMPPTransactionState* result)
{
    return SafeCall([&] { *result = FXMPPTransaction->State(); });
}
HRESULT TVxXMPPRoomTransaction::Get_WhoConfirmJID(TVxXMPPWhoConfirmJID* result)
{
    return SafeCall([&] { *result = FWhoConfirmJID; });
}
// The value isn't checked against a range. One that is neither of the two known choices makes
// WriteConfig fall back on the server's text.
HRESULT TVxXMPPRoomTransaction::Set_WhoConfirmJID(TVxXMPPWhoConfirmJID value)
{
    return SafeCall([&] {
        if (value != FWhoConfirmJID)
            FChanged = true;
        FWhoConfirmJID = value;
    });
}

// --- registration --------------------------------------------------------------------------------

TVxXMPPRegisterRoom::TVxXMPPRegisterRoom(const WideString& roomJID)
    : FJID(roomJID), FXMPPTransaction(MakeCom<TVxXMPPTransaction>())
{
    // Set up like the configuration object, with an idle timer and an event handle of its own, so
    // the two kinds of result reach separate listeners.
    FCheckTime.SetEnabled(false);
    FCheckTime.SetInterval(kPollMs);
    FCheckTime.SetOnTimer([this] { OnCheckTime(); });
    OleCheck(RegisterEvent(EVENT_XMPP_CONFERENCE_REGISTER, &FEHRegister));
}

TVxXMPPRegisterRoom::~TVxXMPPRegisterRoom()
{
    // The timer's handler uses this object and its event handle, so it is stopped before either
    // goes away.
    FCheckTime.SetEnabled(false);
    if (FEHRegister != 0)
        RemoveEvent(FEHRegister);
}

// Only fetches the registration form. The host waits for the event, sets the text properties and
// then calls Update, which submits them.
HRESULT TVxXMPPRegisterRoom::RegisterRoom()
{
    return SafeCall([&] {
        // The transaction needs its address and namespace before the request starts, and the timer
        // runs only if the start didn't throw.
        FXMPPTransaction->JID = FJID;
        FXMPPTransaction->NameSpace = u"jabber:iq:register";
        FXMPPTransaction->StartRequest(u"get", nullptr);
        FCheckTime.SetEnabled(true);
    });
}

HRESULT TVxXMPPRegisterRoom::Update()
{
    return SafeCall([&] {
        // Fills in the form the server sent. Fields whose variable isn't in the table, such as
        // hidden ones, go back with the values they came with.
        ForEachField(FXMPPTransaction->DataFormObj(), [&](const WideString& var, IVxWideStringList* values) {
            // The table holds addresses of this object's members, so unlike the one in BoolField
            // it can't be a shared constant.
            const std::pair<const char16_t*, const WideString*> table[] = {
                {u"muc#register_first", &FFirstName}, {u"muc#register_last", &FLastName},
                {u"muc#register_roomnick", &FRoomNick}, {u"muc#register_url", &FURL},
                {u"muc#register_email", &FEMail},       {u"muc#register_faqentry", &FFaqentry},
            };
            // The names are distinct, so a field matches one row at most. A property that was
            // never set is written as an empty text.
            for (const auto& [name, value] : table)
                if (var == name)
                    SetValue(values, *value);
        });
        // The commit comes after all fields are written, as it is the form's content at that
        // moment that is to be submitted.
        OleCheck(FXMPPTransaction->Commit());
        FCheckTime.SetEnabled(true);
    });
}

// Polls like the configuration object, but copies nothing from the form: the text properties hold
// only what the host has set.
void TVxXMPPRegisterRoom::OnCheckTime()
{
    switch (FXMPPTransaction->State()) {
    case XMPPrsWaiting:
        return;
    case XMPPrsComplete:
        FCheckTime.SetEnabled(false);
        // The same event reports both steps. Its second value tells a fetched form from a
        // submitted one, and an answer without a form is a cancel.
        FireAsyncNoResultEvent(FEHRegister, Variant(FJID), Variant(Outcome(*FXMPPTransaction)));
        return;
    default:
        // Any other state ends the polling and is reported as -1. The texts are kept for another
        // attempt.
        FCheckTime.SetEnabled(false);
        FireAsyncNoResultEvent(FEHRegister, Variant(FJID), Variant(std::int32_t{-1}));
        return;
    }
}

// These setters only store the text. There is no changed flag here, and nothing is sent before
// Update.
#define VX_TEXT_PROPERTY(Name, Field)                                                                     \
    HRESULT TVxXMPPRegisterRoom::Get_##Name(WideString* result)                                           \
    {                                                                                                     \
        return SafeCall([&] { *result = Field; });                                                        \
    }                                                                                                     \
    HRESULT TVxXMPPRegisterRoom::Set_##Name(const WideString& value)                                      \
    {                                                                                                     \
        return SafeCall([&] { Field = value; });                                                          \
    }

VX_TEXT_PROPERTY(FirstName, FFirstName)
VX_TEXT_PROPERTY(LastName, FLastName)
VX_TEXT_PROPERTY(RoomNick, FRoomNick)
VX_TEXT_PROPERTY(Url, FURL)
VX_TEXT_PROPERTY(Email, FEMail)
VX_TEXT_PROPERTY(Faqentry, FFaqentry)
#undef VX_TEXT_PROPERTY

} // namespace vx
