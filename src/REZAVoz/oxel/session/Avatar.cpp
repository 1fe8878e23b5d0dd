/*
 * Turns untrusted picture bytes from a file, an XML element or a contact's answer into a checked
 * avatar. LoadFromFile and parse both end in LoadFromBytes, which alone fills the picture's fields
 * and sets Valid once decoding has succeeded. A fetch sends a request and returns at once; its
 * answer reaches fetchCallback, which hands the picture element to parse and then tells OnFetched.
 * Pending is on from the request to the answer and holds back a second request.
 */
#include "REZAVoz/oxel/session/Avatar.h"

#include "REZAVoz/oxel/jid/JabberID.h"
#include "REZAVoz/oxel/signals/JabberIQ.h"
#include "REZAVoz/oxel/signals/JabberSessionLink.h"
#include "REZAVoz/oxel/xml/Base64.h"
#include "REZAVoz/oxel/xml/SecHash.h"
#include "REZAVoz/oxel/xml/XMLTag.h"
#include "platform/log/DebugLog.h"
#include "platform/sys/AtomicFile.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>

namespace vx {

namespace {

const char* QtFormat(TAvatarKind kind)
{
    switch (kind) {
    case TAvatarKind::Gif: return "gif";
    case TAvatarKind::Jpeg: return "jpeg";
    case TAvatarKind::Png: return "png";
    case TAvatarKind::Bmp: return "bmp";
    default: return "";
    }
}

// None stands for every format outside these four, and LoadFromBytes refuses it even if Qt has a
// decoder for it.
TAvatarKind KindOfFormat(const QByteArray& format)
{
    if (format == "gif")
        return TAvatarKind::Gif;
    if (format == "jpeg" || format == "jpg")
        return TAvatarKind::Jpeg;
    if (format == "png")
        return TAvatarKind::Png;
    if (format == "bmp")
        return TAvatarKind::Bmp;
    return TAvatarKind::None;
}

// An absent or unknown type falls back to JPEG, which does no harm to other pictures because the
// result is used only when the bytes are not recognised.
TAvatarKind KindOfMime(const WideString& mime)
{
    const std::string type = WideToUtf8(mime);
    if (type == "image/gif")
        return TAvatarKind::Gif;
    if (type == "image/x-ms-bmp" || type == "image/bmp")
        return TAvatarKind::Bmp;
    if (type == "image/png")
        return TAvatarKind::Png;
    return TAvatarKind::Jpeg;
}

TAvatarKind KindOfExtension(std::string ext)
{
    // The lambda takes unsigned char because std::tolower is undefined for negative values other
    // than EOF.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    if (ext == ".gif")
        return TAvatarKind::Gif;
    if (ext == ".jpg" || ext == ".jpeg")
        return TAvatarKind::Jpeg;
    if (ext == ".png")
        return TAvatarKind::Png;
    if (ext == ".bmp")
        return TAvatarKind::Bmp;
    return TAvatarKind::None;
}

// Each byte gives two digits, high half first: 0x3F becomes "3f". The digits must stay lower-case,
// as the avatar cache names its files by this text and compares them exactly.
std::string HexSha1(const std::string& bytes)
{
    static constexpr char kHex[] = "0123456789abcdef";
    const TSecHash::ByteDigest digest = TSecHash::IntDigestToByteDigest(TSecHash().ComputeString(bytes));
    std::string hex;
    for (const std::uint8_t b : digest) {
        hex.push_back(kHex[b >> 4]);
        hex.push_back(kHex[b & 15]);
    }
    return hex;
}

void LogDropped(const WideString& jid, const char* why)
{
    DebugLogWrite("Avatar of " + WideToUtf8(jid) + " dropped: " + why, 0);
}

} // namespace

const char* AvatarExtension(TAvatarKind kind)
{
    switch (kind) {
    case TAvatarKind::Gif: return ".gif";
    case TAvatarKind::Jpeg: return ".jpg";
    case TAvatarKind::Png: return ".png";
    default: return ".bmp";
    }
}

// The shared cell holds this object's address for callbacks that may outlive it. The address stays
// right because an avatar cannot be copied.
TAvatar::TAvatar() : self_(std::make_shared<TAvatar*>(this)) {}

// Whoever still has the cell locked at this moment sees null instead of a dangling address.
TAvatar::~TAvatar() { *self_ = nullptr; }

// Only the picture goes: jid, AvatarType, Pending and OnFetched stay, so the same avatar can be
// filled again.
void TAvatar::Clear()
{
    Valid = false;
    _bytes.clear();
    _hash.clear();
    _data.clear();
    _kind = TAvatarKind::None;
    _height = _width = 0;
}

// The bytes come by value, so a caller may pass this avatar's own Bytes(): the copy exists before
// Clear empties the original. On failure the former picture is gone too.
bool TAvatar::LoadFromBytes(std::string bytes, TAvatarKind hint)
{
    Clear();
    if (bytes.empty() || bytes.size() > kMaxBytes)
        return false;
    // fromRawData does not copy, so `bytes` must stay in place and unchanged until decoding is
    // over; hence the move into _bytes comes only after the last check.
    QByteArray data = QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size()));
    QBuffer buffer(&data);
    if (!buffer.open(QIODevice::ReadOnly))
        return false;
    // The bytes' own signature decides; the announced kind only where the
    // bytes do not tell.
    QByteArray format = QImageReader::imageFormat(&buffer);
    if (format.isEmpty())
        format = QtFormat(hint);
    // The reader has to start at the first byte, wherever the format probe left the buffer.
    buffer.seek(0);
    QImageReader reader(&buffer, format);
    const TAvatarKind kind = KindOfFormat(reader.format());
    // This size is what the header announces, which lets oversized pictures be turned away before
    // their pixels are decoded. With the present limits 4096 x 4096 equals kMaxPixels, so the side
    // check decides; the pixel check starts to count if kMaxSide is raised.
    const QSize size = reader.size();
    if (kind == TAvatarKind::None || !size.isValid() || size.width() <= 0 || size.height() <= 0 ||
        size.width() > kMaxSide || size.height() > kMaxSide ||
        static_cast<long long>(size.width()) * size.height() > kMaxPixels)
        return false;
    // A frame may announce less than the picture decodes to (a GIF's screen
    // is larger than its first frame): the decoder may allocate no more than
    // the bound, and the picture it gives must keep to it too.
    reader.setAllocationLimit(static_cast<int>(kMaxPixels * 4 / (1024 * 1024)));
    // The limit just set comes to 64 megabytes: 4096 x 4096 pixels of four bytes each.
    const QImage image = reader.read();
    if (image.isNull() || image.width() > kMaxSide || image.height() > kMaxSide ||
        static_cast<long long>(image.width()) * image.height() > kMaxPixels)
        return false;
    _bytes = std::move(bytes);
    _kind = kind;
    // The decoded image gives the stored size, since the announced one may differ.
    _width = image.width();
    _height = image.height();
    _hash = HexSha1(_bytes);
    _data = Base64Encode(_bytes);
    Valid = true;
    return true;
}

