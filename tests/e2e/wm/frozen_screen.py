# The live screen and the frozen screenshot told apart on the pixels, for the checks and the
# benchmark of the region capture's first frame.
#
#   python3 frozen_screen.py backdrop X Y WIDTH HEIGHT STATE
#       A backdrop window below every other (as backdrop.py makes it): white with dark vertical
#       bars, 24 pixels wide every 150, their offset moved on by 37 pixels at every SIGUSR1, so
#       that a screenshot of an earlier pattern differs from the current one. Writes the pattern's number to STATE once
#       the server has it, prints the window id and stays until it is ended.
#   python3 frozen_screen.py watch X Y WIDTH PATTERN BACKDROP_X SECONDS
#       Reads a strip of the screen at X,Y as fast as the server gives it, for SECONDS, and prints
#       one line a sample: the wall clock in milliseconds, what the strip shows, and its median
#       brightness. "live": the backdrop with pattern PATTERN as it is; "frozen": the same
#       darkened by half, as the selection page shows its screenshot; "other": anything else (a
#       dark window, an earlier screenshot, a window half drawn, a window manager's fade or
#       zoom from the one to the other).
import ctypes
import os
import signal
import statistics
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import backdrop as backdrop_module  # noqa: E402  (tests/e2e/backdrop.py: the window below all others)

xl = ctypes.cdll.LoadLibrary("libX11.so.6")
ulong, c_int, c_uint, voidp = ctypes.c_ulong, ctypes.c_int, ctypes.c_uint, ctypes.c_void_p
xl.XOpenDisplay.restype = voidp
xl.XOpenDisplay.argtypes = [ctypes.c_char_p]
xl.XDefaultRootWindow.restype = ulong
xl.XDefaultRootWindow.argtypes = [voidp]
xl.XDefaultScreen.argtypes = [voidp]
xl.XDefaultDepth.argtypes = [voidp, c_int]
xl.XGetImage.restype = voidp
xl.XGetImage.argtypes = [voidp, ulong, c_int, c_int, c_uint, c_uint, ulong, c_int]
xl.XFree.argtypes = [voidp]
xl.XCreatePixmap.restype = ulong
xl.XCreatePixmap.argtypes = [voidp, ulong, c_uint, c_uint, c_uint]
xl.XFreePixmap.argtypes = [voidp, ulong]
xl.XCreateGC.restype = voidp
xl.XCreateGC.argtypes = [voidp, ulong, ulong, voidp]
xl.XSetForeground.argtypes = [voidp, voidp, ulong]
xl.XFillRectangle.argtypes = [voidp, ulong, voidp, c_int, c_int, c_uint, c_uint]
xl.XSetWindowBackgroundPixmap.argtypes = [voidp, ulong, ulong]
xl.XClearWindow.argtypes = [voidp, ulong]
xl.XSync.argtypes = [voidp, c_int]

PERIOD, BAR, STEP = 150, 24, 37
WHITE, DARK = 255, 40


def bar_offset(pattern):
    return pattern * STEP % PERIOD


def on_bar(screen_x, backdrop_x, pattern):
    return (screen_x - backdrop_x - bar_offset(pattern)) % PERIOD < BAR


class XImage(ctypes.Structure):
    _fields_ = [("width", c_int), ("height", c_int), ("xoffset", c_int), ("format", c_int),
                ("data", voidp), ("byte_order", c_int), ("bitmap_unit", c_int),
                ("bitmap_bit_order", c_int), ("bitmap_pad", c_int), ("depth", c_int),
                ("bytes_per_line", c_int), ("bits_per_pixel", c_int)]


def backdrop(x, y, width, height, state):
    display = xl.XOpenDisplay(None)
    if not display:
        sys.exit("frozen_screen: no display")
    root = xl.XDefaultRootWindow(display)
    depth = xl.XDefaultDepth(display, xl.XDefaultScreen(display))
    pattern = [0]

    def draw():
        # One period as the background tile; the server repaints the window from it by itself.
        tile = xl.XCreatePixmap(display, root, PERIOD, 8, depth)
        gc = xl.XCreateGC(display, tile, 0, None)
        xl.XSetForeground(display, gc, WHITE * 0x010101)
        xl.XFillRectangle(display, tile, gc, 0, 0, PERIOD, 8)
        xl.XSetForeground(display, gc, DARK * 0x010101)
        offset = bar_offset(pattern[0])
        xl.XFillRectangle(display, tile, gc, offset, 0, min(BAR, PERIOD - offset), 8)
        if offset + BAR > PERIOD:
            xl.XFillRectangle(display, tile, gc, 0, 0, offset + BAR - PERIOD, 8)
        xl.XSetWindowBackgroundPixmap(display, window, tile)
        xl.XClearWindow(display, window)
        xl.XFreePixmap(display, tile)
        xl.XSync(display, 0)
        with open(state, "w") as out:
            out.write(f"{pattern[0]}\n")

    def next_pattern(*_):
        pattern[0] += 1
        draw()

    attributes = backdrop_module.SetWindowAttributes(background_pixel=WHITE * 0x010101)
    window = backdrop_module.backdrop_window(display, root, x, y, width, height, attributes,
                                             backdrop_module.CW_BACK_PIXEL)
    draw()
    print(window, flush=True)
    signal.signal(signal.SIGUSR1, next_pattern)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    while True:
        signal.pause()


def watch(x, y, width, pattern, backdrop_x, seconds):
    display = xl.XOpenDisplay(None)
    if not display:
        sys.exit("frozen_screen: no display")
    root = xl.XDefaultRootWindow(display)
    points = range(0, width, 4)
    live = [DARK if on_bar(x + i, backdrop_x, pattern) else WHITE for i in points]
    frozen = [v // 2 for v in live]

    def matches(row, reference):
        close = sum(1 for got, want in zip(row, reference) if abs(got - want) <= 30)
        return close >= 0.9 * len(reference)

    end = time.monotonic() + seconds
    while time.monotonic() < end:
        image = xl.XGetImage(display, root, x, y, width, 1, 0xFFFFFF, 2)  # ZPixmap
        now = time.time()
        if not image:
            continue
        im = XImage.from_address(image)
        data = ctypes.string_at(im.data, im.bytes_per_line)
        xl.XFree(im.data)
        xl.XFree(image)
        row = [data[i * 4 + 1] for i in points]  # green
        kind = "live" if matches(row, live) else "frozen" if matches(row, frozen) else "other"
        print(int(now * 1000), kind, int(statistics.median(row)), flush=True)


if __name__ == "__main__":
    if sys.argv[1] == "backdrop":
        backdrop(*map(int, sys.argv[2:6]), sys.argv[6])
    else:
        x, y, width, pattern, backdrop_x = map(int, sys.argv[2:7])
        watch(x, y, width, pattern, backdrop_x, float(sys.argv[7]))
