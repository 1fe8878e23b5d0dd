// Another client of the X display (the xvfb fixture's): it types and clicks
// with XTest and grabs keys, as another program's keyboard and mouse would.
// Tests that use it link xcb, xcb-keysyms and xcb-xtest.
#pragma once

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>
#include <xcb/xtest.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

namespace vxtest {

class XTestClient {
public:
    XTestClient() : c_(xcb_connect(nullptr, nullptr)), symbols_(xcb_key_symbols_alloc(c_))
    {
        if (Ok())
            root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
    }
    ~XTestClient()
    {
        xcb_key_symbols_free(symbols_);
        xcb_disconnect(c_);
    }
    XTestClient(const XTestClient&) = delete;
    XTestClient& operator=(const XTestClient&) = delete;

    bool Ok() const { return xcb_connection_has_error(c_) == 0; }

    xcb_keycode_t Code(xcb_keysym_t keysym)
    {
        std::unique_ptr<xcb_keycode_t, decltype(&std::free)> codes(xcb_key_symbols_get_keycode(symbols_, keysym),
                                                                   &std::free);
        return codes ? *codes : 0;
    }

    // Presses the keys in order and releases them in reverse.
    void Type(const std::vector<xcb_keysym_t>& keysyms)
    {
        for (xcb_keysym_t k : keysyms)
            xcb_test_fake_input(c_, XCB_KEY_PRESS, Code(k), XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        for (auto k = keysyms.rbegin(); k != keysyms.rend(); ++k)
            xcb_test_fake_input(c_, XCB_KEY_RELEASE, Code(*k), XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        Sync();
    }

    // Holds a key down until Release.
    void Press(xcb_keysym_t keysym)
    {
        xcb_test_fake_input(c_, XCB_KEY_PRESS, Code(keysym), XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        Sync();
    }
    void Release(xcb_keysym_t keysym)
    {
        xcb_test_fake_input(c_, XCB_KEY_RELEASE, Code(keysym), XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        Sync();
    }

    // Gives the keyboard focus to the window, as a window manager does on a click.
    void Focus(xcb_window_t window)
    {
        xcb_set_input_focus(c_, XCB_INPUT_FOCUS_POINTER_ROOT, window, XCB_CURRENT_TIME);
        Sync();
    }

    // Moves the pointer to that point of the screen and clicks the left button.
    void Click(int x, int y)
    {
        xcb_test_fake_input(c_, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root_, static_cast<std::int16_t>(x),
                            static_cast<std::int16_t>(y), 0);
        xcb_test_fake_input(c_, XCB_BUTTON_PRESS, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        xcb_test_fake_input(c_, XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        Sync();
    }

    // True when the key with those modifiers was free and is now this client's.
    bool Grab(xcb_keysym_t keysym, std::uint16_t modifiers)
    {
        std::unique_ptr<xcb_generic_error_t, decltype(&std::free)> error(
            xcb_request_check(c_, xcb_grab_key_checked(c_, 0, root_, modifiers, Code(keysym), XCB_GRAB_MODE_ASYNC,
                                                       XCB_GRAB_MODE_ASYNC)),
            &std::free);
        return !error;
    }

    void Ungrab(xcb_keysym_t keysym, std::uint16_t modifiers)
    {
        xcb_ungrab_key(c_, Code(keysym), root_, modifiers);
        Sync();
    }

    // True when `upper` lies above `lower` among the screen's windows (both
    // children of the root, as with no window manager).
    bool Above(xcb_window_t upper, xcb_window_t lower)
    {
        std::unique_ptr<xcb_query_tree_reply_t, decltype(&std::free)> tree(
            xcb_query_tree_reply(c_, xcb_query_tree(c_, root_), nullptr), &std::free);
        if (!tree)
            return false;
        const xcb_window_t* children = xcb_query_tree_children(tree.get());
        const int count = xcb_query_tree_children_length(tree.get());
        int upperAt = -1, lowerAt = -1;
        for (int i = 0; i < count; ++i) {
            if (children[i] == upper)
                upperAt = i;
            if (children[i] == lower)
                lowerAt = i;
        }
        return upperAt >= 0 && lowerAt >= 0 && upperAt > lowerAt;
    }

    // Waits until the server has handled everything sent so far.
    void Sync() { std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }

private:
    xcb_connection_t* c_;
    xcb_key_symbols_t* symbols_;
    xcb_window_t root_ = 0;
};

} // namespace vxtest