void TAvatar::LoadFromFile(const std::filesystem::path& path)
{
    Clear();
    const TAvatarKind kind = KindOfExtension(path.extension().string());
    if (kind == TAvatarKind::None)
        return;
    // With an error code a missing file ends quietly here instead of throwing; the size is asked
    // first so that an oversized file is not read into memory.
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    if (ec || size > kMaxBytes)
        return;
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!LoadFromBytes(std::move(bytes), kind))
        LogDropped(jid, "the picture file does not decode");
}

void TAvatar::SaveToFile(std::filesystem::path& path) const
{
    if (!Valid)
        return;
    // The caller's path changes even if the write then fails.
    path.replace_extension(AvatarExtension(_kind));
    // Whole or not at all: a reader never meets a torn picture.
    if (WriteFileAtomically(path, _bytes) != 0)
        DebugLogWrite("The picture of " + WideToUtf8(jid) + " could not be written", 0);
}

std::string TAvatar::getMimeType() const
{
    if (!Valid)
        return "INVALID";
    switch (_kind) {
    case TAvatarKind::Gif: return "image/gif";
    case TAvatarKind::Jpeg: return "image/jpeg";
    case TAvatarKind::Png: return "image/png";
    case TAvatarKind::Bmp: return "image/x-ms-bmp";
    default: return "INVALID";
    }
}

