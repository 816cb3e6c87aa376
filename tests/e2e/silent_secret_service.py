#!/usr/bin/python3
# A Secret Service that never answers: it owns org.freedesktop.secrets on the session bus and leaves
# every call to it waiting. Each call is logged as "<seconds since epoch> <interface>.<member>" to
# the file given as the first argument; the second argument is a file that gets "ready" once the
# name is owned.
import sys
import time

from gi.repository import Gio, GLib

log = open(sys.argv[1], "a", buffering=1)
connection = Gio.bus_get_sync(Gio.BusType.SESSION, None)


def swallow(_connection, message, incoming):
    if incoming and message.get_message_type() == Gio.DBusMessageType.METHOD_CALL:
        log.write(f"{time.time():.3f} {message.get_interface()}.{message.get_member()}\n")
        return None
    return message


connection.add_filter(swallow)
reply = connection.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                             "RequestName", GLib.Variant("(su)", ("org.freedesktop.secrets", 4)),
                             GLib.VariantType("(u)"), Gio.DBusCallFlags.NONE, -1, None)
if reply.unpack()[0] != 1:
    sys.exit("org.freedesktop.secrets is owned by another")
with open(sys.argv[2], "w") as ready:
    ready.write("ready\n")
GLib.MainLoop().run()
