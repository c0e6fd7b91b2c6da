/*
 * Drives an X display through Xlib and XTest, and reads back what it shows. The connection is
 * opened in the constructor, shared by each method as an opaque pointer that `x` casts back, and
 * closed in the destructor. Input goes out as synthetic events followed by a sync; `click` and
 * `type` are built from the smaller calls. Window lookups walk the tree down from the root afresh
 * on each call, so no window id is kept between calls.
 */
#include "x_input.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

namespace ozmira_webkit_test {
namespace {
Display* x(void* display) {
    return static_cast<Display*>(display);
}
}  // namespace

XInput::XInput(const std::string& display) : display_(XOpenDisplay(display.c_str())) {}

XInput::~XInput() {
    if (display_) XCloseDisplay(x(display_));
}

// The pointer, key and pixel calls use the connection without a null check, so this must have
// returned true before they are called.
bool XInput::usable() const {
    int event = 0;
    int error = 0;
    int major = 0;
    int minor = 0;
    return display_ && XTestQueryExtension(x(display_), &event, &error, &major, &minor);
}

void XInput::move(int px, int py) {
    // Screen -1 means the screen the pointer is already on.
    XTestFakeMotionEvent(x(display_), -1, px, py, CurrentTime);
    XSync(x(display_), False);
}

void XInput::button(bool down) {
    XTestFakeButtonEvent(x(display_), 1, down ? True : False, CurrentTime);
    XSync(x(display_), False);
}

void XInput::click(int px, int py) {
    move(px, py);
    button(true);
    button(false);
}

std::optional<unsigned long> XInput::pixel(int px, int py) {
    XImage* image =
        XGetImage(x(display_), DefaultRootWindow(x(display_)), px, py, 1, 1, AllPlanes, ZPixmap);
    if (!image) return std::nullopt;
    // Keeps the low 24 bits, so a padding or alpha byte above them cannot upset a comparison with
    // 0xRRGGBB.
    const unsigned long value = XGetPixel(image, 0, 0) & 0xffffffUL;
    XDestroyImage(image);
    return value;
}

bool XInput::window_manager_running() {
    if (!display_) return false;
    // False creates the atom if it does not exist yet, so the answer rests on the root window
    // having a value for it.
    const Atom check = XInternAtom(x(display_), "_NET_SUPPORTING_WM_CHECK", False);
    Atom type = None;
    int format = 0;
    unsigned long items = 0;
    unsigned long left = 0;
    unsigned char* data = nullptr;
    const bool named =
        XGetWindowProperty(x(display_), DefaultRootWindow(x(display_)), check, 0, 1, False,
                           AnyPropertyType, &type, &format, &items, &left, &data) == Success &&
        items > 0;
    if (data) XFree(data);
    return named;
}

namespace {

struct Shown {
    Window window = 0;
    XInput::Box box;
};

// The first viewable window of `title` at or below `window`, in root coordinates: a window
// manager puts each top-level window in a frame of its own.
std::optional<Shown> find_shown(Display* display, Window window, const std::string& title,
                                int depth) {
    XWindowAttributes attributes;
    // A hidden window ends the search of its whole branch, since nothing below an unmapped window
    // can be viewable.
    if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable)
        return std::nullopt;
    char* name = nullptr;
    if (XFetchName(display, window, &name) && name != nullptr) {
        const bool named = title == name;
        XFree(name);
        if (named) {
            int x = 0;
            int y = 0;
            Window child = 0;
            // The attributes give a position relative to the parent, which may be a frame: a
            // window at (1, 20) in a borderless frame at (100, 50) comes out as (101, 70).
            XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y,
                                  &child);
            return Shown{window, {x, y, attributes.width, attributes.height}};
        }
    }
    if (depth == 0) return std::nullopt;
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, window, &root, &parent, &children, &count)) return std::nullopt;
    std::optional<Shown> found;
    // Children are listed from the bottom of the stack up, so among siblings with the same title
    // the lowest one wins.
    for (unsigned int i = 0; i < count && !found; ++i)
        found = find_shown(display, children[i], title, depth - 1);
    if (children) XFree(children);
    return found;
}

// A shown top-level window of `title`: a window of the root, or the one a window manager's frame
// holds (a level or two down).
std::optional<Shown> find_top_level(Display* display, const std::string& title) {
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count))
        return std::nullopt;
    std::optional<Shown> found;
    // Depth 2 covers the root's child, its children and its grandchildren.
    for (unsigned int i = 0; i < count && !found; ++i)
        found = find_shown(display, children[i], title, 2);
    if (children) XFree(children);
    return found;
}

}  // namespace

std::optional<XInput::Box> XInput::shown_window(const std::string& title) {
    if (!display_) return std::nullopt;
    const auto found = find_top_level(x(display_), title);
    if (!found) return std::nullopt;
    return found->box;
}

bool XInput::move_resize(const std::string& title, int left, int top, int width, int height) {
    if (!display_) return false;
    const auto found = find_top_level(x(display_), title);
    if (!found) return false;
    XMoveResizeWindow(x(display_), found->window, left, top, static_cast<unsigned>(width),
                      static_cast<unsigned>(height));
    // Waits for the server only; a window manager may apply the request later, so true means
    // asked, not moved.
    XSync(x(display_), False);
    return true;
}

void XInput::key(const std::string& name) {
    // Only the key itself is pressed, with no Shift, so a symbol that needs a modifier would come
    // out as the unshifted one.
    const KeyCode code = XKeysymToKeycode(x(display_), XStringToKeysym(name.c_str()));
    XTestFakeKeyEvent(x(display_), code, True, CurrentTime);
    XTestFakeKeyEvent(x(display_), code, False, CurrentTime);
    XSync(x(display_), False);
}

void XInput::type(const std::string& text) {
    for (const char c : text) {
        // Letters and digits are their own key symbol names, but punctuation is spelled out:
        // "a/1." becomes "a", "slash", "1", "period".
        const std::string name = c == '/' ? "slash" : c == '.' ? "period" : std::string(1, c);
        key(name);
    }
}

}  // namespace ozmira_webkit_test
