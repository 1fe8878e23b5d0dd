// Table names, the table layout and row writes of the message store. Main thread only.
#include "kelvo/history/MessageStore.h"

#include "VxCommon/VxUtils.h"
#include "kelvo/core/TextRoutines.h"
#include "kelvo/sqlite/SQLiteTable.h"

#include <pugixml.hpp>
#include <stringprep.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

namespace vx::history {

using namespace sqlite;

namespace {

// A stamp written as text under a decimal-comma locale by older builds.
bool ParseStampText(const WideString& text, double& stamp)
{
    // A decimal comma becomes a point before parsing, so "44927,5" is read as 44927.5.
    std::string utf8 = WideToUtf8(text);
    for (char& c : utf8) {
        if (c == ',')
            c = '.';
    }
    // strtod consumes nothing from an empty text and leaves `end` at its start, which is also its
    // end: without this test the check below would accept it as 0.
    if (utf8.empty())
        return false;
    char* end = nullptr;
    const double value = std::strtod(utf8.c_str(), &end);
    // The whole text must be a number. "1.234,5" has become "1.234.5", parsing stops at the second
    // point, and the text is refused with `stamp` left untouched.
    if (end != utf8.c_str() + utf8.size())
        return false;
    stamp = value;
    return true;
}

// The text under a stringprep profile; nothing when the profile refuses it.
std::optional<WideString> Prepared(const WideString& text, const Stringprep_profile* profile)
{
    const std::string utf8 = WideToUtf8(text);
    // The profile works in place and may lengthen the text.
    std::vector<char> buffer(std::max<std::size_t>(1024, utf8.size() * 4 + 1), '\0');
    // The buffer starts out zeroed and is longer than the text, so the copy ends in a zero byte. A
    // text of 300 bytes gets 1201, a short one 1024.
    std::copy(utf8.begin(), utf8.end(), buffer.begin());
    // Any result but OK, a buffer still too small included, counts as a refusal, and the caller
    // picks its own fallback.
    if (stringprep(buffer.data(), buffer.size(), static_cast<Stringprep_profile_flags>(0), profile) != STRINGPREP_OK)
        return std::nullopt;
    return Utf8ToWide(buffer.data());
}

} // namespace

WideString LogJIDOf(WideStringView jid)
{
    const TVxXMPPJID parts = StrToJID(JIDWithoutRes(jid));
    // A server that nameprep refuses is still lower-cased, while a refused user part keeps its
    // case in the return below.
    const WideString host = Prepared(parts.Host, stringprep_nameprep).value_or(WideLowerCase(parts.Host));
    // A JID without a user part, such as a server's own, is kept under the host alone, with no
    // "@".
    if (parts.UserName.empty())
        return host;
    return Prepared(parts.UserName, stringprep_xmpp_nodeprep).value_or(parts.UserName) + u"@" + host;
}

void TVxMessageStore::Ready() const
{
    // The function is taken out of Finish before it runs, so a call of Ready or Db from inside it
    // finds Finish empty and does not start it again.
    if (Finish)
        std::exchange(Finish, nullptr)();
}

void TVxMessageStore::TellAdded(const WideString& key)
{
    std::erase_if(AddedListeners, [](const std::weak_ptr<TAddedListener>& l) { return l.expired(); });
    // A listener may add or drop listeners: the ones held now are told.
    std::vector<std::shared_ptr<TAddedListener>> held;
    // Locking turns each weak pointer into an owning one for the whole round: a listener whose
    // owner lets go of it during an earlier call is still alive when its turn comes.
    for (const std::weak_ptr<TAddedListener>& listener : AddedListeners)
        if (std::shared_ptr<TAddedListener> live = listener.lock())
            held.push_back(std::move(live));
    for (const std::shared_ptr<TAddedListener>& listener : held)
        (*listener)(key);
}

TSQLiteDatabase& TVxMessageStore::Db() const
{
    // The opening must end before Database is tested, or a store still being opened would be
    // reported as not open.
    Ready();
    if (!Database)
        throw ESQLiteException("The message store is not open");
    return *Database;
}

// Each getter's result goes through OleCheck, so a failing property raises and no half-filled row
// reaches a table.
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

// The order must match kStoredColumns and the seven marks of InsertStatement. Values are bound by
// position, so a swap would put them in the wrong columns without an error.
TSQLiteParams TVxMessageRow::Params() const
{
    return {sqlite::TSQLiteTextRef{From}, sqlite::TSQLiteTextRef{To}, sqlite::TSQLiteTextRef{Subject},
            sqlite::TSQLiteTextRef{Body}, sqlite::TSQLiteTextRef{HtmlBody}, Stamp, std::int64_t(Type)};
}

// The name comes from the exact bytes of the JID: two spellings of one address give two names
// unless LogJIDOf has brought them to one form first.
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
        // A table name cannot be bound as a parameter and has to stand in the statement's text, so
        // a character outside the alphabet raises before any SQL is built from it.
        if (c != '=' && host::kProgramAlphabet.find(c) == std::string_view::npos)
            throw ESQLiteException("Invalid table name: " + name);
    }
    // Built by appending: GCC 12 at -O3 warns (wrongly) of overlapping copies in u"\"" + WideString.
    WideString quoted = u"\"";
    quoted.append(Utf8ToWide(name)).append(u"\"");
    return quoted;
}

