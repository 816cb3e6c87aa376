# A managed window of one plain colour for the window-manager checks, as another program's
# window is: framed and focused by the window manager. With --fullscreen it asks for
# _NET_WM_STATE_FULLSCREEN from its first map on, as a video player or a slide show does. Prints
# the window id and stays until it is ended. With --clicks FILE it appends a line "X Y" (screen
# pixels) to FILE for every button press that reaches it.
#   python3 test_window.py [--fullscreen] [--clicks FILE] X Y WIDTH HEIGHT RRGGBB TITLE
import ctypes
import os
import signal
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import click_log  # noqa: E402  (tests/e2e)

args = sys.argv[1:]
fullscreen = args[0] == "--fullscreen"
if fullscreen:
    args = args[1:]
clicks = None
if args[0] == "--clicks":
    clicks, args = args[1], args[2:]
x, y, width, height = (int(v) for v in args[:4])
colour, title = int(args[4], 16), args[5].encode()

xlib = ctypes.cdll.LoadLibrary("libX11.so.6")
ulong, c_int, c_uint, voidp, c_long = ctypes.c_ulong, ctypes.c_int, ctypes.c_uint, ctypes.c_void_p, ctypes.c_long


class SizeHints(ctypes.Structure):
    _fields_ = [("flags", c_long), ("x", c_int), ("y", c_int), ("width", c_int), ("height", c_int),
                ("min_width", c_int), ("min_height", c_int), ("max_width", c_int), ("max_height", c_int),
                ("width_inc", c_int), ("height_inc", c_int), ("min_aspect", c_int * 2),
                ("max_aspect", c_int * 2), ("base_width", c_int), ("base_height", c_int),
                ("win_gravity", c_int)]


class WMHints(ctypes.Structure):
    _fields_ = [("flags", c_long), ("input", c_int), ("initial_state", c_int), ("icon_pixmap", ulong),
                ("icon_window", ulong), ("icon_x", c_int), ("icon_y", c_int), ("icon_mask", ulong),
                ("window_group", ulong)]


xlib.XOpenDisplay.restype = voidp
xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
xlib.XDefaultScreen.argtypes = [voidp]
xlib.XRootWindow.restype = ulong
xlib.XRootWindow.argtypes = [voidp, c_int]
xlib.XCreateSimpleWindow.restype = ulong
xlib.XCreateSimpleWindow.argtypes = [voidp, ulong, c_int, c_int, c_uint, c_uint, c_uint, ulong, ulong]
xlib.XInternAtom.restype = ulong
xlib.XInternAtom.argtypes = [voidp, ctypes.c_char_p, c_int]
xlib.XChangeProperty.argtypes = [voidp, ulong, ulong, ulong, c_int, c_int, voidp, c_int]
xlib.XSetWMNormalHints.argtypes = [voidp, ulong, ctypes.POINTER(SizeHints)]
xlib.XSetWMHints.argtypes = [voidp, ulong, ctypes.POINTER(WMHints)]
xlib.XStoreName.argtypes = [voidp, ulong, ctypes.c_char_p]
xlib.XMapWindow.argtypes = [voidp, ulong]
xlib.XSync.argtypes = [voidp, c_int]
xlib.XSelectInput.argtypes = [voidp, ulong, c_long]

display = xlib.XOpenDisplay(None)
if not display:
    sys.exit("test_window: no display")
root = xlib.XRootWindow(display, xlib.XDefaultScreen(display))
window = xlib.XCreateSimpleWindow(display, root, x, y, width, height, 0, 0, colour)
xlib.XStoreName(display, window, title)
US_POSITION, US_SIZE, P_POSITION, P_SIZE = 1, 2, 4, 8
hints = SizeHints(flags=US_POSITION | US_SIZE | P_POSITION | P_SIZE, x=x, y=y, width=width, height=height)
xlib.XSetWMNormalHints(display, window, ctypes.byref(hints))
INPUT_HINT = 1
xlib.XSetWMHints(display, window, ctypes.byref(WMHints(flags=INPUT_HINT, input=1)))
XA_ATOM, PROP_MODE_REPLACE = 4, 0
if fullscreen:
    state = (ulong * 1)(xlib.XInternAtom(display, b"_NET_WM_STATE_FULLSCREEN", 0))
    xlib.XChangeProperty(display, window, xlib.XInternAtom(display, b"_NET_WM_STATE", 0), XA_ATOM, 32,
                         PROP_MODE_REPLACE, state, 1)
BUTTON_PRESS_MASK = 1 << 2
if clicks:
    open(clicks, "a").close()
    xlib.XSelectInput(display, window, BUTTON_PRESS_MASK)
xlib.XMapWindow(display, window)
xlib.XSync(display, 0)
print(window, flush=True)
signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
if not clicks:
    while True:
        signal.pause()

click_log.record_clicks(xlib, display, clicks)
