/*
 * Runs the event bus through its whole cycle: a path is registered, callbacks are hooked on it
 * with a priority, the handle is fired, and what ran is compared with what was expected. A
 * synchronous fire walks the hooks inside the call, while an asynchronous one is queued and walks
 * them when the MessageLoop handles its messages. TRecorder callbacks push their names into one
 * journal, so the order of the journal is the order of the walk. Two further callbacks lack the
 * typed interface and exercise the bus's access through IDispatch. The last test makes its own
 * loop, because it has to end it while the bus still lives.
 */
#include "VxCommon/VxDebug.h"
#include "VxCommon/VxEventDispatch.h"
#include "platform/loop/MessageLoop.h"
#include "platform/loop/UnhandledException.h"

#include "platform/disp/MemberTable.h"
#include "platform/disp/TypeLibrary.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace vx;

namespace {

// A typed callback that records its calls into a shared journal.
class TRecorder : public VxImplements<TVxDispatchObject, IVxEventCallBack> {
public:
    using Action = std::function<bool(std::int32_t hook, const Variant& w, const Variant& l, Variant* result)>;
    // The journal is borrowed and must outlive every call to the recorder. Without an action the
    // recorder only notes its name and leaves the event unhandled.
    TRecorder(std::string name, std::vector<std::string>* journal, Action action = {})
        : name_(std::move(name)), journal_(journal), action_(std::move(action)) {}

    HRESULT OnEvent(std::int32_t hook, const Variant& w, const Variant& l, Variant* result, WordBool* handled) override
    {
        // SafeCall turns an exception from the action into the returned code, so none crosses the
        // interface. The name is recorded before the action runs, which is why a throwing hook
        // still appears in the journal.
        return SafeCall([&] {
            journal_->push_back(name_);
            *handled = ToWordBool(action_ && action_(hook, w, l, result));
        });
    }

private:
    std::string name_;
    std::vector<std::string>* journal_;
    Action action_;
};

// Declares only IDispatch-style access: the bus must call it by the name "OnEvent".
struct IVxNamedSink : IDispatch {
    static constexpr GUID iid = "{9C0E7F41-5A3B-4D2C-8E1F-6A7B8C9D0E01}"_guid;
    // Takes the same five arguments as the typed callback, but w and l as pointers where OnEvent
    // of IVxEventCallBack has const references.
    virtual HRESULT OnEvent(std::int32_t hook, Variant* w, Variant* l, Variant* result, WordBool* handled) = 0;
};

// Described by no type library.
struct IVxUndescribed : IDispatch {
    static constexpr GUID iid = "{9C0E7F41-5A3B-4D2C-8E1F-6A7B8C9D0E02}"_guid;
};

} // namespace

// The loop is declared first, so it exists before the bus and is destroyed after it. The journal
// is destroyed first of all, while the bus may still hold recorders that point to it, so a
// recorder must not write to it from its destructor.
class EventDispatchTest : public testing::Test {
protected:
    MessageLoop loop;
    ComPtr<TVxEventDispatch> bus = MakeCom<TVxEventDispatch>();
    std::vector<std::string> journal;

    std::int32_t Register(const char16_t* path)
    {
        std::int32_t h = 0;
        EXPECT_EQ(bus->RegisterEvent(path, &h), S_OK);
        return h;
    }
    // The local reference ends with this function, so from then on the hook lives by the reference
    // the bus holds. The handle returned is the same number the callback later receives as its
    // hook argument.
    std::int32_t Hook(const char16_t* path, const std::string& name, std::int32_t prior, TRecorder::Action a = {})
    {
        auto rec = MakeCom<TRecorder>(name, &journal, std::move(a));
        std::int32_t h = 0;
        EXPECT_EQ(bus->HookEvent(path, rec.As<IDispatch>().Get(), prior, &h), S_OK);
        return h;
    }
    HRESULT Fire(std::int32_t handle, Variant* result = nullptr, bool sync = true, Variant w = {}, Variant l = {})
    {
        return bus->FireEvent(handle, w, l, result, ToWordBool(sync));
    }
};

// The hooks are added with priorities 1, 5, 5, 9, so neither the order of hooking nor its plain
// reverse gives the expected 9, 5 (late), 5 (early), 1.
TEST_F(EventDispatchTest, HigherPriorityFirstAndLaterHookFirstAmongEquals)
{
    const auto ev = Register(u"/event/test/order");
    Hook(u"/event/test/order", "low", 1);
    Hook(u"/event/test/order", "early", 5);
    Hook(u"/event/test/order", "late", 5);
    Hook(u"/event/test/order", "high", 9);
    ASSERT_EQ(Fire(ev), S_OK);
    EXPECT_EQ(journal, (std::vector<std::string>{"high", "late", "early", "low"}));
}

