// The room bookmarks of the account, kept on the server in private storage
// ("jabber:iq:private", "storage:bookmarks"): TVxXMPPBookmarkList fetches the
// storage, lets the host edit its "conference" entries (TVxXMPPBKConference)
// and writes the whole storage back; whatever else the storage or an entry
// holds is written back unchanged. Main thread only.
#pragma once

#include "REZAVoz/VxREZAVozrary.h"
#include "REZAVoz/session/VxModuleObject.h"
#include "VxCommon/VxComObj.h"

#include <memory>
#include <vector>

namespace vx {

class TXMLTag;

class TVxXMPPBKConference : public VxImplements<TVxDispatchObject, IVxXMPPBKConference> {
public:
    // An empty "conference" element.
    TVxXMPPBKConference();
    ~TVxXMPPBKConference() override;

    HRESULT Get_JID(WideString* result) override;
    HRESULT Get_Name(WideString* result) override;
    HRESULT Set_Name(const WideString& value) override;
    HRESULT Get_NickName(WideString* result) override;
    HRESULT Set_NickName(const WideString& value) override;
    HRESULT Get_Password(WideString* result) override;
    HRESULT Set_Password(const WideString& value) override;
    HRESULT Get_AutoJoin(WordBool* result) override;
    HRESULT Set_AutoJoin(WordBool value) override;

    // The entry's element becomes a copy of that one.
    void SeTXMLTag(const TXMLTag& conference);
    const TXMLTag& Tag() const noexcept { return *FXMLTag; }
    WideString JID() const;

private:
    void SetChildText(const char16_t* name, const WideString& text);

    std::unique_ptr<TXMLTag> FXMLTag;
    TVxModuleObject FModuleObject;
};

class TVxXMPPBookmarkList : public VxImplements<TVxDispatchObject, IVxXMPPBookmarkList> {
public:
    // Registers "/event/xmpp/bookmark/fetch".
    TVxXMPPBookmarkList();
    ~TVxXMPPBookmarkList() override;

    HRESULT AddConference(const WideString& valName, const WideString& valJID, WordBool valAutoJoin,
                          const WideString& valNickName, const WideString& valPassword,
                          IVxXMPPBKConference** result) override;
    HRESULT Remove(IVxXMPPBKConference* valBookmark) override;
    HRESULT Delete(std::int32_t valIndex) override;
    HRESULT Fetch() override;
    HRESULT Save() override;
    HRESULT Get_Items(const Variant& JIDOrIndex, IVxXMPPBKConference** result) override;
    HRESULT Get_Count(std::int32_t* result) override;

private:
    void FetchAnswer(std::int32_t fetch, const std::string& event, TXMLTag* tag);

    std::unique_ptr<TXMLTag> FBaseTag; // the storage of the last fetch
    std::vector<ComPtr<TVxXMPPBKConference>> FList;
    std::int32_t FFetchCount = 0; // answers of earlier fetches are ignored
    std::int32_t FEHFetchResult = 0;
    TVxModuleObject FModuleObject;
};

} // namespace vx
