// Any thread.
#include "Components/VxComponent/VxPictureName.h"

#include "Components/VxComponent/VxUri.h"

#include <QFileInfo>
#include <QMimeDatabase>

namespace vx {

namespace {

// A file name the file systems take: at most this many bytes.
constexpr qsizetype kMaxNameBytes = 255;

// The name cut to kMaxNameBytes of UTF-8 at a character's end, its extension
// kept when it is a short one.
QString WithinNameLimit(const QString& name)
{
    if (name.toUtf8().size() <= kMaxNameBytes)
        return name;
    const QString suffix = QFileInfo(name).suffix();
    const QString ext = suffix.isEmpty() || suffix.size() > 16 ? QString() : QLatin1Char('.') + suffix;
    const QString base = name.left(name.size() - ext.size());
    const qsizetype room = kMaxNameBytes - ext.toUtf8().size();
    qsizetype bytes = 0, keep = 0;
    while (keep < base.size()) {
        const qsizetype step = base.at(keep).isHighSurrogate() && keep + 1 < base.size() ? 2 : 1;
        const qsizetype size = base.mid(keep, step).toUtf8().size();
        if (bytes + size > room)
            break;
        bytes += size;
        keep += step;
    }
    return base.left(keep) + ext;
}

} // namespace

WideString PictureUrlText(const QUrl& url)
{
    QString text = url.toString(QUrl::FullyEncoded);
    text.replace(QLatin1String("%7C"), QLatin1String("|"), Qt::CaseInsensitive);
    return text.toStdU16String();
}

WideString PictureSid(const WideString& params)
{
    std::size_t start = 0;
    while (start <= params.size()) {
        auto end = params.find(u'|', start);
        if (end == WideString::npos)
            end = params.size();
        const WideStringView pair = WideStringView(params).substr(start, end - start);
        if (pair.size() > 4 && pair.substr(0, 4) == u"sid=")
            return WideString(pair.substr(4));
        start = end + 1;
    }
    return {};
}

QString PictureFileName(const QUrl& url, const QString& otherName, const QString& mimeType)
{
    QString name;
    if (url.scheme().compare(QLatin1String("xmpp"), Qt::CaseInsensitive) == 0) {
        WideString protocol, from, params, command, to;
        if (ParseVxUri(PictureUrlText(url), protocol, from, params, command, to) && command == u"recvfile")
            name = QUrl::fromPercentEncoding(QString::fromStdU16String(PictureSid(params)).toUtf8());
    }
    if (name.isEmpty())
        name = otherName;
    // The id comes from the peer: only its last part, nothing that leaves the
    // folder or hides the file.
    name = name.section(QLatin1Char('/'), -1).section(QLatin1Char('\\'), -1);
    name.removeIf([](QChar c) { return c.category() == QChar::Other_Control || c.category() == QChar::Other_Format; });
    name = name.trimmed();
    while (name.startsWith(QLatin1Char('.')))
        name.remove(0, 1);
    if (name.isEmpty())
        name = QStringLiteral("picture");
    if (QFileInfo(name).suffix().isEmpty()) {
        const QMimeType type = QMimeDatabase().mimeTypeForName(mimeType);
        if (type.isValid() && !type.preferredSuffix().isEmpty())
            name += QLatin1Char('.') + type.preferredSuffix();
    }
    // A longer one (the peer chose it) could not be saved under that name.
    return WithinNameLimit(name);
}

} // namespace vx
