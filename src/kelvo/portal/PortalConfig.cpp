// Main thread only.
#include "kelvo/portal/PortalConfig.h"

#include "kelvo/core/Folders.h"
#include "platform/sys/KeyFile.h"
#include "platform/sys/TrustedFile.h"

#include <QUrl>

namespace vx::host {

namespace {

// Reads the login settings from the deployment file and judges whether they can be used.
// ReadOAInfo does no checking of its own: it passes on the values, or the reason the file was
// refused, and CheckOAInfo then turns that struct into one verdict.
bool IsTrue(const std::string& value)
{
    const QString v = QString::fromStdString(value).trimmed().toLower();
    return v == u"1" || v == u"true" || v == u"yes" || v == u"on";
}

} // namespace

TVxOAInfo ReadOAInfo()
{
    const TrustedRead read = ReadTrustedFile(DeploymentFile);
    if (!read.Refusal.empty()) {
        TVxOAInfo refused;
        // Clears the header the struct may start with, so a refused read carries no setting at
        // all, just the reason.
        refused.ExtraHeader.clear();
        refused.Refusal = read.Refusal;
        return refused;
    }
    const KeyFile file = KeyFile::Parse(read.Bytes, KeyFileStyle::Ini);
    auto get = [&file](const char* key) { return file.Get(kOAInfoSection, key).value_or(std::string()); };
    TVxOAInfo info;
    info.LoginUrl = get("LoginUrl");
    info.UserField = get("UserField");
    info.PasswordField = get("PasswordField");
    info.ActionField = get("ActionField");
    // Replaced only when the key yields a value; otherwise the struct's own default stays, whereas
    // the other text settings become empty.
    if (const auto header = file.Get(kOAInfoSection, "ExtraHeader"))
        info.ExtraHeader = *header;
    info.AllowPlainHttp = IsTrue(get("AllowPlainHttp"));
    return info;
}

// Strict parsing rejects malformed text instead of repairing it, and the host test turns away an
// address that has a scheme but names no server.
bool IsWebAddress(const std::string& url)
{
    const QUrl u(QString::fromStdString(url), QUrl::StrictMode);
    const QString scheme = u.scheme().toLower();
    return u.isValid() && (scheme == u"http" || scheme == u"https") && !u.host().isEmpty();
}

// The first failing test gives the verdict, so the order matters: a refused file also has empty
// fields and would otherwise be reported as NotConfigured. ActionField may be empty.
TVxLoginUrlCheck CheckOAInfo(const TVxOAInfo& info)
{
    if (!info.Refusal.empty())
        return TVxLoginUrlCheck::Refused;
    if (info.LoginUrl.empty() || info.UserField.empty() || info.PasswordField.empty())
        return TVxLoginUrlCheck::NotConfigured;
    if (!IsWebAddress(info.LoginUrl))
        return TVxLoginUrlCheck::NotWebAddress;
    // The address is already known to be http or https here, so this catches plain http. With
    // AllowPlainHttp set to " Yes " it passes, because IsTrue trims and lowercases the value.
    if (QUrl(QString::fromStdString(info.LoginUrl)).scheme().toLower() != u"https" && !info.AllowPlainHttp)
        return TVxLoginUrlCheck::PlainRefused;
    return TVxLoginUrlCheck::Ok;
}

} // namespace vx::host
