// The whole result of one query held in memory, read row by row through
// typed accessors. Main thread only; read-only once made.
#pragma once

#include "kelvo/sqlite/SQLiteDatabase.h"

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace vx::sqlite {

// The library's fundamental datatype codes, as the column kinds use them.
enum TSQLiteKind : int { sqkInteger = 1, sqkFloat = 2, sqkText = 3, sqkBlob = 4, sqkNull = 5 };

class TSQLiteTable {
public:
    // Runs the query and reads every row.
    TSQLiteTable(TSQLiteDatabase& db, WideStringView statement, const TSQLiteParams& params = {});

    std::uint32_t RowCount() const noexcept { return rowCount_; }
    int ColumnCount() const noexcept { return columnCount_; }
    bool AtEnd() const noexcept { return row_ >= rowCount_; }
    // False without rows, else back to the first row.
    bool First();
    // False at the end, else one row on (past the last row the table is at its end).
    bool Next();
    // Moves to a row; false (and unchanged) outside the result.
    bool MoveTo(std::uint32_t row);

    // Upper-cased column names in result order, and each column's kind.
    const std::vector<std::string>& ColumnNames() const noexcept { return names_; }
    int ColumnKind(int column) const;
    int ColumnIndex(WideStringView name) const;

    // The accessors read the current row and raise at the end.
    WideString AsText(int column) const;
    WideString AsTextByName(WideStringView name) const { return AsText(ColumnIndex(name)); }
    WideString ValueText(int column) const;
    bool IsNull(int column) const;
    std::int64_t AsInteger(int column) const;
    double AsFloat(int column) const;
    // The blob's bytes, owned by the table; nothing when null.
    const std::string* AsBlob(int column) const;
    WideString AsBlobText(int column) const;

private:
    struct Blob {
        std::string Bytes;
    };
    using Value = std::variant<std::monostate, std::int64_t, double, std::string, Blob>;
    const Value& At(int column) const;

    std::uint32_t rowCount_ = 0;
    int columnCount_ = 0;
    std::uint32_t row_ = 0;
    std::vector<std::string> names_;
    std::vector<int> kinds_;
    std::vector<Value> values_;
};

// A number as the general float text: 15 significant digits, the locale's
// decimal separator.
std::string FloatText(double value);

} // namespace vx::sqlite
