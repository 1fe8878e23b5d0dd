// Any thread.
#include "kelvo/portal/PortalAnswers.h"

#include "kelvo/portal/JsonText.h"

namespace vx::host {

// Turns the JSON bodies of sign-on and upload replies into plain structs. In both, the text under
// "success" decides Kind, and after that just the fields belonging to that outcome are read, so
// callers should look at Kind before using a URL or Msg.
TVxSignOnAnswer ParseSignOnAnswer(std::string_view body)
{
    TVxSignOnAnswer answer;
    const nlohmann::json json = ParseJsonOrNull(body);
    // An array, a bare string or null has no keys to look up, so the answer goes back with the
    // values it was constructed with.
    if (!json.is_object())
        return answer;
    const std::string success = JsonText(json, "success");
    if (success == "success") {
        answer.Kind = TVxSignOnAnswer::TKind::Success;
        answer.Url = JsonText(json, "url");
    } else if (success == "fail") {
        answer.Kind = TVxSignOnAnswer::TKind::Fail;
        answer.Msg = JsonText(json, "msg");
    } else {
        // The comparison is exact: "Success" or "ok" ends up here, and neither url nor msg is
        // read.
        answer.Kind = TVxSignOnAnswer::TKind::Unknown;
    }
    return answer;
}

TVxUploadAnswer ParseUploadAnswer(std::string_view body)
{
    TVxUploadAnswer answer;
    const nlohmann::json json = ParseJsonOrNull(body);
    if (!json.is_object())
        return answer;
    const std::string success = JsonText(json, "success");
    if (success == "success") {
        // Uploads share the sign-on enum, so a new kind there affects both parsers.
        answer.Kind = TVxSignOnAnswer::TKind::Success;
        answer.UploadUrl = JsonText(json, "uploadurl");
        answer.DownloadUrl = JsonText(json, "downloadurl");
        answer.FileName = JsonText(json, "filename");
    } else if (success == "fail") {
        answer.Kind = TVxSignOnAnswer::TKind::Fail;
        answer.Msg = JsonText(json, "msg");
    } else {
        answer.Kind = TVxSignOnAnswer::TKind::Unknown;
    }
    return answer;
}

} // namespace vx::host
