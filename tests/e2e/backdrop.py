# A bright, known backdrop for screenshot tests: a window of its own below every other window,
# white with a light grey grid of 2-pixel lines every 40 pixels, so that a translucent window
# over it shows the grid through. The root window will not do: a compositing manager paints it
# over with a plain grey. Draws once into the window's background, prints the window id and
# stays until it is ended. With CLICKS it also appends a line "X Y" (screen pixels) to that file
# for every button press that reaches it.
#   python3 backdrop.py X Y WIDTH HEIGHT [CLICKS]
# With VARNEX_BACKDROP=desktop the window is the window manager's, as a desktop window that it
# keeps below all others; otherwise (and on window managers without desktop windows) it is an
# override-redirect window lowered once, which kwin's compositor paints above all others.
import ctypes
import os
import signal
import sys

import click_log

xlib = ctypes.cdll.LoadLibrary("libX11.so.6")
ulong, c_int, c_uint, voidp = ctypes.c_ulong, ctypes.c_int, ctypes.c_uint, ctypes.c_void_p


class SetWindowAttributes(ctypes.Structure):
    _fields_ = [
        ("background_pixmap", ulong), ("background_pixel", ulong), ("border_pixmap", ulong),
        ("border_pixel", ulong), ("bit_gravity", c_int), ("win_gravity", c_int),
        ("backing_store", c_int), ("backing_planes", ulong), ("backing_pixel", ulong),
        ("save_under", c_int), ("event_mask", ctypes.c_long), ("do_not_propagate_mask", ctypes.c_long),
        ("override_redirect", c_int), ("colormap", ulong), ("cursor", ulong),
    ]


xlib.XOpenDisplay.restype = voidp
xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
xlib.XDefaultScreen.argtypes = [voidp]
xlib.XRootWindow.restype = ulong
xlib.XRootWindow.argtypes = [voidp, c_int]
xlib.XDefaultDepth.argtypes = [voidp, c_int]
xlib.XCreatePixmap.restype = ulong
xlib.XCreatePixmap.argtypes = [voidp, ulong, c_uint, c_uint, c_uint]
xlib.XCreateGC.restype = voidp
xlib.XCreateGC.argtypes = [voidp, ulong, ulong, voidp]
xlib.XSetForeground.argtypes = [voidp, voidp, ulong]
xlib.XFillRectangle.argtypes = [voidp, ulong, voidp, c_int, c_int, c_uint, c_uint]
xlib.XCreateWindow.restype = ulong
xlib.XCreateWindow.argtypes = [voidp, ulong, c_int, c_int, c_uint, c_uint, c_uint, c_int, c_uint, voidp,
                               ulong, ctypes.POINTER(SetWindowAttributes)]
xlib.XMapWindow.argtypes = [voidp, ulong]
xlib.XSelectInput.argtypes = [voidp, ulong, ctypes.c_long]
xlib.XConnectionNumber.argtypes = [voidp]
xlib.XPending.argtypes = [voidp]
xlib.XNextEvent.argtypes = [voidp, voidp]
xlib.XLowerWindow.argtypes = [voidp, ulong]
xlib.XSync.argtypes = [voidp, c_int]
xlib.XInternAtom.restype = ulong
xlib.XInternAtom.argtypes = [voidp, ctypes.c_char_p, c_int]
xlib.XChangeProperty.argtypes = [voidp, ulong, ulong, ulong, c_int, c_int, voidp, c_int]
xlib.XSetWMNormalHints.argtypes = [voidp, ulong, voidp]


class SizeHints(ctypes.Structure):
    _fields_ = [
        ("flags", ctypes.c_long), ("x", c_int), ("y", c_int), ("width", c_int), ("height", c_int),
        ("min_width", c_int), ("min_height", c_int), ("max_width", c_int), ("max_height", c_int),
        ("width_inc", c_int), ("height_inc", c_int), ("min_aspect", c_int * 2), ("max_aspect", c_int * 2),
        ("base_width", c_int), ("base_height", c_int), ("win_gravity", c_int),
    ]


CW_BACK_PIXMAP, CW_BACK_PIXEL, CW_OVERRIDE_REDIRECT = 1 << 0, 1 << 1, 1 << 9
INPUT_OUTPUT, COPY_FROM_PARENT = 1, 0


def backdrop_window(display, root, x, y, width, height, attributes, mask):
    """Makes, maps and lowers the backdrop window (see the top of this file) and returns it."""
    desktop = os.environ.get("VARNEX_BACKDROP") == "desktop"
    if not desktop:
        # Override-redirect: the window manager neither frames it nor gives it the focus.
        attributes.override_redirect = 1
        mask |= CW_OVERRIDE_REDIRECT
    window = xlib.XCreateWindow(display, root, x, y, width, height, 0, COPY_FROM_PARENT, INPUT_OUTPUT, None,
                                mask, ctypes.byref(attributes))
    if desktop:
        def atom(name):
            return xlib.XInternAtom(display, name.encode(), 0)
        kind = (ulong * 1)(atom("_NET_WM_WINDOW_TYPE_DESKTOP"))
        XA_ATOM, PROP_MODE_REPLACE = 4, 0
        xlib.XChangeProperty(display, window, atom("_NET_WM_WINDOW_TYPE"), XA_ATOM, 32, PROP_MODE_REPLACE,
                             kind, 1)
        US_POSITION, US_SIZE, P_MIN_SIZE, P_MAX_SIZE = 1, 2, 16, 32
        hints = SizeHints(flags=US_POSITION | US_SIZE | P_MIN_SIZE | P_MAX_SIZE, x=x, y=y, width=width,
                          height=height, min_width=width, min_height=height, max_width=width,
                          max_height=height)
        xlib.XSetWMNormalHints(display, window, ctypes.byref(hints))
    xlib.XMapWindow(display, window)
    xlib.XLowerWindow(display, window)
    xlib.XSync(display, 0)
    return window


def main():
    x, y, width, height = (int(v) for v in sys.argv[1:5])
    clicks = sys.argv[5] if len(sys.argv) > 5 else None
    display = xlib.XOpenDisplay(None)
    if not display:
        sys.exit("backdrop: no display")
    screen = xlib.XDefaultScreen(display)
    root = xlib.XRootWindow(display, screen)
    depth = xlib.XDefaultDepth(display, screen)

    # One grid cell as the background tile; the server repaints the window from it by itself.
    tile = xlib.XCreatePixmap(display, root, 40, 40, depth)
    gc = xlib.XCreateGC(display, tile, 0, None)
    xlib.XSetForeground(display, gc, 0xFFFFFF)
    xlib.XFillRectangle(display, tile, gc, 0, 0, 40, 40)
    xlib.XSetForeground(display, gc, 0xB4BAC6)
    xlib.XFillRectangle(display, tile, gc, 0, 0, 40, 2)
    xlib.XFillRectangle(display, tile, gc, 0, 0, 2, 40)

    attributes = SetWindowAttributes(background_pixmap=tile)
    BUTTON_PRESS_MASK = 1 << 2
    if clicks:
        attributes.event_mask = BUTTON_PRESS_MASK
        open(clicks, "a").close()
    CW_EVENT_MASK = 1 << 11
    window = backdrop_window(display, root, x, y, width, height, attributes,
                             CW_BACK_PIXMAP | (CW_EVENT_MASK if clicks else 0))
    print(hex(window), flush=True)

    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    if not clicks:
        signal.pause()

    click_log.record_clicks(xlib, display, clicks)

if __name__ == "__main__":
    main()
