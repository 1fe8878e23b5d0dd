// Main thread only. The skin is a Qt style sheet: the application's, so
// every window of the program takes it, and a window's own when a plugin asks
// for it.
#include "kelvo/skin/ModSkin.h"

#include "VxCommon/VxDebug.h"
#include "kelvo/core/ConfigData.h"
#include "kelvo/core/FileRoutines.h"
#include "kelvo/core/Folders.h"
#include "kelvo/core/HostEvents.h"
#include "kelvo/core/MessageBoxes.h"
#include "kelvo/com/VxMainLibrary.h"
#include "kelvo/core/TextRoutines.h"
#include "kelvo/crash/ExceptionHandler.h"
#include "kelvo/language/Language.h"
#include "kelvo/skin/ErrorTexts.h"
#include "kelvo/skin/SkinArtwork.h"
#include "platform/com/ModuleLoader.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCompleter>
#include <QColorDialog>
#include <QColorSpace>
#include <QFile>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QFileIconProvider>
#include <QFontDialog>
#include <QLabel>
#include <QMimeDatabase>
#include <QMovie>
#include <QScreen>
#include <QStyle>
#include <QTreeView>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <type_traits>

namespace vx::host {

namespace {

// The largest skin file read: a style sheet with its images beside it is far
// smaller; a bigger file (or a device) would stall the start or the switch.
constexpr qint64 kSkinFileLimit = 4 * 1024 * 1024;

// The skin's style sheet from a regular file within the limit; raises with a
// message saying why not.
QString ReadSkinFile(const std::string& fileName)
{
    // With the error code passed in, a missing or unreachable path counts as not regular and
    // raises the message below, not a filesystem_error of the library's own.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(fileName, ec))
        throw Exception("cannot read the skin " + fileName + ": not a regular file");
    QFile file(QString::fromStdString(fileName));
    if (!file.open(QIODevice::ReadOnly))
        throw Exception("cannot read the skin " + fileName);
    // One byte more than the limit is requested, so a file of exactly 4194304 bytes passes while a
    // longer one shows itself by 4194305 bytes read, without loading the rest.
    const QByteArray data = file.read(kSkinFileLimit + 1);
    if (data.size() > kSkinFileLimit)
        throw Exception("cannot read the skin " + fileName + ": it is larger than " +
                        std::to_string(kSkinFileLimit / (1024 * 1024)) + " MB");
    return QString::fromUtf8(data);
}

// Set at the start of the TmodSkin constructor and cleared at the end of its destructor body; it
// does not own the module.
TmodSkin* gModSkin = nullptr;
// True when TGlobalConfigStart had to make the configuration object itself. The destructor frees
// it just in that case, so an object that existed before the module outlives it.
bool gOwnsConfig = false;

constexpr const char16_t* kSkinChangeEvent = u"/event/main/vclskin/change";
// PresenceName indexes this table directly, so the order is part of its contract: moving an entry
// gives another presence its name. The texts are the untranslated ones handed to TranslateText.
constexpr const char16_t* kPresenceNames[] = {u"Online",  u"Away", u"Free for chat", u"Do Not Disturb",
                                              u"Extended Away", u"Offline", u"Hide"};

std::string HexCode(HRESULT code)
{
    // Eight digits and the terminating zero. The cast to unsigned makes a negative HRESULT print
    // as its bit pattern, such as 80049F62.
    char text[9];
    std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(code));
    return text;
}

// Folds just a to z, whatever the locale, so "ids_es_$80049f62" matches "IDS_ES_$80049F62"; other
// characters must be identical.
bool SameTextAscii(std::u16string_view a, std::u16string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char16_t x = a[i], y = b[i];
        if (x >= u'a' && x <= u'z')
            x = static_cast<char16_t>(x - 32);
        if (y >= u'a' && y <= u'z')
            y = static_cast<char16_t>(y - 32);
        if (x != y)
            return false;
    }
    return true;
}

