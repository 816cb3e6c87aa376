# The button presses that reach a window of the e2e helpers' own (backdrop.py, wm/test_window.py),
# each appended to a file as a line "X Y" in screen pixels. The window must have selected
# ButtonPressMask; the call runs until the process is ended.
import ctypes
import select

ulong, c_int, c_uint, voidp = ctypes.c_ulong, ctypes.c_int, ctypes.c_uint, ctypes.c_void_p
BUTTON_PRESS = 4


class ButtonEvent(ctypes.Structure):
    _fields_ = [
        ("type", c_int), ("serial", ulong), ("send_event", c_int), ("display", voidp), ("window", ulong),
        ("root", ulong), ("subwindow", ulong), ("time", ulong), ("x", c_int), ("y", c_int),
        ("x_root", c_int), ("y_root", c_int), ("state", c_uint), ("button", c_uint), ("same_screen", c_int),
    ]


def record_clicks(xlib, display, clicks):
    xlib.XConnectionNumber.argtypes = [voidp]
    xlib.XPending.argtypes = [voidp]
    xlib.XNextEvent.argtypes = [voidp, voidp]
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