TEST_F(EventDispatchTest, HandledStopsTheWalkAndTheResultReachesTheCaller)
{
    const auto ev = Register(u"/event/test/handled");
    Hook(u"/event/test/handled", "low", 0);
    // Runs first because 10 beats 0, writes 21 * 2 = 42 and returns true, which ends the walk
    // before "low" is reached.
    Hook(u"/event/test/handled", "high", 10, [](auto, const Variant& w, auto&, Variant* r) {
        *r = Variant(w.ToInt32() * 2);
        return true;
    });
    Variant result;
    ASSERT_EQ(Fire(ev, &result, true, Variant(std::int32_t(21))), S_OK);
    EXPECT_EQ(result.ToInt32(), 42);
    EXPECT_EQ(journal, (std::vector<std::string>{"high"}));
}

TEST_F(EventDispatchTest, RegistrationCountsDecideWhetherHooksRun)
{
    // Hooked before any publisher: nothing runs until one registers.
    Hook(u"/event/test/count", "hook", 0);
    std::int32_t early = 0;
    {
        // The item exists (count 0); registering finds it.
        early = Register(u"/EVENT/Test/Count");
        ASSERT_EQ(bus->RemoveEvent(early), S_OK);
    }
    ASSERT_EQ(Fire(early), S_OK);
    EXPECT_TRUE(journal.empty());

    // The two spellings name one item, whose count goes from 0 to 2. The first removal leaves 1
    // and the hook still runs; the second leaves 0 and the next fire adds nothing to the journal.
    const auto a = Register(u"/event/test/count");
    const auto b = Register(u"/Event/TEST/count");
    EXPECT_EQ(a, b);
    EXPECT_EQ(a, early); // handles stay valid for the life of the bus
    ASSERT_EQ(Fire(a), S_OK);
    EXPECT_EQ(journal.size(), 1u);
    bus->RemoveEvent(a);
    ASSERT_EQ(Fire(a), S_OK);
    EXPECT_EQ(journal.size(), 2u); // still registered once
    bus->RemoveEvent(a);
    ASSERT_EQ(Fire(a), S_OK);
    EXPECT_EQ(journal.size(), 2u);

    EXPECT_EQ(Fire(12345), S_OK); // unknown handle: nothing, success
    EXPECT_EQ(bus->RemoveEvent(12345), S_OK);
}

TEST_F(EventDispatchTest, RefusesAMissingCallbackAndAnEmptyPath)
{
    // The preset -7 tells a handle that was written from one left alone. A missing callback
    // succeeds and writes 0, an empty path fails in HookEvent, and an empty path in RegisterEvent
    // succeeds without touching the handle.
    std::int32_t h = -7;
    EXPECT_EQ(bus->HookEvent(u"/event/test/none", nullptr, 0, &h), S_OK);
    EXPECT_EQ(h, 0);
    auto rec = MakeCom<TRecorder>("x", &journal);
    EXPECT_LT(bus->HookEvent(u"", rec.As<IDispatch>().Get(), 0, &h), 0);
    h = -7;
    EXPECT_EQ(bus->RegisterEvent(u"", &h), S_OK);
    EXPECT_EQ(h, -7); // no handle written
    EXPECT_EQ(bus->UnHookEvent(999), S_OK);
}

TEST_F(EventDispatchTest, HooksAddedOrRemovedDuringAWalkCountByPosition)
{
    const auto ev = Register(u"/event/test/walk");
    std::int32_t victim = Hook(u"/event/test/walk", "victim", 1);
    // Drops the hook below it and adds one at the bottom in its place. The walk has to look at the
    // list as it now stands: "victim" must not run although it was there when the fire began, and
    // "added-low" must run although it was not.
    Hook(u"/event/test/walk", "remover", 5, [&](auto, auto&, auto&, auto) {
        bus->UnHookEvent(victim);
        Hook(u"/event/test/walk", "added-low", 0);
        return false;
    });
    // Removing itself from position 0 moves "remover" from position 1 to 0, and the walk must
    // still reach it next. The callback may have no owner but the bus, so it has to be kept alive
    // until this call returns.
    Hook(u"/event/test/walk", "self-removing", 9, [&](std::int32_t self, auto&, auto&, auto) {
        bus->UnHookEvent(self);
        return false;
    });
    ASSERT_EQ(Fire(ev), S_OK);
    EXPECT_EQ(journal, (std::vector<std::string>{"self-removing", "remover", "added-low"}));
}