// The shared dialogs belong to the skin module, whose own window stays out of
// sight: each time one is shown it is put over the window it was opened from
// (the active one), or in the middle of the screen, and always on the screen.
class TPlaceOverOpener : public QObject {
public:
    TPlaceOverOpener(QObject* owner, QWidget* hidden) : QObject(owner), FHidden(hidden) {}

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        auto* dialog = qobject_cast<QWidget*>(watched);
        if (event->type() == QEvent::Hide && dialog && dialog->isWindow()) {
            // A file name's completion list is a window of its own: a shared
            // dialog is hidden, not destroyed, and the list would stay on top
            // of every window once the name was taken with Enter.
            for (QCompleter* completer : dialog->findChildren<QCompleter*>())
                if (completer->popup())
                    completer->popup()->hide();
            return false;
        }
        if (event->type() != QEvent::Show || !dialog || !dialog->isWindow())
            return false;
        // The dialog itself, the hidden skin module and an invisible window give no useful
        // position. With no opener left, the dialog goes to the middle of the primary screen.
        QWidget* opener = QApplication::activeWindow();
        if (opener == dialog || opener == FHidden || (opener && !opener->isVisible()))
            opener = nullptr;
        const QScreen* screen = opener ? opener->screen() : QGuiApplication::primaryScreen();
        if (!screen)
            return false;
        const QRect area = screen->availableGeometry();
        QRect frame = dialog->frameGeometry();
        frame.moveCenter(opener ? opener->frameGeometry().center() : area.center());
        // QRect::right() is left + width - 1, hence the + 1: on an area from 0 to 1919 a frame 800
        // wide may start at 1120 at most and then ends at 1919. The inner max matters for a frame
        // wider than the screen: std::clamp needs its upper bound not below the lower one, and the
        // left edge then stays visible.
        frame.moveLeft(std::clamp(frame.left(), area.left(), std::max(area.left(), area.right() - frame.width() + 1)));
        frame.moveTop(std::clamp(frame.top(), area.top(), std::max(area.top(), area.bottom() - frame.height() + 1)));
        // For a window, move() positions the frame and not the client area, which is why the sums
        // above use frameGeometry().
        dialog->move(frame.topLeft());
        return false;
    }

private:
    QWidget* FHidden;
};

// Qt's own file dialog sizes its detail columns for a smaller font than the
// skin's: sizes and dates came out cut. Each folder, once read, widens them to
// what they show; the name takes the room that is left.
void FitFileColumns(QFileDialog& dialog)
{
    // Both are looked up among the dialog's children; if either is absent, the columns stay as Qt
    // set them.
    auto* files = dialog.findChild<QFileSystemModel*>();
    auto* details = dialog.findChild<QTreeView*>();
    if (!files || !details)
        return;
    details->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    // The view is also the connection's context object, so the connection ends with it and the
    // lambda cannot run on a destroyed view. Column 0 is left out because it stretches.
    QObject::connect(files, &QFileSystemModel::directoryLoaded, details, [details] {
        for (int column = 1; column < details->header()->count(); ++column)
            details->resizeColumnToContents(column);
    });
}

template <class TDialog>
std::unique_ptr<TDialog> SharedDialog(QWidget* hidden)
{
    // The dialog has both a Qt parent and a unique_ptr. That works because the members of TmodSkin
    // are destroyed before its widget base: each dialog leaves the parent's child list before the
    // parent deletes its children.
    auto dialog = std::make_unique<TDialog>(hidden);
    // Has to be decided at compile time: FitFileColumns does not accept a font or colour dialog,
    // so an ordinary if would not compile.
    if constexpr (std::is_base_of_v<QFileDialog, TDialog>)
        FitFileColumns(*dialog);
    dialog->installEventFilter(new TPlaceOverOpener(dialog.get(), hidden)); // owned by the dialog
    return dialog;
}

QIcon IconOf(const TVxPngImageList& list, int index)
{
    const QImage image = list.Get(index);
    return image.isNull() ? QIcon() : QIcon(QPixmap::fromImage(image));
}

} // namespace

