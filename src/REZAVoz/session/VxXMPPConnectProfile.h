// TVxXMPPConnectProfile: the profile of a Connect as the hooks of
// "/event/xmpp/core/beginconnect" see it: an automation object over a copy of
// the record, whose fields the hooks may change. Main thread only.
#pragma once

#include "REZAVoz/VxREZAVozrary.h"
#include "REZAVoz/session/VxModuleObject.h"
#include "VxCommon/VxComObj.h"

namespace vx {

// Gives hooks property access to one connection record and hands the result back to C++ code
// through Profile. Most accessors pass a field to the private Get and Set templates, which do the
// assignment inside SafeCall. The proxy and SSL kinds are defined out of line because they convert
// between an integer and an enum. Nothing is written back to the caller's record, so Profile must
// be read after the hooks have run.
class TVxXMPPConnectProfile : public VxImplements<TVxDispatchObject, IVxXMPPConnectProfile> {
public:
    // Taken by value and then moved, so a record passed as a variable is copied and stays as it
    // was.
    explicit TVxXMPPConnectProfile(TVxXMPPProfile profile) : FProfile(std::move(profile)) {}

    // The record as the hooks left it.
    const TVxXMPPProfile& Profile() const noexcept { return FProfile; }

    HRESULT Get_JID(WideString* result) override { return Get(FProfile.JID, result); }
    HRESULT Set_JID(const WideString& value) override { return Set(FProfile.JID, value); }
    HRESULT Get_Password(WideString* result) override { return Get(FProfile.Password, result); }
    HRESULT Set_Password(const WideString& value) override { return Set(FProfile.Password, value); }
    HRESULT Get_Resource(WideString* result) override { return Get(FProfile.Resource, result); }
    HRESULT Set_Resource(const WideString& value) override { return Set(FProfile.Resource, value); }
    HRESULT Get_Email(WideString* result) override { return Get(FProfile.Email, result); }
    HRESULT Set_Email(const WideString& value) override { return Set(FProfile.Email, value); }
    HRESULT Get_Host(WideString* result) override { return Get(FProfile.Host, result); }
    HRESULT Set_Host(const WideString& value) override { return Set(FProfile.Host, value); }
    HRESULT Get_Port(std::int32_t* result) override { return Get(FProfile.Port, result); }
    HRESULT Set_Port(std::int32_t value) override { return Set(FProfile.Port, value); }
    // The Get template cannot serve here: it would deduce T as the enum from the field and as
    // int32 from the result pointer, which does not compile.
    HRESULT Get_ProxyType(std::int32_t* result) override;
    HRESULT Set_ProxyType(std::int32_t value) override;
    HRESULT Get_ProxyServer(WideString* result) override { return Get(FProfile.ProxyServer, result); }
    HRESULT Set_ProxyServer(const WideString& value) override { return Set(FProfile.ProxyServer, value); }
    HRESULT Get_ProxyPort(std::int32_t* result) override { return Get(FProfile.ProxyPort, result); }
    HRESULT Set_ProxyPort(std::int32_t value) override { return Set(FProfile.ProxyPort, value); }
    HRESULT Get_ProxyNeedAuth(WordBool* result) override { return Get(FProfile.ProxyNeedAuth, result); }
    HRESULT Set_ProxyNeedAuth(WordBool value) override { return Set(FProfile.ProxyNeedAuth, value); }
    HRESULT Get_ProxyUserName(WideString* result) override { return Get(FProfile.ProxyUserName, result); }
    HRESULT Set_ProxyUserName(const WideString& value) override { return Set(FProfile.ProxyUserName, value); }
    HRESULT Get_ProxyPassword(WideString* result) override { return Get(FProfile.ProxyPassword, result); }
    HRESULT Set_ProxyPassword(const WideString& value) override { return Set(FProfile.ProxyPassword, value); }
    HRESULT Get_Compress(WordBool* result) override { return Get(FProfile.Compress, result); }
    HRESULT Set_Compress(WordBool value) override { return Set(FProfile.Compress, value); }
    HRESULT Get_SSL(std::int32_t* result) override;
    // Accepts XMPPstAuto through XMPPstNever. Another value raises E_INVALIDARG before the
    // assignment, so the earlier setting stays.
    HRESULT Set_SSL(std::int32_t value) override;

private:
    // Copying a string can throw, and an exception must not cross an HRESULT interface, hence
    // SafeCall.
    template <class T>
    HRESULT Get(const T& field, T* result)
    {
        return SafeCall([&] { *result = field; });
    }
    // T is deduced from both arguments, so a field must have exactly the type of the property's
    // value.
    template <class T>
    HRESULT Set(T& field, const T& value)
    {
        return SafeCall([&] { field = value; });
    }

    // Profile returns a reference to this member, valid only while the object lives.
    TVxXMPPProfile FProfile;
    TVxModuleObject FModuleObject;
};

} // namespace vx