TEST_F(EventDispatchTest, AHookExceptionEndsTheFireWithItsCodeAndTheNextFireWorks)
{
    const auto ev = Register(u"/event/test/throw");
    Hook(u"/event/test/throw", "after", 0);
    bool fail = true;
    // The flag is captured by reference, so the same hook fails on the first fire and passes on
    // the second. The second fire shows that the broken walk left nothing behind that blocks the
    // path.
    Hook(u"/event/test/throw", "thrower", 5, [&](auto, auto&, auto&, auto) -> bool {
        if (fail)
            RaiseHResult(MakeHResult(0x80049D0C));
        return false;
    });
    EXPECT_EQ(Fire(ev), MakeHResult(0x80049D0C));
    EXPECT_EQ(journal, (std::vector<std::string>{"thrower"}));
    fail = false;
    journal.clear();
    EXPECT_EQ(Fire(ev), S_OK);
    EXPECT_EQ(journal, (std::vector<std::string>{"thrower", "after"}));
}

TEST_F(EventDispatchTest, AsynchronousFireFromAWorkerRunsOnTheMainThread)
{
    const auto ev = Register(u"/event/test/async");
    std::thread::id ranOn;
    std::string payload;
    Hook(u"/event/test/async", "hook", 0, [&](auto, const Variant& w, auto&, auto) {
        ranOn = std::this_thread::get_id();
        payload = WideToUtf8(w.ToString());
        return false;
    });
    // The worker only queues the event. Joining it before the journal is checked means the journal
    // is empty because nothing was delivered, not because the worker was slow. The hook runs on
    // this thread, so its variables need no lock, and the text must outlast the worker that made
    // it.
    std::thread worker([&] { EXPECT_EQ(Fire(ev, nullptr, false, Variant(u"from worker")), S_OK); });
    worker.join();
    EXPECT_TRUE(journal.empty()); // not before the loop delivers it
    ASSERT_TRUE(loop.PumpUntil([&] { return !journal.empty(); }, std::chrono::seconds(10)));
    EXPECT_EQ(ranOn, std::this_thread::get_id());
    EXPECT_EQ(payload, "from worker");
}

TEST_F(EventDispatchTest, AsynchronousFireIsDroppedWhenItsPathWasRemovedBeforeDelivery)
{
    const auto ev = Register(u"/event/test/dropped");
    Hook(u"/event/test/dropped", "hook", 0);
    ASSERT_EQ(Fire(ev, nullptr, false), S_OK);
    // Brings the count back to 0 after the fire was accepted. The count therefore has to be looked
    // at when the event is delivered, not only when it is queued.
    bus->RemoveEvent(ev);
    loop.ProcessMessages();
    EXPECT_TRUE(journal.empty());
}

TEST_F(EventDispatchTest, AnExceptionInAnAsynchronousDeliveryGoesToTheLoopHandler)
{
    const auto ev = Register(u"/event/test/async-throw");
    Hook(u"/event/test/async-throw", "thrower", 0, [](auto, auto&, auto&, auto) -> bool {
        throw TVxException("hook failed");
    });
    std::string caught;
    // FireEvent has already answered S_OK when the hook runs, so the error can reach only this
    // handler. The previous one is put back before the string captured here goes out of scope.
    auto previous = SetUnhandledExceptionHandler([&](std::exception_ptr e) { caught = ExceptionMessage(e); });
    ASSERT_EQ(Fire(ev, nullptr, false), S_OK);
    loop.ProcessMessages();
    SetUnhandledExceptionHandler(previous);
    EXPECT_NE(caught.find("hook failed"), std::string::npos) << caught;
}

