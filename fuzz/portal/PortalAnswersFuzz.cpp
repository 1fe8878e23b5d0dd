// Every reader of the portal's and the SMS gateway's answers over the same bytes.
#include "kelvo/portalanswers/PortalAnswers.h"
#include "kelvo/portalanswers/SmsData.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    using namespace vx::host;
    (void)ParseSignOnAnswer(body);
    (void)ParseUploadAnswer(body);
    (void)ParseSmsSignIn(body).Urls.Complete();
    for (TVxSmsBookKind kind : {TVxSmsBookKind::Department, TVxSmsBookKind::Role, TVxSmsBookKind::Public})
        (void)ParseSmsBook(body, kind);
    if (const auto account = ParseSmsAccount(body))
        (void)SmsTails(*account);
    return 0;
}