// Raises when the table exists already. AUTOINCREMENT keeps the ID of a deleted row from being
// given out again, which the search index's ranges of IDs rely on. SQLite does not enforce the 255
// of VARCHAR, so longer bodies are stored whole.
void CreateLogTable(TSQLiteDatabase& db, const std::string& name)
{
    db.Execute(u"CREATE TABLE " + QuotedTable(name) +
               u" ([ID] INTEGER PRIMARY KEY AUTOINCREMENT,[From] VARCHAR (255), [To] VARCHAR (255), "
               u"[Subject] VARCHAR (255), [Body] VARCHAR (255), [HtmlBody] VARCHAR (255), [Stamp] REAL, "
               u"[Types] INTEGER)");
}

WideString StampIndexName(const std::string& name)
{
    WideString quoted = QuotedTable(name);
    // Position 1 is just behind the opening quote, so the prefix lands inside the quoted name:
    // "abc" becomes "kelvo stamp abc".
    quoted.insert(1, u"kelvo stamp ");
    return quoted;
}

void AddStampIndex(TSQLiteDatabase& db, const std::string& name)
{
    db.Execute(u"CREATE INDEX IF NOT EXISTS " + StampIndexName(name) + u" ON " + QuotedTable(name) + u" (\"Stamp\")");
}

void FillMessage(IVxXMPPMessage* message, const TSQLiteTable& row) noexcept
{
    try {
        OleCheck(message->Set_FromJID(row.AsTextByName(u"From")));
        OleCheck(message->Set_ToJID(row.AsTextByName(u"To")));
        OleCheck(message->Set_Subject(row.AsTextByName(u"Subject")));
        OleCheck(message->Set_Body(row.AsTextByName(u"Body")));
        OleCheck(message->Set_HtmlBody(row.AsTextByName(u"HtmlBody")));
        // StampType and StampText are aliases made by kReadColumns, so the row must come from a
        // read that selects those columns.
        const WideString stampType = row.AsTextByName(u"StampType");
        double stamp = 0;
        // A stamp of another kind, such as null, or a text that does not parse sets nothing, and
        // the message keeps the stamp it had.
        if (stampType == u"real" || stampType == u"integer")
            OleCheck(message->Set_Stamp(row.AsFloat(row.ColumnIndex(u"Stamp"))));
        else if (stampType == u"text" && ParseStampText(row.AsTextByName(u"StampText"), stamp))
            OleCheck(message->Set_Stamp(stamp));
        // Chat is set first as the fallback: if the stored type cannot be read or is refused, the
        // message stays a chat message.
        OleCheck(message->Set_MessageType(XMPPmtChat));
        OleCheck(message->Set_MessageType(static_cast<TVxXMPPMessageType>(row.AsInteger(row.ColumnIndex(u"Types")))));
    } catch (const std::exception&) {
    }
}

std::string InsertStatement(const std::string& name)
{
    // ID is not among the columns, so SQLite assigns it.
    return WideToUtf8(u"insert into " + QuotedTable(name) + u" (" + kStoredColumns + u") values (?, ?, ?, ?, ?, ?, ?)");
}

void InsertRow(TSQLiteDatabase& db, const std::string& name, const TVxMessageRow& row)
{
    db.Execute(InsertStatement(name), row.Params());
}

bool IsDelayed(IVxXMPPMessage* message)
{
    WideString xml;
    // A message that is missing, gives no XML or does not parse counts as not delayed.
    if (!message || Failed(message->Get_XML(&xml)) || xml.empty())
        return false;
    // The session's own serialisation of the stanza; a document type would be
    // skipped, not read.
    pugi::xml_document document;
    const std::string text = WideToUtf8(xml);
    if (!document.load_buffer(text.data(), text.size(), pugi::parse_default))
        return false;
    // Only direct children of the stanza are looked at, so a "delay" deeper down, inside a nested
    // message, does not count.
    for (const pugi::xml_node child : document.document_element().children()) {
        const char* name = child.name();
        // pugixml leaves namespace prefixes in the names, so the prefix is cut off here: "d:delay"
        // is compared as "delay".
        const char* colon = std::strrchr(name, ':');
        const std::string local = colon ? colon + 1 : name;
        // The session takes the stamp from a "delay" child of any namespace.
        if (local == "delay" || (local == "x" && std::strcmp(child.attribute("xmlns").value(), "jabber:x:delay") == 0))
            return true;
    }
    return false;
}

} // namespace vx::history
