// The class factory of one of the library's classes.
#pragma once

#include "platform/com/ComCreate.h"

#include <atomic>

namespace sharbox {

using CreateInstanceFn = vx::HRESULT (*)(const vx::IID& riid, void** ppv);

// The count starts at zero, so whoever makes a factory must take a reference, by AddRef or
// QueryInterface, before anything releases it. Release deletes the object, which must therefore
// come from new.
class ClassFactory final : public vx::IClassFactory {
public:
    explicit ClassFactory(CreateInstanceFn create) : create_(create) {}
    virtual ~ClassFactory() = default;

    vx::HRESULT QueryInterface(const vx::IID& riid, void** ppv) override;
    std::uint32_t AddRef() override { return ++refs_; }
    std::uint32_t Release() override;

    vx::HRESULT CreateInstance(vx::IUnknown* outer, const vx::IID& riid, void** ppv) override;
    vx::HRESULT LockServer(vx::WordBool lock) override;

private:
    // Called without a null check, so it must point to a function.
    CreateInstanceFn create_;
    std::atomic<std::uint32_t> refs_{0};
};

} // namespace sharbox
