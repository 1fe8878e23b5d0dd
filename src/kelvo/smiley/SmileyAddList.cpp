// Main thread only. The index is read with Qt's DOM; an error inside it is an
// exception that LoadPack turns into a quiet end of the loading.
#include "kelvo/smiley/SmileyAddList.h"

#include "VxCommon/VxDebug.h"
#include "kelvo/base/QtStrings.h"
#include "kelvo/core/Folders.h"

#include <QDomDocument>
#include <QFile>

#include <filesystem>
#include <stdexcept>

namespace vx::host {

namespace {

// The largest grid cell and the most rows or columns an index may ask for:
// a pack past them is an error, as is a grid without cells.
constexpr int kMaxCellSize = 512;
constexpr int kMaxCells = 100;


// The first element along a path of element names below `from`; null when one step is missing.
QDomElement Select(const QDomNode& from, std::initializer_list<const char*> path)
{
    QDomNode node = from;
    for (const char* name : path) {
        node = node.firstChildElement(QString::fromLatin1(name));
        if (node.isNull())
            return {};
    }
    return node.toElement();
}

// A decimal integer and nothing else (an optional sign, digits; no spaces).
int StrictInt(const QString& text, int min, int max, const char* what)
{
    bool ok = false;
    const qsizetype start = text.startsWith(u'+') || text.startsWith(u'-') ? 1 : 0;
    bool digits = text.size() > start;
    for (qsizetype i = start; i < text.size() && digits; ++i)
        digits = text[i] >= u'0' && text[i] <= u'9';
    const int value = digits ? text.toInt(&ok) : 0;
    if (!ok || value < min || value > max)
        throw std::runtime_error(std::string("smiley index: bad number for ") + what + ": \"" + text.toStdString() +
                                 "\"");
    return value;
}

QDomElement Required(const QDomElement& smiley, const char* name)
{
    const QDomElement child = smiley.firstChildElement(QString::fromLatin1(name));
    if (child.isNull())
        throw std::runtime_error(std::string("smiley index: a smiley without \"") + name + "\"");
    return child;
}

} // namespace

void TVxSmileyAddList::Clear()
{
    FItems.clear();
    FAuthor.clear();
    FName.clear();
    FVersion.clear();
    FDate.clear();
    FPreviewPath.clear();
    FWidth = FHeight = FRow = FColumn = 0;
    FLoadedPack.clear();
}

void TVxSmileyAddList::LoadPack(const std::string& pack)
{
    Clear();
    const std::string folder = SmileyPath + pack + "/";
    const std::string indexFile = folder + "Smiley.xml";
    std::error_code ec;
    if (!std::filesystem::is_regular_file(indexFile, ec))
        return;
    try {
        ReadIndex(folder, indexFile);
        FLoadedPack = pack;
    } catch (const std::exception& e) {
        DebugMsg(std::string(e.what()) + " (" + indexFile + ")");
    }
}

void TVxSmileyAddList::ReadIndex(const std::string& folder, const std::string& indexFile)
{
    QFile file(QString::fromStdString(indexFile));
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("smiley index: cannot be read");
    QDomDocument document;
    QString error;
    int line = 0;
    if (!document.setContent(&file, false, &error, &line))
        throw std::runtime_error("smiley index: line " + std::to_string(line) + ": " + error.toStdString());

    FName = W(Select(document, {"smileyadd", "info", "name"}).text());
    FVersion = W(Select(document, {"smileyadd", "info", "version"}).text());
    FAuthor = W(Select(document, {"smileyadd", "info", "author"}).text());
    FDate = W(Select(document, {"smileyadd", "info", "date"}).text());
    if (const QDomElement preview = Select(document, {"smileyadd", "info", "preview"}); !preview.isNull())
        FPreviewPath = folder + preview.text().toStdString();

    const QDomElement images = Select(document, {"smileyadd", "images"});
    FWidth = StrictInt(images.attribute(QStringLiteral("width")), 1, kMaxCellSize, "width");
    FHeight = StrictInt(images.attribute(QStringLiteral("height")), 1, kMaxCellSize, "height");
    FRow = StrictInt(images.attribute(QStringLiteral("row")), 1, kMaxCells, "row");
    FColumn = StrictInt(images.attribute(QStringLiteral("column")), 1, kMaxCells, "column");

    for (QDomElement smiley = images.firstChildElement(); !smiley.isNull(); smiley = smiley.nextSiblingElement()) {
        auto item = std::make_unique<TVxSmileyItem>();
        item->FileName = Required(smiley, "file").text().toStdString();
        item->FullPath = folder + item->FileName;
        item->Explain = W(Required(smiley, "explain").text());
        const QDomElement texts = Required(smiley, "texts");
        for (QDomElement text = texts.firstChildElement(); !text.isNull(); text = text.nextSiblingElement()) {
            const QDomNode first = text.firstChild();
            if (!first.isText()) // a CDATA section is a text too
                throw std::runtime_error("smiley index: a shortcut without text");
            item->Texts.push_back(W(first.nodeValue()));
        }
        FItems.push_back(std::move(item));
    }
}

std::string TVxSmileyAddList::GetFilePath(const std::string& fileName) const
{
    for (const auto& item : FItems)
        if (item->FileName == fileName)
            return item->FullPath;
    return {};
}

} // namespace vx::host
