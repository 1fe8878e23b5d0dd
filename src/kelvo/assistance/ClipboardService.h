// The desktop clipboard's text for the library, as the service
// "/service/ui/clipboard" (IVxClipboard): shared desktops put the peer's text
// on it and send what the user copies. Plain text of the clipboard only (not
// the selection). Main thread; a text put from another thread is placed on the
// main thread later.
#pragma once

#include "VxCommon/VxInterfaceBaseService.h"
#include "VxInterface/VxClipboard.h"

#include <QMetaObject>

#include <cstdint>
#include <vector>

namespace vx::host {

class TVxClipboardService : public VxImplements<TVxInterfaceBaseService, IVxClipboard> {
public:
    // Listens to the application's clipboard (a QGuiApplication must exist).
    TVxClipboardService();
    ~TVxClipboardService() override;

    HRESULT Get_Text(WideString* result) override;
    HRESULT Set_Text(const WideString& value) override;
    HRESULT Advise(IVxClipboardSink* sink, std::int32_t* result) override;
    HRESULT Unadvise(std::int32_t handle) override;

private:
    void Changed();

    struct TAdvice {
        std::int32_t handle;
        ComPtr<IVxClipboardSink> sink;
    };
    std::vector<TAdvice> FSinks;
    std::int32_t FNextHandle = 0;
    QMetaObject::Connection FConnection;
};

// Makes the service and keeps it in the program's registry while it lives.
class TVxClipboardRegistration {
public:
    TVxClipboardRegistration();
    ~TVxClipboardRegistration();
    TVxClipboardRegistration(const TVxClipboardRegistration&) = delete;
    TVxClipboardRegistration& operator=(const TVxClipboardRegistration&) = delete;

    TVxClipboardService* Service() const { return FService.Get(); }

private:
    ComPtr<TVxClipboardService> FService;
    std::int32_t FHandle = 0;
};

} // namespace vx::host
