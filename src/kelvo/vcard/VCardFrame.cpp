// The card frame: fields to controls and back, the picture and its links.
// Main thread only.
#include "kelvo/vcard/VCardFrame.h"

#include "Components/VxComponent/VxClickLabel.h"
#include "Components/VxComponent/VxOutsideText.h"
#include "Components/VxComponent/VxPictureImage.h"
#include "Components/VxComponent/VxHeapDialog.h"
#include "kelvo/base/QtStrings.h"
#include "kelvo/base/Retirement.h"
#include "kelvo/core/ConfigData.h"
#include "kelvo/core/Folders.h"
#include "kelvo/core/JIDRoutines.h"
#include "kelvo/core/MessageBoxes.h"
#include "kelvo/core/TextRoutines.h"
#include "kelvo/core/XMPPSession.h"
#include "kelvo/language/Language.h"
#include "kelvo/skin/ModSkin.h"
#include "kelvo/vcard/HeadImages.h"
#include "kelvo/vcard/HeadPhotoCenter.h"

#include <QFileDialog>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <string>
#include <utility>

namespace vx::host {

namespace {

// Moves a card's values between the card object and a tabbed form. SetVCard keeps the card and
// LoadFromVCard fills the controls; SaveToVCard copies the edits back into the same object. The
// picture takes another path: choosing or clearing one changes the card at once, and ShowPicture
// then reads the photo back from it. FReadOnly decides whether values appear marked and bounded,
// as a contact's, or exactly as the card has them, so a change of it loads the form again. The
// details of the peer's client come separately, through ShowClientInfo.
constexpr int kShortField = 30;
constexpr int kLongField = 255;
constexpr int kPictureSide = 96;


// Name of the dynamic property in which an edit remembers its typing limit. maxLength cannot serve
// for that, because ShowValue raises it for a longer value.
constexpr const char* kTypingLimit = "typingLimit";

// maxLength limits what the user types; a longer value from the card is
// shown whole (see ShowValue).
QLineEdit* Edit(QWidget* parent, const char* name, int maxLength = 0)
{
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(name);
    // 0 means no limit: Qt's default length stays and the property is not set, which ShowValue
    // reads as 0 and leaves the length alone.
    if (maxLength > 0) {
        edit->setMaxLength(maxLength);
        edit->setProperty(kTypingLimit, maxLength);
    }
    return edit;
}

// Shows a value the program sets, whole even where it is longer than the
// user may type: typing cannot make it longer, and an update writes it back
// as it came.
void ShowValue(QLineEdit* edit, const QString& text)
{
    const int limit = edit->property(kTypingLimit).toInt();
    // The length is set before the text, because setText cuts to the maxLength in force. With a
    // limit of 30, a value of 50 characters raises it to 50, and a following value of 10 brings it
    // back to 30, as the limit comes from the property each time.
    if (limit > 0)
        edit->setMaxLength(std::max(limit, static_cast<int>(text.size())));
    edit->setText(text);
}

QLineEdit* ReadOnlyEdit(QWidget* parent, const char* name)
{
    QLineEdit* edit = Edit(parent, name);
    edit->setReadOnly(true);
    QPalette grey = edit->palette();
    // Takes the window's colour as background, so the field shows at a glance that it cannot be
    // edited.
    grey.setColor(QPalette::Base, grey.color(QPalette::Window));
    edit->setPalette(grey);
    return edit;
}

TVxClickLabel* Link(QWidget* parent, const char* name, const char* caption)
{
    // Only looks and caption are set here; what a click does is assigned through OnClick once the
    // frame is built.
    auto* label = new TVxClickLabel(parent);
    label->setObjectName(name);
    label->SetCaption(caption);
    label->setCursor(Qt::PointingHandCursor);
    return label;
}

// The rows both address pages share, on a new grid of the page: two long
// address lines (rows 0 and 1), then country, state, city, zip, voice and fax
// in pairs (rows 2 to 4). The edits are named "edt<part>Addr1" and so on.
QGridLayout* AddressGrid(QWidget* page, const std::string& part, QLineEdit*& addr1, QLineEdit*& addr2,
                         const std::array<QLineEdit**, 6>& fields)
{
    // The order is shared with the `fields` argument: pair i gives the name and the label of
    // *fields[i]. A change here needs the same change in both calls, or edits end up under the
    // wrong label.
    static constexpr std::array<std::pair<const char*, const char*>, 6> kFields{{{"Country", "Country:"},
                                                                                 {"State", "State:"},
                                                                                 {"City", "City:"},
                                                                                 {"Zip", "Zip:"},
                                                                                 {"VoiceTel", "Voice Tel:"},
                                                                                 {"Fax", "Fax Tel:"}}};
    const auto name = [&part](const char* field) { return "edt" + part + field; };
    // addr1, addr2 and the pointers in `fields` refer to the caller's members, which receive their
    // edits here. The temporary name lives until the call returns, long enough for setObjectName
    // to make its own string of it.
    addr1 = Edit(page, name("Addr1").c_str(), kLongField);
    addr2 = Edit(page, name("Addr2").c_str(), kLongField);
    for (std::size_t i = 0; i < fields.size(); ++i)
        *fields[i] = Edit(page, name(kFields[i].first).c_str(), kShortField);
    auto* grid = new QGridLayout(page);
    grid->addWidget(new QLabel("Address1:", page), 0, 0);
    grid->addWidget(addr1, 0, 1, 1, 3);
    grid->addWidget(new QLabel("Address2:", page), 1, 0);
    grid->addWidget(addr2, 1, 1, 1, 3);
    for (int i = 0; i < 6; ++i) {
        // Two pairs to a row, label and edit side by side: i = 3 (Zip) goes to row 2 + 1 = 3,
        // label in column 2, edit in column 3.
        grid->addWidget(new QLabel(kFields[i].second, page), 2 + i / 2, (i % 2) * 2);
        grid->addWidget(*fields[i], 2 + i / 2, (i % 2) * 2 + 1);
    }
    return grid;
}

// What the picture shows without a photo and without system head pictures:
// a plain grey head and shoulders.
ComPtr<IVxPicture> DrawnHeadPicture()
{
    QImage image(kPictureSide, kPictureSide, QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor(0xE8, 0xE8, 0xE8));
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0xA8, 0xA8, 0xA8));
    painter.drawEllipse(QRectF(30, 14, 36, 40));
    // The ellipse for the shoulders reaches from 60 down to 120, so the edge of the image at 96
    // cuts it off.
    painter.drawEllipse(QRectF(14, 60, 68, 60));
    // Ended by hand, so the painter has let go of the image before a picture is made from it.
    painter.end();
    return ComPtr<IVxPicture>(MakeCom<TVxPicture>(image, VxptPNG).Get());
}

