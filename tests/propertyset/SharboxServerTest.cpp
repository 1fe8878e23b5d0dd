// sharbox.so as a COM server: registration in the per-user class registry,
// creation by CLSID and ProgID, its type library, and unloading.
#include "propertyset/SharboxInterfaces.h"

#include "platform/com/ClassRegistry.h"
#include "platform/com/ComCreate.h"
#include "platform/com/Errors.h"
#include "platform/com/ModuleLoader.h"
#include "platform/disp/TypeLibrary.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <vector>

namespace sharbox {
namespace {

using vx::ComPtr;

// Exercises the built sharbox.so from outside, as a COM client would. The fixture registers the
// module before each test; the tests then find classes by CLSID or ProgID, create objects through
// the registry and call them directly or by member name. Entry fetches the module's exported
// functions for tests that need them without the registry. State is shared across tests: the
// registration, and the count of live objects and locks that DllCanUnloadNow reports, so objects
// must be released before that count is checked.
std::filesystem::path ModuleFile() { return vxtest::BinDir() / "sharbox.so"; }

// Looks up an export by name and casts it without any check of its signature, so Fn must match the
// real function. Callers test the result for null before they call it.
template <class Fn>
Fn Entry(const char* name)
{
    return reinterpret_cast<Fn>(vx::ModuleLoader::Instance().Symbol(ModuleFile(), name));
}

class SharboxServerTest : public testing::Test {
protected:
    // Running this before each test keeps them independent of order: the test that unregisters the
    // server cannot spoil the next one. A fatal failure here skips the test body.
    void SetUp() override { ASSERT_EQ(vx::RegisterServer(ModuleFile()), vx::S_OK); }
};

TEST_F(SharboxServerTest, RegistersTheFourClassesWithBothProgIds)
{
    const vx::GUID classes[] = {CLSID_Property, CLSID_PropertySet, CLSID_ConfigData, CLSID_ErrorMessage};
    // Runs parallel to the array of class ids; index i must mean the same class in both.
    const char16_t* names[] = {u"Property", u"PropertySet", u"ConfigData", u"ErrorMessage"};
    for (size_t i = 0; i < 4; ++i) {
        const WideString name = WideString(u"Sharbox.") + names[i];
        vx::CLSID clsid{};
        EXPECT_EQ(vx::CLSIDFromProgID(name, &clsid), vx::S_OK);
        EXPECT_EQ(clsid, classes[i]);
        // Both names lead to the same class: "Sharbox.Property" and "Sharbox.Property.1" give the
        // same CLSID, while the way back yields just one of them.
        EXPECT_EQ(vx::CLSIDFromProgID(name + u".1", &clsid), vx::S_OK);
        EXPECT_EQ(clsid, classes[i]);
        WideString progId;
        EXPECT_EQ(vx::ProgIDFromCLSID(classes[i], &progId), vx::S_OK);
        EXPECT_EQ(progId, name + u".1"); // the versioned one is the class's own
        const auto entry = vx::ClassRegistry::Instance().FindClass(classes[i]);
        ASSERT_TRUE(entry);
        // Compares canonical paths, since the registry may hold another spelling of the same file.
        EXPECT_EQ(std::filesystem::canonical(entry->module), std::filesystem::canonical(ModuleFile()));
    }
    EXPECT_TRUE(vx::ClassRegistry::Instance().TypeLibPath(LIBID_SHRB, 1, 0));
}

TEST_F(SharboxServerTest, CreatesPropertyAndErrorMessageByClsidAndProgId)
{
    ComPtr<IProperty> property;
    ASSERT_EQ(vx::CoCreateInstance(CLSID_Property, nullptr, IProperty::iid, property.VoidAddress()), vx::S_OK);
    TValueType type = 0;
    EXPECT_EQ(property->Get_ValueType(&type), vx::S_OK);
    EXPECT_EQ(type, vtBSTR);
    EXPECT_EQ(property->Set_Value(Variant(WideString(u"text"))), vx::S_OK);

    ComPtr<IErrorMessage> messages;
    ASSERT_EQ(vx::CoCreateInstance(CLSID_ErrorMessage, nullptr, IErrorMessage::iid, messages.VoidAddress()),
              vx::S_OK);
    WideString text;
    // 0x80070002 is the HRESULT form of Win32 error 2, so the lookup must accept wrapped system
    // codes.
    EXPECT_EQ(messages->GetErrorMessage(vx::MakeHResult(0x80070002), &text), vx::S_OK);
    EXPECT_EQ(text, u"The system cannot find the file specified.");

    // By ProgID, driven through automation.
    const ComPtr<vx::IDispatch> byName = vx::CreateOleObject(u"Sharbox.ErrorMessage");
    ASSERT_TRUE(byName);
    std::vector<Variant> args{Variant(vx::E_INVALIDARG)};
    EXPECT_EQ(vx::DispatchInvokeByName(byName.Get(), u"GetErrorMessage", args).ToString(),
              u"The parameter is incorrect.");
    EXPECT_EQ(vx::DispatchInvokeByName(byName.Get(), u"Language", {}, vx::DISPATCH_PROPERTYGET).ToInt32(), 1024);

    const ComPtr<vx::IDispatch> propertyByName = vx::CreateOleObject(u"Sharbox.Property.1");
    ASSERT_TRUE(propertyByName);
    EXPECT_TRUE(propertyByName.As<IProperty>());
    // The object must not claim an interface that belongs to another class of the library.
    EXPECT_FALSE(propertyByName.As<IPropertySet>());
    // A refusal reaches an automation caller of another module with its text.
    std::vector<Variant> number{Variant(std::int32_t{1})};
    try {
        vx::DispatchInvokeByName(propertyByName.Get(), u"Value", number, vx::DISPATCH_PROPERTYPUT);
        ADD_FAILURE() << "a number was accepted by a text property";
    } catch (const vx::EOleException& e) {
        // Written as a number, the code pins the value that callers outside the library see.
        EXPECT_EQ(e.ErrorCode(), vx::MakeHResult(0x80040195));
        EXPECT_EQ(e.Message(), "Can't Set The Property Value, Different Type!");
    }
}

TEST_F(SharboxServerTest, CreatesEveryClassByClsidAndProgId)
{
    const vx::GUID classes[] = {CLSID_Property, CLSID_PropertySet, CLSID_ConfigData, CLSID_ErrorMessage};
    const vx::IID defaults[] = {IProperty::iid, IPropertySet::iid, IConfigData::iid, IErrorMessage::iid};
    // Versioned and plain ProgIDs take turns, so creation is tried with both kinds. The order must
    // match the two arrays above.
    const char16_t* names[] = {u"Sharbox.Property", u"Sharbox.PropertySet.1", u"Sharbox.ConfigData",
                               u"Sharbox.ErrorMessage.1"};
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(vx::WideToUtf8(names[i]));
        ComPtr<vx::IUnknown> object;
        // The default interface is received in an IUnknown pointer, which works because every COM
        // interface begins with the IUnknown methods.
        ASSERT_EQ(vx::CoCreateInstance(classes[i], nullptr, defaults[i], object.VoidAddress()), vx::S_OK);
        const ComPtr<vx::IDispatch> byName = vx::CreateOleObject(names[i]);
        ASSERT_TRUE(byName);
        ComPtr<vx::IUnknown> asDefault;
        EXPECT_EQ(byName->QueryInterface(defaults[i], asDefault.VoidAddress()), vx::S_OK);
    }
}

TEST_F(SharboxServerTest, SetAndConfigDataWorkThroughTheModule)
{
    // By ProgID and automation, as a script host would.
    const ComPtr<vx::IDispatch> set = vx::CreateOleObject(u"Sharbox.PropertySet");
    ASSERT_TRUE(set);
    // The arguments follow the order of IPropertySet::AddNew: two texts, the value, its type, the
    // size limit, two flags and a set, for which an empty variant stands here.
    std::vector<Variant> add{Variant(WideString(u"port")), Variant(WideString()), Variant(std::int32_t{5222}),
                             Variant(std::int32_t{vtI4}), Variant(std::int32_t{-1}), Variant(true), Variant(true),
                             Variant()};
    vx::DispatchInvokeByName(set.Get(), u"AddNew", add);
    EXPECT_EQ(vx::DispatchInvokeByName(set.Get(), u"Count", {}, vx::DISPATCH_PROPERTYGET).ToInt32(), 1);
    // Asked for in capitals although it was added as "port": names are found without regard to
    // case.
    std::vector<Variant> which{Variant(WideString(u"PORT"))};
    EXPECT_EQ(vx::DispatchInvokeByName(set.Get(), u"GetValue", which).ToInt32(), 5222);
    // The helper interface answers through its own member table.
    const auto helper = set.As<IInteriorHelper>();
    ASSERT_TRUE(helper);
    std::vector<Variant> forSet{Variant(set.Get())};
    // Only the length is checked, not the text itself.
    EXPECT_EQ(vx::DispatchInvokeByName(helper.Get(), u"PasswordAccessionalGen", forSet).ToString().size(), 32u);

    ComPtr<IConfigData> root;
    ASSERT_EQ(vx::CoCreateInstance(CLSID_ConfigData, nullptr, IConfigData::iid, root.VoidAddress()), vx::S_OK);
    // Binds the configuration tree to the set made above, so what is written through the tree ends
    // up in that set.
    ASSERT_EQ(root->Binding(set.As<IPropertySet>().Get(), nullptr), vx::S_OK);
    ComPtr<IConfigData> item;
    // The item does not exist yet; asking for it by path is enough to get one that can be written.
    ASSERT_EQ(root->GetChildItem(Variant(WideString(u"server\\addr")), item.ReleaseAndGetAddressOf()), vx::S_OK);
    EXPECT_EQ(item->Set_stringValue(u"example.org"), vx::S_OK);
    const auto veld = root.As<IVELDConfigData>();
    ASSERT_TRUE(veld);
    ComPtr<IVELDConfigData> again;
    // The same item is reached through the other interface and with a forward slash, so both
    // separators must lead to one place.
    ASSERT_EQ(veld->GetChildItem(Variant(WideString(u"server/addr")), again.ReleaseAndGetAddressOf()), vx::S_OK);
    WideString text;
    EXPECT_EQ(again->Get_stringValue(&text), vx::S_OK);
    EXPECT_EQ(text, u"example.org");
    // "port" and one more: the path server/addr adds a single entry to this set, not one for each
    // step.
    EXPECT_EQ(vx::DispatchInvokeByName(set.Get(), u"Count", {}, vx::DISPATCH_PROPERTYGET).ToInt32(), 2);
}

TEST_F(SharboxServerTest, FactoriesRefuseAggregationAndUnknownClasses)
{
    auto get = Entry<vx::DllGetClassObjectFn>("DllGetClassObject");
    ASSERT_TRUE(get);
    ComPtr<vx::IClassFactory> factory;
    const vx::GUID unknown = "{11111111-2222-3333-4444-555555555555}"_guid;
    // An id the module does not serve is refused at once, before any factory is made.
    EXPECT_EQ(get(&unknown, &vx::IClassFactory::iid, factory.VoidAddress()), vx::CLASS_E_CLASSNOTAVAILABLE);
    ASSERT_EQ(get(&CLSID_Property, &vx::IClassFactory::iid, factory.VoidAddress()), vx::S_OK);
    ComPtr<vx::IUnknown> object;
    // A non-null outer object is a request for aggregation; the factory's own pointer serves as
    // one here.
    EXPECT_EQ(factory->CreateInstance(reinterpret_cast<vx::IUnknown*>(factory.Get()), vx::IUnknown::iid,
                                      object.VoidAddress()),
              vx::CLASS_E_NOAGGREGATION);
    // The class is right but the interface is not, so the failure comes from creation and not from
    // the class lookup.
    EXPECT_EQ(factory->CreateInstance(nullptr, IPropertySet::iid, object.VoidAddress()), vx::E_NOINTERFACE);
}

TEST_F(SharboxServerTest, CanUnloadOnlyWithoutObjectsAndLocks)
{
    auto canUnload = Entry<vx::DllCanUnloadNowFn>("DllCanUnloadNow");
    ASSERT_TRUE(canUnload);
    // The starting point must be zero: an object still alive from an earlier test would make this
    // fail.
    EXPECT_EQ(canUnload(), vx::S_OK);
    {
        ComPtr<IProperty> property;
        ASSERT_EQ(vx::CoCreateInstance(CLSID_Property, nullptr, IProperty::iid, property.VoidAddress()), vx::S_OK);
        EXPECT_EQ(canUnload(), vx::S_FALSE);
    }
    // The property was released at the end of the block above, which brings the count back to
    // zero.
    EXPECT_EQ(canUnload(), vx::S_OK);
    {
        ComPtr<IPropertySet> set;
        ASSERT_EQ(vx::CoCreateInstance(CLSID_PropertySet, nullptr, IPropertySet::iid, set.VoidAddress()), vx::S_OK);
        EXPECT_EQ(canUnload(), vx::S_FALSE);
    }
    EXPECT_EQ(canUnload(), vx::S_OK);

    ComPtr<vx::IClassFactory> factory;
    ASSERT_EQ(vx::CoGetClassObject(CLSID_ErrorMessage, vx::IClassFactory::iid, factory.VoidAddress()), vx::S_OK);
    factory->LockServer(vx::VARIANT_TRUE);
    EXPECT_EQ(canUnload(), vx::S_FALSE);
    factory->LockServer(vx::VARIANT_FALSE);
    // The factory is still held here, yet the module may unload: a factory by itself does not keep
    // it loaded, so a client that relies on one must lock the server.
    EXPECT_EQ(canUnload(), vx::S_OK);
}

TEST_F(SharboxServerTest, TypeLibraryDescribesTheInterfacesAndClasses)
{
    ComPtr<vx::ITypeLib> lib;
    ASSERT_EQ(vx::LoadTypeLib(ModuleFile(), lib.ReleaseAndGetAddressOf()), vx::S_OK);
    vx::LibAttr attr{};
    ASSERT_EQ(lib->GetLibAttr(&attr), vx::S_OK);
    EXPECT_EQ(attr.name, u"SHRB");
    EXPECT_EQ(attr.libid, LIBID_SHRB);
    EXPECT_EQ(attr.majorVersion, 1);
    EXPECT_EQ(attr.minorVersion, 0);
    // Counts interfaces and classes together, so adding either to the library means changing this
    // number.
    EXPECT_EQ(lib->GetTypeInfoCount(), 11u);

    struct Member { vx::GUID iid; const char16_t* name; vx::DISPID id; };
    // Clients may store these ids, so they are part of the contract. An id has meaning only within
    // its interface: 9 is ValueMaxSize, Binding or Save, depending on whose it is.
    const Member members[] = {
        {IID_IProperty, u"ValueMaxSize", 9},     {IID_IPropertySet, u"Delete", 16},
        {IID_IPropertySet, u"SaveLocation", 5},  {IID_IInteriorHelper, u"PasswordAccessionalGen", 1},
        {IID_IConfigData, u"Binding", 9},        {IID_IVELDConfigData, u"Save", 9},
        {IID_IErrorMessage, u"GetErrorMessage", 2}, {IID_IConfigurator, u"QueryGeneralConfig", 3},
    };
    for (const auto& m : members) {
        ComPtr<vx::ITypeInfo> info;
        ASSERT_EQ(lib->GetTypeInfoOfGuid(m.iid, info.ReleaseAndGetAddressOf()), vx::S_OK);
        const WideString name = m.name;
        // None of the expected ids is 0, so a lookup that wrote nothing cannot pass.
        vx::DISPID id = 0;
        EXPECT_EQ(info->GetIDsOfNames(&name, 1, &id), vx::S_OK) << vx::WideToUtf8(name);
        EXPECT_EQ(id, m.id) << vx::WideToUtf8(name);
    }
    ComPtr<vx::ITypeInfo> coclass;
    ASSERT_EQ(lib->GetTypeInfoOfGuid(CLSID_ConfigData, coclass.ReleaseAndGetAddressOf()), vx::S_OK);
    vx::ImplTypeDesc impl{};
    // Index 0 is the first interface listed for the class, and it has to be the default one.
    ASSERT_EQ(coclass->GetImplType(0, &impl), vx::S_OK);
    EXPECT_EQ(impl.iid, IID_IConfigData);
    EXPECT_TRUE(impl.isDefault);
}

TEST_F(SharboxServerTest, UnregistrationRemovesTheClasses)
{
    auto unregister = Entry<vx::DllUnregisterServerFn>("DllUnregisterServer");
    ASSERT_TRUE(unregister);
    // Undoes the registration made by SetUp; the next test's SetUp brings it back.
    ASSERT_EQ(unregister(), vx::S_OK);
    ComPtr<vx::IUnknown> object;
    // Creation goes through the registry, so it must fail even though Entry has already loaded the
    // module.
    EXPECT_EQ(vx::CoCreateInstance(CLSID_Property, nullptr, vx::IUnknown::iid, object.VoidAddress()),
              vx::REGDB_E_CLASSNOTREG);
    EXPECT_FALSE(vx::ClassRegistry::Instance().TypeLibPath(LIBID_SHRB, 1, 0));
}

} // namespace
} // namespace sharbox