TGlobalConfigStart::TGlobalConfigStart()
{
    gOwnsConfig = GlobalConfigData() == nullptr;
    if (gOwnsConfig)
        CreateGlobalConfigData();
    // Before any window translates itself; a new choice holds from the next start.
    ApplyLanguage(WideToUtf8(GlobalConfigData()->Get(GlobalConfigData()->MainStore(), Con_Main_LanguageCode)));
}

TmodSkin::TmodSkin(std::unique_ptr<TVxRosterSource> source)
{
    // From here modSkin() returns this object although the lists, roster pictures and style sheet
    // are filled in further down.
    gModSkin = this;
    InstallMainTypeLibrary();
    // The callback captures this, so the destructor clears it before anything else is taken down.
    ExceptionHandler().OnBeforeReport = [this](std::exception_ptr e, bool& handled) {
        ApplicationEventsException(e, handled);
    };
    TVxFileVersionInfo info;
    ReadFileVersionInfo(ProgramPath().string(), info);
    try {
        const auto version = static_cast<std::uint32_t>(ParseVersion(WideToUtf8(info.FileVersion)));
        // The lowest byte is printed first and the highest is left out: 0x00030201 gives "1.2.3".
        SetAppVersion(Utf8ToWide(std::to_string(version & 0xFF) + "." + std::to_string((version >> 8) & 0xFF) + "." +
                                 std::to_string((version >> 16) & 0xFF)));
    } catch (const std::exception&) {
        // A version that is not numbers leaves AppVersion empty.
    }
    move(-10000, 0);

    // The built-in pictures go in before any override: a list whose override is refused keeps
    // them, and the Roster override is checked against the count already in its list.
    iml16Size.Assign(SmallIcons());
    iml24Size.Assign(MediumIcons());
    imlvideo.Assign(VideoIcons());
    imlRoster.Assign(RosterIcons());
    imlMain.Assign(MainIcons());
    // Every window of the program shows it, unless it sets one of its own.
    QApplication::setWindowIcon(ApplicationIcon());
    imgWait = new QLabel(this);
    imgWait->setObjectName("imgWait");
    imgWait->setPixmap(QPixmap::fromImage(WaitPicture()));

    FRosterImages = std::make_unique<TVxRosterImages>(std::move(source));
    FRosterImages->SetImageList(&imlRoster);
    imlRoster.GrayWhenDisabled = true;

    QString sheet;
    // Stays false when a skin file exists but cannot be read. The built-in sheet does not step in
    // then: the program runs without a sheet, and the change event is registered by the first
    // SetSkinFile that succeeds.
    bool opened = false;
    if (std::filesystem::exists(SkinFile)) {
        try {
            sheet = ReadSkinFile(SkinFile);
            opened = true;
        } catch (const std::exception& e) {
            DebugMsg("打开文件错误:" + SkinFile + ": " + e.what());
        }
        LoadIconOverrides();
    } else {
        sheet = QString::fromUtf8(DefaultSkinResource());
        opened = true;
    }
    if (opened) {
        ApplySkin(sheet);
        OleCheck(RegisterEvent(kSkinChangeEvent, &FSkinChangeEvent));
    }
    // Made with or without a skin: the tray shows the presence either way.
    CreateTrayIcons();
}

TmodSkin::~TmodSkin()
{
    ExceptionHandler().OnBeforeReport = nullptr;
    // Zero means the event was not registered. The result is dropped because a destructor must not
    // raise.
    if (FSkinChangeEvent)
        (void)RemoveEvent(FSkinChangeEvent);
    // Released while the image list it points to and the configuration object still exist.
    FRosterImages.reset();
    if (gOwnsConfig)
        FreeGlobalConfigData();
    gOwnsConfig = false;
    gModSkin = nullptr;
}

TmodSkin* modSkin() { return gModSkin; }

