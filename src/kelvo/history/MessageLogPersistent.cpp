// The history export: the archive through QXmlStreamWriter, the page written
// directly in the form its stylesheet gives, both streamed row by row into a
// file that replaces the target only when whole. Main thread only.
#include "kelvo/history/MessageLogPersistent.h"

#include "kelvo/history/DataBaseMessageLog.h"
#include "kelvo/history/MessageStore.h"

#include "Components/VxComponent/VxHtmlCleaner.h"
#include "VxCommon/VxDebug.h"

#include "platform/sys/AtomicFile.h"

#include <QIODevice>
#include <QString>
#include <QXmlStreamWriter>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string_view>
#include <vector>

namespace vx::history {

namespace {

// Turns a peer's messages into an archive or a page. Both ways in, TVxLogExport::Step by step and
// TVxXMLMessageLogPersistent::Save in one call, fill a TExportRow through ReadRow and pass it to
// the TExportWriter that WriterFor picked by extension. That writer puts out its opening markup
// when made, and Complete adds the closing markup and commits the file, so anything that stops
// earlier leaves the target alone. TVxLogExport also notes its target in Writing() and in a record
// beside the store; RemoveLeftExports compares the two to tell a dead export's temporary files
// from those still in use.
struct TExportRow {
    std::string Stamp;
    WideString From, To, Subject, Body;
    // -1 lies outside the 0 to 4 that index Types; such a row gets no type attribute in the
    // archive and an empty type cell in the page.
    std::int32_t Type = -1;
};

// The length is passed along, so the text needs no terminator and is not cut at a zero character
// inside it.
QString Q(const WideString& text)
{
    return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

// Text for the page: markup characters escaped; quotes too, so the same text
// serves attributes. The export keeps the texts as they were written.
std::string Html(const WideString& text)
{
    return HtmlEscape(WideToUtf8(text), TVxHtmlEscaping{.Quote = true, .MarkDirection = false});
}

// Takes the part from the last dot: "log.old.XML" gives ".xml", a name without a dot gives an
// empty string. The cast to unsigned char is needed because std::tolower is undefined for negative
// values, which the bytes of a UTF-8 name can be.
std::string LowerExtension(const WideString& fileName)
{
    std::string ext = std::filesystem::path(WideToUtf8(fileName)).extension().string();
    for (char& c : ext)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

// Hands what a Qt writer writes to the file, piece by piece.
class TFileSink : public QIODevice {
public:
    // Opened here because QXmlStreamWriter needs a device that is already writable, and the
    // archive's constructor writes at once.
    explicit TFileSink(AtomicFileWriter& file) : file_(file) { open(QIODevice::WriteOnly); }

protected:
    qint64 readData(char*, qint64) override { return -1; }
    // The error is read after the write, so a failure in this very piece reaches the Qt writer as
    // -1, which is how a QIODevice reports one.
    qint64 writeData(const char* data, qint64 size) override
    {
        file_.Write(std::string_view(data, static_cast<std::size_t>(size)));
        return file_.Error() != 0 ? -1 : size;
    }

private:
    // Not owned: the file must outlive the sink, so the holders of both declare the file before
    // the writer.
    AtomicFileWriter& file_;
};

// An export written as the rows are read, so no more than one row is held.
class TExportWriter {
public:
    virtual ~TExportWriter() = default;
    virtual void Row(const TExportRow& row) = 0;
    virtual void Finish() = 0;
};

// The constructor leaves the archive and chat elements open, each Row adds one complete message
// element inside them, and Finish closes the two. QXmlStreamWriter escapes the texts itself, so
// they are passed to it unescaped.
class TArchiveWriter : public TExportWriter {
public:
    TArchiveWriter(AtomicFileWriter& file, const WideString& jid, const TVxMessageLogWords& words)
        : sink_(file), xml_(&sink_), words_(words)
    {
        xml_.writeStartDocument(QStringLiteral("1.0"));
        xml_.writeProcessingInstruction(QStringLiteral("xml-stylesheet"),
                                        QStringLiteral("type='text/xsl' href='MessageLog.xsl'"));
        xml_.writeStartElement(QStringLiteral("archive"));
        xml_.writeAttribute(QStringLiteral("with"), Q(jid));
        xml_.writeAttribute(QStringLiteral("version"), QStringLiteral("1.1"));
        xml_.writeStartElement(QStringLiteral("chat"));
    }
    void Row(const TExportRow& row) override
    {
        xml_.writeStartElement(QStringLiteral("message"));
        xml_.writeAttribute(QStringLiteral("stamp"), QString::fromStdString(row.Stamp));
        xml_.writeAttribute(QStringLiteral("from"), Q(row.From));
        xml_.writeAttribute(QStringLiteral("to"), Q(row.To));
        if (row.Type >= 0 && row.Type < 5)
            xml_.writeAttribute(QStringLiteral("type"), Q(words_.Types[static_cast<std::size_t>(row.Type)]));
        xml_.writeTextElement(QStringLiteral("subject"), Q(row.Subject));
        xml_.writeTextElement(QStringLiteral("body"), Q(row.Body));
        xml_.writeEndElement();
    }
    void Finish() override
    {
        // Closes chat, then archive.
        xml_.writeEndElement();
        xml_.writeEndElement();
        xml_.writeEndDocument();
    }

private:
    // Must stay above xml_, which is built with its address and has to be destroyed before it.
    TFileSink sink_;
    QXmlStreamWriter xml_;
    // A reference only: the words must live as long as the writer.
    const TVxMessageLogWords& words_;
};

// Columns alternate content and gutter: six of content and five gutters make eleven. The col list,
// the header loop and Row each have to produce that same eleven, or cells slip under the wrong
// heading.
class TPageWriter : public TExportWriter {
public:
    TPageWriter(AtomicFileWriter& file, const WideString& jid, const TVxMessageLogWords& words)
        : file_(file), words_(words)
    {
        constexpr const char* kGutter = "width:2ex";
        std::string html = "<html><head><META http-equiv=\"Content-Type\" content=\"text/html; charset=UTF-8\">"
                           "<title>Message Log for " + Html(jid) + "</title></head>"
                           "<body style=\"margin:0\"><table id=\"BodyTable\" style=\"font-family:Simsun; font-size:75%; "
                           "text-align:left; vertical-align:top; table-layout:fixed\" cellspacing=\"0\">";
        for (const char* width : {"width:21ex", kGutter, "width:25ex", kGutter, "width:25ex", kGutter, "width:25ex",
                                  kGutter, "width:25ex", kGutter, "width:100%"})
            html += std::string("<col style=\"") + width + "\">";
        html += "<thead><tr>";
        for (std::size_t i = 0; i < words.Headers.size(); ++i) {
            if (i)
                html += "<th></th>";
            html += "<th style=\"border-bottom:1 solid black\">" + Html(words.Headers[i]) + "</th>";
        }
        html += "</tr></thead><tbody style=\"vertical-align:top\">";
        file_.Write(html);
    }
    void Row(const TExportRow& row) override
    {
        const WideString type =
            row.Type >= 0 && row.Type < 5 ? words_.Types[static_cast<std::size_t>(row.Type)] : u"";
        std::string html = "<tr style=\"background-color:#e0edff\">";
        // Same order as the Headers words. The stamp goes in unescaped because FormatStamp yields
        // only digits, hyphens, colons and a space.
        const std::string cells[] = {row.Stamp, Html(row.From), Html(row.To), Html(type), Html(row.Subject),
                                     Html(row.Body)};
        for (std::size_t i = 0; i < std::size(cells); ++i)
            html += (i ? "<td></td><td>" : "<td>") + cells[i] + "</td>";
        html += "</tr>";
        file_.Write(html);
    }
    void Finish() override { file_.Write("</tbody></table></body></html>"); }

private:
    AtomicFileWriter& file_;
    const TVxMessageLogWords& words_;
};

// The targets of the exports this process writes now.
std::multiset<std::string>& Writing()
{
    // A multiset because two exports may write the same target at once: each adds and removes its
    // own entry, and the target counts as in use until the last one ends.
    static std::multiset<std::string> targets;
    return targets;
}

// Beside the store, the targets of the exports under way, one a line: an
// export the program did not live to end leaves its temporary file there.
constexpr const char* kExportRecord = "Exports.run";

// A record that does not exist reads as an empty list.
std::vector<std::string> ReadExportRecord(const std::filesystem::path& record)
{
    std::vector<std::string> targets;
    std::ifstream in(record);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty())
            targets.push_back(line);
    }
    return targets;
}

// An empty list deletes the record, so RemoveLeftExports can stop at its existence check. A failed
// write is only logged: the record serves later cleaning, and the export itself goes on without
// it.
void WriteExportRecord(const std::filesystem::path& record, const std::vector<std::string>& targets)
{
    std::error_code ec;
    if (targets.empty()) {
        std::filesystem::remove(record, ec);
        return;
    }
    std::string text;
    for (const std::string& target : targets)
        text += target + "\n";
    if (const int error = WriteFileAtomically(record, text); error != 0)
        DebugMsg(kDebugError, "the record of exports %s cannot be written: %s", record.c_str(), std::strerror(error));
}

// The export's writer for the file's kind; none for a name it does not write.
std::unique_ptr<TExportWriter> WriterFor(const WideString& fileName, const WideString& jid,
                                         const TVxMessageLogWords& words, std::unique_ptr<AtomicFileWriter>& file)
{
    const std::string ext = LowerExtension(fileName);
    // Returns with `file` still empty, so nothing on disk is touched; callers must test the writer
    // before using either.
    if (ext != ".xml" && ext != ".htm")
        return nullptr;
    const std::string target = WideToUtf8(fileName);
    // What an export of the same file left when the program died.
    if (!Writing().contains(target))
        RemoveStaleTemporaries(target);
    file = std::make_unique<AtomicFileWriter>(target);
    // Checked before a writer is made, since both writers start writing in their constructors.
    if (file->Error() != 0)
        throw Exception("Cannot write " + target + ": " + std::strerror(file->Error()));
    if (ext == ".xml")
        return std::make_unique<TArchiveWriter>(*file, jid, words);
    return std::make_unique<TPageWriter>(*file, jid, words);
}

// Sets every field, which lets callers reuse one row for all messages. A null message or a failed
// getter raises, and the export ends before Complete.
void ReadRow(IVxXMPPMessage* message, TExportRow& row)
{
    if (!message)
        throw Exception("The message log changed while it was saved");
    double stamp = 0;
    TVxXMPPMessageType type = XMPPmtChat;
    OleCheck(message->Get_Stamp(&stamp));
    OleCheck(message->Get_FromJID(&row.From));
    OleCheck(message->Get_ToJID(&row.To));
    OleCheck(message->Get_MessageType(&type));
    OleCheck(message->Get_Subject(&row.Subject));
    OleCheck(message->Get_Body(&row.Body));
    row.Stamp = FormatStamp(stamp);
    row.Type = type;
}

// Puts the whole file in place of the target.
void Complete(std::unique_ptr<TExportWriter>& writer, AtomicFileWriter& file, const WideString& fileName)
{
    // The closing markup has to be in the file before Commit. The writer is dropped in between
    // because it refers to the file, and the caller's pointer is empty afterwards.
    writer->Finish();
    writer.reset();
    const int error = file.Commit();
    if (error != 0)
        throw Exception("Cannot write " + WideToUtf8(fileName) + ": " + std::strerror(error));
}

} // namespace

// Order matters: Words and File stand above Writer, which refers to both, so the writer is
// destroyed first.
struct TVxLogExport::TState {
    TVxMessageLogWords Words;
    WideString FileName;
    // The store's folder, where the export is noted while it runs.
    std::string Folder;
    // True once the target is in Writing(); the destructor undoes the notes only then. It stays
    // false for a name that gets no writer.
    bool Noted = false;
    std::unique_ptr<TVxLogReading> Reading;
    std::unique_ptr<AtomicFileWriter> File;
    std::unique_ptr<TExportWriter> Writer;
    std::int32_t Written = 0;
    bool Done = false;
};

TVxLogExport::TVxLogExport(TVxDataBaseMessageLog2& log, const WideString& fileName, const TVxMessageLogWords& words)
    : state_(std::make_unique<TState>())
{
    state_->Words = words;
    state_->FileName = fileName;
    state_->Reading = log.BeginRead();
    state_->Folder = log.StoreFolder();
    // Has to run before WriterFor: this export's target is not in Writing() yet, so its new
    // temporary file would be taken for a leftover if the record still named the target.
    if (!state_->Folder.empty())
        RemoveLeftExports(state_->Folder);
    // The writers keep a reference to the words: the state's own copy.
    state_->Writer = WriterFor(fileName, log.BareJID(), state_->Words, state_->File);
    if (state_->Writer) {
        const std::string target = WideToUtf8(fileName);
        Writing().insert(target);
        state_->Noted = true;
        if (!state_->Folder.empty()) {
            const std::filesystem::path record = std::filesystem::path(state_->Folder) / kExportRecord;
            std::vector<std::string> targets = ReadExportRecord(record);
            // The record holds a target once, however many exports write it; the count is kept in
            // Writing().
            if (std::find(targets.begin(), targets.end(), target) == targets.end()) {
                targets.push_back(target);
                WriteExportRecord(record, targets);
            }
        }
    }
}

TVxLogExport::~TVxLogExport()
{
    if (!state_->Noted)
        return;
    // Its temporary file goes with the writer, whole or not.
    state_->Writer.reset();
    // The file goes before the note does, so a program that dies in between still leaves the
    // record pointing at what may remain.
    state_->File.reset();
    const std::string target = WideToUtf8(state_->FileName);
    // Erases through an iterator to remove one entry; erasing by value would also drop those of
    // other exports to the same target.
    Writing().erase(Writing().find(target));
    // While another export writes this target, its line in the record must stay.
    if (state_->Folder.empty() || Writing().contains(target))
        return;
    const std::filesystem::path record = std::filesystem::path(state_->Folder) / kExportRecord;
    std::vector<std::string> targets = ReadExportRecord(record);
    std::erase(targets, target);
    WriteExportRecord(record, targets);
}

// With "a.xml" and "b.htm" in the record and only "b.htm" in Writing(), the temporary files of
// "a.xml" are removed and the record is rewritten with "b.htm" alone.
void RemoveLeftExports(const std::string& storeFolder)
{
    const std::filesystem::path record = std::filesystem::path(storeFolder) / kExportRecord;
    std::error_code ec;
    if (!std::filesystem::exists(record, ec))
        return;
    std::vector<std::string> kept;
    for (const std::string& target : ReadExportRecord(record)) {
        if (Writing().contains(target))
            kept.push_back(target);
        else
            RemoveStaleTemporaries(target);
    }
    WriteExportRecord(record, kept);
}

bool TVxLogExport::Step()
{
    TState& state = *state_;
    // Calls after the end return true again without a second commit.
    if (state.Done)
        return true;
    TExportRow row;
    for (const ComPtr<IVxXMPPMessage>& message : state.Reading->Step()) {
        ReadRow(message.Get(), row);
        // Without a writer the rows are still read and counted, but no file is made.
        if (state.Writer)
            state.Writer->Row(row);
        ++state.Written;
    }
    // The end is asked of the reading, not guessed from an empty batch: a window of IDs may hold
    // no message that passes the filter.
    if (!state.Reading->Finished())
        return false;
    if (state.Writer)
        Complete(state.Writer, *state.File, state.FileName);
    // Set only after Complete returned, so a failed commit is never reported as done.
    state.Done = true;
    return true;
}

std::int32_t TVxLogExport::Written() const noexcept { return state_->Written; }

std::int32_t TVxLogExport::Permille() const noexcept { return state_->Reading->Permille(); }

// Example: 45292.75 has rest 64800, which is 18:00:00, and z 739191. That gives era 5, doe 8706,
// yoe 23, doy 306, mp 10, so day 1, month 1 and year 23 + 2000 + 1: "2024-01-01 18:00:00".
std::string FormatStamp(double dateTime)
{
    // Whole seconds as the views show them: to the millisecond, then the
    // second it lies in (not the nearest, which could be the next one); then
    // the civil date of the day count (days from 1970 shifted).
    const auto ms = static_cast<std::int64_t>(std::llround(dateTime * 86400000.0));
    // Rounds down for negative values too, where plain division would round towards zero: -1500 ms
    // gives -2, not -1.
    const std::int64_t seconds = ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
    std::int64_t days = seconds / 86400;
    std::int64_t rest = seconds % 86400;
    // Division leaves a negative remainder before the epoch: -1 second becomes 86399 of the day
    // before, 1899-12-29 23:59:59.
    if (rest < 0)
        rest += 86400, --days;
    // Years are counted from 1 March, which puts the leap day at the end of a year, where it
    // shifts no month.
    std::int64_t z = days - 25569 + 719468; // 1899-12-30 -> 1970-01-01 -> 0000-03-01
    // 146097 days make 400 years; the correction for negative z makes the division round down.
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    // Takes out the leap days before dividing by 365. The last term matters on the final day of an
    // era: doe 146096 gives 399, and would give 400 without it.
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months from March as 0, by the 153 days that five months from March take. 10 and 11 are
    // January and February, which belong to the next civil year.
    const std::int64_t mp = (5 * doy + 2) / 153;
    const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
    const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
    const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    char text[64];
    std::snprintf(text, sizeof text, "%04lld-%02lld-%02lld %02lld:%02lld:%02lld", static_cast<long long>(year),
                  static_cast<long long>(month), static_cast<long long>(day), static_cast<long long>(rest / 3600),
                  static_cast<long long>(rest / 60 % 60), static_cast<long long>(rest % 60));
    return text;
}

// The callback gets the caller's own cancel flag by reference. Without a callback the flag is left
// untouched, so the caller must have set it before.
HRESULT TVxMessageLogPersistentEvent::OnProgress(std::int32_t position, std::int32_t total, WordBool* cancel)
{
    return SafeCall([&] {
        if (callback_)
            callback_(position, total, *cancel);
    });
}

HRESULT TVxXMLMessageLogPersistent::Load(IVxMessageLog*, const WideString&, IVxMessageLogPersistentEvent*)
{
    return S_OK;
}

HRESULT TVxXMLMessageLogPersistent::Save(IVxMessageLog* log, const WideString& fileName,
                                         IVxMessageLogPersistentEvent* event)
{
    return SafeCall([&] {
        if (!log)
            throw Exception("No message log to save");
        WideString jid;
        std::int32_t total = 0;
        OleCheck(log->JID(&jid));
        // Read once: if the log shrinks meanwhile, a failing or null Item raises and the target
        // stays as it was.
        OleCheck(log->Count(&total));
        // Written oldest first as the rows are read, into a file that
        // replaces the target only once it is whole.
        std::unique_ptr<AtomicFileWriter> file;
        // Declared after `file`, so that on every way out the writer goes before the file it
        // refers to.
        std::unique_ptr<TExportWriter> writer = WriterFor(fileName, jid, words_, file);
        TExportRow row;
        for (std::int32_t index = 0; index < total; ++index) {
            ComPtr<IVxXMPPMessage> message;
            OleCheck(log->Item(index, message.ReleaseAndGetAddressOf()));
            ReadRow(message.Get(), row);
            if (writer)
                writer->Row(row);
            if (event) {
                WordBool cancel = VARIANT_FALSE;
                // Reported after the row is written, so positions run from 1 to total; an empty
                // log reports nothing and still gets a complete file.
                OleCheck(event->OnProgress(index + 1, total, &cancel));
                // Leaves before Complete, even after the last row, so nothing replaces the target.
                // The result does not tell a cancelled save from a finished one.
                if (cancel)
                    return;
            }
        }
        if (writer)
            Complete(writer, *file, fileName);
    });
}

} // namespace vx::history