std::string ReadStream(IVxPicture* picture)
{
    ComPtr<IVxStream> stream;
    std::int64_t size = 0;
    // Every failure on the way, and a stream without content, gives an empty result. The seek is
    // needed because the stream's position may not be at its start.
    if (!picture || Failed(picture->Get_Stream(stream.ReleaseAndGetAddressOf())) || !stream ||
        Failed(stream->Get_Size(&size)) || size <= 0 || Failed(stream->Seek(0, VxsoBeginning)))
        return {};
    std::string bytes(static_cast<std::size_t>(size), '\0');
    std::int64_t read = 0;
    // Fewer bytes than announced count as a failure, so a cut-off picture is never passed on as a
    // whole one.
    if (Failed(stream->Read(bytes.data(), size, &read)) || read != size)
        return {};
    return bytes;
}

} // namespace

const char* PictureKindExtension(std::int32_t kind)
{
    // The extension comes without a dot. An unknown kind gives an empty string and not null, so
    // the result can go straight into a std::string.
    switch (kind) {
    case VxptBmp: return "bmp";
    case VxptJPG: return "jpg";
    case VxptGIF: return "gif";
    case VxptPNG: return "png";
    case VxptICO: return "ico";
    default: return "";
    }
}

void ShowHeadPicture(TVxPictureImage* image, IVxPicture* photo)
{
    // Three choices in turn: the photo, the first system head picture, the drawn head. A picture
    // that LoadPicture refuses counts as none, so a damaged photo falls through to the next
    // choice.
    if (photo && image->LoadPicture(photo))
        return;
    if (TVxHeadImageCenter* center = HeadImageCenter())
        if (TVxHeadImage* entry = center->GetDefaultImage(); entry && image->LoadPicture(entry->Picture()))
            return;
    image->LoadPicture(DrawnHeadPicture().Get());
}

