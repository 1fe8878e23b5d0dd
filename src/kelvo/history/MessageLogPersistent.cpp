// The history export: the archive through QXmlStreamWriter, the page written
// directly in the form its stylesheet gives, both through one atomic file write.
// Main thread only.
#include "kelvo/history/MessageLogPersistent.h"

#include "platform/sys/AtomicFile.h"

#include <QByteArray>
#include <QString>
#include <QXmlStreamWriter>

#include <cctype>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <vector>

namespace vx::history {

namespace {

struct TExportRow {
    std::string Stamp;
    WideString From, To, Subject, Body;
    std::int32_t Type = -1;
};

QString Q(const WideString& text)
{
    return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

// Text for the page: markup characters escaped; quotes too, so the same text serves attributes.
std::string Html(const WideString& text)
{
    std::string out;
    for (const char c : WideToUtf8(text)) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

std::string LowerExtension(const WideString& fileName)
{
    std::string ext = std::filesystem::path(WideToUtf8(fileName)).extension().string();
    for (char& c : ext)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

std::string ArchiveText(const WideString& jid, const std::vector<TExportRow>& rows, const TVxMessageLogWords& words)
{
    QByteArray bytes;
    QXmlStreamWriter xml(&bytes);
    xml.writeStartDocument(QStringLiteral("1.0"));
    xml.writeProcessingInstruction(QStringLiteral("xml-stylesheet"),
                                   QStringLiteral("type='text/xsl' href='MessageLog.xsl'"));
    xml.writeStartElement(QStringLiteral("archive"));
    xml.writeAttribute(QStringLiteral("with"), Q(jid));
    xml.writeAttribute(QStringLiteral("version"), QStringLiteral("1.1"));
    xml.writeStartElement(QStringLiteral("chat"));
    for (const TExportRow& row : rows) {
        xml.writeStartElement(QStringLiteral("message"));
        xml.writeAttribute(QStringLiteral("stamp"), QString::fromStdString(row.Stamp));
        xml.writeAttribute(QStringLiteral("from"), Q(row.From));
        xml.writeAttribute(QStringLiteral("to"), Q(row.To));
        if (row.Type >= 0 && row.Type < 5)
            xml.writeAttribute(QStringLiteral("type"), Q(words.Types[static_cast<std::size_t>(row.Type)]));
        xml.writeTextElement(QStringLiteral("subject"), Q(row.Subject));
        xml.writeTextElement(QStringLiteral("body"), Q(row.Body));
        xml.writeEndElement();
    }
    xml.writeEndElement();
    xml.writeEndElement();
    xml.writeEndDocument();
    return bytes.toStdString();
}

std::string PageText(const WideString& jid, const std::vector<TExportRow>& rows, const TVxMessageLogWords& words)
{
    constexpr const char* kGutter = "width:2ex";
    std::string html = "<html><head><META http-equiv=\"Content-Type\" content=\"text/html; charset=UTF-8\">"
                       "<title>Message Log for " + Html(jid) + "</title></head>"
                       "<body style=\"margin:0\"><table id=\"BodyTable\" style=\"font-family:Simsun; font-size:75%; "
                       "text-align:left; vertical-align:top; table-layout:fixed\" cellspacing=\"0\">";
    for (const char* width : {"width:21ex", kGutter, "width:25ex", kGutter, "width:25ex", kGutter, "width:25ex", kGutter,
                              "width:25ex", kGutter, "width:100%"})
        html += std::string("<col style=\"") + width + "\">";
    html += "<thead><tr>";
    for (std::size_t i = 0; i < words.Headers.size(); ++i) {
        if (i)
            html += "<th></th>";
        html += "<th style=\"border-bottom:1 solid black\">" + Html(words.Headers[i]) + "</th>";
    }
    html += "</tr></thead><tbody style=\"vertical-align:top\">";
    for (const TExportRow& row : rows) {
        const WideString type = row.Type >= 0 && row.Type < 5 ? words.Types[static_cast<std::size_t>(row.Type)] : u"";
        html += "<tr style=\"background-color:#e0edff\">";
        const std::string cells[] = {row.Stamp, Html(row.From), Html(row.To), Html(type), Html(row.Subject),
                                     Html(row.Body)};
        for (std::size_t i = 0; i < std::size(cells); ++i)
            html += (i ? "<td></td><td>" : "<td>") + cells[i] + "</td>";
        html += "</tr>";
    }
    html += "</tbody></table></body></html>";
    return html;
}

} // namespace

std::string FormatStamp(double dateTime)
{
    // Whole seconds, then the civil date of the day count (days from 1970 shifted).
    const auto seconds = static_cast<std::int64_t>(std::llround(dateTime * 86400.0));
    std::int64_t days = seconds / 86400;
    std::int64_t rest = seconds % 86400;
    if (rest < 0)
        rest += 86400, --days;
    std::int64_t z = days - 25569 + 719468; // 1899-12-30 -> 1970-01-01 -> 0000-03-01
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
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
        OleCheck(log->Count(&total));
        // Walked from the newest down, as the progress counts; written oldest first.
        std::vector<TExportRow> rows(static_cast<std::size_t>(std::max(total, 0)));
        for (std::int32_t index = total - 1; index >= 0; --index) {
            ComPtr<IVxXMPPMessage> message;
            OleCheck(log->Item(index, message.ReleaseAndGetAddressOf()));
            if (!message)
                throw Exception("The message log changed while it was saved");
            TExportRow& row = rows[static_cast<std::size_t>(index)];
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
            if (event) {
                WordBool cancel = VARIANT_FALSE;
                OleCheck(event->OnProgress(total - index, total, &cancel));
                if (cancel)
                    return;
            }
        }
        const std::string ext = LowerExtension(fileName);
        std::string text;
        if (ext == ".xml")
            text = ArchiveText(jid, rows, words_);
        else if (ext == ".htm")
            text = PageText(jid, rows, words_);
        else
            return;
        const int error = WriteFileAtomically(WideToUtf8(fileName), text);
        if (error != 0)
            throw Exception("Cannot write " + WideToUtf8(fileName) + ": " + std::strerror(error));
    });
}

} // namespace vx::history
