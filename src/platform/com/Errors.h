// Exceptions inside a deliverable, result codes at its COM boundary.
#pragma once

#include "platform/com/Unknown.h"
#include "platform/text/WideString.h"

#include <exception>
#include <stdexcept>
#include <string>

namespace vx {

// The plain exception with a message (UTF-8) and a help context.
class Exception : public std::exception {
public:
    explicit Exception(std::string message, int helpContext = 0)
        : message_(std::move(message)), helpContext_(helpContext) {}
    const char* what() const noexcept override { return message_.c_str(); }
    const std::string& Message() const noexcept { return message_; }
    int HelpContext() const noexcept { return helpContext_; }

private:
    std::string message_;
    int helpContext_;
};

// An exception carrying a COM result code.
class EOleSysError : public Exception {
public:
    EOleSysError(std::string message, HRESULT code, int helpContext = 0)
        : Exception(std::move(message), helpContext), code_(code) {}
    HRESULT ErrorCode() const noexcept { return code_; }

private:
    HRESULT code_;
};

// A COM error with source and help file, as raised from error information.
class EOleException : public EOleSysError {
public:
    EOleException(std::string message, HRESULT code, std::string source = {}, std::string helpFile = {},
                  int helpContext = 0)
        : EOleSysError(std::move(message), code, helpContext), source_(std::move(source)),
          helpFile_(std::move(helpFile)) {}
    const std::string& Source() const noexcept { return source_; }
    const std::string& HelpFile() const noexcept { return helpFile_; }

private:
    std::string source_;
    std::string helpFile_;
};

// A conversion between variant types that cannot be made.
class EVariantTypeCastError : public EOleSysError {
public:
    explicit EVariantTypeCastError(std::string message);
};

// Per-thread error information, as COM keeps it.
struct IErrorInfo : IUnknown {
    static constexpr GUID iid = "{1CF2B120-547D-101B-8E65-08002B2BD119}"_guid;
    virtual HRESULT GetGUID(GUID* guid) = 0;
    virtual HRESULT GetSource(WideString* source) = 0;
    virtual HRESULT GetDescription(WideString* description) = 0;
    virtual HRESULT GetHelpFile(WideString* helpFile) = 0;
    virtual HRESULT GetHelpContext(std::uint32_t* helpContext) = 0;
};

struct ISupportErrorInfo : IUnknown {
    static constexpr GUID iid = "{DF0B3D60-548F-101B-8E65-08002B2BD119}"_guid;
    virtual HRESULT InterfaceSupportsErrorInfo(const IID& riid) = 0;
};

// Builds an error object (stands in for CreateErrorInfo/ICreateErrorInfo).
ComPtr<IErrorInfo> CreateErrorInfo(const GUID& guid, const WideString& source, const WideString& description,
                                   const WideString& helpFile = {}, std::uint32_t helpContext = 0);
// Replaces the calling thread's error information (none clears it).
void SetErrorInfo(ComPtr<IErrorInfo> info);
// Takes the calling thread's error information and clears it.
ComPtr<IErrorInfo> GetErrorInfo();

// Raises EOleException with the message "Ole Error" and the given code; never returns.
[[noreturn]] void RaiseHResult(HRESULT code);

// Turns a failing result code back into an exception carrying the code and the
// description from the thread's error information.
void OleCheck(HRESULT hr);

// Maps whatever escaped a COM member to a result code without error
// information: EOleSysError with a negative code gives that code, anything
// else E_UNEXPECTED.
HRESULT DefaultSafeCallException(std::exception_ptr e) noexcept;

// Runs `body` and turns any exception into a result code through `handler`.
template <class Body, class Handler>
HRESULT SafeCallGuard(Body&& body, Handler&& handler) noexcept
{
    try {
        body();
        return S_OK;
    } catch (...) {
        return handler(std::current_exception());
    }
}

template <class Body>
HRESULT SafeCallGuard(Body&& body) noexcept
{
    return SafeCallGuard(std::forward<Body>(body), DefaultSafeCallException);
}

} // namespace vx