TfrmVCard::TfrmVCard(QWidget* owner) : TVxFrame(owner)
{
    setObjectName("frmVCard");
    pgcVCard = new QTabWidget(this);
    pgcVCard->setObjectName("pgcVCard");

    // "General"
    tbsGeneral = new QWidget;
    tbsGeneral->setObjectName("tbsGeneral");
    edtJID = ReadOnlyEdit(tbsGeneral, "edtJID");
    edtNickName = Edit(tbsGeneral, "edtNickName", kShortField);
    edtName = Edit(tbsGeneral, "edtName", kShortField);
    edtWebsite = Edit(tbsGeneral, "edtWebsite", kLongField);
    edtBirthday = Edit(tbsGeneral, "edtBirthday", kShortField);
    edtEmail = Edit(tbsGeneral, "edtEmail", kShortField);
    edtDescription = new QPlainTextEdit(tbsGeneral);
    edtDescription->setObjectName("edtDescription");
    edtDescription->setFixedHeight(60);
    connect(edtDescription, &QPlainTextEdit::textChanged, this, [this] {
        // A QPlainTextEdit has no maxLength, so text over the limit is cut after it was entered.
        // setPlainText fires textChanged again, but by then the text is within the limit and the
        // second round changes nothing. The cursor is moved because setPlainText puts it back at
        // the start.
        const QString text = edtDescription->toPlainText();
        if (text.size() > FDescriptionLimit) {
            edtDescription->setPlainText(text.left(FDescriptionLimit));
            edtDescription->moveCursor(QTextCursor::End);
        }
    });
    auto* birthdayHint = new QLabel("Example: 1983/08/04", tbsGeneral);
    birthdayHint->setObjectName("lblBirthdayHint");
    birthdayHint->setEnabled(false);
    auto* general = new QFormLayout;
    general->addRow("JID:", edtJID);
    general->addRow("Nick name:", edtNickName);
    general->addRow("Name:", edtName);
    general->addRow("Website:", edtWebsite);
    general->addRow("Birthday:", edtBirthday);
    general->addRow("", birthdayHint);
    general->addRow("EMail:", edtEmail);

    grpPicture = new QGroupBox("Picture", tbsGeneral);
    grpPicture->setObjectName("grpPicture");
    imgPicture = new TVxPictureImage(grpPicture);
    imgPicture->setObjectName("imgPicture");
    imgPicture->setFixedSize(kPictureSide, kPictureSide);
    imgPicture->setFrameShape(QFrame::Box);
    lblChangePic = Link(grpPicture, "lblChangePic", "Change");
    lblClear = Link(grpPicture, "lblClear", "Clear");
    lblSaveas = Link(grpPicture, "lblSaveas", "Save as");
    auto* links = new QHBoxLayout;
    links->addWidget(lblChangePic);
    links->addWidget(lblClear);
    links->addWidget(lblSaveas);
    links->addStretch();
    auto* picture = new QVBoxLayout(grpPicture);
    picture->addWidget(imgPicture, 0, Qt::AlignHCenter);
    picture->addLayout(links);
    picture->addStretch();

    auto* top = new QHBoxLayout;
    top->addLayout(general, 1);
    top->addWidget(grpPicture);
    auto* generalPage = new QVBoxLayout(tbsGeneral);
    generalPage->addLayout(top);
    generalPage->addWidget(new QLabel("Description:", tbsGeneral));
    generalPage->addWidget(edtDescription);
    pgcVCard->addTab(tbsGeneral, "General");

    // "Work"
    tbsWork = new QWidget;
    tbsWork->setObjectName("tbsWork");
    auto* work = AddressGrid(tbsWork, "Work", edtWorkAddr1, edtWorkAddr2,
                             {&edtWorkCountry, &edtWorkState, &edtWorkCity, &edtWorkZip, &edtWorkVoiceTel, &edtWorkFax});
    edtCompany = Edit(tbsWork, "edtCompany", kLongField);
    edtUnit = Edit(tbsWork, "edtUnit", kShortField);
    edtTitle = Edit(tbsWork, "edtTitle", kShortField);
    // AddressGrid fills rows 0 to 4, so the fields that only this page has begin at row 5.
    work->addWidget(new QLabel("Company:", tbsWork), 5, 0);
    work->addWidget(edtCompany, 5, 1, 1, 3);
    work->addWidget(new QLabel("Unit:", tbsWork), 6, 0);
    work->addWidget(edtUnit, 6, 1);
    work->addWidget(new QLabel("Title:", tbsWork), 6, 2);
    work->addWidget(edtTitle, 6, 3);
    // The empty row below the last fields takes up spare height and keeps them together at the
    // top.
    work->setRowStretch(7, 1);
    pgcVCard->addTab(tbsWork, "Work");

    // "Home"
    tbsHome = new QWidget;
    tbsHome->setObjectName("tbsHome");
    auto* home = AddressGrid(tbsHome, "Home", edtHomeAddr1, edtHomeAddr2,
                             {&edtHomeCountry, &edtHomeState, &edtHomeCity, &edtHomeZip, &edtHomeVoiceTel, &edtHomeFax});
    home->setRowStretch(5, 1);
    pgcVCard->addTab(tbsHome, "Home");

    // "Client"
    tbsClient = new QWidget;
    tbsClient->setObjectName("tbsClient");
    edtLocalTime = ReadOnlyEdit(tbsClient, "edtLocalTime");
    edtClient = ReadOnlyEdit(tbsClient, "edtClient");
    edtVersion = ReadOnlyEdit(tbsClient, "edtVersion");
    edtOS = ReadOnlyEdit(tbsClient, "edtOS");
    edtIdleTime = ReadOnlyEdit(tbsClient, "edtIdleTime");
    auto* client = new QFormLayout(tbsClient);
    client->addRow("Local time:", edtLocalTime);
    client->addRow("Client:", edtClient);
    client->addRow("Version:", edtVersion);
    client->addRow("OS:", edtOS);
    client->addRow("Idle time:", edtIdleTime);
    pgcVCard->addTab(tbsClient, "Client");

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(pgcVCard);

    // Read when the frame is made.
    TVxConfigData* config = GlobalConfigData();
    const ComPtr<IVxConfigData> system = config ? config->GetSystemConfig() : nullptr;
    // Without a configuration the defaults of the two settings apply.
    const bool showClient = config ? config->Get(system.Get(), Con_Sys_ShowClientInfo) : Con_Sys_ShowClientInfo.Default;
    const bool showSaveAs =
        config ? config->Get(system.Get(), Con_Sys_ShowVCardSaveAs) : Con_Sys_ShowVCardSaveAs.Default;
    // Hidden and not removed, so the tab keeps its index and the control its place in the frame.
    pgcVCard->setTabVisible(pgcVCard->indexOf(tbsClient), showClient);
    lblSaveas->setVisible(showSaveAs);

    lblChangePic->OnClick = [this](TVxClickLabel*) { ChangePicClick(); };
    lblClear->OnClick = [this](TVxClickLabel*) { ClearClick(); };
    lblSaveas->OnClick = [this](TVxClickLabel*) { SaveAsClick(); };
    // The picture has no click handler of its own here; its mouse events reach the frame through
    // eventFilter.
    imgPicture->installEventFilter(this);
    // Connected after the tabs were added: the first addTab already changes the current page, and
    // PageChange would set the focus while the frame is still being built.
    connect(pgcVCard, &QTabWidget::currentChanged, this, [this](int index) { PageChange(index); });
}

