// A one-to-one chat frame as the information column's page control sees it:
// the peer, a service object that counts its calls, and the widths the column
// was given. Main thread only.
#pragma once

#include "kelvo/chatpages/ChatPageControl.h"

#include <QVBoxLayout>
#include <QWidget>

#include <vector>

namespace vxtest {

// Answers one member, "Probe", by name in any letter case.
class FakeChatWindowService : public vx::VxImplementsUnknown<vx::TVxInterfacedObject, vx::IVxChatWindowService> {
public:
    // Arbitrary nonzero id that ties GetIDsOfNames to Invoke: a caller looks the name up first,
    // then passes this value back.
    static constexpr vx::DISPID kProbe = 7;

    vx::HRESULT GetTypeInfoCount(std::uint32_t* count) override { return *count = 0, vx::S_OK; }
    vx::HRESULT GetTypeInfo(std::uint32_t, vx::LCID, vx::ITypeInfo** info) override
    {
        *info = nullptr;
        return vx::E_NOTIMPL;
    }
    vx::HRESULT GetIDsOfNames(const vx::IID&, const vx::WideString* names, std::uint32_t count, vx::LCID,
                              vx::DISPID* ids) override
    {
        // Only single-name lookups are answered, so a request that also names arguments fails
        // before names[0] is read.
        if (count != 1)
            return vx::DISP_E_UNKNOWNNAME;
        vx::WideString lower = names[0];
        // Folds ASCII capitals only, on a copy, so the caller's string stays as it was: "PROBE"
        // becomes "probe" because 'P' (0x50) - 0x41 + 0x61 gives 'p' (0x70).
        for (char16_t& c : lower)
            if (c >= u'A' && c <= u'Z')
                c = static_cast<char16_t>(c - u'A' + u'a');
        if (lower != u"probe")
            return vx::DISP_E_UNKNOWNNAME;
        ids[0] = kProbe;
        return vx::S_OK;
    }
    // Flags and arguments are ignored, so a property read and a method call get the same answer.
    vx::HRESULT Invoke(vx::DISPID id, const vx::IID&, vx::LCID, std::uint16_t, vx::DISPPARAMS*, vx::Variant* result,
                       vx::EXCEPINFO*, std::uint32_t*) override
    {
        if (id != kProbe)
            return vx::DISP_E_MEMBERNOTFOUND;
        // Counted before result is checked, so a caller that wants no return value still counts; a
        // wrong id has already returned and does not.
        ++Calls;
        if (result)
            *result = vx::Variant(vx::WideString(u"service answered"));
        return vx::S_OK;
    }

    // The service's own members answer nothing here.
    vx::HRESULT Execute(vx::TVxChatWindowCommand) override { return vx::S_OK; }
    vx::HRESULT AppendMessageLog(const vx::WideString&, vx::WordBool) override { return vx::S_OK; }
    vx::HRESULT InsertImage(const vx::WideString&) override { return vx::S_OK; }
    vx::HRESULT Get_JID(vx::WideString* r) override { return r->clear(), vx::S_OK; }
    vx::HRESULT Get_XMPPSession(vx::IDispatch** r) override { return *r = nullptr, vx::S_OK; }
    vx::HRESULT Get_EventDispatch(vx::IVxEventDispatch** r) override { return *r = nullptr, vx::S_OK; }

    int Calls = 0;
};

class TestChatPageHost : public QWidget, public vx::host::TVxChatPageHost {
public:
    // Members initialise in declaration order, so the control is built before Service and Widths
    // and its constructor must not call back for either.
    TestChatPageHost() : Pages(new vx::host::TVxChatPageControl(this))
    {
        auto* layout = new QVBoxLayout(this);
        // Adding to the layout makes the control a child of this widget, which then deletes it.
        layout->addWidget(Pages);
        resize(220, 300);
    }

    vx::WideString ChatPageJID() const override { return u"bob@kelvo.local"; }
    // Lends a raw pointer; Service keeps its own reference for the host's lifetime.
    vx::IVxChatWindowService* ChatWindowService() const override { return Service.Get(); }
    void SetInfoPanelWidth(int width) override { Widths.push_back(width); }

    // 0 also means no width was ever set; check Widths to tell that from a real 0.
    int LastWidth() const { return Widths.empty() ? 0 : Widths.back(); }

    vx::host::TVxChatPageControl* Pages;
    vx::ComPtr<FakeChatWindowService> Service = vx::MakeCom<FakeChatWindowService>();
    std::vector<int> Widths;
};

} // namespace vxtest
