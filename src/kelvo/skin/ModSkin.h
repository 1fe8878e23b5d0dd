// The skin module: the one hidden form, made before any other window, that
// owns what windows share: the configuration object (made first), the skin
// (a Qt style sheet), the image lists and their icon overrides, the file
// icons, the common dialogs, the tray icons, the presence names, the texts
// of result codes and the contact pictures. Main thread only.
#pragma once

#include "kelvo/base/Form.h"
#include "kelvo/skin/PngImageList.h"
#include "kelvo/skin/RosterImages.h"

#include <QIcon>
#include <QPointer>
#include <QString>

#include <exception>
#include <memory>
#include <string>
#include <vector>

class QColorDialog;
class QFileDialog;
class QFontDialog;
class QLabel;

namespace vx::host {

// Makes GlobalConfigData before the form base of the skin module runs, and
// switches to the configured language.
class TGlobalConfigStart {
protected:
    TGlobalConfigStart();
};

class TmodSkin : private TGlobalConfigStart, public TVxForm {
public:
    // `source` feeds the contact pictures (the session's roster by default).
    explicit TmodSkin(std::unique_ptr<TVxRosterSource> source = SessionRosterSource());
    // Frees the configuration object too.
    ~TmodSkin() override;

    // The text of a result code with its double quotes, e.g. "message is too
    // long" for 0x80049F62; empty for a code without one.
    static WideString GetErrorMessage(HRESULT code);
    // The text of the code followed by the code in eight hexadecimal digits
    // in parentheses, as error boxes show a failure; empty without a text.
    static WideString FormatOleError(HRESULT code);
    // Shows the text of a result-code exception that has one (handled) or
    // the message of a framework exception (not handled: a report follows).
    bool ShowOleError(std::exception_ptr e);
    // The crash reporter's pre-report check.
    void ApplicationEventsException(std::exception_ptr e, bool& handled);

    // Picture `index` of the list (iml16Size by default); null outside it.
    QImage GetPngImage(int index, const TVxPngImageList* list = nullptr) const;
    QImage GetCollectionImage(int index, const TVxPngImageList& collection) const;
    QImage GetMicImage(bool muted) const { return GetPngImage(muted ? 10 : 8); }
    QImage GetVoiceImage(bool muted) const { return GetPngImage(muted ? 11 : 9); }

    // The index of a file's icon among the file icons: the real object's for
    // an existing path, else the icon a file of that name gets.
    int GetFileIconIndex(const std::string& fileName);
    QIcon FileIcon(int index) const;

    // Loads a skin file and announces "/event/main/vclskin/change".
    void SetSkinFile(const std::string& fileName);
    // Gives the window of that handle the skin.
    void SkinWindow(WId handle);
    // Lets the skin style one control of a skinned form again.
    void SkinControl(QWidget* form, QWidget* control);
    const QString& SkinStyleSheet() const { return FStyleSheet; }

    // Runs the save-picture dialog for that extension; the chosen file or empty.
    std::string AskSavePictureFileName(const std::string& extension);

    // Replaces the lists from the skin's icon folder, kind by kind.
    void LoadIconOverrides();
    // Replaces the list by <kind>_0.png .. <kind>_<n-1>.png when all n load
    // (for "Roster" only exactly its 18 fixed pictures); false otherwise.
    bool LoadPngListOverride(const std::string& kind, TVxPngImageList& list);
    void CreateTrayIcons();

    // "Online" .. "Offline" for shows 0..5, "Hide" for 6; translated.
    WideString PresenceName(int index) const;

    TVxRosterImages& RosterImages() { return *FRosterImages; }

    // The shared dialogs, made on first use.
    QFileDialog& dlgOpen();
    QFileDialog& dlgSave();
    QFileDialog& dlgOpenPicture();
    QFileDialog& dlgSavePicture();
    QFontDialog& dlgFont();
    QColorDialog& dlgColor();

    QLabel* imgWait = nullptr;
    TVxPngImageList iml16Size{16, 16};
    TVxPngImageList iml24Size{24, 24};
    TVxPngImageList imlvideo{320, 240};
    TVxPngImageList imlRoster{20, 20};
    TVxPngImageList imlMain;
    TVxPngImageList imlTrayIcon{16, 16};

    QIcon IconOnline;
    QIcon IconOffline;
    QIcon IconAway;
    QIcon IconChat;
    QIcon IconDnd;
    QIcon IconXa;
    QIcon IconMessage;
    QIcon IconInvisible;

private:
    void ApplySkin(const QString& styleSheet);

    std::int32_t FSkinChangeEvent = 0;
    QString FStyleSheet;
    std::vector<QPointer<QWidget>> FSkinnedWindows;
    std::unique_ptr<TVxRosterImages> FRosterImages;
    std::vector<QString> FPresenceNames;
    std::vector<QString> FFileIconKeys;
    std::vector<QIcon> FFileIcons;
    std::unique_ptr<QFileDialog> FOpen, FSave, FOpenPicture, FSavePicture;
    std::unique_ptr<QFontDialog> FFont;
    std::unique_ptr<QColorDialog> FColor;
};

// The one skin module of the program; none before it is made or after it went.
TmodSkin* modSkin();

// Asks for one existing picture file: the skin's shared picture dialog, or a
// plain open dialog over `parent` while there is no skin. The file or empty.
QString AskOpenPictureFile(QWidget* parent);

// The skin compiled into the program, used when no Default.skn is beside it.
const char* DefaultSkinResource();

} // namespace vx::host
