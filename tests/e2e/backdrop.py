# A bright, known backdrop for screenshot tests: a window of its own below every other window,
# white with a light grey grid of 2-pixel lines every 40 pixels, so that a translucent window
# over it shows the grid through. The root window will not do: a compositing manager paints it
# over with a plain grey. Draws once into the window's background, prints the window id and
# stays until it is ended. With CLICKS it also appends a line "X Y" (screen pixels) to that file
# for every button press that reaches it.
#   python3 backdrop.py X Y WIDTH HEIGHT [CLICKS]
import ctypes
import select
import signal
import sys

x, y, width, height = (int(v) for v in sys.argv[1:5])
clicks = sys.argv[5] if len(sys.argv) > 5 else None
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

CW_BACK_PIXMAP, CW_OVERRIDE_REDIRECT = 1 << 0, 1 << 9
attributes = SetWindowAttributes(background_pixmap=tile, override_redirect=1)
# Override-redirect: the window manager neither frames it nor gives it the focus.
INPUT_OUTPUT, COPY_FROM_PARENT = 1, 0
window = xlib.XCreateWindow(display, root, x, y, width, height, 0, COPY_FROM_PARENT, INPUT_OUTPUT, None,
                            CW_BACK_PIXMAP | CW_OVERRIDE_REDIRECT, ctypes.byref(attributes))
BUTTON_PRESS_MASK, BUTTON_PRESS = 1 << 2, 4
if clicks:
    open(clicks, "a").close()
    xlib.XSelectInput(display, window, BUTTON_PRESS_MASK)
xlib.XMapWindow(display, window)
xlib.XLowerWindow(display, window)
xlib.XSync(display, 0)
print(hex(window), flush=True)

signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
if not clicks:
    signal.pause()


class ButtonEvent(ctypes.Structure):
    _fields_ = [
        ("type", c_int), ("serial", ulong), ("send_event", c_int), ("display", voidp), ("window", ulong),
        ("root", ulong), ("subwindow", ulong), ("time", ulong), ("x", c_int), ("y", c_int),
        ("x_root", c_int), ("y_root", c_int), ("state", c_uint), ("button", c_uint), ("same_screen", c_int),
    ]


event = (ctypes.c_long * 24)()  # the size of an XEvent
connection = xlib.XConnectionNumber(display)
while True:
    while xlib.XPending(display):
        xlib.XNextEvent(display, event)
        pressed = ButtonEvent.from_buffer(event)
        if pressed.type == BUTTON_PRESS:
            with open(clicks, "a") as out:
                out.write(f"{pressed.x_root} {pressed.y_root}\n")
    select.select([connection], [], [])
