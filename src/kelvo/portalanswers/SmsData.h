// What the SMS gateway of the organisation's office platform answers: the
// sign-in's service addresses, the four address books and the account.
// Answers come from outside; anything malformed reads as an error. Any thread.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vx::host {

struct TVxSmsUrls {
    std::string DeptUser, RoleUser, PublicBook, PrivateBook, Money, History, Send;
    // The department, role, public, balance, history and send addresses are
    // all set (the personal book's is not needed).
    bool Complete() const;
};

struct TVxSmsSignInAnswer {
    enum class TKind { NotJson, Success, Fail, Unknown };
    TKind Kind = TKind::NotJson;
    std::string Msg;
    TVxSmsUrls Urls; // with Success
};
TVxSmsSignInAnswer ParseSmsSignIn(std::string_view body);

// One group of a book (a department, role or category) with its people.
struct TVxSmsPerson {
    std::string Name;
    std::string Mobile; // empty unless exactly 11 characters long
};
struct TVxSmsGroup {
    std::string Name;
    std::vector<TVxSmsPerson> People;
};
enum class TVxSmsBookKind { Department, Role, Public, Private };
// The groups of a book answer (a JSON array); none when it is no array.
// Departments with "deptid" "0001" are left out.
std::optional<std::vector<TVxSmsGroup>> ParseSmsBook(std::string_view body, TVxSmsBookKind kind);

// The balance answer (a JSON object); none when it is no object.
std::optional<nlohmann::json> ParseSmsAccount(std::string_view body);

// The message tails offered for the account, in their order.
std::vector<std::string> SmsTails(const nlohmann::json& account);

// Characters as the form counts them (UTF-16 units).
int SmsLength(std::string_view text);

} // namespace vx::host
