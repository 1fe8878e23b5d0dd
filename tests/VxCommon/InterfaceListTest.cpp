/*
 * Checks two lists of objects by the reference counts they leave behind, and the identity getters
 * of a basic service. One list takes a reference for each entry and releases it itself; the other
 * does so only when the call's flag asks for it. Each test builds fresh objects, so a count of 1
 * means that only the test's own pointer is left. The steps within a test build on each other, so
 * the expected indexes and counts depend on their order.
 */
#include "VxCommon/VxInterfaceBaseService.h"
#include "VxCommon/VxInterfaceList.h"
#include "VxCommon/VxInterfacedObjectList.h"

#include <gtest/gtest.h>

#include <thread>

using namespace vx;

namespace {

ComPtr<TVxInterfaceBaseService> Service(const char16_t* id)
{
    return MakeCom<TVxInterfaceBaseService>(id, u"name", u"description");
}

// Asks the item for its service interface, because the list hands entries back as plain IUnknown.
WideString IdOf(IUnknown* item)
{
    WideString id;
    EXPECT_EQ(QueryAs<IVxService>(item)->Get_ID(&id), S_OK);
    return id;
}

} // namespace

TEST(InterfaceList, HoldsReferencesInOrder)
{
    auto list = MakeCom<TVxInterfaceList>();
    auto a = Service(u"a");
    auto b = Service(u"b");
    std::int32_t index = -1;
    EXPECT_EQ(list->Add(static_cast<IVxService*>(a.Get()), &index), S_OK);
    EXPECT_EQ(index, 0);
    EXPECT_EQ(list->Add(static_cast<IVxService*>(b.Get()), &index), S_OK);
    EXPECT_EQ(index, 1);
    EXPECT_EQ(a->RefCount(), 2);
    EXPECT_EQ(list->Insert(0, static_cast<IVxService*>(b.Get())), S_OK);
    // The list is b, a, b by now, so index 3 equals the count and is still allowed for an insert.
    EXPECT_EQ(list->Insert(3, static_cast<IVxService*>(a.Get())), S_OK); // at Count: appends

    std::int32_t count = 0;
    list->Get_Count(&count);
    ASSERT_EQ(count, 4);
    std::vector<WideString> ids;
    for (std::int32_t i = 0; i < count; ++i) {
        ComPtr<IUnknown> item;
        ASSERT_EQ(list->Get_Items(i, item.ReleaseAndGetAddressOf()), S_OK);
        ids.push_back(IdOf(item.Get()));
    }
    EXPECT_EQ(ids, (std::vector<WideString>{u"b", u"a", u"b", u"a"}));

    ComPtr<IUnknown> item;
    // With four entries, 5 is the first index too high for an insert, while 4 is already too high
    // for a delete or a read. The braces run all five calls before the loop compares their
    // results.
    for (HRESULT hr : {list->Insert(5, nullptr), list->Insert(-1, nullptr), list->Delete(4), list->Delete(-1),
                       list->Get_Items(4, item.ReleaseAndGetAddressOf())})
        EXPECT_EQ(hr, E_UNEXPECTED);

    EXPECT_EQ(list->Delete(1), S_OK);
    // Two entries held a, making its count 3; deleting one of them leaves the other entry and the
    // test's pointer.
    EXPECT_EQ(a->RefCount(), 2);
    EXPECT_EQ(list->Clear(), S_OK);
    EXPECT_EQ(a->RefCount(), 1);
    EXPECT_EQ(b->RefCount(), 1);
}

TEST(InterfaceList, IsSafeToShareBetweenThreads)
{
    auto list = MakeCom<TVxInterfaceList>();
    auto item = Service(u"x");
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 500; ++i) {
                list->AddItem(static_cast<IVxService*>(item.Get()));
                // The thread has just added an entry and nothing is removed until the join, so
                // index 0 exists.
                list->Items(0);
            }
        });
    for (auto& t : threads)
        t.join();
    // Four threads add 500 entries each, and a lost update would show as a smaller number.
    EXPECT_EQ(list->Count(), 2000);
    list->ClearItems();
    EXPECT_EQ(item->RefCount(), 1);
}

TEST(InterfacedObjectList, TakesAndReleasesReferencesOnlyWhenAsked)
{
    auto a = Service(u"a");
    auto b = Service(u"b");
    TVxInterfacedObjectList list;
    EXPECT_EQ(list.Add(a.Get(), true), 0);
    EXPECT_EQ(list.Add(b.Get(), false), 1);
    // The list becomes b, a, b, but only the entry at the front took a reference to b.
    list.Insert(0, b.Get(), true);
    EXPECT_EQ(a->RefCount(), 2);
    EXPECT_EQ(b->RefCount(), 2);
    EXPECT_EQ(list.GetCount(), 3);
    EXPECT_EQ(list.GetItems(0), b.Get());
    EXPECT_THROW(list.GetItems(3), Exception);
    EXPECT_THROW(list.Insert(4, a.Get(), false), Exception);

    list.Delete(0, true);
    EXPECT_EQ(b->RefCount(), 1);
    // Removes the entry that was added without a reference, so the flag must be false here too;
    // releasing would take away the test's own reference.
    list.Delete(b.Get(), false);
    EXPECT_EQ(list.IndexOf(b.Get()), -1);
    EXPECT_EQ(b->RefCount(), 1);

    // An object that is not in the list is not released.
    list.Delete(b.Get(), true);
    EXPECT_EQ(b->RefCount(), 1);

    list.Delete(a.Get(), true);
    EXPECT_EQ(a->RefCount(), 1);
    EXPECT_EQ(list.GetCount(), 0);

    list.Add(a.Get(), true);
    list.Add(b.Get(), true);
    list.Clear(true);
    EXPECT_EQ(a->RefCount(), 1);
    EXPECT_EQ(b->RefCount(), 1);
    list.Add(a.Get(), false);
    list.Clear(false);
    EXPECT_EQ(a->RefCount(), 1);
}

TEST(InterfaceBaseService, AnswersItsIdentity)
{
    ComPtr<IVxService> service = Service(u"/service/test");
    WideString id, name, description;
    EXPECT_EQ(service->Get_ID(&id), S_OK);
    EXPECT_EQ(service->Get_Name(&name), S_OK);
    EXPECT_EQ(service->Get_Description(&description), S_OK);
    EXPECT_EQ(id, u"/service/test");
    EXPECT_EQ(name, u"name");
    EXPECT_EQ(description, u"description");
    EXPECT_EQ(DispatchInvokeByName(service.Get(), u"ID", {}, DISPATCH_PROPERTYGET).ToString(), u"/service/test");
    EXPECT_EQ(MakeCom<TVxInterfaceBaseService>()->DefaultInterface(), IVxService::iid);
}
