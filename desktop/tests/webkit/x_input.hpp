// Pointer input and screen reads on an X display, on a connection of the caller's own (so any one
// thread may use it while GTK owns the process's other connection), and whether a window manager
// runs there. The X headers stay in x_input.cpp: their macros (None, Bool, Status) would break
// the headers that follow them.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace ozmira_webkit_test {

class XInput {
public:
    explicit XInput(const std::string& display);
    ~XInput();
    XInput(const XInput&) = delete;
    XInput& operator=(const XInput&) = delete;

    // Whether the display is open and has the XTest extension.
    bool usable() const;
    // Each call reaches the server before it returns.
    void move(int x, int y);
    void button(bool down);
    void click(int x, int y);
    // The colour at a point of the screen as 0xRRGGBB.
    std::optional<unsigned long> pixel(int x, int y);
    // Whether a window manager names itself on the root window.
    bool window_manager_running();
    // The area, on the screen, of a shown top-level window of this title (a child of the root
    // window or of a window manager's frame), if any.
    struct Box {
        int x = 0;
        int y = 0;
        int width = 0;
        int height = 0;
    };
    std::optional<Box> shown_window(const std::string& title);
    // Asks for the shown top-level window of this title to be at (`left`, `top`) and of this size,
    // from this connection as a pager or the user's tools ask it: a window manager places its
    // frame there. False when no such window is shown.
    bool move_resize(const std::string& title, int left, int top, int width, int height);
    // Presses and releases the key of this key symbol name ("Escape").
    void key(const std::string& name);
    // Types `text` of lower-case letters, digits, "/" and "." key by key.
    void type(const std::string& text);

private:
    void* display_;
};

}  // namespace ozmira_webkit_test
