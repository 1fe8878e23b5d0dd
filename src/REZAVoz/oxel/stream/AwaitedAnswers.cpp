/*
 * Keeps a table of request ids with the senders allowed to answer them, guarded by a mutex because
 * different threads fill and query it. A match does not use up its entry; only Forget removes it.
 */
#include "REZAVoz/oxel/stream/AwaitedAnswers.h"

namespace vx {

void TAwaitedAnswers::Await(const WideString& id, const std::vector<WideString>& senders, bool unaddressed)
{
    Entry entry;
    entry.unaddressed = unaddressed;
    for (const WideString& sender : senders)
        entry.senders.emplace_back(sender);
    std::lock_guard guard(lock_);
    // Awaiting an id again replaces its earlier senders.
    ids_[id] = std::move(entry);
}

void TAwaitedAnswers::Forget(const WideString& id)
{
    std::lock_guard guard(lock_);
    ids_.erase(id);
}

bool TAwaitedAnswers::Wants(WideStringView name, WideStringView type, WideStringView id, WideStringView from) const
{
    if (name != u"iq" || (type != u"result" && type != u"error") || id.empty())
        return false;
    // Prepared outside the lock: the main thread is not kept waiting.
    const TJabberID sender = from.empty() ? TJabberID() : TJabberID(WideString(from));
    std::lock_guard guard(lock_);
    const auto it = ids_.find(WideString(id));
    if (it == ids_.end())
        return false;
    if (from.empty())
        return it->second.unaddressed;
    // User and resource must match exactly, the domain in either case. An awaited address without
    // a resource does not match a sender that has one.
    for (const TJabberID& s : it->second.senders)
        if (s.user() == sender.user() && WideSameText(s.domain(), sender.domain()) && s.resource() == sender.resource())
            return true;
    return false;
}

} // namespace vx