std::vector<QLineEdit*> TfrmVCard::CardEdits() const
{
    // SetReadOnly and ClearFields work on this list. A card field left out of it would stay
    // editable on a contact's card and keep its old text after clearing. The description is no
    // QLineEdit and is treated apart by both; the client fields do not belong to the card.
    return {edtJID,         edtNickName,    edtName,        edtWebsite,     edtBirthday,  edtEmail,
            edtWorkAddr1,   edtWorkAddr2,   edtWorkCountry, edtWorkState,   edtWorkCity,  edtWorkZip,
            edtWorkVoiceTel, edtWorkFax,    edtCompany,     edtUnit,        edtTitle,     edtHomeAddr1,
            edtHomeAddr2,   edtHomeCountry, edtHomeState,   edtHomeCity,    edtHomeZip,   edtHomeVoiceTel,
            edtHomeFax};
}

void TfrmVCard::SetVCard(IVxXMPPVCard* vcard)
{
    // A null card is kept too, but LoadFromVCard then returns at once and the controls keep their
    // text; ClearFields is what empties them.
    FVCard = vcard;
    LoadFromVCard();
}

void TfrmVCard::LoadFromVCard()
{
    IVxXMPPVCard* card = FVCard.Get();
    if (!card)
        return;
    // A contact's card (and any card's address) is the peer's text: marked
    // and bounded. The own card shows its values as they are, for an update
    // writes them back.
    const auto show = [this](QLineEdit* edit, const QString& value) {
        // edtJID can be marked even on the own card, because SaveToVCard does not read it back.
        ShowValue(edit, FReadOnly || edit == edtJID ? OutsideText(value, kOutsideHeadingLimit) : value);
    };
    // Wraps one string getter: supplies the out parameter, puts the result through OleCheck and
    // converts the value for Qt.
    auto text = [](auto get) {
        WideString value;
        OleCheck(get(&value));
        return Q(value);
    };
    show(edtJID, Q(DisplayJID(W(text([&](WideString* v) { return card->Get_ShowJID(v); })))));
    show(edtNickName, text([&](WideString* v) { return card->Get_NickName(v); }));
    TVxXMPPVCardName name;
    OleCheck(card->Get_Name(&name));
    // Joined without separators: family "Ab", no middle name and given "Cd" show as "AbCd". The
    // unmarked text is remembered, so that SaveToVCard can tell whether the user changed it.
    FShownName = Q(name.Family + name.Middle + name.Given);
    show(edtName, FShownName);
    show(edtWebsite, text([&](WideString* v) { return card->Get_Url(v); }));
    show(edtBirthday, text([&](WideString* v) { return card->Get_Birthday(v); }));
    show(edtEmail, text([&](WideString* v) { return card->Get_Email(v); }));
    const QString description = text([&](WideString* v) { return card->Get_Desc(v); });
    // Has to come before setPlainText, whose textChanged handler would cut a longer description at
    // the old limit. A description of 400 characters sets the limit to 400, one of 20 leaves it at
    // 255.
    FDescriptionLimit = std::max(kLongField, static_cast<int>(description.size()));
    edtDescription->setPlainText(FReadOnly ? OutsideText(description) : description);
    auto showAddr = [&show](const TVxXMPPVCardAddr& addr, QLineEdit* street, QLineEdit* ext, QLineEdit* country,
                       QLineEdit* region, QLineEdit* city, QLineEdit* zip) {
        show(street, Q(addr.Street));
        show(ext, Q(addr.ExtAdr));
        show(country, Q(addr.Country));
        show(region, Q(addr.Region));
        show(city, Q(addr.Locality));
        show(zip, Q(addr.PCode));
    };
    TVxXMPPVCardAddr addr;
    OleCheck(card->Get_WorkAddr(&addr));
    showAddr(addr, edtWorkAddr1, edtWorkAddr2, edtWorkCountry, edtWorkState, edtWorkCity, edtWorkZip);
    show(edtWorkVoiceTel, text([&](WideString* v) { return card->Get_WorkPhone(v); }));
    show(edtWorkFax, text([&](WideString* v) { return card->Get_WorkFax(v); }));
    TVxXMPPVCardOrg org;
    OleCheck(card->Get_Organization(&org));
    show(edtCompany, Q(org.OrgName));
    show(edtUnit, Q(org.OrgUnit));
    show(edtTitle, text([&](WideString* v) { return card->Get_Title(v); }));
    OleCheck(card->Get_HomeAddr(&addr));
    showAddr(addr, edtHomeAddr1, edtHomeAddr2, edtHomeCountry, edtHomeState, edtHomeCity, edtHomeZip);
    show(edtHomeVoiceTel, text([&](WideString* v) { return card->Get_HomePhone(v); }));
    show(edtHomeFax, text([&](WideString* v) { return card->Get_HomeFax(v); }));
    ShowPicture();
}

