// Result-code texts of the SQLite layer. Any thread.
#include "kelvo/sqlite/SQLiteResult.h"

#include <array>
#include <string_view>

namespace vx::sqlite {

namespace {

// Turns the library's result codes into English text, and a failed code into an exception carrying
// that text. A code is itself the index into this array, so the texts must keep their order.
constexpr std::array<std::string_view, 27> kTexts = {
    "Successful result",
    "SQL error or missing database",
    "An internal logic error in SQLite",
    "Access permission denied",
    "Callback routine requested an abort",
    "The database file is locked",
    "A table in the database is locked",
    "A malloc() failed",
    "Attempt to write a readonly database",
    "Operation terminated by sqlite3_interrupt()",
    "Some kind of disk I/O error occurred",
    "The database disk image is malformed",
    "(Internal Only) Table or record not found",
    "Insertion failed because database is full",
    "Unable to open the database file",
    "Database lock protocol error",
    "Database is empty",
    "The database schema changed",
    "Too much data for one row of a table",
    "Abort due to contraint violation",
    "Data type mismatch",
    "Library used incorrectly",
    "Uses OS features not supported on host",
    "Authorization denied",
    "Auxiliary database format error",
    "2nd parameter to sqlite3_bind out of range",
    "File opened that is not a database file",
};

} // namespace

std::string SQLiteResultText(int code)
{
    // A negative code must fail this test before the cast makes it a huge index; it ends up in the
    // unknown text.
    if (code >= 0 && code < static_cast<int>(kTexts.size()))
        return std::string(kTexts[static_cast<std::size_t>(code)]);
    if (code == 100)
        return "sqlite3_step() has another row ready";
    if (code == 101)
        return "sqlite3_step() has finished executing";
    return "Unknown SQLite Error Code \"" + std::to_string(code) + "\"";
}

void CheckSQLiteResult(int code)
{
    // The text is looked up with the full code, but Code() gets its low byte alone: 261 raises
    // with the unknown text for 261 and Code() 5, so callers comparing with 5 still match.
    if (code != 0)
        throw ESQLiteException(SQLiteResultText(code), code & 0xFF);
}

} // namespace vx::sqlite
