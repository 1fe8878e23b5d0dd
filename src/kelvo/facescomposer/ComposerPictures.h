// The composer's pictures: files and pasted pictures stored as custom faces,
// and what its editor shows for a picture URL (a stored face or a smiley).
// Main thread only.
#pragma once

#include "platform/text/WideString.h"

#include <QImage>
#include <QUrl>

namespace vx::host {

// The file of the picture a composer's picture URL ("xmpp:<jid>?recvfile;
// sid=<id>|protocol=<kind>") names: the smiley of that file name for
// "smiley", else the stored face; empty when it is not here.
QString ComposerPictureFile(const QUrl& url);
// That file's picture; null when it is not here.
QImage LoadComposerPicture(const QUrl& url);

// Sets the composer's InsertFaceFile, InsertFacePicture, LoadPicture and PictureFile to
// the program's custom-face store (a store failure raises its result code).
void InstallComposerPictures();

} // namespace vx::host