TEST_F(EventDispatchTest, CallsACallbackWithoutTheTypedInterfaceByName)
{
    // Implements only IVxNamedSink; the bus reaches it through IDispatch by name,
    // with every argument by reference.
    class TNamedSink : public VxImplements<TVxDispatchObject, IVxNamedSink> {
    public:
        std::int32_t seenHook = 0;
        HRESULT OnEvent(std::int32_t hook, Variant* w, Variant*, Variant* result, WordBool* handled) override
        {
            return SafeCall([&] {
                seenHook = hook;
                *result = Variant(u"named:" + w->ToString());
                *handled = VARIANT_TRUE;
            });
        }
    };
    // Describe IVxNamedSink in a small library of this test.
    static constexpr MemberDesc members[] = {VxMethod<&IVxNamedSink::OnEvent>(u"OnEvent", 1)};
    // The descriptions refer to one another by address, from the library to its types and from the
    // type to its members. They are static because a constexpr pointer may only refer to an object
    // with static storage.
    static constexpr TypeDesc type{TypeKind::Dispatch, u"IVxNamedSink", IVxNamedSink::iid, members, {}};
    static constexpr const TypeDesc* types[] = {&type};
    static constexpr TypeLibDesc lib{u"NamedSinkLib", "{9C0E7F41-5A3B-4D2C-8E1F-6A7B8C9D0E00}"_guid, 1, 0, types};
    SetModuleTypeLibrary(StaticTypeLib(lib));

    const auto ev = Register(u"/event/test/named");
    auto sink = MakeCom<TNamedSink>();
    Hook(u"/event/test/named", "typed-low", 0);
    std::int32_t hook = 0;
    ASSERT_EQ(bus->HookEvent(u"/event/test/named", sink.As<IDispatch>().Get(), 5, &hook), S_OK);
    Variant result;
    ASSERT_EQ(Fire(ev, &result, true, Variant(u"hi")), S_OK);
    // The library is set for the module, not for this test, so it is taken away as soon as the
    // fire is over.
    SetModuleTypeLibrary(nullptr);
    EXPECT_EQ(sink->seenHook, hook);
    EXPECT_EQ(result.ToString(), u"named:hi");
    EXPECT_TRUE(journal.empty()); // handled: the lower hook did not run
}

TEST_F(EventDispatchTest, AHookWithoutTypeInformationAnswersWithoutEffect)
{
    // No type library describes this interface: automation calls succeed and
    // do nothing, so the fire goes on to the lower hooks.
    class TUndescribed : public VxImplements<TVxDispatchObject, IVxUndescribed> {};
    const auto ev = Register(u"/event/test/undescribed");
    auto silent = MakeCom<TUndescribed>();
    // "lower" has priority 0 and the silent hook 5, so the silent one is called first. It never
    // writes the handled flag, and an unwritten flag must count as not handled for "lower" to run.
    Hook(u"/event/test/undescribed", "lower", 0);
    std::int32_t hook = 0;
    ASSERT_EQ(bus->HookEvent(u"/event/test/undescribed", silent.As<IDispatch>().Get(), 5, &hook), S_OK);
    Variant result;
    EXPECT_EQ(Fire(ev, &result), S_OK);
    EXPECT_EQ(journal, std::vector<std::string>{"lower"});
}

// What an event fired as the loop ends carries is let go before the loop's
// end returns, whichever thread fired it: nothing of it waits for the bus to
// go at the module's end, after the program has gone.
TEST(EventDispatchLoopEnd, AnEventStillQueuedWhenTheLoopEndsIsLetGoWithIt)
{
    // Raises the caller's flag from its destructor, which makes the last release of the object
    // visible. The flag is held by reference and must outlive the payload.
    class TPayload : public TVxInterfacedObject {
    public:
        explicit TPayload(bool& gone) : gone_(gone) {}
        ~TPayload() override { gone_ = true; }

    private:
        bool& gone_;
    };
    struct Case {
        const char* name;
        bool fromWorker;
    };
    for (const Case& c : {Case{"fired on the main thread", false}, Case{"fired on a worker", true}}) {
        SCOPED_TRACE(c.name);
        // Held in an optional so that the loop can be ended in mid-test. The bus is still alive at
        // that point, which shows that the loop's end, not the bus's, frees the payload.
        std::optional<MessageLoop> loop;
        loop.emplace();
        const ComPtr<TVxEventDispatch> bus = MakeCom<TVxEventDispatch>();
        std::int32_t ev = 0;
        ASSERT_EQ(bus->RegisterEvent(u"/event/test/ending", &ev), S_OK);
        bool gone = false;
        // The local reference ends with the lambda, so afterwards only the queued event keeps the
        // payload alive. The same code serves both cases, called directly or on a thread that is
        // joined at once.
        const auto fire = [&] {
            const ComPtr<TPayload> payload = MakeCom<TPayload>(gone);
            EXPECT_EQ(bus->FireEvent(ev, Variant(static_cast<IUnknown*>(payload.Get())), {}, nullptr, VARIANT_FALSE),
                      S_OK);
        };
        if (c.fromWorker)
            std::thread(fire).join();
        else
            fire();
        EXPECT_FALSE(gone) << "held for its delivery";
        // No message has been processed since the fire, so the event is still waiting here and is
        // discarded without being delivered.
        loop.reset();
        EXPECT_TRUE(gone);
    }
}
