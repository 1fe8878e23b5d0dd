/*
 * Keeps one address's vcard-temp card as plain fields plus an avatar, and turns it into XML and
 * back. FillXMLTag and ParserVCardTag are the two directions of that conversion; the card file,
 * the server requests and the XML property go through them. Fetch and Update send asynchronous
 * requests whose callbacks report the outcome as a result code in the card's two host events. An
 * accepted Update also puts the photo's hash into our presence. File access is serialised by a
 * named mutex, and when that is not got in time the load or save is skipped silently.
 */
#include "REZAVoz/session/VxXMPPVCard.h"

#include "REZAVoz/oxel/session/JabberSession.h"
#include "REZAVoz/oxel/xml/XMLTag.h"
#include "REZAVoz/oxel/xml/XMLUtils.h"
#include "REZAVoz/session/VxXMPPIQ.h"
#include "VxCommon/VxFrameCommon.h"
#include "VxCommon/VxMutex.h"
#include "VxCommon/VxPicture.h"
#include "VxInterface/Events/VxXMPPEvent.h"
#include "platform/sys/AtomicFile.h"

#include <fstream>
#include <iterator>

namespace vx {

namespace {

constexpr const char16_t* kVCardNS = u"vcard-temp";
constexpr int kFetchSeconds = 5;
constexpr int kUpdateSeconds = 15;
constexpr std::uint32_t kFileWaitMs = 3000;

// A null tag and a missing child both give an empty text, so callers may pass the result of
// GetFirstTag unchecked. A missing element and an empty one therefore look the same to the parser.
WideString Text(const TXMLTag* tag, WideStringView name)
{
    if (!tag)
        return {};
    const TXMLTag* child = tag->GetFirstTag(name);
    return child ? child->Data() : WideString();
}

void AddText(TXMLTag& tag, WideStringView name, const WideString& text)
{
    tag.AddBasicTag(name, text);
}

bool AnyPart(const TVxXMPPVCardAddr& a)
{
    return !a.Street.empty() || !a.ExtAdr.empty() || !a.Locality.empty() || !a.Region.empty() ||
           !a.PCode.empty() || !a.Country.empty();
}

// The kind (WORK or HOME) is an empty child element used as a marker; ParserVCardTag tells the two
// addresses apart by looking for HOME.
void AddAddr(TXMLTag& vcard, WideStringView kind, const TVxXMPPVCardAddr& a)
{
    TXMLTag* adr = vcard.AddTag(u"ADR");
    adr->AddTag(kind);
    AddText(*adr, u"EXTADD", a.ExtAdr);
    AddText(*adr, u"STREET", a.Street);
    AddText(*adr, u"LOCALITY", a.Locality);
    AddText(*adr, u"REGION", a.Region);
    AddText(*adr, u"PCODE", a.PCode);
    AddText(*adr, u"CTRY", a.Country);
}

// Place and kind are empty marker elements beside NUMBER. The parser tests for HOME and FAX alone,
// so WORK and VOICE are what it assumes without them.
void AddTel(TXMLTag& vcard, WideStringView place, WideStringView kind, const WideString& number)
{
    TXMLTag* tel = vcard.AddTag(u"TEL");
    tel->AddTag(place);
    tel->AddTag(kind);
    AddText(*tel, u"NUMBER", number);
}

// The values are positional: their order must follow the members of TVxXMPPVCardAddr, not the
// order in which AddAddr writes the elements. All are texts, so a swapped pair would still
// compile.
TVxXMPPVCardAddr ReadAddr(const TXMLTag& adr)
{
    return {Text(&adr, u"STREET"), Text(&adr, u"EXTADD"), Text(&adr, u"LOCALITY"),
            Text(&adr, u"REGION"), Text(&adr, u"PCODE"),  Text(&adr, u"CTRY")};
}

// Holds the card files' mutex for the scope, when it was got within 3 s.
class TFileLock {
public:
    TFileLock() : mutex_(kVCardMutexName), held_(mutex_.WaitFor(kFileWaitMs) == 0) {}
    ~TFileLock()
    {
        // A wait that timed out left the mutex with another holder, so only a lock that was got is
        // released.
        if (held_)
            mutex_.Release();
    }
    bool Held() const noexcept { return held_; }

private:
    // Must stay declared before held_: members are initialised in declaration order, and held_ is
    // the result of waiting on this mutex.
    TVxMutex mutex_;
    bool held_;
};

} // namespace

TVxXMPPVCard::TVxXMPPVCard(WideString jid) : FJID(std::move(jid)), FAvatar(std::make_unique<TAvatar>())
{
    // Reads the member, as the parameter has been moved from by now.
    FAvatar->jid = FJID;
    OleCheck(RegisterEvent(EVENT_XMPP_VCARD_FETCHRESULT, &FEHFetchResult));
    // A constructor that throws gets no destructor call, so the first event is removed here by
    // hand before raising.
    if (Failed(RegisterEvent(EVENT_XMPP_VCARD_UPDATERESULT, &FEHUpdateResult))) {
        RemoveEvent(FEHFetchResult);
        RaiseHResult(E_FAIL);
    }
}

TVxXMPPVCard::~TVxXMPPVCard()
{
    if (FEHFetchResult != 0)
        RemoveEvent(FEHFetchResult);
    if (FEHUpdateResult != 0)
        RemoveEvent(FEHUpdateResult);
}

// --- the card's XML ----------------------------------------------------------------

std::unique_ptr<TXMLTag> TVxXMPPVCard::FillXMLTag() const
{
    auto vcard = std::make_unique<TXMLTag>(u"vCard");
    vcard->setAttribute(u"xmlns", kVCardNS);
    // One name part is enough to write all three. JID goes out only together with a name: a card
    // with FShowJID set and no name part writes neither JID nor N.
    if (!FName.Family.empty() || !FName.Middle.empty() || !FName.Given.empty()) {
        if (!FShowJID.empty())
            AddText(*vcard, u"JID", FShowJID);
        TXMLTag* n = vcard->AddTag(u"N");
        AddText(*n, u"FAMILY", FName.Family);
        AddText(*n, u"GIVEN", FName.Given);
        AddText(*n, u"MIDDLE", FName.Middle);
    }
    for (const auto& [name, value] : {std::pair{u"NICKNAME", &FNickName}, {u"URL", &FUrl}, {u"BDAY", &FBirthday}})
        if (!value->empty())
            AddText(*vcard, name, *value);
    if (!FOrganization.OrgName.empty() || !FOrganization.OrgUnit.empty()) {
        TXMLTag* org = vcard->AddTag(u"ORG");
        AddText(*org, u"ORGNAME", FOrganization.OrgName);
        AddText(*org, u"ORGUNIT", FOrganization.OrgUnit);
    }
    if (!FTitle.empty())
        AddText(*vcard, u"TITLE", FTitle);
    if (!FRole.empty())
        AddText(*vcard, u"ROLE", FRole);
    if (!FWorkPhone.empty())
        AddTel(*vcard, u"WORK", u"VOICE", FWorkPhone);
    if (!FWorkFax.empty())
        AddTel(*vcard, u"WORK", u"FAX", FWorkFax);
    if (AnyPart(FWorkAddr))
        AddAddr(*vcard, u"WORK", FWorkAddr);
    if (!FHomePhone.empty())
        AddTel(*vcard, u"HOME", u"VOICE", FHomePhone);
    if (!FHomeFax.empty())
        AddTel(*vcard, u"HOME", u"FAX", FHomeFax);
    if (AnyPart(FHomeAddr))
        AddAddr(*vcard, u"HOME", FHomeAddr);
    if (!FEmail.empty()) {
        TXMLTag* email = vcard->AddTag(u"EMAIL");
        email->AddTag(u"INTERNET");
        email->AddTag(u"PREF");
        AddText(*email, u"USERID", FEmail);
    }
    if (!FDesc.empty())
        AddText(*vcard, u"DESC", FDesc);
    // BINVAL carries the avatar's text form, the same text whose length ChangePhoto limits.
    // Without a valid avatar there is no PHOTO element at all, which is how a removed photo
    // reaches the server.
    if (FAvatar->Valid) {
        TXMLTag* photo = vcard->AddTag(u"PHOTO");
        AddText(*photo, u"TYPE", Utf8ToWide(FAvatar->getMimeType()));
        AddText(*photo, u"BINVAL", Utf8ToWide(FAvatar->Data()));
    }
    return vcard;
}

// Empties everything the XML can fill, and the hash with the avatar it belongs to. FJID stays,
// since it says whose card this is.
void TVxXMPPVCard::ClearFields()
{
    FShowJID.clear();
    FName = {};
    FNickName.clear();
    FUrl.clear();
    FBirthday.clear();
    FOrganization = {};
    FTitle.clear();
    FRole.clear();
    FWorkPhone.clear();
    FWorkFax.clear();
    FWorkAddr = {};
    FHomePhone.clear();
    FHomeFax.clear();
    FHomeAddr = {};
    FEmail.clear();
    FDesc.clear();
    FAvatar->Clear();
    FHashCode.clear();
}

// Replaces the whole card: a field whose element is missing ends up empty instead of keeping its
// former value. The name of the root element is not checked.
void TVxXMPPVCard::ParserVCardTag(const TXMLTag& tag)
{
    ClearFields();
    FShowJID = Text(&tag, u"JID");
    // Positional again: family, middle, given, which differs from the order FillXMLTag writes.
    if (const TXMLTag* n = tag.GetFirstTag(u"N"))
        FName = {Text(n, u"FAMILY"), Text(n, u"MIDDLE"), Text(n, u"GIVEN")};
    FNickName = Text(&tag, u"NICKNAME");
    FUrl = Text(&tag, u"URL");
    FBirthday = Text(&tag, u"BDAY");
    if (const TXMLTag* org = tag.GetFirstTag(u"ORG"))
        FOrganization = {Text(org, u"ORGNAME"), Text(org, u"ORGUNIT")};
    FTitle = Text(&tag, u"TITLE");
    FRole = Text(&tag, u"ROLE");
    // Each number lands in one of four fields. One with neither HOME nor FAX, such as a TEL
    // holding just CELL and NUMBER 555, becomes the work phone; when several fall into the same
    // field, the last one read stays.
    for (const TXMLTag* tel : tag.QueryTags(u"TEL")) {
        const bool fax = tel->TagExists(u"FAX");
        WideString& target = tel->TagExists(u"HOME") ? (fax ? FHomeFax : FHomePhone) : (fax ? FWorkFax : FWorkPhone);
        target = Text(tel, u"NUMBER");
    }
    for (const TXMLTag* adr : tag.QueryTags(u"ADR"))
        (adr->TagExists(u"HOME") ? FHomeAddr : FWorkAddr) = ReadAddr(*adr);
    FEmail = Text(tag.GetFirstTag(u"EMAIL"), u"USERID");
    FDesc = Text(&tag, u"DESC");
    if (const TXMLTag* photo = tag.GetFirstTag(u"PHOTO"))
        FAvatar->parse(*photo);
    // Taken from the avatar just parsed, so hash and picture agree; a card without a usable photo
    // gets an empty hash.
    FHashCode = FAvatar->Valid ? Utf8ToWide(FAvatar->getHash()) : WideString();
}

// --- the card file ---------------------------------------------------------------------

void TVxXMPPVCard::LoadFromFile(const std::filesystem::path& path)
{
    TFileLock lock;
    if (!lock.Held())
        return;
    // A file that cannot be opened is not reported; it reads as no bytes.
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // UTF-16 little-endian characters, no byte-order mark.
    WideString text(bytes.size() / 2, u'\0');
    // Low byte first: 3C 00 gives 0x003C, "<". The unsigned casts keep bytes from 0x80 up from
    // being sign-extended into the other half. An odd last byte is dropped: 5 bytes make 2
    // characters.
    for (std::size_t i = 0; i < text.size(); ++i)
        text[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                        (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
    // The old fields are cleared inside ParserVCardTag, so a text that yields no tag leaves the
    // card as it was.
    if (std::unique_ptr<TXMLTag> tag = CreateTagFromXML(text))
        ParserVCardTag(*tag);
}

// A lock not got in time returns without a word, but a failed write throws; a normal return thus
// does not prove that the file was written.
void TVxXMPPVCard::SaveToFile(const std::filesystem::path& path) const
{
    TFileLock lock;
    if (!lock.Held())
        return;
    const WideString text = FillXMLTag()->XML();
    std::string bytes;
    bytes.reserve(text.size() * 2);
    // Splitting by shifts fixes the byte order whatever the machine's own: U+4E2D is stored as 2D
    // 4E, which LoadFromFile joins again.
    for (const char16_t c : text) {
        bytes.push_back(static_cast<char>(c & 0xFF));
        bytes.push_back(static_cast<char>(c >> 8));
    }
    if (const int error = WriteFileAtomically(path, bytes); error != 0)
        throw Exception("Cannot write the card file " + path.string() + ": error " + std::to_string(error));
}

// --- requests ----------------------------------------------------------------------------

HRESULT TVxXMPPVCard::Fetch()
{
    return SafeCall([&] {
        // Hidden: the program asks no other server of itself (an ask by the
        // user's hand, a card window's Refresh, goes).
        if (MainSession && MainSession->AutomaticHeldFor(FJID))
            RaiseHResult(E_ACCESSDENIED);
        TVxXMPPIQ iq;
        iq.SetIQType(XMPPiqGet);
        iq.SetToJID(FJID);
        iq.SetTimeOut(kFetchSeconds);
        iq.SetQueryTag(std::make_unique<TXMLTag>(u"vCard"));
        iq.SetXMLNS(kVCardNS);
        // The card lives until its answer has been handled.
        iq.SendAsync([self = ComPtr<TVxXMPPVCard>(this)](const std::string& event, TXMLTag* tag) {
            self->FetchCallback(event, tag);
        });
    });
}

void TVxXMPPVCard::FetchCallback(const std::string& event, TXMLTag* tag)
{
    // Stands for both an error answer and a card without content; the branches below replace it
    // for a timeout or a success.
    HRESULT code = XMPP_E_NO_VCARD;
    if (event != "xml" || !tag) {
        code = XMPP_E_VCARD_TIMEOUT;
    } else if (!tag->TagExists(u"error")) {
        const TXMLTag* vcard = tag->GetFirstTag(u"vCard");
        // An empty vCard element counts as no card, and the fields held so far are kept.
        if (vcard && vcard->ChildTags().Count() > 0) {
            ParserVCardTag(*vcard);
            FHasUpdated = true;
            code = S_OK;
        }
    }
    // Fired last and once for every outcome, so on success the fields are already filled.
    FireAsyncNoResultEvent(FEHFetchResult, Variant(FJID), Variant(static_cast<std::int32_t>(code)));
}

// Sets no address, unlike Fetch: a server handles such a request for the sender's own account. The
// XML is built at the call, so fields changed afterwards wait for the next Update.
HRESULT TVxXMPPVCard::Update()
{
    return SafeCall([&] {
        TVxXMPPIQ iq;
        iq.SetIQType(XMPPiqSet);
        iq.SetTimeOut(kUpdateSeconds);
        iq.SetQueryTag(FillXMLTag());
        iq.SetXMLNS(kVCardNS);
        iq.SendAsync([self = ComPtr<TVxXMPPVCard>(this)](const std::string& event, TXMLTag* tag) {
            self->UpdateCallback(event, tag);
        });
    });
}

void TVxXMPPVCard::UpdateCallback(const std::string& event, TXMLTag* tag)
{
    if (event != "xml" || !tag) {
        FireAsyncNoResultEvent(FEHUpdateResult, Variant(FJID), Variant(static_cast<std::int32_t>(XMPP_E_VCARD_TIMEOUT)));
        return;
    }
    if (tag->TagExists(u"error")) {
        // The server's own code where it gives one.
        const HRESULT own = StandardResultOf(*tag);
        // E_FAIL is treated as "no particular code" and becomes the card's own refusal code; any
        // other result is passed on.
        const HRESULT code = own == E_FAIL ? XMPP_E_VCARD_REFUSED : own;
        FireAsyncNoResultEvent(FEHUpdateResult, Variant(FJID), Variant(static_cast<std::int32_t>(code)));
        return;
    }
    FireAsyncNoResultEvent(FEHUpdateResult, Variant(FJID), Variant(std::int32_t{0}));
    // Only after the server has accepted the card: contacts that see a new hash may fetch the
    // photo at once and must find the new one.
    AnnouncePhotoHash();
    FHasUpdated = true;
}

void TVxXMPPVCard::AnnouncePhotoHash()
{
    if (!MainSession)
        return;
    // The hash is hexadecimal digits or nothing: safe to insert as it is.
    MainSession->Presence_XML.clear();
    // Becomes the only entry of Presence_XML. With no photo the hash is empty and the photo
    // element goes out empty, which tells contacts there is no picture.
    MainSession->Presence_XML.push_back(u"<x xmlns=\"vcard-temp:x:update\"><photo>" + FHashCode +
                                        u"</photo></x>");
    // Show, status and priority are repeated unchanged. On an inactive session nothing is sent
    // now, but the entry stays in Presence_XML.
    if (MainSession->GetActive())
        MainSession->setPresence(MainSession->Show(), MainSession->Status(), MainSession->Priority());
}

// The old photo is dropped before the new file is tried, so a failure leaves the card without one.
// Success means that the request went out; the server's verdict comes with the update event.
HRESULT TVxXMPPVCard::ChangePhoto(const WideString& valFilePath)
{
    return SafeCall([&] {
        FAvatar->Clear();
        FHashCode.clear();
        if (valFilePath.empty())
            return; // sent with the next Update
        FAvatar->LoadFromFile(std::filesystem::path(WideToUtf8(valFilePath)));
        if (!FAvatar->Valid) {
            FAvatar->Clear();
            RaiseHResult(XMPP_E_INVALID_PICTURE);
        }
        // Measures the text that goes into BINVAL, not the file's size. The avatar is still valid
        // here, so without the Clear the next Update would send the oversized picture.
        if (FAvatar->Data().size() > kMaxPhotoText) {
            FAvatar->Clear();
            RaiseHResult(XMPP_E_PICTURE_TOO_LARGE);
        }
        // Set before the Update, whose callback announces this hash. The Update carries the whole
        // card, including other edits not yet sent.
        FHashCode = Utf8ToWide(FAvatar->getHash());
        OleCheck(Update());
    });
}

// --- properties -------------------------------------------------------------------------

HRESULT TVxXMPPVCard::Get_JID(WideString* result) { return Get(FJID, result); }
HRESULT TVxXMPPVCard::Get_NickName(WideString* result) { return Get(FNickName, result); }
// The property setters send nothing; edited fields travel when Update or SaveToFile next builds
// the XML.
HRESULT TVxXMPPVCard::Set_NickName(const WideString& value) { return Set(FNickName, value); }
HRESULT TVxXMPPVCard::Get_Url(WideString* result) { return Get(FUrl, result); }
HRESULT TVxXMPPVCard::Set_Url(const WideString& value) { return Set(FUrl, value); }
HRESULT TVxXMPPVCard::Get_Email(WideString* result) { return Get(FEmail, result); }
HRESULT TVxXMPPVCard::Set_Email(const WideString& value) { return Set(FEmail, value); }
HRESULT TVxXMPPVCard::Get_Title(WideString* result) { return Get(FTitle, result); }
HRESULT TVxXMPPVCard::Set_Title(const WideString& value) { return Set(FTitle, value); }
HRESULT TVxXMPPVCard::Get_Role(WideString* result) { return Get(FRole, result); }
HRESULT TVxXMPPVCard::Set_Role(const WideString& value) { return Set(FRole, value); }
// The text of BDAY as it came; parsing does not turn it into a date.
HRESULT TVxXMPPVCard::Get_Birthday(WideString* result) { return Get(FBirthday, result); }
HRESULT TVxXMPPVCard::Set_Birthday(const WideString& value) { return Set(FBirthday, value); }
HRESULT TVxXMPPVCard::Get_Desc(WideString* result) { return Get(FDesc, result); }
HRESULT TVxXMPPVCard::Set_Desc(const WideString& value) { return Set(FDesc, value); }
HRESULT TVxXMPPVCard::Get_Name(TVxXMPPVCardName* result) { return Get(FName, result); }
HRESULT TVxXMPPVCard::Set_Name(const TVxXMPPVCardName& value) { return Set(FName, value); }
HRESULT TVxXMPPVCard::Get_Organization(TVxXMPPVCardOrg* result) { return Get(FOrganization, result); }
HRESULT TVxXMPPVCard::Set_Organization(const TVxXMPPVCardOrg& value) { return Set(FOrganization, value); }
HRESULT TVxXMPPVCard::Get_HomeAddr(TVxXMPPVCardAddr* result) { return Get(FHomeAddr, result); }
HRESULT TVxXMPPVCard::Set_HomeAddr(const TVxXMPPVCardAddr& value) { return Set(FHomeAddr, value); }
HRESULT TVxXMPPVCard::Get_WorkAddr(TVxXMPPVCardAddr* result) { return Get(FWorkAddr, result); }
HRESULT TVxXMPPVCard::Set_WorkAddr(const TVxXMPPVCardAddr& value) { return Set(FWorkAddr, value); }
HRESULT TVxXMPPVCard::Get_HomePhone(WideString* result) { return Get(FHomePhone, result); }
HRESULT TVxXMPPVCard::Set_HomePhone(const WideString& value) { return Set(FHomePhone, value); }
HRESULT TVxXMPPVCard::Get_HomeFax(WideString* result) { return Get(FHomeFax, result); }
HRESULT TVxXMPPVCard::Set_HomeFax(const WideString& value) { return Set(FHomeFax, value); }
HRESULT TVxXMPPVCard::Get_WorkPhone(WideString* result) { return Get(FWorkPhone, result); }
HRESULT TVxXMPPVCard::Set_WorkPhone(const WideString& value) { return Set(FWorkPhone, value); }
HRESULT TVxXMPPVCard::Get_WorkFax(WideString* result) { return Get(FWorkFax, result); }
HRESULT TVxXMPPVCard::Set_WorkFax(const WideString& value) { return Set(FWorkFax, value); }

HRESULT TVxXMPPVCard::Get_Photo(IVxPicture** result)
{
    return SafeCall([&] {
        *result = nullptr;
        // No photo is not an error: the caller gets success and a null picture.
        if (!FAvatar->Valid)
            return;
        // Each call builds a new picture from the avatar's bytes, and Detach hands its reference
        // to the caller, who must release it.
        ComPtr<TVxPicture> picture = MakeCom<TVxPicture>();
        picture->LoadFromData(FAvatar->Bytes());
        *result = picture.As<IVxPicture>().Detach();
    });
}

HRESULT TVxXMPPVCard::Get_XML(WideString* result)
{
    return SafeCall([&] { *result = FillXMLTag()->XML(); });
}

HRESULT TVxXMPPVCard::Set_XML(const WideString& value)
{
    return SafeCall([&] {
        std::unique_ptr<TXMLTag> tag = CreateTagFromXML(value);
        // Refused before any field is touched. A text that parses replaces the entire card, but is
        // neither sent nor announced.
        if (!tag)
            RaiseHResult(E_INVALIDARG);
        ParserVCardTag(*tag);
    });
}

// Falls back to the card's own address. The fallback is not stored, so FillXMLTag does not write
// it as JID.
HRESULT TVxXMPPVCard::Get_ShowJID(WideString* result)
{
    return SafeCall([&] { *result = FShowJID.empty() ? FJID : FShowJID; });
}

} // namespace vx
