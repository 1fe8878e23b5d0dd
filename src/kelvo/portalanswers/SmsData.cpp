// Any thread.
#include "kelvo/portalanswers/SmsData.h"

#include "kelvo/portalanswers/JsonText.h"
#include "platform/text/WideString.h"

namespace vx::host {

// Turns the gateway's answer bodies into plain structures and builds the message tails from the
// account. The parsers keep nothing between calls; a body of the wrong JSON type gives NotJson or
// no value, while a missing member merely reads as empty text through JsonText. A sign-in can
// therefore succeed with addresses lacking, which is what this check is for.
bool TVxSmsUrls::Complete() const
{
    return !DeptUser.empty() && !RoleUser.empty() && !PublicBook.empty() && !Money.empty() && !History.empty() &&
           !Send.empty();
}

TVxSmsSignInAnswer ParseSmsSignIn(std::string_view body)
{
    TVxSmsSignInAnswer answer;
    const nlohmann::json json = ParseJsonOrNull(body);
    if (!json.is_object())
        return answer;
    const std::string success = JsonText(json, "success");
    if (success == "success") {
        answer.Kind = TVxSmsSignInAnswer::TKind::Success;
        TVxSmsUrls& u = answer.Urls;
        u.DeptUser = JsonText(json, "deptuserurl");
        u.RoleUser = JsonText(json, "roleuserurl");
        u.PublicBook = JsonText(json, "publictxlurl");
        u.PrivateBook = JsonText(json, "privatetxlurl");
        u.Money = JsonText(json, "moneyurl");
        u.History = JsonText(json, "historyurl");
        u.Send = JsonText(json, "smssendurl");
    } else if (success == "fail") {
        answer.Kind = TVxSmsSignInAnswer::TKind::Fail;
        answer.Msg = JsonText(json, "msg");
    } else {
        answer.Kind = TVxSmsSignInAnswer::TKind::Unknown;
    }
    return answer;
}

std::optional<std::vector<TVxSmsGroup>> ParseSmsBook(std::string_view body, TVxSmsBookKind kind)
{
    const nlohmann::json json = ParseJsonOrNull(body);
    // No value means a bad answer; the body [] is a good one and gives an empty book.
    if (!json.is_array())
        return std::nullopt;
    // Public and private books share the last pair of keys.
    const char* nameKey = kind == TVxSmsBookKind::Department ? "deptname"
                          : kind == TVxSmsBookKind::Role     ? "rolename"
                                                             : "kindname";
    const char* entriesKey = kind == TVxSmsBookKind::Department ? "deptuser"
                             : kind == TVxSmsBookKind::Role     ? "roleuser"
                                                                : "userlist";
    std::vector<TVxSmsGroup> groups;
    for (const nlohmann::json& element : json) {
        // Compared as text: the string "0001" is left out, while a number 1 reads as "1" and
        // stays.
        if (kind == TVxSmsBookKind::Department && JsonText(element, "deptid") == "0001")
            continue;
        // An element that is no object still becomes a group, with an empty name and no people.
        TVxSmsGroup group{JsonText(element, nameKey), {}};
        if (element.is_object()) {
            const auto entries = element.find(entriesKey);
            if (entries != element.end() && entries->is_array())
                for (const nlohmann::json& entry : *entries) {
                    std::string mobile = JsonText(entry, "usermobile");
                    // Only the number is dropped, so the person stays in the group: "12345678" has
                    // 8 characters and becomes empty.
                    if (SmsLength(mobile) != 11)
                        mobile.clear();
                    group.People.push_back({JsonText(entry, "username"), std::move(mobile)});
                }
        }
        groups.push_back(std::move(group));
    }
    return groups;
}

std::optional<nlohmann::json> ParseSmsAccount(std::string_view body)
{
    nlohmann::json json = ParseJsonOrNull(body);
    if (!json.is_object())
        return std::nullopt;
    return json;
}

std::vector<std::string> SmsTails(const nlohmann::json& account)
{
    // A member the account lacks leaves just the words around it, so the list has seven entries
    // for an empty object too. With username "A" and mobile "123" the sixth is "来自A,回复123".
    const std::string user = JsonText(account, "username");
    return {"来自办公平台",
            "来自" + JsonText(account, "dept"),
            "来自" + user,
            "回电" + JsonText(account, "mobile"),
            "回电" + JsonText(account, "phone"),
            "来自" + user + ",回复" + JsonText(account, "mobile"),
            "来自" + user + ",联系" + JsonText(account, "email")};
}

// Converted first because the UTF-8 size would count bytes: "来自" takes six bytes but counts as 2.
int SmsLength(std::string_view text) { return static_cast<int>(Utf8ToWide(text).size()); }

} // namespace vx::host