WideString TmodSkin::GetErrorMessage(HRESULT code)
{
    // For 0x80049F62 this is IDS_ES_$80049F62. The table is searched from the top and the first
    // line with that name decides; lines without an equals sign are skipped.
    const WideString name = u"IDS_ES_$" + Utf8ToWide(HexCode(code));
    for (std::size_t i = 0; i < ErrorResCount; ++i) {
        const std::u16string_view line = ErrorResLines[i];
        const auto equals = line.find(u'=');
        if (equals == std::u16string_view::npos || !SameTextAscii(line.substr(0, equals), name))
            continue;
        // The catalogue translates whole lines, as the table is stored.
        const WideString translated = TranslateText(line);
        // The equals sign is looked for again because the translated line may have it elsewhere. A
        // translation without one falls back to the table's own text.
        const auto at = translated.find(u'=');
        return at == WideString::npos ? WideString(line.substr(equals + 1)) : translated.substr(at + 1);
    }
    return {};
}

WideString TmodSkin::FormatOleError(HRESULT code)
{
    const WideString text = GetErrorMessage(code);
    // An empty text stays empty, without the code, since ShowOleError takes empty as "nothing to
    // show".
    return text.empty() ? text : text + u"(" + Utf8ToWide(HexCode(code)) + u")";
}

bool TmodSkin::ShowOleError(std::exception_ptr e)
{
    try {
        // Rethrowing is how the stored exception gets its type back for the handlers below. A null
        // pointer skips them and ends as not handled.
        if (e)
            std::rethrow_exception(e);
    } catch (const EOleSysError& error) {
        const WideString text = FormatOleError(error.ErrorCode());
        if (text.empty())
            return false;
        ShowMessageBox(AppName, text, 1);
        return true;
    } catch (const TVxException& error) {
        ShowMessageBox(AppName, Utf8ToWide(error.Message()), 1);
        return false;
    } catch (...) {
        return false;
    }
    return false;
}

void TmodSkin::ApplicationEventsException(std::exception_ptr e, bool& handled) { handled = ShowOleError(e); }

QImage TmodSkin::GetPngImage(int index, const TVxPngImageList* list) const
{
    return (list ? *list : iml16Size).Get(index);
}

QImage TmodSkin::GetCollectionImage(int index, const TVxPngImageList& collection) const
{
    return collection.Get(index);
}

int TmodSkin::GetFileIconIndex(const std::string& fileName)
{
    const QString name = QString::fromStdString(fileName);
    const QFileInfo fileInfo(name);
    const bool exists = fileInfo.exists();
    static const QMimeDatabase mimes;
    // An existing path is judged as a file, content included where needed; for any other, the
    // extension alone decides.
    const QMimeType mime = exists ? mimes.mimeTypeForFile(fileInfo)
                                  : mimes.mimeTypeForFile(fileInfo.fileName(), QMimeDatabase::MatchExtension);
    // Files are grouped by the icon name of their type, so a.txt and b.txt share one index.
    // FFileIconKeys and FFileIcons grow together and do not shrink here, which keeps an index
    // handed out earlier valid.
    const QString key = mime.iconName();
    for (std::size_t i = 0; i < FFileIconKeys.size(); ++i)
        if (FFileIconKeys[i] == key)
            return static_cast<int>(i);
    static const QFileIconProvider provider;
    const QIcon fallback = exists ? provider.icon(fileInfo)
                                  : provider.icon(mime.inherits("inode/directory") ? QAbstractFileIconProvider::Folder
                                                                                   : QAbstractFileIconProvider::File);
    FFileIconKeys.push_back(key);
    // Tried in order: the theme's icon for the exact type, its generic icon, then the provider's.
    // The first file of a type thus settles the icon for later ones.
    FFileIcons.push_back(QIcon::fromTheme(key, QIcon::fromTheme(mime.genericIconName(), fallback)));
    return static_cast<int>(FFileIcons.size()) - 1;
}

QIcon TmodSkin::FileIcon(int index) const
{
    return index >= 0 && index < static_cast<int>(FFileIcons.size()) ? FFileIcons[static_cast<std::size_t>(index)]
                                                                      : QIcon();
}

