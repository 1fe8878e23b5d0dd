// What the plugin UI test plugin offers the tests: its probe, filed with the
// UI service under "/object/test/probe". Through it a test has the plugin
// call the program's wrappers by name and through their interfaces, and hook
// sinks that record every call they receive in the plugin's journal.
#pragma once

#include "kelvo/com/VxMainLibrary.h"

namespace vxtest {

inline constexpr const char16_t* kProbeID = u"/object/test/probe";

struct IVxUITestProbe : vx::IDispatch {
    static constexpr vx::GUID iid = vx::GUID::FromLiteral("{5D0A3E61-7C1B-4C59-9E2A-0B6F4C1D8E21}");
    // A member of the object filed under valID, called by name: flags are
    // DISPATCH_PROPERTYGET, DISPATCH_PROPERTYPUT or DISPATCH_METHOD; an Empty
    // argument means none.
    virtual vx::HRESULT CallByName(const vx::WideString& valID, const vx::WideString& member, std::int32_t flags,
                                   const vx::Variant& arg, vx::Variant* result) = 0;
    // Runs a named early-bound step against the object and answers a text.
    virtual vx::HRESULT Early(const vx::WideString& valID, const vx::WideString& step, vx::WideString* result) = 0;
    // Hooks a new sink named `name` on the object: kind "record" records
    // every call, "fail" records and fails with E_ACCESSDENIED, "dispatch"
    // offers IDispatch only, "twice" records and is hooked through two of
    // its interface pointers, "unhook:<other>" records, then unhooks itself
    // and the sink <other> from the object.
    virtual vx::HRESULT Hook(const vx::WideString& valID, const vx::WideString& kind, const vx::WideString& name) = 0;
    virtual vx::HRESULT Unhook(const vx::WideString& valID, const vx::WideString& name) = 0;
    // Adds a line of the test's own (the program's handlers note themselves here).
    virtual vx::HRESULT Note(const vx::WideString& line) = 0;
    // The lines so far, one per call, then forgets them.
    virtual vx::HRESULT TakeJournal(vx::WideString* lines) = 0;
};

} // namespace vxtest
