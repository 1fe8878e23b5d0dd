// TReceivedElement: a received element while its listeners run. A listener
// that keeps what it was given (a message model) takes a share of the tree
// with ShareReceived instead of copying it; the first share moves the tree
// from its deliverer's unique owner into a shared one. A shared tree is
// read-only for everyone: listeners must not change a received element.
// Main thread (one chain of deliveries per thread; nested deliveries, from
// a listener that pumps the loop, are found innermost first).
#pragma once

#include <memory>

namespace vx {

class TXMLTag;

class TReceivedElement {
public:
    // The element is `owned`'s; once shared it is `shared`'s and `owned` is
    // empty. Both must outlive this object.
    TReceivedElement(std::unique_ptr<TXMLTag>& owned, std::shared_ptr<TXMLTag>& shared) noexcept;
    ~TReceivedElement();
    TReceivedElement(const TReceivedElement&) = delete;
    TReceivedElement& operator=(const TReceivedElement&) = delete;

private:
    friend std::shared_ptr<const TXMLTag> ShareReceived(const TXMLTag& tag);
    const TXMLTag* Tree() const noexcept;
    std::shared_ptr<const TXMLTag> Share();

    std::unique_ptr<TXMLTag>& owned_;
    std::shared_ptr<TXMLTag>& shared_;
    TReceivedElement* outer_;
};

// A share of `tag` when it is an element being delivered on this thread
// (the whole received element, not a part of it); none otherwise (the
// caller then copies what it keeps).
std::shared_ptr<const TXMLTag> ShareReceived(const TXMLTag& tag);

} // namespace vx