void TAvatar::parse(const TXMLTag& tag)
{
    Clear();
    // The element's own text comes first; BINVAL is looked at only when there is none.
    WideString text = tag.Data();
    if (text.empty())
        if (const TXMLTag* binval = tag.GetFirstTag(u"BINVAL"))
            text = binval->Data();
    if (text.empty())
        return;
    // Base64 of more than the largest picture is not decoded at all.
    if (text.size() > kMaxBytes / 3 * 4 + kMaxBytes / 16) {
        // The bound is 1463636 characters: 1398100 for about 1 MiB in Base64, plus 65536 to spare
        // for extras such as line breaks.
        LogDropped(jid, "the picture is too large");
        return;
    }
    WideString mime = tag.GetBasicText(u"TYPE");
    if (mime.empty())
        mime = tag.GetBasicText(u"type");
    // The first value found wins, and these attributes are tried only after both child elements
    // came up empty.
    for (const char16_t* attribute : {u"mimetype", u"mime-type", u"type"})
        if (mime.empty())
            mime = tag.GetAttribute(attribute);
    std::string bytes;
    if (!Base64Decode(WideToUtf8(text), bytes)) {
        LogDropped(jid, "the picture is not Base64");
        return;
    }
    if (!LoadFromBytes(std::move(bytes), KindOfMime(mime)))
        LogDropped(jid, "the picture does not decode");
}

void TAvatar::fetch(TJabberSessionLink& session)
{
    // Hidden: a picture announced by someone on another server is not asked
    // for (the ask would tell that server the user is there); it is asked
    // for at its next announcement once the user shows.
    if (Pending || jid.empty() || session.AutomaticHeldFor(AvatarType == avCard ? TJabberID(jid).jid() : jid))
        return;
    // The callback holds a weak pointer rather than `this`, because the avatar may be destroyed
    // before the answer comes.
    const std::weak_ptr<TAvatar*> weak = self_;
    auto iq = std::make_unique<TJabberIQ>(
        session, kFetchSeconds,
        TSignalMethod<TSignalEvent>{[weak](const std::string& event, TXMLTag* tag) {
                                        if (const auto self = weak.lock(); self && *self)
                                            (*self)->fetchCallback(event, tag);
                                    },
                                    "TAvatar", "fetchCallback"},
        session.generateID());
    iq->iqType = u"get";
    // A vCard is asked of the contact's bare JID, the older kind of avatar of the JID as it
    // stands. For the vCard, qTag must point to the new element before the namespace is set, as
    // the one it pointed to has been removed.
    if (AvatarType == avCard) {
        iq->toJid = TJabberID(jid).jid();
        iq->RemoveTag(iq->qTag);
        iq->qTag = iq->AddTag(u"vCard");
        iq->setNamespace(u"vcard-temp");
    } else {
        iq->toJid = jid;
        iq->setNamespace(u"jabber:iq:avatar");
    }
    // Set before Send: were the callback to run inside it, setting the flag afterwards would leave
    // it on and block later fetches.
    Pending = true;
    TJabberIQ::Send(std::move(iq));
}

void TAvatar::fetchCallback(const std::string& event, TXMLTag* tag)
{
    // Cleared for every outcome, so that a later announcement can ask again. The returns before
    // parse leave a picture held earlier untouched.
    Pending = false;
    if (event != "xml" || !tag)
        return;
    const TXMLTag* picture = nullptr;
    if (AvatarType == avCard) {
        for (const char16_t* name : {u"vcard", u"VCARD", u"vCard", u"query"})
            if (const TXMLTag* card = tag->GetFirstTag(name)) {
                picture = card->GetFirstTag(u"PHOTO");
                // The first card element found ends the search, even when it has no PHOTO.
                break;
            }
    } else if (const TXMLTag* query = tag->GetFirstTag(u"query")) {
        picture = query->GetFirstTag(u"data");
    }
    if (!picture)
        return;
    parse(*picture);
    if (Valid && OnFetched)
        OnFetched(*this);
}

} // namespace vx
