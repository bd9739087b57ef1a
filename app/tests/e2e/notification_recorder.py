#!/usr/bin/python3
"""A desktop notification server that records: owns
org.freedesktop.Notifications on the session bus and prints one line
`NOTIFY <json [summary, body]>` for every Notify call (after `READY`)."""

import json
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

NAME = "org.freedesktop.Notifications"


class Recorder(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(dbus.service.BusName(NAME, bus), "/org/freedesktop/Notifications")
        self.next_id = 0

    @dbus.service.method(NAME, in_signature="susssasa{sv}i", out_signature="u")
    def Notify(self, app, replaces, icon, summary, body, actions, hints, timeout):
        print("NOTIFY " + json.dumps([str(summary), str(body)]), flush=True)
        self.next_id += 1
        return self.next_id

    @dbus.service.method(NAME, out_signature="as")
    def GetCapabilities(self):
        return ["body"]

    @dbus.service.method(NAME, out_signature="ssss")
    def GetServerInformation(self):
        return ["recorder", "morvink-e2e", "1", "1.2"]

    @dbus.service.method(NAME, in_signature="u")
    def CloseNotification(self, nid):
        pass


def main():
    DBusGMainLoop(set_as_default=True)
    recorder = Recorder(dbus.SessionBus())  # noqa: F841 (kept alive by the loop)
    print("READY", flush=True)
    GLib.MainLoop().run()


if __name__ == "__main__":
    sys.exit(main())
