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

bool XInput::usable() const {
    int event = 0;
    int error = 0;
    int major = 0;
    int minor = 0;
    return display_ && XTestQueryExtension(x(display_), &event, &error, &major, &minor);
}

void XInput::move(int px, int py) {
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
    const unsigned long value = XGetPixel(image, 0, 0) & 0xffffffUL;
    XDestroyImage(image);
    return value;
}

bool XInput::window_manager_running() {
    if (!display_) return false;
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

}  // namespace ozmira_webkit_test
