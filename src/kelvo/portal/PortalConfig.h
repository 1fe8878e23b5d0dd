// The deployment's section "OAInfo" of config.ini beside the program: where
// the organisation's web portal signs users on, and the names of its form
// fields. Read again at every use, through the trust check of modules: the
// file says where the user's password goes. Main thread only.
#pragma once

#include <string>

namespace vx::host {

inline constexpr const char* kOAInfoSection = "OAInfo";
// The header line every sign-on request carries, "name:value"; the key
// "ExtraHeader" replaces it (an empty value sends none).
inline constexpr const char* kOAExtraHeaderDefault = "Wbpogv:Oicqgu=Catoe";

struct TVxOAInfo {
    std::string LoginUrl;
    std::string UserField;
    std::string PasswordField;
    std::string ActionField;
    std::string ExtraHeader = kOAExtraHeaderDefault;
    // "AllowPlainHttp": the password may go to an http address (off unless
    // the deployment says so explicitly).
    bool AllowPlainHttp = false;
    // Why config.ini was not read (others could change it: RefusedCodeText),
    // with every other field left empty; empty when it was read or missing.
    std::string Refusal;
};

// Missing keys read empty (ExtraHeader: its default).
TVxOAInfo ReadOAInfo();

enum class TVxLoginUrlCheck {
    Ok,
    Refused,       // config.ini did not pass the trust check (Refusal)
    NotConfigured, // LoginUrl, UserField or PasswordField empty
    NotWebAddress, // LoginUrl is no http or https address
    PlainRefused,  // an http LoginUrl without AllowPlainHttp
};
TVxLoginUrlCheck CheckOAInfo(const TVxOAInfo& info);

// An address the program may hand to the browser or post to: an absolute
// http or https URL with a host.
bool IsWebAddress(const std::string& url);

} // namespace vx::host
