/*
 * Carries failures across the COM boundary in both directions. A failing member may leave an error
 * object in a slot kept per thread, and OleCheck on that same thread takes it out and throws an
 * exception with its texts. The way back, DefaultSafeCallException, keeps just the result code, so
 * a description reaches the caller only if SetErrorInfo was called before the code is returned.
 */
#include "platform/com/Errors.h"

#include <atomic>
#include <cstdio>

namespace vx {

EVariantTypeCastError::EVariantTypeCastError(std::string message)
    : EOleSysError(std::move(message), DISP_E_TYPEMISMATCH)
{
}

namespace {

class ErrorInfo final : public IErrorInfo {
public:
    ErrorInfo(const GUID& g, WideString s, WideString d, WideString h, std::uint32_t c)
        : guid_(g), source_(std::move(s)), description_(std::move(d)), helpFile_(std::move(h)), helpContext_(c) {}

    HRESULT QueryInterface(const IID& riid, void** ppv) override
    {
        if (!ppv)
            return E_POINTER;
        if (riid == IUnknown::iid || riid == IErrorInfo::iid) {
            *ppv = static_cast<IErrorInfo*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    std::uint32_t AddRef() override { return ++refs_; }
    std::uint32_t Release() override
    {
        // The count is kept in a local because the member is gone after the delete, and the atomic
        // decrement lets just one thread see zero.
        const std::uint32_t n = --refs_;
        if (n == 0)
            delete this;
        return n;
    }
    HRESULT GetGUID(GUID* g) override { *g = guid_; return S_OK; }
    HRESULT GetSource(WideString* s) override { *s = source_; return S_OK; }
    HRESULT GetDescription(WideString* d) override { *d = description_; return S_OK; }
    HRESULT GetHelpFile(WideString* h) override { *h = helpFile_; return S_OK; }
    HRESULT GetHelpContext(std::uint32_t* c) override { *c = helpContext_; return S_OK; }

private:
    // Private, so the object can't live on the stack or be deleted from outside; Release ends it.
    ~ErrorInfo() = default;
    // Starts at zero: the first holder's AddRef makes it 1.
    std::atomic<std::uint32_t> refs_{0};
    GUID guid_;
    WideString source_, description_, helpFile_;
    std::uint32_t helpContext_;
};

thread_local ComPtr<IErrorInfo> tlsErrorInfo;

} // namespace

ComPtr<IErrorInfo> CreateErrorInfo(const GUID& guid, const WideString& source, const WideString& description,
                                   const WideString& helpFile, std::uint32_t helpContext)
{
    return ComPtr<IErrorInfo>(new ErrorInfo(guid, source, description, helpFile, helpContext));
}

void SetErrorInfo(ComPtr<IErrorInfo> info) { tlsErrorInfo = std::move(info); }

ComPtr<IErrorInfo> GetErrorInfo()
{
    // The reference moves to the caller, so a second call in a row returns none.
    ComPtr<IErrorInfo> r = std::move(tlsErrorInfo);
    tlsErrorInfo = nullptr;
    return r;
}

void RaiseHResult(HRESULT code) { throw EOleException("Ole Error", code); }

void OleCheck(HRESULT hr)
{
    if (Succeeded(hr))
        return;
    // Taking the information also clears it, so this description can't be attached to a later
    // failure. A successful code returns above and leaves the slot as it was.
    if (ComPtr<IErrorInfo> info = GetErrorInfo()) {
        WideString description, source, helpFile;
        std::uint32_t helpContext = 0;
        info->GetDescription(&description);
        info->GetSource(&source);
        info->GetHelpFile(&helpFile);
        info->GetHelpContext(&helpContext);
        throw EOleException(WideToUtf8(description), hr, WideToUtf8(source), WideToUtf8(helpFile),
                            static_cast<int>(helpContext));
    }
    char buf[48];
    // The cast prints the signed code as eight hex digits: E_NOINTERFACE gives "OLE error
    // 80004002", 18 characters, well within the buffer.
    std::snprintf(buf, sizeof buf, "OLE error %08X", static_cast<unsigned>(hr));
    throw EOleException(buf, hr);
}

HRESULT DefaultSafeCallException(std::exception_ptr e) noexcept
{
    try {
        // Rethrowing lets the catch clauses sort the exception by type; e must hold one.
        std::rethrow_exception(e);
    } catch (const EOleSysError& ex) {
        // An exception carrying a success code such as S_OK becomes E_UNEXPECTED, or the caller
        // would take the failure for success.
        return Failed(ex.ErrorCode()) ? ex.ErrorCode() : E_UNEXPECTED;
    } catch (...) {
        return E_UNEXPECTED;
    }
}

} // namespace vx
