// A card held in memory for the card windows' tests: what the frame loads
// and what it writes back. Main thread only.
#pragma once

#include "REZAVoz/VxREZAVozrary.h"
#include "VxCommon/VxComObj.h"

namespace vxtest {

// A card held in memory: what the frame loads and what it writes back.
class MemoryCard : public vx::VxImplements<vx::TVxDispatchObject, vx::IVxXMPPVCard> {
public:
    // Public, so a test fills them before SetVCard and reads them after SaveToVCard without going
    // through the interface.
    vx::WideString Nick, Url, Email, Title, Role, Birthday, Desc, HomePhone, HomeFax, WorkPhone, WorkFax;
    vx::TVxXMPPVCardName Name;
    vx::TVxXMPPVCardOrg Org;
    vx::TVxXMPPVCardAddr Home, Work;

    // Update and Fetch succeed without doing anything: what the setters stored is already the
    // whole state, and no server is involved.
    vx::HRESULT Update() override { return vx::S_OK; }
    vx::HRESULT Fetch() override { return vx::S_OK; }
    // Changing the photo is refused, so a test that needs it has to override this method.
    vx::HRESULT ChangePhoto(const vx::WideString&) override { return vx::E_NOTIMPL; }
    vx::HRESULT Get_JID(vx::WideString* r) override { return *r = u"me@kelvo.local", vx::S_OK; }
    vx::HRESULT Get_ShowJID(vx::WideString* r) override { return *r = u"me@kelvo.local", vx::S_OK; }
// Writes the getter and setter of one property over one member. The comma expression assigns first
// and then yields S_OK, so neither can fail. The property and its member may differ in name, as
// Organization and Org do. A property missing from the list leaves its two methods undefined. The
// macro is undefined after use so that it does not reach the including files.
#define KELVO_CARD_FIELD(Name_, member, Type)  \
    vx::HRESULT Get_##Name_(Type* r) override { return *r = member, vx::S_OK; }  \
    vx::HRESULT Set_##Name_(const Type& v) override { return member = v, vx::S_OK; }
    KELVO_CARD_FIELD(NickName, Nick, vx::WideString)
    KELVO_CARD_FIELD(Url, Url, vx::WideString)
    KELVO_CARD_FIELD(Email, Email, vx::WideString)
    KELVO_CARD_FIELD(Title, Title, vx::WideString)
    KELVO_CARD_FIELD(Role, Role, vx::WideString)
    KELVO_CARD_FIELD(Birthday, Birthday, vx::WideString)
    KELVO_CARD_FIELD(Desc, Desc, vx::WideString)
    KELVO_CARD_FIELD(Name, Name, vx::TVxXMPPVCardName)
    KELVO_CARD_FIELD(Organization, Org, vx::TVxXMPPVCardOrg)
    KELVO_CARD_FIELD(HomeAddr, Home, vx::TVxXMPPVCardAddr)
    KELVO_CARD_FIELD(WorkAddr, Work, vx::TVxXMPPVCardAddr)
    KELVO_CARD_FIELD(HomePhone, HomePhone, vx::WideString)
    KELVO_CARD_FIELD(HomeFax, HomeFax, vx::WideString)
    KELVO_CARD_FIELD(WorkPhone, WorkPhone, vx::WideString)
    KELVO_CARD_FIELD(WorkFax, WorkFax, vx::WideString)
#undef KELVO_CARD_FIELD
    vx::HRESULT Get_Photo(vx::IVxPicture** r) override { return *r = nullptr, vx::S_OK; }
    // Succeeds with empty text, while setting the XML is refused; the fields above are not turned
    // into XML.
    vx::HRESULT Get_XML(vx::WideString* r) override { return *r = u"", vx::S_OK; }
    vx::HRESULT Set_XML(const vx::WideString&) override { return vx::E_NOTIMPL; }
};

} // namespace vxtest
