// Reading the JSON answers of the organisation's web portal. Answers come
// from outside: anything that is not what the portal promised reads as such,
// never as a crash. Any thread.
#pragma once

#include <string>
#include <string_view>

namespace vx::host {

struct TVxSignOnAnswer {
    enum class TKind {
        NotJson, // the body is no JSON object
        Success, // "success" = "success"
        Fail,    // "success" = "fail"
        Unknown, // anything else
    };
    TKind Kind = TKind::NotJson;
    std::string Url; // "url" with Success
    std::string Msg; // "msg" with Fail
};

TVxSignOnAnswer ParseSignOnAnswer(std::string_view body);

// An answer of the portal's file upload: to its login ("uploadurl",
// "downloadurl") and to the file's post ("filename"); "msg" with Fail.
struct TVxUploadAnswer {
    TVxSignOnAnswer::TKind Kind = TVxSignOnAnswer::TKind::NotJson;
    std::string Msg;
    std::string UploadUrl;
    std::string DownloadUrl;
    std::string FileName;
};

TVxUploadAnswer ParseUploadAnswer(std::string_view body);

} // namespace vx::host
