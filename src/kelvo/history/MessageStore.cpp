// Table names, the table layout and row writes of the message store. Main thread only.
#include "kelvo/history/MessageStore.h"

#include "VxCommon/VxUtils.h"
#include "kelvo/core/TextRoutines.h"

namespace vx::history {

using namespace sqlite;

TSQLiteDatabase& TVxMessageStore::Db() const
{
    if (!Database)
        throw ESQLiteException("The message store is not open");
    return *Database;
}

TVxMessageRow TVxMessageRow::Of(IVxXMPPMessage* message)
{
    if (!message)
        throw Exception("No message");
    TVxMessageRow row;
    TVxXMPPMessageType type = XMPPmtChat;
    OleCheck(message->Get_FromJID(&row.From));
    OleCheck(message->Get_ToJID(&row.To));
    OleCheck(message->Get_Subject(&row.Subject));
    OleCheck(message->Get_Body(&row.Body));
    OleCheck(message->Get_HtmlBody(&row.HtmlBody));
    OleCheck(message->Get_Stamp(&row.Stamp));
    OleCheck(message->Get_MessageType(&type));
    row.Type = type;
    return row;
}

TSQLiteParams TVxMessageRow::Params() const
{
    return {From, To, Subject, Body, HtmlBody, Stamp, std::int64_t(Type)};
}

std::string TableNameOf(WideStringView bareJID)
{
    return Base64Encode(WideToUtf8(bareJID), host::kProgramAlphabet);
}

WideString JIDOfTableName(const std::string& name)
{
    return Utf8ToWide(Base64Decode(name, host::kProgramAlphabet));
}

WideString QuotedTable(const std::string& name)
{
    if (name.empty())
        throw ESQLiteException("Empty table name");
    for (const char c : name) {
        if (c != '=' && host::kProgramAlphabet.find(c) == std::string_view::npos)
            throw ESQLiteException("Invalid table name: " + name);
    }
    return u"\"" + Utf8ToWide(name) + u"\"";
}

void CreateLogTable(TSQLiteDatabase& db, const std::string& name)
{
    db.Execute(u"CREATE TABLE " + QuotedTable(name) +
               u" ([ID] INTEGER PRIMARY KEY AUTOINCREMENT,[From] VARCHAR (255), [To] VARCHAR (255), "
               u"[Subject] VARCHAR (255), [Body] VARCHAR (255), [HtmlBody] VARCHAR (255), [Stamp] REAL, "
               u"[Types] INTEGER)");
}

void InsertRow(TSQLiteDatabase& db, const std::string& name, const TVxMessageRow& row)
{
    db.Execute(u"insert into " + QuotedTable(name) + u" (" + kStoredColumns + u") values (?, ?, ?, ?, ?, ?, ?)",
               row.Params());
}

} // namespace vx::history
