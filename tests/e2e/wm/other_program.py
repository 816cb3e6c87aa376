# Another program's window, as a user works in it: a GTK window at the given place that prints
# its id once it is shown and stays until it is ended. GTK keeps the window's last user time
# (_NET_WM_USER_TIME) from the clicks and keys it gets, as the programs a user works in do.
#   python3 other_program.py X Y WIDTH HEIGHT
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("GdkX11", "3.0")
from gi.repository import GdkX11, Gtk  # noqa: E402

x, y, width, height = (int(v) for v in sys.argv[1:5])
window = Gtk.Window(title="Other program")
window.set_default_size(width, height)
window.move(x, y)
window.add(Gtk.Entry())
window.connect("destroy", Gtk.main_quit)


def shown(widget, _event):
    print(GdkX11.X11Window.get_xid(widget.get_window()), flush=True)
    widget.disconnect(handler)
    return False


handler = window.connect("map-event", shown)
window.show_all()
Gtk.main()