void TfrmVCard::SaveToVCard()
{
    IVxXMPPVCard* card = FVCard.Get();
    if (!card)
        return;
    // The JID is not written back: its field shows a form made for display, not the card's value.
    OleCheck(card->Set_NickName(W(edtNickName->text())));
    // The frame shows the parts joined; only a name the user changed is
    // stored anew, as the given name alone.
    if (edtName->text() != FShownName) {
        TVxXMPPVCardName name;
        name.Given = W(edtName->text());
        OleCheck(card->Set_Name(name));
        // Remembered as shown, so a second save without another edit leaves the stored name alone.
        FShownName = edtName->text();
    }
    OleCheck(card->Set_Url(W(edtWebsite->text())));
    OleCheck(card->Set_Birthday(W(edtBirthday->text())));
    OleCheck(card->Set_Email(W(edtEmail->text())));
    OleCheck(card->Set_Desc(W(edtDescription->toPlainText())));
    // The arguments run street, second line, city, state, zip, country, which is not the order of
    // the fields on the page. All six are strings, so the compiler would not notice a swap.
    OleCheck(card->Set_HomeAddr(MakeVCardAddr(W(edtHomeAddr1->text()), W(edtHomeAddr2->text()),
                                              W(edtHomeCity->text()), W(edtHomeState->text()),
                                              W(edtHomeZip->text()), W(edtHomeCountry->text()))));
    OleCheck(card->Set_HomePhone(W(edtHomeVoiceTel->text())));
    OleCheck(card->Set_HomeFax(W(edtHomeFax->text())));
    OleCheck(card->Set_WorkAddr(MakeVCardAddr(W(edtWorkAddr1->text()), W(edtWorkAddr2->text()),
                                              W(edtWorkCity->text()), W(edtWorkState->text()),
                                              W(edtWorkZip->text()), W(edtWorkCountry->text()))));
    OleCheck(card->Set_WorkPhone(W(edtWorkVoiceTel->text())));
    OleCheck(card->Set_WorkFax(W(edtWorkFax->text())));
    OleCheck(card->Set_Organization(TVxXMPPVCardOrg{W(edtCompany->text()), W(edtUnit->text())}));
    OleCheck(card->Set_Title(W(edtTitle->text())));
}

