#!/usr/bin/env python3
"""The tray icon as a StatusNotifierItem: the real vantlow program under Xvfb, on a private
session bus with a small StatusNotifierWatcher of our own (sni_watcher.py), read back over
D-Bus the way a panel reads it.

usage: tray_dbus_test.py <vantlow binary> [unittest arguments]

The program runs with network MIDI off and no MIDI system, so only its menu runs (the HUI
ports fail and say so at the top): nothing here needs root, a desk or a port of its own.
"""
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

import dbus

HERE = os.path.dirname(os.path.abspath(__file__))
VANTLOW = None  # set from the command line

ITEM = "org.kde.StatusNotifierItem"
MENU = "com.canonical.dbusmenu"
PROPS = "org.freedesktop.DBus.Properties"
CONFIG = {
    "unitOrder": [],
    "cloudURL": "wss://assistant.vantlow.invalid/link",
    "deviceKey": "ABCDEFGHJKLMNPQRSTUVWXYZ",
    "extraUnits": "display",
    "vpotInvert": False,
    "jogInvert": False,
    "topRow": "db",
    "touchReleaseDebounce": 0.25,
    "ptslEnabled": False,
    "networkMidi": {"enabled": False, "firstPort": 5004, "invite": [], "allow": []},
}


def eventually(condition, limit=20.0, what="condition"):
    """Polls `condition` every 100 ms until it returns something true; that value, or fails."""
    end = time.monotonic() + limit
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > end:
            raise AssertionError("timed out after %.0f s waiting for %s" % (limit, what))
        time.sleep(0.1)


def stop(process):
    if process.poll() is None:
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(5)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
    if process.stdout:
        process.stdout.close()


class Watcher:
    """sni_watcher.py as a process; `items` are the registrations it has reported."""

    def __init__(self, env):
        self.process = subprocess.Popen([sys.executable, os.path.join(HERE, "sni_watcher.py")], env=env,
                                        stdout=subprocess.PIPE, text=True)
        assert self.process.stdout.readline().strip() == "ready", "the watcher did not start"
        os.set_blocking(self.process.stdout.fileno(), False)
        self.items = []

    def poll(self):
        while True:
            line = self.process.stdout.readline()
            if not line:
                return self.items
            words = line.split()
            if words[0] == "item":
                self.items.append((words[1], words[2]))

    def stop(self):
        stop(self.process)


