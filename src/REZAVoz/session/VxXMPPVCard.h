// TVxXMPPVCard: one entity's personal card ("vcard-temp"): fetched from the
// server, held as plain fields, written back for the own account, with its
// photo as an avatar; converts to and from the card's XML. Outcomes of fetch
// and update arrive as the events "/event/xmpp/vcard/fetchresult" and
// "/event/xmpp/vcard/updateresult". Main thread only.
#pragma once

#include "REZAVoz/VxREZAVozrary.h"
#include "REZAVoz/oxel/session/Avatar.h"
#include "REZAVoz/session/VxModuleObject.h"
#include "VxCommon/VxComObj.h"

#include <filesystem>
#include <memory>
#include <string>

namespace vx {

class TXMLTag;
class TVxPicture;

// Result codes of cards.
inline constexpr HRESULT XMPP_E_INVALID_PICTURE = MakeHResult(0x8004A0F1);
inline constexpr HRESULT XMPP_E_PICTURE_TOO_LARGE = MakeHResult(0x8004A0F2);
inline constexpr HRESULT XMPP_E_NO_VCARD = MakeHResult(0x8004A0F3);
inline constexpr HRESULT XMPP_E_VCARD_REFUSED = MakeHResult(0x8004A0F4);
inline constexpr HRESULT XMPP_E_VCARD_TIMEOUT = MakeHResult(0x80049DD8);

class TVxXMPPVCard : public VxImplements<TVxDispatchObject, IVxXMPPVCard> {
public:
    // The longest photo, as Base64 text.
    static constexpr std::size_t kMaxPhotoText = 54613;

    // Requests go to that address. Registers the card's two events.
    explicit TVxXMPPVCard(WideString jid);
    ~TVxXMPPVCard() override;

    // The card as a "vCard" element (the caller owns it), and read from one.
    std::unique_ptr<TXMLTag> FillXMLTag() const;
    void ParserVCardTag(const TXMLTag& tag);
    // The card file, under the mutex every process of the user shares; a file
    // held elsewhere for more than 3 seconds is left alone.
    void LoadFromFile(const std::filesystem::path& path);
    void SaveToFile(const std::filesystem::path& path) const;

    const WideString& JID() const noexcept { return FJID; }
    const WideString& HashCode() const noexcept { return FHashCode; }
    bool HasUpdated() const noexcept { return FHasUpdated; }
    const WideString& NickName() const noexcept { return FNickName; }

    HRESULT Update() override;
    HRESULT Fetch() override;
    HRESULT ChangePhoto(const WideString& valFilePath) override;
    HRESULT Get_JID(WideString* result) override;
    HRESULT Get_NickName(WideString* result) override;
    HRESULT Set_NickName(const WideString& value) override;
    HRESULT Get_Url(WideString* result) override;
    HRESULT Set_Url(const WideString& value) override;
    HRESULT Get_Email(WideString* result) override;
    HRESULT Set_Email(const WideString& value) override;
    HRESULT Get_Title(WideString* result) override;
    HRESULT Set_Title(const WideString& value) override;
    HRESULT Get_Role(WideString* result) override;
    HRESULT Set_Role(const WideString& value) override;
    HRESULT Get_Birthday(WideString* result) override;
    HRESULT Set_Birthday(const WideString& value) override;
    HRESULT Get_Desc(WideString* result) override;
    HRESULT Set_Desc(const WideString& value) override;
    HRESULT Get_Name(TVxXMPPVCardName* result) override;
    HRESULT Set_Name(const TVxXMPPVCardName& value) override;
    HRESULT Get_Organization(TVxXMPPVCardOrg* result) override;
    HRESULT Set_Organization(const TVxXMPPVCardOrg& value) override;
    HRESULT Get_HomeAddr(TVxXMPPVCardAddr* result) override;
    HRESULT Set_HomeAddr(const TVxXMPPVCardAddr& value) override;
    HRESULT Get_WorkAddr(TVxXMPPVCardAddr* result) override;
    HRESULT Set_WorkAddr(const TVxXMPPVCardAddr& value) override;
    HRESULT Get_HomePhone(WideString* result) override;
    HRESULT Set_HomePhone(const WideString& value) override;
    HRESULT Get_HomeFax(WideString* result) override;
    HRESULT Set_HomeFax(const WideString& value) override;
    HRESULT Get_WorkPhone(WideString* result) override;
    HRESULT Set_WorkPhone(const WideString& value) override;
    HRESULT Get_WorkFax(WideString* result) override;
    HRESULT Set_WorkFax(const WideString& value) override;
    HRESULT Get_Photo(IVxPicture** result) override;
    HRESULT Get_XML(WideString* result) override;
    HRESULT Set_XML(const WideString& value) override;
    HRESULT Get_ShowJID(WideString* result) override;

private:
    template <class T>
    HRESULT Get(const T& field, T* result)
    {
        return SafeCall([&] { *result = field; });
    }
    template <class T>
    HRESULT Set(T& field, const T& value)
    {
        return SafeCall([&] { field = value; });
    }
    void FetchCallback(const std::string& event, TXMLTag* tag);
    void UpdateCallback(const std::string& event, TXMLTag* tag);
    // Every presence the session sends from now on carries the photo's hash.
    void AnnouncePhotoHash();
    void ClearFields();

    WideString FJID;
    WideString FShowJID;
    TVxXMPPVCardName FName;
    WideString FNickName;
    WideString FUrl;
    WideString FBirthday;
    TVxXMPPVCardOrg FOrganization;
    WideString FTitle;
    WideString FRole;
    WideString FWorkPhone;
    WideString FWorkFax;
    TVxXMPPVCardAddr FWorkAddr;
    WideString FHomePhone;
    WideString FHomeFax;
    TVxXMPPVCardAddr FHomeAddr;
    WideString FEmail;
    WideString FDesc;
    std::unique_ptr<TAvatar> FAvatar;
    WideString FHashCode;
    bool FHasUpdated = false;
    std::int32_t FEHFetchResult = 0;
    std::int32_t FEHUpdateResult = 0;
    TVxModuleObject FModuleObject;
};

// The name every process of the user takes the card files' mutex by.
inline constexpr const char* kVCardMutexName = "{3B4F53FE-13CB-4D18-BC2A-952C2B161BF5}";

} // namespace vx
