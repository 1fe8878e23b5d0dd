// Saving one peer's log, under its current filter, as an XML archive or as an
// HTML page with one table row per message, reporting progress to an event
// object that can cancel. Main thread only.
#pragma once

#include "VxCommon/VxComObj.h"
#include "kelvo/history/VxMessageLog.h"

#include <array>
#include <cstdint>
#include <functional>

namespace vx {

// Progress of a save: position of total; setting cancel stops it.
struct IVxMessageLogPersistentEvent : IDispatch {
    static constexpr GUID iid{};
    virtual HRESULT OnProgress(std::int32_t position, std::int32_t total, WordBool* cancel) = 0;
};

struct IVxMessageLogPersistent : IDispatch {
    static constexpr GUID iid{};
    virtual HRESULT Load(IVxMessageLog* log, const WideString& fileName, IVxMessageLogPersistentEvent* event) = 0;
    virtual HRESULT Save(IVxMessageLog* log, const WideString& fileName, IVxMessageLogPersistentEvent* event) = 0;
};

} // namespace vx

namespace vx::history {

// The words of an export: the five message types and the six column headers,
// in English until the language service translates them.
struct TVxMessageLogWords {
    std::array<WideString, 5> Types{u"Chat", u"GroupChat", u"HeadLine", u"Normal", u"Error"};
    std::array<WideString, 6> Headers{u"DateTime", u"From", u"To", u"Type", u"Subject", u"Body"};
};

// Calls its callback with each progress report; nothing without one.
class TVxMessageLogPersistentEvent : public VxImplements<TVxDispatchObject, IVxMessageLogPersistentEvent> {
public:
    using Callback = std::function<void(std::int32_t position, std::int32_t total, WordBool& cancel)>;
    explicit TVxMessageLogPersistentEvent(Callback callback = {}) : callback_(std::move(callback)) {}
    void SetCallback(Callback callback) { callback_ = std::move(callback); }

    HRESULT OnProgress(std::int32_t position, std::int32_t total, WordBool* cancel) override;

private:
    Callback callback_;
};

class TVxXMLMessageLogPersistent : public VxImplements<TVxDispatchObject, IVxMessageLogPersistent> {
public:
    explicit TVxXMLMessageLogPersistent(TVxMessageLogWords words = {}) : words_(std::move(words)) {}

    // Does nothing.
    HRESULT Load(IVxMessageLog* log, const WideString& fileName, IVxMessageLogPersistentEvent* event) override;
    // Writes "*.xml" as the archive and "*.htm" as the page (letter case
    // ignored); any other name writes nothing. The file appears whole or not
    // at all: a cancel, a missing message or a closed store leave any older
    // file as it was.
    HRESULT Save(IVxMessageLog* log, const WideString& fileName, IVxMessageLogPersistentEvent* event) override;

private:
    TVxMessageLogWords words_;
};

// "YYYY-MM-DD HH:MM:SS" of a date-time number (days since 1899-12-30).
std::string FormatStamp(double dateTime);

} // namespace vx::history