void TfrmVCard::ClearFields()
{
    // ShowValue instead of clear(), because it also takes back a maxLength raised for a long
    // value: max(30, 0) is 30 again. The card itself stays set; only the controls are emptied.
    for (QLineEdit* edit : CardEdits())
        ShowValue(edit, QString());
    // Ends the allowance that a longer description had been given.
    FDescriptionLimit = kLongField;
    edtDescription->clear();
    // Goes with the emptied name field, so that a field left empty counts as unchanged.
    FShownName.clear();
    ShowHeadPicture(imgPicture, nullptr);
}

void TfrmVCard::ShowPicture()
{
    ComPtr<IVxPicture> photo;
    // A photo that cannot be fetched is treated like none: the default head picture appears and no
    // error is raised.
    if (FVCard && Failed(FVCard->Get_Photo(photo.ReleaseAndGetAddressOf())))
        photo = nullptr;
    ShowHeadPicture(imgPicture, photo.Get());
}

void TfrmVCard::ShowClientInfo(IVxXMPPClientInfo* clientInfo)
{
    // Stored before the null test, so a null argument replaces the former object too; the fields
    // then keep what they show.
    FClientInfo = clientInfo;
    if (!clientInfo)
        return;
    WideString value;
    OleCheck(clientInfo->Get_LocalTime(&value));
    // What the peer's client says of itself.
    edtLocalTime->setText(OutsideText(value, kOutsideHeadingLimit));
    OleCheck(clientInfo->Get_Name(&value));
    edtClient->setText(OutsideText(value, kOutsideHeadingLimit));
    OleCheck(clientInfo->Get_Version(&value));
    edtVersion->setText(OutsideText(value, kOutsideHeadingLimit));
    OleCheck(clientInfo->Get_OS(&value));
    edtOS->setText(OutsideText(value, kOutsideHeadingLimit));
    std::int32_t idle = 0;
    OleCheck(clientInfo->Get_IdleTime(&idle));
    // Widened before the multiplication: in 32 bits any idle value above 2147483 would overflow
    // when multiplied by 1000.
    edtIdleTime->setText(QString::fromStdString(FormatDuration(static_cast<std::int64_t>(idle) * 1000)));
}

void TfrmVCard::ShowClientInfoUnasked(const QString& why)
{
    // Puts the reason where the peer's details would stand. The text is shown as given, without
    // the marking that ShowClientInfo applies.
    for (QLineEdit* edit : {edtLocalTime, edtClient, edtVersion, edtOS, edtIdleTime})
        edit->setText(why);
}

void TfrmVCard::SetReadOnly(bool value)
{
    // The old value is compared before it is replaced, and the new one has to be in place before
    // the reload, since LoadFromVCard reads FReadOnly. The reload writes the card's values over
    // the controls, so a change of mode drops edits that were not saved; a call with the same
    // value leaves them.
    const bool changed = FReadOnly != value;
    FReadOnly = value;
    // Shown again as a contact's (marked) or as the own (as it is).
    if (changed && FVCard)
        LoadFromVCard();
    // edtJID is left out because it is read-only in both modes.
    for (QLineEdit* edit : CardEdits())
        if (edit != edtJID)
            edit->setReadOnly(value);
    edtDescription->setReadOnly(value);
    lblChangePic->setVisible(!value);
    lblClear->setVisible(!value);
    imgPicture->setCursor(value ? Qt::ArrowCursor : Qt::PointingHandCursor);
}

