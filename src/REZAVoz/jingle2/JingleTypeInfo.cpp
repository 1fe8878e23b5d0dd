/*
 * Describes the Jingle interfaces to Automation callers, which reach members by name and number
 * instead of through the vtable. Each table row ties a member function to its public name and
 * dispatch number, and a TypeDesc at the end joins a table with the name and iid of its interface.
 * Such a caller first turns a name into a number and then invokes the number, so both are part of
 * the contract and must stay as they are. Everything is constexpr, so the tables are ready before
 * any code runs and need no order of initialization.
 */
#include "REZAVoz/jingle2/JingleTypeInfo.h"

#include "REZAVoz/jingle2/JingleTypes.h"
#include "platform/disp/MemberTable.h"

namespace vx {

namespace {

// Throughout these tables methods are numbered from 1001 and properties from 2001. A number has to
// be unique within its table, except that the get and put of one property share it. Tables may
// reuse numbers, since each belongs to its own interface: 1001 is New here and Start in kSession.
// Get_Items takes an index, which makes Items a property with an argument.
constexpr MemberDesc kManager[] = {
    VxMethod<&IVxJingleManager::New>(u"New", 1001),
    VxMethod<&IVxJingleManager::QuerySession>(u"QuerySession", 1002),
    VxMethod<&IVxJingleManager::RequestSession>(u"RequestSession", 1003),
    VxPropGet<&IVxJingleManager::Get_Count>(u"Count", 2001),
    VxPropGet<&IVxJingleManager::Get_Items>(u"Items", 2002),
};

// SessionID has two rows with the name and number 2004, and the kind of access decides between
// them: a read goes to Get_SessionID, a write to Set_SessionID. The other properties have a get
// row only, so they are read-only to Automation callers.
constexpr MemberDesc kSession[] = {
    VxMethod<&IVxJingleSession::Start>(u"Start", 1001),
    VxMethod<&IVxJingleSession::Terminate>(u"Terminate", 1002),
    VxPropGet<&IVxJingleSession::Get_State>(u"State", 2001),
    VxPropGet<&IVxJingleSession::Get_Initiator>(u"Initiator", 2002),
    VxPropGet<&IVxJingleSession::Get_Responder>(u"Responder", 2003),
    VxPropGet<&IVxJingleSession::Get_SessionID>(u"SessionID", 2004),
    VxPropPut<&IVxJingleSession::Set_SessionID>(u"SessionID", 2004),
    VxPropGet<&IVxJingleSession::Get_JID>(u"JID", 2005),
    VxPropGet<&IVxJingleSession::Get_UsedTime>(u"UsedTime", 2006),
    VxPropGet<&IVxJingleSession::Get_LastError>(u"LastError", 2007),
};

// The numbers here start at 2002. They are written out and do not follow from a row's position, so
// rows may be moved, but closing the gap by renumbering would break callers that hold the old
// numbers.
constexpr MemberDesc kAudio[] = {
    VxPropGet<&IVxJingleAudioSession::Get_MuteIncoming>(u"MuteIncoming", 2002),
    VxPropPut<&IVxJingleAudioSession::Set_MuteIncoming>(u"MuteIncoming", 2002),
    VxPropGet<&IVxJingleAudioSession::Get_MuteOutgoing>(u"MuteOutgoing", 2003),
    VxPropPut<&IVxJingleAudioSession::Set_MuteOutgoing>(u"MuteOutgoing", 2003),
    VxPropGet<&IVxJingleAudioSession::Get_SpeakerVolume>(u"SpeakerVolume", 2004),
    VxPropPut<&IVxJingleAudioSession::Set_SpeakerVolume>(u"SpeakerVolume", 2004),
    VxPropGet<&IVxJingleAudioSession::Get_MicVolume>(u"MicVolume", 2005),
    VxPropPut<&IVxJingleAudioSession::Set_MicVolume>(u"MicVolume", 2005),
};

// The method numbers go from 1001 to 1004, and that gap has to stay too. Numbers do not carry over
// between interfaces: 2002 is StopOutgoing here but MuteIncoming in kAudio, so a caller must look
// them up separately for each interface.
constexpr MemberDesc kVideo[] = {
    VxPropGet<&IVxJingleVideoSession::Get_StopIncoming>(u"StopIncoming", 2001),
    VxPropPut<&IVxJingleVideoSession::Set_StopIncoming>(u"StopIncoming", 2001),
    VxPropGet<&IVxJingleVideoSession::Get_StopOutgoing>(u"StopOutgoing", 2002),
    VxPropPut<&IVxJingleVideoSession::Set_StopOutgoing>(u"StopOutgoing", 2002),
    VxMethod<&IVxJingleVideoSession::VideoSetting>(u"VideoSetting", 1001),
    VxMethod<&IVxJingleVideoSession::TakeLocalPhoto>(u"TakeLocalPhoto", 1004),
    VxMethod<&IVxJingleVideoSession::TakeRemotePhoto>(u"TakeRemotePhoto", 1005),
    VxMethod<&IVxJingleVideoSession::DrawLocalVideo>(u"DrawLocalVideo", 1006),
    VxMethod<&IVxJingleVideoSession::DrawRemoteVideo>(u"DrawRemoteVideo", 1007),
};

// The file size appears twice, as the 64-bit FileSize and the 32-bit FileSize32, and the two need
// separate names and numbers because they are separate getters. Size, progress, completion and
// transferred size have no put row, so Automation callers can read but not set them.
constexpr MemberDesc kFile[] = {
    VxPropGet<&IVxJingleFileSession::Get_FileName>(u"FileName", 2001),
    VxPropPut<&IVxJingleFileSession::Set_FileName>(u"FileName", 2001),
    VxPropGet<&IVxJingleFileSession::Get_FileSize>(u"FileSize", 2002),
    VxPropGet<&IVxJingleFileSession::Get_FileSize32>(u"FileSize32", 2003),
    VxPropGet<&IVxJingleFileSession::Get_Description>(u"Description", 2004),
    VxPropPut<&IVxJingleFileSession::Set_Description>(u"Description", 2004),
    VxPropGet<&IVxJingleFileSession::Get_Progress>(u"Progress", 2005),
    VxPropGet<&IVxJingleFileSession::Get_FileStream>(u"FileStream", 2006),
    VxPropPut<&IVxJingleFileSession::Set_FileStream>(u"FileStream", 2006),
    VxPropGet<&IVxJingleFileSession::Get_IsComplete>(u"IsComplete", 2007),
    VxPropGet<&IVxJingleFileSession::Get_RangeOffset>(u"RangeOffset", 2008),
    VxPropPut<&IVxJingleFileSession::Set_RangeOffset>(u"RangeOffset", 2008),
    VxPropGet<&IVxJingleFileSession::Get_RangeLength>(u"RangeLength", 2009),
    VxPropPut<&IVxJingleFileSession::Set_RangeLength>(u"RangeLength", 2009),
    VxPropGet<&IVxJingleFileSession::Get_TransferSize>(u"TransferSize", 2010),
    VxMethod<&IVxJingleFileSession::Init>(u"Init", 1001),
};

// Controled can only be read, as the interface declares no setter for it. Its spelling is the name
// callers look up, so it has to remain as it is.
constexpr MemberDesc kVNC[] = {
    VxPropGet<&IVxJingleVNCSession::Get_Width>(u"Width", 2001),
    VxPropPut<&IVxJingleVNCSession::Set_Width>(u"Width", 2001),
    VxPropGet<&IVxJingleVNCSession::Get_Height>(u"Height", 2002),
    VxPropPut<&IVxJingleVNCSession::Set_Height>(u"Height", 2002),
    VxPropGet<&IVxJingleVNCSession::Get_Controled>(u"Controled", 2003),
    VxPropGet<&IVxJingleVNCSession::Get_Hwnd>(u"Hwnd", 2004),
    VxPropPut<&IVxJingleVNCSession::Set_Hwnd>(u"Hwnd", 2004),
    VxMethod<&IVxJingleVNCSession::StartControl>(u"StartControl", 1001),
    VxMethod<&IVxJingleVNCSession::StopControl>(u"StopControl", 1002),
};

} // namespace

// A constant at namespace scope has internal linkage by default; extern here and in the header
// lets other sources refer to this description. The member table itself stays private to this
// source and is reached only through the TypeDesc.
extern constexpr TypeDesc kTypeIVxJingleVNCSession{TypeKind::Dispatch, u"IVxJingleVNCSession",
                                                   IVxJingleVNCSession::iid, kVNC, {}};
// The compiler does not check that the name, the iid and the table belong together, because the
// rows of all tables have the same type. When adding an interface, compare the three by eye.
extern constexpr TypeDesc kTypeIVxJingleAudioSession{TypeKind::Dispatch, u"IVxJingleAudioSession",
                                                     IVxJingleAudioSession::iid, kAudio, {}};
extern constexpr TypeDesc kTypeIVxJingleVideoSession{TypeKind::Dispatch, u"IVxJingleVideoSession",
                                                     IVxJingleVideoSession::iid, kVideo, {}};
extern constexpr TypeDesc kTypeIVxJingleFileSession{TypeKind::Dispatch, u"IVxJingleFileSession",
                                                    IVxJingleFileSession::iid, kFile, {}};
extern constexpr TypeDesc kTypeIVxJingleManager{TypeKind::Dispatch, u"IVxJingleManager", IVxJingleManager::iid,
                                                kManager, {}};
// As an example of the whole path, a caller that writes SessionID finds 2004 in kSession, and the
// put row with that number leads to IVxJingleSession::Set_SessionID.
extern constexpr TypeDesc kTypeIVxJingleSession{TypeKind::Dispatch, u"IVxJingleSession", IVxJingleSession::iid,
                                                kSession, {}};

} // namespace vx
