// Reading a query's whole result into memory, and the typed accessors. Main thread only.
#include "kelvo/sqlite/SQLiteTable.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace vx::sqlite {

namespace {

// Runs a query to its end in the constructor and copies every value into one flat vector, row
// after row, so that the statement is finished before anyone reads. The first row fixes the column
// names and kinds, and each later value is converted to its column's kind as it is stored.
// Accessors go through At, which checks the current row and the column, then read the stored
// variant. First, Next and MoveTo change only the current row.
std::string UpperAscii(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// The kind of a column from its declared type, compared whole and case-sensitively.
int KindOfDeclaredType(const char* declared, int valueType)
{
    // An expression such as COUNT(*) has no declared type, so the value at hand decides.
    if (!declared)
        return valueType;
    const std::string_view type(declared);
    if (type == "INTEGER" || type == "BOOLEAN")
        return sqkInteger;
    if (type == "NUMERIC" || type == "FLOAT" || type == "DOUBLE" || type == "REAL")
        return sqkFloat;
    if (type == "BLOB")
        return sqkBlob;
    // Anything not matched exactly ends here: "VARCHAR(20)", but also "integer" in lower case.
    return sqkText;
}

[[noreturn]] void RaiseAtEnd() { throw ESQLiteException("Table is at End of File"); }

} // namespace

std::string FloatText(double value)
{
    char buffer[64];
    // 0.1 + 0.2 gives 0.3 here, since 15 digits hide the rounding error; 1e20 gives 1E+20.
    std::snprintf(buffer, sizeof buffer, "%.15G", value);
    return buffer;
}

TSQLiteTable::TSQLiteTable(TSQLiteDatabase& db, WideStringView statement, const TSQLiteParams& params)
{
    const std::string text = WideToUtf8(statement);
    TSQLiteStatement prepared = db.Prepare(text, params, "Error executing SQL");
    sqlite3_stmt* stmt = prepared.Get();
    for (;;) {
        const int rc = sqlite3_step(stmt);
        if (rc == SQLITE_DONE)
            break;
        if (rc == SQLITE_BUSY)
            db.RaiseLastError("Could not prepare SQL statement", text, rc);
        if (rc != SQLITE_ROW)
            db.RaiseLastError("Could not retrieve data", text, rc);
        // A query without rows never gets here: it keeps no names and a column count of 0, which
        // ColumnIndex reports as an empty dataset.
        if (rowCount_ == 0) {
            columnCount_ = sqlite3_column_count(stmt);
            for (int c = 0; c < columnCount_; ++c) {
                const char* name = sqlite3_column_name(stmt, c);
                names_.push_back(UpperAscii(name ? name : ""));
                int kind = KindOfDeclaredType(sqlite3_column_decltype(stmt, c), sqlite3_column_type(stmt, c));
                // A null in the first row says nothing about an undeclared column; as text, it can
                // still hold whatever later rows bring.
                kinds_.push_back(kind == sqkNull ? sqkText : kind);
            }
        }
        ++rowCount_;
        for (int c = 0; c < columnCount_; ++c) {
            // The type is asked before the value is read, because a converting read may change
            // what the library reports. A null still takes a slot, as At counts on columnCount_
            // values per row.
            if (sqlite3_column_type(stmt, c) == SQLITE_NULL) {
                values_.emplace_back();
                continue;
            }
            switch (kinds_[static_cast<std::size_t>(c)]) {
            case sqkInteger:
                values_.emplace_back(static_cast<std::int64_t>(sqlite3_column_int64(stmt, c)));
                break;
            case sqkFloat:
                values_.emplace_back(sqlite3_column_double(stmt, c));
                break;
            case sqkBlob: {
                const int size = sqlite3_column_bytes(stmt, c);
                const void* bytes = sqlite3_column_blob(stmt, c);
                // A blob of no bytes is stored as null, so IsNull is true for it.
                if (size > 0 && bytes)
                    values_.emplace_back(Blob{std::string(static_cast<const char*>(bytes), static_cast<std::size_t>(size))});
                else
                    values_.emplace_back();
                break;
            }
            default: {
                const auto* chars = reinterpret_cast<const char*>(sqlite3_column_text(stmt, c));
                values_.emplace_back(std::string(chars ? chars : ""));
                break;
            }
            }
        }
    }
    row_ = 0;
}

bool TSQLiteTable::First()
{
    if (rowCount_ == 0)
        return false;
    row_ = 0;
    return true;
}

bool TSQLiteTable::Next()
{
    if (AtEnd())
        return false;
    // From the last row this still returns true and leaves the table at its end, so a loop must
    // test AtEnd, not this result.
    ++row_;
    return true;
}

bool TSQLiteTable::MoveTo(std::uint32_t row)
{
    if (row >= rowCount_)
        return false;
    row_ = row;
    return true;
}

int TSQLiteTable::ColumnKind(int column) const
{
    if (column < 0 || column >= columnCount_)
        throw ESQLiteException("Field index out of range: " + std::to_string(column));
    return kinds_[static_cast<std::size_t>(column)];
}

int TSQLiteTable::ColumnIndex(WideStringView name) const
{
    // Asked for every field of every row read by name: an ASCII name is
    // compared in place, without a copy.
    if (std::all_of(name.begin(), name.end(), [](char16_t c) { return c < 0x80; })) {
        // Of columns with the same name the first is found. A miss goes on to the code below,
        // which raises.
        for (std::size_t i = 0; i < names_.size(); ++i) {
            const std::string& column = names_[i];
            if (column.size() == name.size() &&
                std::equal(column.begin(), column.end(), name.begin(), [](char c, char16_t n) {
                    return c == static_cast<char>(std::toupper(static_cast<unsigned char>(n)));
                }))
                return static_cast<int>(i);
        }
    }
    const std::string utf8 = WideToUtf8(name);
    if (names_.empty())
        throw ESQLiteException("Field " + utf8 + " Not found. Empty dataset");
    // The name gets the same upper-casing as the stored names did, so both sides agree on bytes
    // outside ASCII too.
    const auto it = std::find(names_.begin(), names_.end(), UpperAscii(utf8));
    if (it == names_.end())
        throw ESQLiteException("Field not found in dataset: " + utf8);
    return static_cast<int>(it - names_.begin());
}

const TSQLiteTable::Value& TSQLiteTable::At(int column) const
{
    if (AtEnd())
        RaiseAtEnd();
    // Called for its range check alone: without it, column 3 of a three-column row would read the
    // next row's first value.
    ColumnKind(column);
    // With three columns, row 2 and column 1 give index 2 * 3 + 1 = 7.
    return values_[static_cast<std::size_t>(row_) * static_cast<std::size_t>(columnCount_) +
                   static_cast<std::size_t>(column)];
}

bool TSQLiteTable::IsNull(int column) const
{
    return std::holds_alternative<std::monostate>(At(column));
}

WideString TSQLiteTable::AsText(int column) const
{
    const Value& value = At(column);
    switch (kinds_[static_cast<std::size_t>(column)]) {
    case sqkInteger:
        // A null reads as 0 through AsInteger, so its text is "0"; ValueText gives an empty text
        // instead.
        return Utf8ToWide(std::to_string(AsInteger(column)));
    case sqkFloat:
        return Utf8ToWide(FloatText(AsFloat(column)));
    case sqkText:
        if (const auto* text = std::get_if<std::string>(&value))
            return Utf8ToWide(*text);
        return {};
    case sqkBlob:
        return AsBlobText(column);
    default:
        return {};
    }
}

WideString TSQLiteTable::ValueText(int column) const
{
    return IsNull(column) ? WideString() : AsText(column);
}

std::int64_t TSQLiteTable::AsInteger(int column) const
{
    const Value& value = At(column);
    if (const auto* i = std::get_if<std::int64_t>(&value))
        return *i;
    if (const auto* d = std::get_if<double>(&value)) {
        // Cuts towards zero: 2.7 gives 2 and -2.7 gives -2.
        const double truncated = std::trunc(*d);
        // The upper bound is excluded because 2^63 does not fit the integer, while -2^63 does.
        // Written as a negated test, it refuses NaN as well, for which both comparisons are false.
        if (!(truncated >= -9.2233720368547758e18 && truncated < 9.2233720368547758e18))
            throw ESQLiteException("Not an integer or numeric field");
        return static_cast<std::int64_t>(truncated);
    }
    if (std::holds_alternative<std::monostate>(value))
        return 0;
    // Text is never parsed: even "12" in a text column raises.
    throw ESQLiteException("Not an integer or numeric field");
}

double TSQLiteTable::AsFloat(int column) const
{
    const Value& value = At(column);
    if (const auto* d = std::get_if<double>(&value))
        return *d;
    // Integers beyond 2^53 may be rounded here.
    if (const auto* i = std::get_if<std::int64_t>(&value))
        return static_cast<double>(*i);
    if (std::holds_alternative<std::monostate>(value))
        return 0;
    throw ESQLiteException("Not an integer or numeric field");
}

const std::string* TSQLiteTable::AsBlob(int column) const
{
    const Value& value = At(column);
    if (const auto* blob = std::get_if<Blob>(&value))
        return &blob->Bytes;
    if (std::holds_alternative<std::monostate>(value))
        return nullptr;
    throw ESQLiteException("Not a Blob field");
}

WideString TSQLiteTable::AsBlobText(int column) const
{
    const std::string* bytes = AsBlob(column);
    return bytes ? Utf8ToWide(*bytes) : WideString();
}

} // namespace vx::sqlite