void TmodSkin::ApplySkin(const QString& styleSheet)
{
    // Kept so that SkinWindow can give the same sheet to windows that ask later.
    FStyleSheet = styleSheet;
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance()))
        app->setStyleSheet(styleSheet);
    // The entries are QPointers: a window destroyed since it was skinned reads as null and is
    // passed over.
    for (const QPointer<QWidget>& window : FSkinnedWindows)
        if (window)
            window->setStyleSheet(styleSheet);
}

void TmodSkin::SetSkinFile(const std::string& fileName)
{
    // Reading raises before anything is changed, so an unreadable file leaves the present skin in
    // place and no event is fired. Just the sheet is switched; the image lists stay as they are.
    ApplySkin(ReadSkinFile(fileName));
    if (!FSkinChangeEvent)
        OleCheck(RegisterEvent(kSkinChangeEvent, &FSkinChangeEvent));
    FireAsyncNoResultEvent(FSkinChangeEvent, Variant(), Variant());
}

void TmodSkin::SkinWindow(WId handle)
{
    QWidget* window = QWidget::find(handle);
    if (!window)
        throw Exception("no window of this program has the handle " + std::to_string(handle));
    window->setStyleSheet(FStyleSheet);
    // Remembered because the window now carries its own copy of the sheet, which ApplySkin has to
    // replace at the next switch.
    FSkinnedWindows.emplace_back(window);
}

void TmodSkin::SkinControl(QWidget*, QWidget* control)
{
    if (!control)
        return;
    // Polishing alone may keep rules already resolved; unpolishing first makes the style work them
    // out afresh for the control's present state.
    control->style()->unpolish(control);
    control->style()->polish(control);
    control->update();
}

std::string TmodSkin::AskSavePictureFileName(const std::string& extension)
{
    // The dialog is shared, so its filters are saved here and put back after the run, and the
    // suffix and selection are cleared for the next caller. The extension comes without a dot:
    // "png" gives the filter "*.png", and a typed "cat" becomes "cat.png".
    QFileDialog& dialog = dlgSavePicture();
    const QStringList filters = dialog.nameFilters();
    dialog.setDefaultSuffix(QString::fromStdString(extension));
    dialog.setNameFilter("*." + QString::fromStdString(extension));
    std::string chosen;
    if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
        chosen = dialog.selectedFiles().front().toStdString();
    dialog.setDefaultSuffix({});
    dialog.setNameFilters(filters);
    dialog.selectFile({});
    return chosen;
}

void TmodSkin::LoadIconOverrides()
{
    LoadPngListOverride("16", iml16Size);
    LoadPngListOverride("24", iml24Size);
    LoadPngListOverride("video", imlvideo);
    LoadPngListOverride("Roster", imlRoster);
    LoadPngListOverride("main", imlMain);
    if (std::filesystem::exists(LoadingImageFile)) {
        // The label is the movie's parent and frees it, as setMovie does not take ownership. A
        // file that is no valid animation leaves the built-in wait picture showing.
        auto* movie = new QMovie(QString::fromStdString(LoadingImageFile), {}, imgWait);
        if (movie->isValid()) {
            imgWait->setMovie(movie);
            movie->start();
        }
    }
}

bool TmodSkin::LoadPngListOverride(const std::string& kind, TVxPngImageList& list)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    if (!fs::is_directory(SkinIconsPath, ec))
        return false;
    const std::string prefix = kind + "_";
    int count = 0;
    for (fs::directory_iterator it(SkinIconsPath, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // Only the prefix and the ending are checked, so this counts files, not valid numbers.
        // With 16_0.png and 16_2.png the count is 2, the loop below then misses 16_1.png, and the
        // whole override is refused.
        if (name.size() >= prefix.size() + 4 && name.compare(0, prefix.size(), prefix) == 0 &&
            name.compare(name.size() - 4, 4, ".png") == 0)
            ++count;
    }
    if (count == 0)
        return false;
    // The roster's avatars follow its fixed pictures: another count would
    // shift every one of them.
    if (kind == "Roster" && count != imlRoster.Count()) {
        DebugMsg("icon override Roster skipped: " + std::to_string(count) + " pictures instead of " +
                 std::to_string(imlRoster.Count()));
        return false;
    }
    // Gathered apart from the list, which is replaced only once every picture has loaded; a
    // failure halfway leaves it untouched.
    std::vector<QImage> images;
    for (int i = 0; i < count; ++i) {
        const std::string path = SkinIconsPath + prefix + std::to_string(i) + ".png";
        QImage image;
        if (!image.load(QString::fromStdString(path), "PNG")) {
            DebugMsg("icon override " + kind + " skipped: cannot read " + path);
            return false;
        }
        // The file's gamma is not applied, as the built-in pictures have none.
        image.setColorSpace(QColorSpace());
        images.push_back(std::move(image));
    }
    list.Assign(std::move(images));
    return true;
}