bool TfrmVCard::ChangePhotoFile(const WideString& path)
{
    if (!FVCard)
        return false;
    const HRESULT result = FVCard->ChangePhoto(path);
    if (Failed(result)) {
        WideString text = TmodSkin::FormatOleError(result);
        // Without a text for the code, the user sees the code itself: 0x80004005 becomes
        // "(80004005)", 10 characters and the terminator, which fits into the 16.
        if (text.empty()) {
            char code[16];
            std::snprintf(code, sizeof code, "(%08X)", static_cast<unsigned>(result));
            text = Utf8ToWide(code);
        }
        ShowMessageBox(AppName, text, 1);
    }
    // Done after a failure as well, so the frame shows the photo the card really has and not the
    // one that was tried.
    ShowPicture();
    return Succeeded(result);
}

bool TfrmVCard::eventFilter(QObject* watched, QEvent* event)
{
    // A left click on the picture does the same as the "Change" link. The read-only test is left
    // to ChangePicClick, which both share, and the event still goes on to the base class.
    if (watched == imgPicture && event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
        ChangePicClick();
    return TVxFrame::eventFilter(watched, event);
}

void TfrmVCard::ChangePicClick()
{
    if (FReadOnly || !IsXMPPConnected(GetXMPPSession().Get()))
        return;
    // On the heap, and asked again after its run: a logout while it is open
    // retires the card window with it.
    THeapDialog<TfrmHeadPhotoCenter> dialog(this);
    if (dialog.Exec() != QDialog::Accepted || IsRetired(this))
        return;
    WideString path;
    if (TVxHeadImage* chosen = dialog->SelectedImage()) {
        // Stored under the key that the dialog's FillGrid reads, so the next time it opens with
        // this picture current. FillGrid compares bare file names, so the folder is not stored.
        if (TVxConfigData* config = GlobalConfigData())
            config->SetUserConfigString(Con_User_HeadImageLastSelect.Key, Utf8ToWide(chosen->FileName()));
        path = Utf8ToWide(chosen->FullPath());
    }
    ChangePhotoFile(path);
}

void TfrmVCard::ClearClick()
{
    if (FReadOnly || !FVCard)
        return;
    // The empty path stands for no picture; ShowPicture then reads the card again to show what it
    // holds now.
    OleCheck(FVCard->ChangePhoto(u""));
    ShowPicture();
}

void TfrmVCard::SaveAsClick()
{
    if (imgPicture->IsEmpty() || !modSkin())
        return;
    const ComPtr<IVxPicture> picture = imgPicture->GetPicture();
    TVxPictureType kind = VxptUnknown;
    picture->Get_PictureType(&kind);
    // The picture is saved byte for byte as its stream holds it, without being encoded anew, so
    // the file keeps the format that the extension below names.
    const std::string bytes = ReadStream(picture.Get());
    if (bytes.empty())
        return;
    const std::string extension = PictureKindExtension(kind);
    // Offers a name to start from, such as "HeadImage.jpg" for a JPEG.
    modSkin()->dlgSavePicture().selectFile(QString::fromStdString("HeadImage." + extension));
    const std::string fileName = modSkin()->AskSavePictureFileName(extension);
    if (fileName.empty())
        return;
    std::ofstream file(fileName, std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // One test covers all three steps: a failed open or write leaves the stream in its failed
    // state, and flush() returns that same stream.
    if (!file.flush())
        ShowMessageBox(AppName, TranslateText(u"can't write file") + u" " + Utf8ToWide(fileName), 1);
}

void TfrmVCard::PageChange(int index)
{
    // The indexes follow the order in which the constructor adds the tabs, so a new order there
    // needs a change here. The "Client" page (3) has only read-only fields and moves no focus, nor
    // does -1 for no page.
    QWidget* target = index == 0 ? static_cast<QWidget*>(edtJID)
                      : index == 1 ? edtWorkAddr1
                      : index == 2 ? edtHomeAddr1
                                   : nullptr;
    if (target)
        target->setFocus();
}

} // namespace vx::host
