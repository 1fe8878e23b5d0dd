// The custom-face store: pictures of chat messages as files of one flat
// folder, named by their ID (the MD5 of a stored file's bytes plus its
// extension, or a random name plus the extension of the picture's kind).
// Main thread only, except FindFace and IsSafeFaceId (any thread).
#pragma once

#include "VxCommon/VxInterfaceBaseService.h"
#include "kelvo/com/GraphicFromPicture.h"
#include "kelvo/com/VxMainLibrary.h"

#include <functional>
#include <string>

namespace vx::host {

// Whether an ID may name a face: a plain base name (not empty, no "/" or
// "\", no control characters, not "." or "..") of at most 255 bytes in
// UTF-8. Every ID from outside passes here before any path is built.
bool IsSafeFaceId(WideStringView id);

// Whether the ID names its content: 32 lower-case hexadecimal digits (the
// MD5 of the bytes), alone or followed by an extension.
bool IsDigestFaceId(WideStringView id);

// 32 lower-case hexadecimal digits of the MD5 of the file's bytes; raises
// when the file cannot be read.
std::string FaceFileDigest(const std::string& path);

class TVxCustomFaceDatabase : public VxImplements<TVxInterfaceBaseService, IVxCustomFaceDatabase> {
public:
    // Over the folder (ending in "/"), by default CustomFacePath.
    TVxCustomFaceDatabase();
    explicit TVxCustomFaceDatabase(std::string folder);

    // IVxCustomFaceDatabase. A failed copy or write answers its failure code
    // and no ID; nothing is left under the ID.
    HRESULT InsertFile(const WideString& path, WideString* ID) override;
    HRESULT InsertObject(IVxPicture* picture, WideString* ID) override;

    // A graphic the program holds (pasted bitmaps, screen captures): stored
    // under a random name with the extension of its class; the ID is empty
    // for an icon or another class. A GIF is written from its GifBytes.
    HRESULT InsertGraphicFile(const TVxGraphic& graphic, WideString* ID);

    // The full path of the face when a regular file of that name is in the
    // folder; empty otherwise, and for every ID that IsSafeFaceId refuses.
    std::string FindFace(WideStringView id) const;

    const std::string& Folder() const { return FFolder; }
    // Where partly written faces wait before they are renamed into place:
    // a folder inside the store that no ID can name.
    std::string PartialFolder() const { return FFolder + ".partial/"; }

    // Writes the bytes under the ID through a temporary file and a rename;
    // raises on failure (nothing is left behind). For the fetching loaders too.
    void StoreBytes(const WideString& id, const void* data, std::size_t size);

private:
    // Through a new file in PartialFolder that `write` fills.
    void Store(const WideString& id, const std::function<void(int fd)>& write);

    std::string FFolder;
};

// The program's one store, made and freed by the main window; none outside that time.
TVxCustomFaceDatabase* CustomFaceDatabase();
void SetCustomFaceDatabase(TVxCustomFaceDatabase* database);

} // namespace vx::host
