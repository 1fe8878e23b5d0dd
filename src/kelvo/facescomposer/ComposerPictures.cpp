// Main thread only.
#include "kelvo/facescomposer/ComposerPictures.h"

#include "Components/VxComponent/VxPictureName.h"
#include "Components/VxComponent/VxUri.h"
#include "kelvo/chat/FormSend.h"
#include "kelvo/faces/CustomFaceDatabase.h"
#include "kelvo/faces/SmileyLookup.h"

namespace vx::host {

namespace {

// Turns a composer's picture URL into a local file or image, and puts inserted pictures into the
// custom-face store. The two directions treat an absent store differently: ComposerPictureFile
// answers with an empty path, while the insert callbacks go through Store(), which raises
// E_UNEXPECTED. InstallComposerPictures hands both directions to the composer as callbacks.
TVxCustomFaceDatabase& Store()
{
    TVxCustomFaceDatabase* store = CustomFaceDatabase();
    if (!store)
        RaiseHResult(E_UNEXPECTED); // no main window
    return *store;
}

// The value of one "name=value" pair of a picture URL's parameters (split at "|").
WideString Param(const WideString& params, const WideString& name)
{
    for (const QString& pair : QString::fromStdU16String(params).split(u'|')) {
        const WideString text = pair.toStdU16String();
        // The size test comes first so that text[name.size()] exists. With the name "sid",
        // "sid=ab" gives "ab", while "sidx=ab" fails at its fourth character.
        if (text.size() > name.size() && text.compare(0, name.size(), name) == 0 && text[name.size()] == u'=')
            return text.substr(name.size() + 1);
    }
    return {};
}

} // namespace

QString ComposerPictureFile(const QUrl& url)
{
    WideString scheme, from, params, command, to;
    if (!ParseVxUri(PictureUrlText(url), scheme, from, params, command, to) || command != u"recvfile")
        return {};
    const WideString sid = Param(params, u"sid");
    if (sid.empty())
        return {};
    std::string path;
    if (Param(params, u"protocol") == u"smiley")
        path = FindSmileyFile(sid);
    else if (TVxCustomFaceDatabase* store = CustomFaceDatabase())
        path = store->FindFace(sid);
    return QString::fromStdString(path);
}

QImage LoadComposerPicture(const QUrl& url)
{
    const QString path = ComposerPictureFile(url);
    return path.isEmpty() ? QImage() : QImage(path);
}

void InstallComposerPictures()
{
    // The current set is taken and written back whole, so services not assigned here keep their
    // values.
    TVxComposerServices services = ComposerServices();
    services.InsertFaceFile = [](const WideString& path) {
        WideString id;
        // A failed insert leaves as an exception, so an ID is returned only for a stored picture.
        OleCheck(Store().InsertFile(path, &id));
        return id;
    };
    // A pasted or dropped picture is kept lossless and compact as a PNG.
    services.InsertFacePicture = [](const QImage& picture) {
        WideString id;
        OleCheck(Store().InsertGraphicFile({TVxGraphicClass::PNGObject, picture}, &id));
        return id;
    };
    services.LoadPicture = &LoadComposerPicture;
    services.PictureFile = &ComposerPictureFile;
    SetComposerServices(std::move(services));
}

} // namespace vx::host
