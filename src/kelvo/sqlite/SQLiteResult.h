// Errors of the SQLite layer: its exception class, the English texts of the
// library's result codes and the check that raises for a failed call. Any thread.
#pragma once

#include "platform/com/Errors.h"

#include <string>

namespace vx::sqlite {

// Every failure of the layer. Code() is the library's primary result code
// behind it (0 when the failure is the layer's own), so callers can tell a
// file that is not readable from one that is only busy.
class ESQLiteException : public vx::Exception {
public:
    explicit ESQLiteException(std::string message, int code = 0) : Exception(std::move(message)), code_(code) {}
    int Code() const noexcept { return code_; }

private:
    int code_;
};

// "Successful result", "The database file is locked", ... and for an unknown
// code: Unknown SQLite Error Code "<code>".
std::string SQLiteResultText(int code);

// Nothing for 0; otherwise raises ESQLiteException with SQLiteResultText(code).
void CheckSQLiteResult(int code);

} // namespace vx::sqlite
