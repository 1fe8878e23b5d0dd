// Any thread.
#include "kelvo/portalanswers/PortalAnswers.h"

#include "kelvo/portalanswers/JsonText.h"

namespace vx::host {

namespace {

using TKind = TVxSignOnAnswer::TKind;

// The answer's JSON object (null when the body is none) and its kind by
// "success"; with Fail, "msg" goes to `msg`.
TKind ReadAnswer(std::string_view body, nlohmann::json& json, std::string& msg)
{
    json = ParseJsonOrNull(body);
    if (!json.is_object())
        return TKind::NotJson;
    const std::string success = JsonText(json, "success");
    if (success == "success")
        return TKind::Success;
    if (success == "fail") {
        msg = JsonText(json, "msg");
        return TKind::Fail;
    }
    return TKind::Unknown;
}

} // namespace

TVxSignOnAnswer ParseSignOnAnswer(std::string_view body)
{
    TVxSignOnAnswer answer;
    nlohmann::json json;
    answer.Kind = ReadAnswer(body, json, answer.Msg);
    if (answer.Kind == TKind::Success)
        answer.Url = JsonText(json, "url");
    return answer;
}

TVxUploadAnswer ParseUploadAnswer(std::string_view body)
{
    TVxUploadAnswer answer;
    nlohmann::json json;
    answer.Kind = ReadAnswer(body, json, answer.Msg);
    if (answer.Kind == TKind::Success) {
        answer.UploadUrl = JsonText(json, "uploadurl");
        answer.DownloadUrl = JsonText(json, "downloadurl");
        answer.FileName = JsonText(json, "filename");
    }
    return answer;
}

} // namespace vx::host
