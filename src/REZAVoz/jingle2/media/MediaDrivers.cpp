// The configured media devices and the sound device enumerations.
// Main thread for the store; an enumerator on its maker's thread.
#include "REZAVoz/jingle2/media/MediaDrivers.h"

#include "VxCommon/VxFrameCommon.h"
#include "platform/com/Errors.h"

#include <regex>

namespace vx {

namespace {

constexpr char16_t kNullGuid[] = u"{00000000-0000-0000-0000-000000000000}";

// A GUID text (with or without braces) stands for the primary device: the
// store's default, and what a store carried over from elsewhere may hold.
std::string DeviceOf(const WideString& configured)
{
    static const std::regex guid(R"(\{?[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}\}?)");
    const std::string text = WideToUtf8(configured);
    return std::regex_match(text, guid) ? std::string() : text;
}

} // namespace

std::string QueryAudioInputDriver() { return DeviceOf(GetConfigString(u"jingle\\media\\driver\\audioin", kNullGuid)); }

std::string QueryAudioOutputDriver() { return DeviceOf(GetConfigString(u"jingle\\media\\driver\\audioout", kNullGuid)); }

std::int32_t QueryVedioInputDriver() { return GetConfigInt(u"jingle\\media\\driver\\Camara", 0); }

TVxDxSoundsEnum::TVxDxSoundsEnum(bool capture, std::shared_ptr<IVxMediaDevices> devices)
    : FCapture(capture), FDevices(std::move(devices))
{
    Refresh();
}

void TVxDxSoundsEnum::Refresh()
{
    std::vector<TVxDxSoundDevice> list;
    list.push_back({{}, {}, FCapture ? "Primary Sound Capture Driver" : "Primary Sound Driver"});
    if (FDevices)
        for (const TVxSoundDeviceInfo& device : FDevices->SoundDevices(FCapture))
            list.push_back({device.Name, device.Name, device.Description.empty() ? device.Name : device.Description});
    FList = std::move(list);
}

const TVxDxSoundDevice& TVxDxSoundsEnum::Items(std::int32_t index) const
{
    if (index < 0 || index >= Count())
        RaiseHResult(E_INVALIDARG);
    return FList[static_cast<std::size_t>(index)];
}

} // namespace vx
