// A full-text tokenizer that cuts text into overlapping three-character
// pieces, so an FTS4 table can narrow a substring LIKE to the rows that may
// match, and the turning of a LIKE pattern into the query for those rows.
// Any thread; the tokenizer is registered on each connection that uses it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vx::sqlite {

class TSQLiteDatabase;

// The tokenizer's name in "tokenize=" of an FTS4 table.
inline constexpr const char* kTrigramTokenizer = "kelvo_trigram";

// Makes the tokenizer known to the connection.
void RegisterTrigramTokenizer(TSQLiteDatabase& db);

// The pieces the tokenizer makes of a text, each as the bytes of one term, in
// order. Characters are read as the LIKE operator reads them, up to the first
// NUL, with ASCII letters folded to lower case, so text LIKE '%s%' holds only
// when every piece of s is among the pieces of the text.
std::vector<std::string> TrigramsOf(std::string_view utf8);

// The full-text query (a MATCH expression) for the rows whose text may match
// the LIKE pattern, as UTF-8: every literal run of three or more characters
// between the wild cards must be in the text. Nothing when the pattern has no
// such run (or cannot be narrowed): the caller then scans.
std::optional<std::string> TrigramQueryOf(std::string_view likePattern);

} // namespace vx::sqlite