void TmodSkin::CreateTrayIcons()
{
    // The icons are copies of the pictures in iml16Size at this moment, so this must run after the
    // "16" override, and again if that list is replaced later.
    IconOnline = IconOf(iml16Size, 53);
    IconAway = IconOf(iml16Size, 55);
    IconChat = IconOf(iml16Size, 54);
    IconDnd = IconOf(iml16Size, 56);
    IconXa = IconOf(iml16Size, 57);
    IconOffline = IconOf(iml16Size, 58);
    IconMessage = IconOf(iml16Size, 15);
    IconInvisible = IconOf(iml16Size, 78);
}

WideString TmodSkin::PresenceName(int index) const
{
    // Valid indexes are 0 to 6; -1 or 7, for example, gives an empty name.
    if (index < 0 || index >= static_cast<int>(std::size(kPresenceNames)))
        return {};
    return TranslateText(kPresenceNames[index]);
}

QFileDialog& TmodSkin::dlgOpen()
{
    // Later calls return this same object, so a directory, filter or mode set by one caller is
    // still there for the next unless it is put back.
    if (!FOpen)
        FOpen = SharedDialog<QFileDialog>(this);
    return *FOpen;
}

QFileDialog& TmodSkin::dlgSave()
{
    if (!FSave) {
        FSave = SharedDialog<QFileDialog>(this);
        FSave->setAcceptMode(QFileDialog::AcceptSave);
    }
    return *FSave;
}

QFileDialog& TmodSkin::dlgOpenPicture()
{
    if (!FOpenPicture) {
        FOpenPicture = SharedDialog<QFileDialog>(this);
        FOpenPicture->setNameFilter("Pictures (*.png *.jpg *.jpeg *.bmp *.gif)");
    }
    return *FOpenPicture;
}

QString AskOpenPictureFile(QWidget* parent)
{
    TmodSkin* skin = modSkin();
    if (!skin)
        return QFileDialog::getOpenFileName(parent);
    QFileDialog& dialog = skin->dlgOpenPicture();
    // Set at each call, since another user of the shared dialog may have changed the mode; it
    // limits the choice to one file that exists.
    dialog.setFileMode(QFileDialog::ExistingFile);
    if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
        return dialog.selectedFiles().front();
    return {};
}

QFileDialog& TmodSkin::dlgSavePicture()
{
    if (!FSavePicture) {
        FSavePicture = SharedDialog<QFileDialog>(this);
        FSavePicture->setAcceptMode(QFileDialog::AcceptSave);
        // Switching this option off means the dialog asks before an existing file is replaced;
        // with ReadOnly off, folders can be created from it.
        FSavePicture->setOption(QFileDialog::DontConfirmOverwrite, false);
        FSavePicture->setOption(QFileDialog::ReadOnly, false);
        FSavePicture->setSizeGripEnabled(true);
    }
    return *FSavePicture;
}

QFontDialog& TmodSkin::dlgFont()
{
    if (!FFont)
        FFont = SharedDialog<QFontDialog>(this);
    return *FFont;
}

QColorDialog& TmodSkin::dlgColor()
{
    if (!FColor)
        FColor = SharedDialog<QColorDialog>(this);
    return *FColor;
}

} // namespace vx::host
