// The main-frame service "/service/ui/mainframe": through it plugins reach
// the program's user interface as a whole (UI service, language, the System
// store), take the login dialogue over and read the last command URI.
// Made and registered by the main window. Main thread only.
#pragma once

#include "VxCommon/VxInterfaceBaseService.h"
#include "kelvo/com/VxMainLibrary.h"

#include <cstdint>

namespace vx::host {

class TVxChatWindowPanel;
class TVxUIService;

inline constexpr const char16_t* kLastURIChangedEvent = u"/event/main/lasturi/changed";

// The five parts of a command URI as the command processor hands them over.
struct TVxLastURI {
    WideString Protocol;
    WideString From;
    WideString To;
    WideString Command;
    WideString Params;
};

class TVxMainFrameService : public VxImplements<TVxInterfaceBaseService, IVxMainFrame> {
public:
    // Registers "/event/main/lasturi/changed"; makes the UI, skin and
    // language services and the chat windows' side-panel registry.
    TVxMainFrameService();
    ~TVxMainFrameService() override;

    HRESULT SetUIHandler(IVxMainUIHandler* pvalUIHandler) override;
    HRESULT LastURI(WideString* pvalProtocol, WideString* pvalFrom, WideString* pvalTo, WideString* pvalCommand,
                    WideString* pvalParams) override;
    HRESULT Get_Language(IVxMainLanguage** result) override;
    HRESULT Get_ChatWindowPanel(IVxChatWindowPanel** result) override;
    HRESULT Get_UIService(IVxUIService** result) override;
    // None while the program has no custom-face store.
    HRESULT Get_CustomfaceDatabase(IVxCustomFaceDatabase** result) override;
    HRESULT Get_SystemConfig(IVxConfigData** result) override;

    // Stores the URI, then announces it synchronously; a failing announcement
    // raises, the URI stays stored.
    void SetLastURI(const WideString& protocol, const WideString& from, const WideString& to,
                    const WideString& command, const WideString& params);
    const TVxLastURI& LastURIParts() const { return FLastURI; }

    // The login handler a plugin set; none when none.
    IVxMainUIHandler* UIHandler() const { return FUIHandler.Get(); }
    TVxUIService* UIService() const { return FUIService.Get(); }
    TVxChatWindowPanel* ChatWindowPanel() const { return FChatWindowPanel.Get(); }
    // The custom-face store, set by the main window once it exists.
    void SetCustomfaceDatabase(IVxCustomFaceDatabase* database) { FCustomfaceDatabase = database; }

private:
    ComPtr<TVxUIService> FUIService;
    ComPtr<IVxVclSkin> FSkinService;
    ComPtr<IVxMainLanguage> FLanguageService;
    ComPtr<TVxChatWindowPanel> FChatWindowPanel;
    ComPtr<IVxCustomFaceDatabase> FCustomfaceDatabase;
    ComPtr<IVxMainUIHandler> FUIHandler;
    std::int32_t FLastURIChanged = 0;
    TVxLastURI FLastURI;
};

// The program's one main-frame service, held by the main window; none
// before it is made and after the main window is gone.
TVxMainFrameService* MainFrameService();
void SetMainFrameService(TVxMainFrameService* service);

// Makes the service, registers it as "/service/ui/mainframe" and keeps it
// until the object goes: then it leaves the registry and the global.
class TVxMainFrameRegistration {
public:
    TVxMainFrameRegistration();
    ~TVxMainFrameRegistration();
    TVxMainFrameRegistration(const TVxMainFrameRegistration&) = delete;
    TVxMainFrameRegistration& operator=(const TVxMainFrameRegistration&) = delete;

    TVxMainFrameService* Service() const { return FService.Get(); }

private:
    ComPtr<TVxMainFrameService> FService;
    std::int32_t FHandle = 0;
};

} // namespace vx::host
