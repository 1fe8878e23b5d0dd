/* A separate X11 client for the capture test: a window without decoration at
 * x y of 160 x 160 showing a 4 x 4 grid of known colours. Prints "ready"
 * once the server has drawn it, and stays until its input closes. */
#include <xcb/xcb.h>

#include <stdio.h>
#include <stdlib.h>

static unsigned Cell(int row, int column)
{
    return (unsigned)((row * 60) << 16 | (column * 60) << 8 | (255 - row * 30 - column * 10));
}

static void Draw(xcb_connection_t* c, xcb_window_t window, xcb_gcontext_t gc)
{
    for (int row = 0; row < 4; ++row)
        for (int column = 0; column < 4; ++column) {
            const uint32_t colour = Cell(row, column);
            xcb_change_gc(c, gc, XCB_GC_FOREGROUND, &colour);
            const xcb_rectangle_t r = {(int16_t)(column * 40), (int16_t)(row * 40), 40, 40};
            xcb_poly_fill_rectangle(c, window, gc, 1, &r);
        }
}

int main(int argc, char** argv)
{
    if (argc != 3)
        return 2;
    xcb_connection_t* c = xcb_connect(NULL, NULL);
    if (xcb_connection_has_error(c))
        return 1;
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_window_t window = xcb_generate_id(c);
    const uint32_t values[] = {screen->black_pixel, 1, XCB_EVENT_MASK_EXPOSURE};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, (int16_t)atoi(argv[1]), (int16_t)atoi(argv[2]),
                      160, 160, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
    const xcb_gcontext_t gc = xcb_generate_id(c);
    xcb_create_gc(c, gc, window, 0, NULL);
    xcb_map_window(c, window);
    xcb_flush(c);
    xcb_generic_event_t* event;
    while ((event = xcb_wait_for_event(c))) {
        const int expose = (event->response_type & ~0x80) == XCB_EXPOSE;
        free(event);
        if (expose)
            break;
    }
    Draw(c, window, gc);
    /* A round trip: everything above has been drawn once it answers. */
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), NULL));
    printf("ready\n");
    fflush(stdout);
    while (getchar() != EOF) {
    }
    xcb_disconnect(c);
    return 0;
}
