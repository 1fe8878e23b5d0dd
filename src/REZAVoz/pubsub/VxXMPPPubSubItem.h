// The payload side of publish-subscribe: Atom and RSS entries read from and
// written to their elements, the items that carry them and the item lists a
// retrieval or a notification gives; plus the time stamps and the RSS
// namespace they use. Main thread only (the stamp and element readers run on
// any thread).
#pragma once

#include "REZAVoz/VxREZAVozrary.h"
#include "REZAVoz/oxel/xml/XMLDateTime.h"
#include "REZAVoz/session/VxModuleObject.h"
#include "VxCommon/VxComObj.h"

#include <memory>
#include <string_view>
#include <vector>

namespace vx {

class TXMLTag;

inline constexpr const char16_t* kAtomNS = u"http://www.w3.org/2005/Atom";

// An RFC 3339 stamp ("2026-12-13T03:40:00Z", "...T11:40:00.250+08:00") as
// local time; false (out unchanged) when the text is not one.
bool TryRFC3339ToDateTime(std::string_view text, TDateTime& out);
// The local time as an RFC 3339 stamp with milliseconds and the offset in force.
WideString DateTimeToRFC3339(TDateTime local);

// The namespace of the organisation's RSS entries: the key "pubsub\rssnamespace"
// of config.ini beside the program, by default "http://" + the login's domain
// + "/rss2.0".
WideString RSS2Namespace();

class TVxXMPPPubSubEntry : public VxImplements<TVxDispatchObject, IVxXMPPPubSubEntry> {
public:
    HRESULT Get_XML(WideString* result) override;
    // Reads the properties from the element given as text.
    HRESULT Set_XML(const WideString& value) override;

    // A new element from the properties.
    virtual std::unique_ptr<TXMLTag> GetXMLTag() const = 0;
    // The properties from an element.
    virtual void ParserXMLTag(const TXMLTag& tag) = 0;

private:
    TVxModuleObject FModuleObject;
};

class TVxXMPPPubSubAtomEntry : public VxImplements<TVxXMPPPubSubEntry, IVxXMPPPubSubAtomEntry> {
public:
    HRESULT Get_Title(WideString* result) override;
    HRESULT Set_Title(const WideString& value) override;
    HRESULT Get_Summary(WideString* result) override;
    HRESULT Set_Summary(const WideString& value) override;
    HRESULT Get_Ref(WideString* result) override;
    HRESULT Set_Ref(const WideString& value) override;
    HRESULT Get_LinkType(WideString* result) override;
    HRESULT Set_LinkType(const WideString& value) override;
    HRESULT Get_Href(WideString* result) override;
    HRESULT Set_Href(const WideString& value) override;
    HRESULT Get_ID(WideString* result) override;
    HRESULT Set_ID(const WideString& value) override;
    HRESULT Get_PublishedTime(double* result) override;
    HRESULT Set_PublishedTime(double value) override;
    HRESULT Get_UpdatedTime(double* result) override;
    HRESULT Set_UpdatedTime(double value) override;

    std::unique_ptr<TXMLTag> GetXMLTag() const override;
    void ParserXMLTag(const TXMLTag& tag) override;

private:
    WideString FID, FTitle, FSummary, FRef, FHref, FLinkType;
    TDateTime FPublishedTime = 0;
    TDateTime FUpdatedTime = 0;
};

class TVxXMPPPubSubRSS2Entry : public VxImplements<TVxXMPPPubSubEntry, IVxXMPPPubSubRss2Entry> {
public:
    HRESULT Get_Title(WideString* result) override;
    HRESULT Set_Title(const WideString& value) override;
    HRESULT Get_Description(WideString* result) override;
    HRESULT Set_Description(const WideString& value) override;
    HRESULT Get_Link(WideString* result) override;
    HRESULT Set_Link(const WideString& value) override;
    HRESULT Get_PubDate(double* result) override;
    HRESULT Set_PubDate(double value) override;

    std::unique_ptr<TXMLTag> GetXMLTag() const override;
    void ParserXMLTag(const TXMLTag& tag) override;

private:
    WideString FTitle, FDescription, FLink;
    TDateTime FPubDate = 0;
};

class TVxXMPPPubSubItem : public VxImplements<TVxDispatchObject, IVxXMPPPubSubItem> {
public:
    HRESULT Get_ID(WideString* result) override;
    HRESULT Set_ID(const WideString& value) override;
    HRESULT Get_Entry(IVxXMPPPubSubEntry** result) override;
    HRESULT Get_JID(WideString* result) override;
    HRESULT Get_Node(WideString* result) override;

    // Id and entry from one child of an "items" element ("item" or "retract");
    // an entry only for an Atom or RSS payload (rssNS: the RSS namespace).
    void ParserXMLTag(const TXMLTag& tag, const WideString& rssNS);
    void SetSource(const WideString& jid, const WideString& node)
    {
        FJID = jid;
        FNode = node;
    }
    const WideString& ID() const noexcept { return FID; }

private:
    WideString FID, FJID, FNode;
    ComPtr<TVxXMPPPubSubEntry> FEntry;
    TVxModuleObject FModuleObject;
};

class TVxXMPPPubSubItemList : public VxImplements<TVxDispatchObject, IVxXMPPPubSubItemList> {
public:
    HRESULT Get_Count(std::int32_t* result) override;
    HRESULT Get_Items(const Variant& valIndexOrID, IVxXMPPPubSubItem** result) override;
    HRESULT Get_JID(WideString* result) override;
    HRESULT Get_Node(WideString* result) override;

    void SetSource(const WideString& jid, const WideString& node)
    {
        FJID = jid;
        FNode = node;
    }
    // One item per child element of the "items" element, in order, each
    // labelled with the list's service and node.
    void Fill(const TXMLTag& items);
    std::size_t Count() const noexcept { return FList.size(); }

private:
    WideString FJID, FNode;
    std::vector<ComPtr<TVxXMPPPubSubItem>> FList;
    TVxModuleObject FModuleObject;
};

} // namespace vx
