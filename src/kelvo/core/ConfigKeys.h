// The keys of the program's configuration stores with the default every read
// names: one place, so one key read in two places names one default.
#pragma once

#include "platform/com/Types.h"

#include <cstdint>

namespace vx::host {

struct TIntKey {
    const char16_t* Key;
    std::int32_t Default;
};
struct TBoolKey {
    const char16_t* Key;
    bool Default;
};
struct TStringKey {
    const char16_t* Key;
    const char16_t* Default;
};

// Deployment values: a deployment overrides them in its System.dat.
inline constexpr const char16_t* kDefaultServerDomain = u"kelvo.local";
inline constexpr const char16_t* kDefaultAppName = u"Kelvo";

// The user store's password, read from the section "Secrets" of config.ini
// beside the program; this default opens the stores already written.
inline constexpr const char* kSecretsSection = "Secrets";
inline constexpr const char* kUserConfigPasswordName = "UserConfigPassword";
inline constexpr const char16_t* kUserConfigPasswordDefault = u"9D2E7A31C6B04F58E1A3D7C29B6F0E84";
// The fixed head of the message store's key (the own bare JID follows it);
// from the same section, this default opens the stores already written.
inline constexpr const char* kMessageStoreKeyName = "MessageStoreKey";
inline constexpr const char16_t* kMessageStoreKeyDefault = u"K7Q2M9X4T1B8V6N3R5W0J2H7D4F9C1LZ";

// Main store (MainConfig.dat).
inline constexpr TStringKey Con_Main_ServerAddr{u"server\\addr", u""};
inline constexpr TIntKey Con_Main_ServerPort{u"server\\port", 5222};
inline constexpr TIntKey Con_Main_ProxyType{u"network\\proxytype", 0};
inline constexpr TStringKey Con_Main_ProxyServer{u"network\\proxyserver", u""};
inline constexpr TIntKey Con_Main_ProxyPort{u"network\\proxyport", 80};
inline constexpr TBoolKey Con_Main_ProxyAuth{u"network\\proxyauth", false};
inline constexpr TStringKey Con_Main_ProxyUser{u"network\\proxyuser", u""};
inline constexpr TStringKey Con_Main_ProxyPass{u"network\\proxypass", u""};
// Lets the core send a password over an unencrypted stream; no window sets it.
inline constexpr TBoolKey Con_Main_AllowPlain{u"network\\allowplain", false};
inline constexpr TStringKey Con_Main_AutoLoginUser{u"main\\autologinuser", u""};
inline constexpr TBoolKey Con_Main_AutoUpdate{u"main\\autoupdate", true};
inline constexpr TBoolKey Con_Main_ChatConcentrator{u"main\\chat\\concentrator", false};
inline constexpr TBoolKey Con_Main_CloseToTray{u"main\\closetotray", true};
inline constexpr TIntKey Con_Main_ReloginTime{u"main\\relogintime", 10000};
inline constexpr TIntKey Con_Main_ReloginCount{u"main\\relogincount", 10};
inline constexpr TStringKey Con_Main_LanguageCode{u"main\\langagecode", u""};
inline constexpr TStringKey Con_Main_IgnorePlugins{u"main\\ignoreplugins", u""};
inline constexpr const char16_t* Con_Main_FormSizeList = u"main\\formsizelist\\";
inline constexpr TBoolKey Con_Main_SingleLevelTree{u"option\\singleleveltree", true};
inline constexpr TBoolKey Con_Main_AudioHideGraphic{u"chat\\audio\\hideGraphic", false};

// System store (System.dat, deployed, never saved).
inline constexpr TStringKey Con_Sys_ServerDomain{u"server\\domain", kDefaultServerDomain};
inline constexpr TStringKey Con_Sys_LoginResource{u"login\\resource", u"Kelvo"};
inline constexpr TBoolKey Con_Sys_LoginHideResource{u"login\\hideresource", true};
inline constexpr TIntKey Con_Sys_LoginFontColor{u"login\\fontcolor", 10448719};
inline constexpr TStringKey Con_Sys_AppName{u"main\\appname", kDefaultAppName};
inline constexpr TStringKey Con_Sys_WebSite{u"main\\website", u"https://kelvo.local/"};
inline constexpr TStringKey Con_Sys_Support{u"main\\support", u"https://kelvo.local/support"};
inline constexpr TStringKey Con_Sys_AboutURL{u"main\\abouturl", u""};
inline constexpr TStringKey Con_Sys_LosePasswordURL{u"main\\losepwurl", u""};
inline constexpr TStringKey Con_Sys_RegisterURL{u"main\\regurl", u""};
inline constexpr TStringKey Con_Sys_PasswordURL{u"main\\passurl", u""};
inline constexpr TBoolKey Con_Sys_ShowHideStatus{u"main\\showhidestatus", false};
inline constexpr TBoolKey Con_Sys_SingleLevelTree{u"option\\singleleveltree", true};
inline constexpr TBoolKey Con_Sys_HideSelfNode{u"option\\hideselfnode", true};
inline constexpr TBoolKey Con_Sys_ShowDebug{u"option\\showdebug", true};
inline constexpr TBoolKey Con_Sys_ShowServiceBrowser{u"option\\showservicebrowser", false};
inline constexpr TBoolKey Con_Sys_ShowBroadcast{u"option\\showvbroadcast", true};
inline constexpr TBoolKey Con_Sys_ShowDailyNews{u"option\\showdailynews", true};
inline constexpr TBoolKey Con_Sys_ShowExternalService{u"option\\showexternalservice", false};
inline constexpr TBoolKey Con_Sys_ShowClientInfo{u"option\\showclientinfo", true};
inline constexpr TBoolKey Con_Sys_ShowVCardSaveAs{u"option\\showvcardsaveas", true};
inline constexpr TBoolKey Con_Sys_HideHistoryResource{u"option\\hidehistoryres", false};
inline constexpr TBoolKey Con_Sys_HideResourceTitle{u"option\\hiderestitle", false};
inline constexpr TBoolKey Con_Sys_AddRosterOnlyOnce{u"option\\addrosteronlyonce", true};
inline constexpr TStringKey Con_Sys_SearchUserURL{u"option\\seachuserurl", u""};
inline constexpr TStringKey Con_Sys_SearchRoomURL{u"option\\seachroomurl", u""};
inline constexpr TIntKey Con_Sys_InputTextMax{u"chat\\inputtext", 7086};

// User store (User.dat of the current user). `user\HideSelfNode` defaults to
// the System key `option\hideselfnode`.
inline constexpr TBoolKey Con_User_SavePassword{u"login\\savepass", false};
inline constexpr TStringKey Con_User_Password2{u"login\\password2", u""};
inline constexpr TStringKey Con_User_Password{u"login\\password", u""};
// The proxy password where no keyring answers, in the login password's encoded form.
inline constexpr TStringKey Con_User_ProxyPass2{u"network\\proxypass2", u""};
inline constexpr TIntKey Con_User_LoginStatus{u"login\\status", 0};
inline constexpr TStringKey Con_User_Resources{u"login\\Resource", u""};
inline constexpr TStringKey Con_User_LastResource{u"login\\last", u""};
inline constexpr TBoolKey Con_User_ShowHistory{u"login\\showhistory", true};
inline constexpr TIntKey Con_User_History{u"login\\history", 10};
inline constexpr TIntKey Con_User_Unread{u"login\\unread", 50};
inline constexpr TStringKey Con_User_PresenceStatus{u"presense\\status", u""};
inline constexpr TBoolKey Con_User_ShowOffline{u"roster\\showoffline", true};
inline constexpr const char16_t* Con_User_HideSelfNode = u"user\\HideSelfNode";
inline constexpr TBoolKey Con_User_HideStrangeMsg{u"user\\HideStrangeMsg", false};
inline constexpr TBoolKey Con_User_AutoHistory{u"message\\autohistory", true};
inline constexpr TBoolKey Con_User_ShowPicture{u"message\\showpicture", true};
inline constexpr const char16_t* Con_User_SmileyAddPath = u"message\\smileyaddpath";
inline constexpr TBoolKey Con_User_SendByEnter{u"chat\\sendbyenter", false};
inline constexpr const char16_t* Con_User_SendFont = u"chat\\sendfont";
inline constexpr TStringKey Con_User_Themes{u"chat\\Themes", u""};
inline constexpr TIntKey Con_User_HotKeyScreen{u"HotKey\\Screen", 0xC058};
inline constexpr TIntKey Con_User_HotKeyAssistance{u"HotKey\\Assistance", 0xC054};
inline constexpr TIntKey Con_User_HotKeyViewMsg{u"HotKey\\ViewMsg", 0x2070};
inline constexpr TBoolKey Con_User_HookAutoCheck{u"user\\Hook\\AutoCheck", true};
inline constexpr TIntKey Con_User_HookInterval{u"user\\Hook\\Interval", 300000};
inline constexpr TIntKey Con_User_HookAway{u"user\\Hook\\AWay", 1};
inline constexpr TBoolKey Con_User_HookScreen{u"user\\Hook\\Screen", true};
inline constexpr TBoolKey Con_User_FileIsDefaultPath{u"user\\FileTransfer\\IsDefaultPath", true};
inline constexpr TStringKey Con_User_FileDefaultPath{u"user\\FileTransfer\\DefaultPath", u""};
inline constexpr TStringKey Con_User_FileNotCompleted{u"user\\FileTransfer\\NotCompleted", u""};
// The key of the transfer notices' links, 64 hexadecimal digits.
inline constexpr TStringKey Con_User_FileNoticeKey{u"user\\FileTransfer\\NoticeKey", u""};
inline constexpr TStringKey Con_User_HeadImageLastSelect{u"headimage\\lastselect", u""};
// "user\Voice\" + n + "\FileName" and "\Open", n = 1 to 4.
inline constexpr const char16_t* Con_User_VoicePrefix = u"user\\Voice\\";
inline constexpr const char16_t* Con_User_VoiceFileDefaults[4] = {u"chat.wav", u"groupchat.wav", u"headline.wav",
                                                                 u"global.wav"};
inline constexpr bool Con_User_VoiceOpenDefault = true;

// Plugin stores the program reads and writes itself.
inline constexpr GUID CLSID_XMPPLibraryStore = "{6AC82BD3-C81F-455D-B17B-35D38725C252}"_guid;
inline constexpr TBoolKey Con_XMPP_FileProxyEnable{u"filetransfer\\proxy\\enable", false};
inline constexpr TStringKey Con_XMPP_FileProxyServer{u"filetransfer\\proxy\\server", u""};
inline constexpr TBoolKey Con_XMPP_MediaProxyEnable{u"jingle\\media\\proxy\\enable", false};
inline constexpr TStringKey Con_XMPP_MediaProxyServer{u"jingle\\media\\proxy\\server", u""};
inline constexpr TStringKey Con_XMPP_AudioIn{u"jingle\\media\\driver\\audioin", u"{00000000-0000-0000-0000-000000000000}"};
inline constexpr TStringKey Con_XMPP_AudioOut{u"jingle\\media\\driver\\audioout",
                                              u"{00000000-0000-0000-0000-000000000000}"};
inline constexpr TIntKey Con_XMPP_Camera{u"jingle\\media\\driver\\Camara", 0};
inline constexpr TBoolKey Con_XMPP_VCardAutoSave{u"vcard\\autosave", true};
// Handed to the library's core with every profile (LoadProfile): the core's own
// preference for sending a password over an unencrypted stream.
inline constexpr TBoolKey Con_XMPP_AllowPlainPassword{u"allow_plain_password", false};
inline constexpr GUID CLSID_DailyNewsStore = "{57A84050-8B0C-4815-8F40-623B8A3FE91A}"_guid;
inline constexpr TBoolKey Con_DailyNews_Show{u"show", true};

} // namespace vx::host
