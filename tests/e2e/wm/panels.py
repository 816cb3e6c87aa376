# The panels on the desktop, as a user finds them: viewable windows of other programs (or of the
# window manager) along the top or bottom edge of a monitor, thin and at least a third of its
# width. Prints "X Y WIDTH HEIGHT" a panel, in screen pixels.
#   python3 panels.py MONITOR_X,MONITOR_Y,WIDTH,HEIGHT… [--not ID…]
import ctypes
import sys

args = sys.argv[1:]
skip = set()
if "--not" in args:
    at = args.index("--not")
    skip = {int(v, 0) for v in args[at + 1:]}
    args = args[:at]
monitors = [tuple(map(int, m.split(","))) for m in args]

x = ctypes.CDLL("libX11.so.6")
ulong, c_int, voidp = ctypes.c_ulong, ctypes.c_int, ctypes.c_void_p
x.XOpenDisplay.restype = voidp
x.XOpenDisplay.argtypes = [ctypes.c_char_p]
x.XDefaultRootWindow.restype = ulong
x.XDefaultRootWindow.argtypes = [voidp]
x.XQueryTree.argtypes = [voidp, ulong, ctypes.POINTER(ulong), ctypes.POINTER(ulong),
                         ctypes.POINTER(ctypes.POINTER(ulong)), ctypes.POINTER(ctypes.c_uint)]
x.XGetWindowAttributes.argtypes = [voidp, ulong, voidp]


class Attributes(ctypes.Structure):
    _fields_ = [("x", c_int), ("y", c_int), ("width", c_int), ("height", c_int), ("border_width", c_int),
                ("depth", c_int), ("visual", voidp), ("root", ulong), ("class_", c_int),
                ("bit_gravity", c_int), ("win_gravity", c_int), ("backing_store", c_int),
                ("backing_planes", ulong), ("backing_pixel", ulong), ("save_under", c_int),
                ("colormap", ulong), ("map_installed", c_int), ("map_state", c_int),
                ("all_event_masks", ctypes.c_long), ("your_event_mask", ctypes.c_long),
                ("do_not_propagate_mask", ctypes.c_long), ("override_redirect", c_int), ("screen", voidp)]


def children(display, window):
    root, parent = ulong(), ulong()
    kids, count = ctypes.POINTER(ulong)(), ctypes.c_uint()
    if not x.XQueryTree(display, window, ctypes.byref(root), ctypes.byref(parent), ctypes.byref(kids),
                        ctypes.byref(count)):
        return []
    return [kids[i] for i in range(count.value)]


display = x.XOpenDisplay(None)
if not display:
    sys.exit("panels: no display")
INPUT_OUTPUT, IS_VIEWABLE = 1, 2
for window in children(display, x.XDefaultRootWindow(display)):
    if window in skip:
        continue
    a = Attributes()
    if not x.XGetWindowAttributes(display, window, ctypes.byref(a)):
        continue
    if a.map_state != IS_VIEWABLE or a.class_ != INPUT_OUTPUT:
        continue
    # The outer edges, border included (fluxbox draws one around its toolbar).
    width, height = a.width + 2 * a.border_width, a.height + 2 * a.border_width
    for mx, my, mw, mh in monitors:
        inside = a.x >= mx and a.x + width <= mx + mw and a.y >= my and a.y + height <= my + mh
        at_edge = a.y == my or a.y + height == my + mh
        if inside and at_edge and height <= 80 and width * 3 >= mw:
            print(a.x, a.y, width, height)
