// Saving one peer's log, under its current filter, as an XML archive or as an
// HTML page with one table row per message, reporting progress to an event
// object that can cancel. Main thread only.
#pragma once

#include "VxCommon/VxComObj.h"
#include "kelvo/history/VxMessageLog.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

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

class TVxDataBaseMessageLog2;

// An export run a step at a time (the export's progress window): each step
// writes the messages of the next window of the log's IDs under its filter,
// so the window answers between steps and nothing is counted first. The file
// replaces the target only when whole; dropping it before leaves the target
// as it was.
class TVxLogExport {
public:
    // "*.xml" as the archive, "*.htm" as the page (TVxXMLMessageLogPersistent);
    // raises when the file cannot be written.
    TVxLogExport(TVxDataBaseMessageLog2& log, const WideString& fileName, const TVxMessageLogWords& words);
    ~TVxLogExport();
    // Writes the next messages; true once the file is whole and in place.
    // Raises as a read or a write does (the target is left as it was).
    bool Step();
    // Messages written so far.
    std::int32_t Written() const noexcept;
    // How far it went through the log's IDs, in thousandths.
    std::int32_t Permille() const noexcept;

private:
    struct TState;
    std::unique_ptr<TState> state_;
};

// Removes the temporary files of the exports noted beside the store in
// `storeFolder` that the program did not live to end (the next export and
// the next opening of the store call it); those under way here keep theirs.
void RemoveLeftExports(const std::string& storeFolder);

// "YYYY-MM-DD HH:MM:SS" of a date-time number (days since 1899-12-30).
std::string FormatStamp(double dateTime);

} // namespace vx::history