class TrayOnTheSessionBus(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="vantlow-sni-")
        self.addCleanup(shutil.rmtree, self.tmp, True)
        self.processes = []
        self.addCleanup(lambda: [stop(p) for p in reversed(self.processes)])

        # Xvfb picks a free display and writes its number when it is ready.
        read_fd, write_fd = os.pipe()
        self.xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1024x768x24",
                                      "-nolisten", "tcp"], pass_fds=(write_fd,), stderr=subprocess.DEVNULL)
        self.processes.append(self.xvfb)
        os.close(write_fd)
        with os.fdopen(read_fd) as f:
            display = f.readline().strip()
        self.assertTrue(display, "Xvfb did not start")

        # Its stderr is left out: unprivileged it cannot raise its file limit, and says so.
        self.bus_daemon = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address"],
                                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.processes.append(self.bus_daemon)
        address = self.bus_daemon.stdout.readline().strip()
        self.assertTrue(address, "dbus-daemon did not start")

        self.env = dict(os.environ)
        for name in ("WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_SESSION_TYPE"):
            self.env.pop(name, None)
        self.env.update({
            "DISPLAY": ":" + display,
            "DBUS_SESSION_BUS_ADDRESS": address,
            "HOME": os.path.join(self.tmp, "home"),
            "XDG_DATA_HOME": os.path.join(self.tmp, "data"),
            "XDG_CONFIG_HOME": os.path.join(self.tmp, "config"),
            # No MIDI system: JACK is asked for a server that does not exist and may not start one.
            "JACK_DEFAULT_SERVER": "vantlow-none-%d" % os.getpid(),
            "JACK_NO_START_SERVER": "1",
        })
        os.makedirs(os.path.join(self.tmp, "data", "Vantlow"))
        os.makedirs(self.env["HOME"])
        with open(os.path.join(self.tmp, "data", "Vantlow", "config.json"), "w") as f:
            json.dump(CONFIG, f)
        self.bus = dbus.bus.BusConnection(address)
        self.addCleanup(self.bus.close)

    def start_watcher(self):
        watcher = Watcher(self.env)
        self.processes.append(watcher.process)
        return watcher

    def start_vantlow(self, program=None):
        self.stderr = open(os.path.join(self.tmp, "vantlow.err"), "w")
        self.addCleanup(self.stderr.close)
        self.vantlow = subprocess.Popen([program or VANTLOW], env=self.env, stdout=subprocess.DEVNULL,
                                        stderr=self.stderr)
        self.processes.append(self.vantlow)

    def logs(self):
        with open(os.path.join(self.tmp, "vantlow.err")) as f:
            return f.read()

    def wait_log(self, text, limit=20.0):
        eventually(lambda: text in self.logs(), limit, repr(text) + " in the log:\n" + self.logs())

    def registered(self, watcher):
        return eventually(lambda: watcher.poll(), 20, "the item to register:\n" + self.logs())[-1]

    def layout(self, item):
        """The exported menu: one (label or '---', toggle state or None, id) per visible entry."""
        name, path = item
        menu_path = self.bus.get_object(name, path).Get(ITEM, "Menu", dbus_interface=PROPS)
        menu = dbus.Interface(self.bus.get_object(name, menu_path), MENU)
        menu.AboutToShow(0)
        _, (_, _, children) = menu.GetLayout(0, -1, dbus.Array([], signature="s"))
        lines = []
        for child in children:
            child_id, props, _ = child
            if not props.get("visible", True):
                continue
            if props.get("type") == "separator":
                lines.append(("---", None, int(child_id)))
                continue
            toggle = int(props["toggle-state"]) if props.get("toggle-type") == "checkmark" else None
            lines.append((str(props.get("label", "")), toggle, int(child_id)))
        return menu, lines

    def check_menu(self, lines, login):
        """The lines of the menu of a program whose HUI ports failed, the login switch `login`."""
        labels = [label for label, _, _ in lines]
        want_head = ["Vantlow — Orvek", "---"]
        want_status = [
            "Desk: not heard yet — check the Ethernet switch and power",
            "⚪️ Pro Tools HUI: not connected (Setup > Peripherals > MIDI Controllers)",
            "⚪️ Pro Tools scripting: waiting for Pro Tools",
            "⚪️ Voice link: offline",
        ]
        want_tail = ["---", "Open the Vantlow phone app", "Save a snapshot of every fader", "Show the data folder",
                     "Start Vantlow at login", "---", "Quit Vantlow"]
        self.assertEqual(labels[:2], want_head, labels)
        self.assertTrue(labels[2].startswith("⚠️ "), labels)
        # The problem names the MIDI system it asked, in this platform's words.
        self.assertTrue(labels[2].startswith("⚠️ MIDI client (JACK) found no MIDI system: "), labels)
        self.assertEqual(labels[3:7], want_status, labels)
        self.assertTrue(labels[7].startswith("Link code for the phone app: "), labels)
        self.assertEqual(labels[8:], want_tail, labels)
        switches = [(label, toggle) for label, toggle, _ in lines if toggle is not None]
        self.assertEqual(switches, [("Start Vantlow at login", login)])

    def test_registers_with_a_running_watcher_and_exports_its_menu(self):
        watcher = self.start_watcher()
        self.start_vantlow()
        item = self.registered(watcher)
        self.wait_log("Tray icon: a StatusNotifierItem on the session bus.")
        name, path = item
        tooltip = self.bus.get_object(name, path).Get(ITEM, "ToolTip", dbus_interface=PROPS)
        self.assertEqual(str(tooltip[2]), "Vantlow")
        pixmaps = self.bus.get_object(name, path).Get(ITEM, "IconPixmap", dbus_interface=PROPS)
        self.assertTrue(any(int(w) > 0 and len(data) == 4 * int(w) * int(h) for w, h, data in pixmaps), "an icon")
        # The menu fills in as the parts come up: the start-up problem is the last to arrive.
        eventually(lambda: len(self.layout(item)[1]) == 15, 20, "the whole menu")
        _, lines = self.layout(item)
        self.check_menu(lines, 0)
        self.assertNotIn("no system tray", self.logs())
        # The start-up log names the MIDI system it asked, never another platform's.
        self.assertIn("Start-up: MIDI client (JACK) found no MIDI system: ", self.logs())
        for word in ("CoreMIDI", "MIDIClient"):
            self.assertNotIn(word, self.logs())

    def test_login_switch_writes_and_removes_the_autostart_entry(self):
        from gi.repository import Gio, GLib

        watcher = self.start_watcher()
        # The program the entry starts: the installed one when there is one, else this binary,
        # here in a folder whose name needs quoting on an Exec line. (Not a "%": GLib checks the
        # program of an Exec line before it undoes "%%", and would refuse the entry.)
        odd = os.path.join(self.tmp, "my $programs (new)")
        os.makedirs(odd)
        program = os.path.join(odd, "vantlow")
        try:
            os.link(VANTLOW, program)
        except OSError:
            shutil.copy2(VANTLOW, program)
        installed = [p for p in ("/usr/bin/vantlow", "/usr/local/bin/vantlow") if os.access(p, os.X_OK)]
        want = installed[0] if installed else program
        self.start_vantlow(program)
        item = self.registered(watcher)
        eventually(lambda: len(self.layout(item)[1]) == 15, 20, "the whole menu")
        entry = os.path.join(self.tmp, "config", "autostart", "vantlow.desktop")

        for on in (1, 0):
            menu, lines = self.layout(item)
            switch = [i for label, _, i in lines if label == "Start Vantlow at login"][0]
            menu.Event(switch, "clicked", dbus.String("", variant_level=1), dbus.UInt32(0))
            eventually(lambda: os.path.exists(entry) == bool(on), 10, "the entry to be %s" % ("written" if on else "removed"))
            eventually(lambda: self.layout_ok(item, on), 10, "the check mark to follow")
            if on:
                # Read by GLib's own desktop entry parser, as a desktop's session starts it.
                with open(entry) as f:
                    text = f.read()
                info = Gio.DesktopAppInfo.new_from_filename(entry)
                self.assertIsNotNone(info, text)
                ok, argv = GLib.shell_parse_argv(info.get_commandline())
                self.assertTrue(ok)
                self.assertEqual(argv, [want], text)
                self.assertEqual(info.get_string("TryExec"), want)
                self.assertEqual(info.get_categories(), "AudioVideo;Audio;Midi;")
        self.assertIn("Start at login: on (", self.logs())
        self.assertIn("Start at login: off (", self.logs())

    def test_quit_in_the_menu_ends_the_program_and_says_so(self):
        watcher = self.start_watcher()
        self.start_vantlow()
        item = self.registered(watcher)
        eventually(lambda: len(self.layout(item)[1]) == 15, 20, "the whole menu")
        menu, lines = self.layout(item)
        quit_item = [i for label, _, i in lines if label == "Quit Vantlow"][0]
        # No answer is waited for: the program may end before its reply leaves (a panel does
        # not wait either), and the bus then says NoReply.
        menu.Event(quit_item, "clicked", dbus.String("", variant_level=1), dbus.UInt32(0), ignore_reply=True)
        self.assertEqual(self.vantlow.wait(10), 0, self.logs())
        self.assertTrue(self.logs().rstrip("\n").endswith("   Vantlow stopped (Quit)."), self.logs())

    def layout_ok(self, item, login):
        try:
            self.check_menu(self.layout(item)[1], login)
            return True
        except AssertionError:
            return False

    def test_a_watcher_that_comes_during_the_wait_gets_the_item(self):
        self.start_vantlow()
        # Started, no tray yet, still waiting for a watcher: the panel of a login comes now.
        self.wait_log("Vantlow starting.")
        self.assertNotIn("Tray icon:", self.logs())
        watcher = self.start_watcher()
        item = self.registered(watcher)
        eventually(lambda: self.layout_ok(item, 0), 20, "the whole menu")
        self.wait_log("Tray icon: a StatusNotifierItem on the session bus.")
        self.assertNotIn("no system tray", self.logs())

    def test_a_watcher_that_comes_after_the_wait_still_gets_the_item(self):
        self.start_vantlow()
        self.wait_log("This desktop has no system tray: the Vantlow menu is not shown.")
        watcher = self.start_watcher()
        item = self.registered(watcher)
        eventually(lambda: self.layout_ok(item, 0), 20, "the whole menu")
        self.wait_log("A system tray appeared: the Vantlow menu is shown.")

    def test_a_restarted_watcher_gets_the_item_again(self):
        first = self.start_watcher()
        self.start_vantlow()
        self.registered(first)
        first.stop()
        second = self.start_watcher()
        item = self.registered(second)
        eventually(lambda: self.layout_ok(item, 0), 20, "the whole menu")


if __name__ == "__main__":
    VANTLOW = os.path.abspath(sys.argv[1])
    unittest.main(argv=[sys.argv[0]] + sys.argv[2:], verbosity=2)
