/*
 * Links the deliveries under way on a thread into a stack, so that ShareReceived can find a tree
 * by its address and hand out shared ownership.
 */
#include "REZAVoz/oxel/signals/ReceivedElement.h"

#include "REZAVoz/oxel/xml/XMLTag.h"

namespace vx {

namespace {

thread_local TReceivedElement* innermost = nullptr;

} // namespace

TReceivedElement::TReceivedElement(std::unique_ptr<TXMLTag>& owned, std::shared_ptr<TXMLTag>& shared) noexcept
    : owned_(owned), shared_(shared), outer_(innermost)
{
    innermost = this;
}

TReceivedElement::~TReceivedElement() { innermost = outer_; }

const TXMLTag* TReceivedElement::Tree() const noexcept { return owned_ ? owned_.get() : shared_.get(); }

std::shared_ptr<const TXMLTag> TReceivedElement::Share()
{
    // The move keeps the tree's address, so Tree() still matches and later calls return more
    // shares of it.
    if (owned_)
        shared_ = std::shared_ptr<TXMLTag>(std::move(owned_));
    return shared_;
}

std::shared_ptr<const TXMLTag> ShareReceived(const TXMLTag& tag)
{
    for (TReceivedElement* e = innermost; e; e = e->outer_)
        if (e->Tree() == &tag)
            return e->Share();
    return nullptr;
}

} // namespace vx
