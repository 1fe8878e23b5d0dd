// Names of the pictures that conversations show as "xmpp:" picture URLs
// ("xmpp:<jid>?recvfile;sid=<id>|protocol=<kind>"). Pure functions, any thread.
#pragma once

#include "platform/text/WideString.h"

#include <QString>
#include <QUrl>

namespace vx {

// The text of a picture URL with its "|" separators as written ("%7C" in a QUrl).
WideString PictureUrlText(const QUrl& url);

// The "sid" parameter's value (the picture's id) of a picture URL's
// parameters, or empty.
WideString PictureSid(const WideString& params);

// The file name "Save as" offers for a picture: of an xmpp: picture its id
// (the "sid" parameter), else `otherName` (the name the web engine found). Only
// its last part, without leading dots, and with the extension of its type
// (mimeType, may be empty) when it has none; "picture" when nothing is left;
// at most 255 bytes of UTF-8, cut at a character's end, extension kept.
QString PictureFileName(const QUrl& url, const QString& otherName, const QString& mimeType);

} // namespace vx
