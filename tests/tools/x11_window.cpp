// x11_window: what a window manager would do to, or see of, a program's
// windows, for the tests that run the whole program under Xvfb without one.
//
//   x11_window state PID CLASS   one line per top-level window of the process
//                                whose WM_CLASS class is CLASS:
//                                "WINDOW viewable|unmapped focused|unfocused"
//   x11_window close PID CLASS   asks each such window to close, as a window
//                                manager does (WM_PROTOCOLS WM_DELETE_WINDOW)
//   x11_window focus PID CLASS   raises the window and gives it the input focus,
//                                as a window manager does on a click into it
//   x11_window move PID CLASS X Y  moves each such window to X, Y
//
// Exits 0 when at least one window matched, 1 when none did, 2 on misuse or
// when the display cannot be opened.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

long window_pid(Display* display, Window window) {
    const Atom pid_atom = XInternAtom(display, "_NET_WM_PID", True);
    if (pid_atom == None) {
        return -1;
    }
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long rest = 0;
    unsigned char* data = nullptr;
    long pid = -1;
    if (XGetWindowProperty(display, window, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format,
                           &count, &rest, &data) == Success &&
        data != nullptr) {
        if (type == XA_CARDINAL && format == 32 && count == 1) {
            pid = static_cast<long>(*reinterpret_cast<unsigned long*>(data));
        }
        XFree(data);
    }
    return pid;
}

bool has_class(Display* display, Window window, const char* wanted) {
    XClassHint hint{};
    if (XGetClassHint(display, window, &hint) == 0) {
        return false;
    }
    const bool same = hint.res_class != nullptr && std::strcmp(hint.res_class, wanted) == 0;
    XFree(hint.res_name);
    XFree(hint.res_class);
    return same;
}

std::vector<Window> windows_of(Display* display, long pid, const char* wanted_class) {
    Window root_return = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    std::vector<Window> out;
    if (XQueryTree(display, DefaultRootWindow(display), &root_return, &parent, &children,
                   &count) == 0) {
        return out;
    }
    for (unsigned int i = 0; i < count; ++i) {
        if (window_pid(display, children[i]) == pid &&
            has_class(display, children[i], wanted_class)) {
            out.push_back(children[i]);
        }
    }
    if (children != nullptr) {
        XFree(children);
    }
    return out;
}

// Whether the input focus lies on the window or inside it.
bool holds_focus(Display* display, Window window) {
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    const Window root = DefaultRootWindow(display);
    while (focus != 0 && focus != PointerRoot && focus != root) {
        if (focus == window) {
            return true;
        }
        Window root_return = 0;
        Window parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        if (XQueryTree(display, focus, &root_return, &parent, &children, &count) == 0) {
            return false;
        }
        if (children != nullptr) {
            XFree(children);
        }
        focus = parent;
    }
    return false;
}

void ask_to_close(Display* display, Window window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &event);
}

}  // namespace

int main(int argc, char** argv) {
    const bool move = argc == 6 && std::strcmp(argv[1], "move") == 0;
    const auto verb = [&](const char* name) { return std::strcmp(argv[1], name) == 0; };
    if (!move && (argc != 4 || !(verb("state") || verb("close") || verb("focus")))) {
        std::fputs("usage: x11_window state|close|focus PID CLASS | move PID CLASS X Y\n",
                   stderr);
        return 2;
    }
    const long pid = std::strtol(argv[2], nullptr, 10);
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fputs("x11_window: cannot open the display\n", stderr);
        return 2;
    }
    const std::vector<Window> windows = windows_of(display, pid, argv[3]);
    for (Window window : windows) {
        if (move) {
            XMoveWindow(display, window, std::atoi(argv[4]), std::atoi(argv[5]));
            continue;
        }
        if (verb("close")) {
            ask_to_close(display, window);
            continue;
        }
        if (verb("focus")) {
            XRaiseWindow(display, window);
            XSetInputFocus(display, window, RevertToParent, CurrentTime);
            continue;
        }
        XWindowAttributes attributes{};
        XGetWindowAttributes(display, window, &attributes);
        std::printf("0x%lx %s %s\n", window,
                    attributes.map_state == IsViewable ? "viewable" : "unmapped",
                    holds_focus(display, window) ? "focused" : "unfocused");
    }
    XSync(display, False);
    XCloseDisplay(display);
    return windows.empty() ? 1 : 0;
}
