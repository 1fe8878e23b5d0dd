// The card frame: every field of a vCard in one edit control on the pages
// "General", "Work" and "Home", the picture with its links, and the client
// information on "Client". Main thread only.
#pragma once

#include "REZAVoz/VxREZAVozrary.h"
#include "kelvo/base/Frame.h"

class QGroupBox;
class QLineEdit;
class QPlainTextEdit;
class QTabWidget;
class QWidget;

namespace vx {
class TVxClickLabel;
class TVxPictureImage;
} // namespace vx

namespace vx::host {

// The extension a picture of that kind is saved with ("bmp", "jpg", "gif",
// "png", "ico"); empty for any other kind.
const char* PictureKindExtension(std::int32_t kind);
// Shows the photo in the control, else the default head picture (else a
// drawn head when no system picture is deployed).
void ShowHeadPicture(TVxPictureImage* image, IVxPicture* photo);

class TfrmVCard : public TVxFrame {
public:
    explicit TfrmVCard(QWidget* owner = nullptr);

    // Keeps the card and loads all fields from it.
    void SetVCard(IVxXMPPVCard* vcard);
    IVxXMPPVCard* VCard() const { return FVCard.Get(); }
    void LoadFromVCard();
    // Writes the fields into the card. A name left as loaded keeps its
    // parts; an edited name is stored as the given name alone.
    void SaveToVCard();
    // Empties every card field (the "Client" page stays); the picture
    // shows the default head picture.
    void ClearFields();
    // The card's photo, else the default head picture.
    void ShowPicture();
    // Keeps the client information and fills the "Client" page.
    void ShowClientInfo(IVxXMPPClientInfo* clientInfo);
    // The client's fields say why they are empty (not asked while hidden).
    void ShowClientInfoUnasked(const QString& why);
    // Read-only: every edit is read-only and "Change" and "Clear" are hidden.
    void SetReadOnly(bool value);
    bool ReadOnly() const { return FReadOnly; }

    // Sets the photo from that file (empty: removes it). A file the card
    // refuses is reported in an error box with the code's text; false then.
    bool ChangePhotoFile(const WideString& path);

    QTabWidget* pgcVCard;
    QWidget* tbsGeneral;
    QWidget* tbsWork;
    QWidget* tbsHome;
    QWidget* tbsClient;
    QLineEdit* edtJID;
    QLineEdit* edtNickName;
    QLineEdit* edtName;
    QLineEdit* edtWebsite;
    QLineEdit* edtBirthday;
    QLineEdit* edtEmail;
    QPlainTextEdit* edtDescription;
    QGroupBox* grpPicture;
    TVxPictureImage* imgPicture;
    TVxClickLabel* lblChangePic;
    TVxClickLabel* lblClear;
    TVxClickLabel* lblSaveas;
    QLineEdit* edtWorkAddr1;
    QLineEdit* edtWorkAddr2;
    QLineEdit* edtWorkCountry;
    QLineEdit* edtWorkState;
    QLineEdit* edtWorkCity;
    QLineEdit* edtWorkZip;
    QLineEdit* edtWorkVoiceTel;
    QLineEdit* edtWorkFax;
    QLineEdit* edtCompany;
    QLineEdit* edtUnit;
    QLineEdit* edtTitle;
    QLineEdit* edtHomeAddr1;
    QLineEdit* edtHomeAddr2;
    QLineEdit* edtHomeCountry;
    QLineEdit* edtHomeState;
    QLineEdit* edtHomeCity;
    QLineEdit* edtHomeZip;
    QLineEdit* edtHomeVoiceTel;
    QLineEdit* edtHomeFax;
    QLineEdit* edtLocalTime;
    QLineEdit* edtClient;
    QLineEdit* edtVersion;
    QLineEdit* edtOS;
    QLineEdit* edtIdleTime;

protected:
    // A click on the picture is a click on "Change".
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void ChangePicClick();
    void ClearClick();
    void SaveAsClick();
    void PageChange(int index);
    std::vector<QLineEdit*> CardEdits() const;

    ComPtr<IVxXMPPVCard> FVCard;
    ComPtr<IVxXMPPClientInfo> FClientInfo;
    bool FReadOnly = false;
    // The name as shown after the last load, and the parts it came from.
    QString FShownName;
    // What typing may make of the description: its limit, or the loaded text's length where longer.
    int FDescriptionLimit = 255;
};

} // namespace vx::host
