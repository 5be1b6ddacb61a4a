"""What a Linux desktop gives the program, on the private session bus of a test
run (tests/support/headless-session): an unlocked Secret Service
(gnome-keyring), a notification server (python3-dbusmock's notification
template, which records every Notify call and emits ActionInvoked on request),
a StatusNotifierWatcher that takes tray items and drives their menus the way a
panel does, and the badge of the program's launcher entry.

Runs under Debian's Python (/usr/bin/python3), which has GObject introspection
and dbusmock.
"""
import os
import subprocess
import threading
import time

import gi

gi.require_version("Gio", "2.0")
gi.require_version("GLib", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

BUS = "org.freedesktop.DBus"
BUS_PATH = "/org/freedesktop/DBus"
NOTIFICATIONS = "org.freedesktop.Notifications"
NOTIFICATIONS_PATH = "/org/freedesktop/Notifications"
MOCK = "org.freedesktop.DBus.Mock"
WATCHER = "org.kde.StatusNotifierWatcher"
WATCHER_PATH = "/StatusNotifierWatcher"
LAUNCHER_PATH = "/org/vesk/messenger/launcher"
LAUNCHER = "com.canonical.Unity.LauncherEntry"

WATCHER_XML = """
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>
"""

TIMEOUT_MS = 10000


def wait_until(predicate, timeout, what):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise TimeoutError(f"timed out waiting for {what}")
        time.sleep(0.05)


def private_connection():
    """A connection of its own to the session bus."""
    address = Gio.dbus_address_get_for_bus_sync(Gio.BusType.SESSION, None)
    return Gio.DBusConnection.new_for_address_sync(
        address,
        Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
        | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)


class Bus:
    """The test's own connection, with a few calls on the bus itself."""

    def __init__(self):
        self.connection = private_connection()

    def call(self, name, path, interface, method, parameters=None, reply=None,
             timeout=TIMEOUT_MS):
        result = self.connection.call_sync(
            name, path, interface, method, parameters,
            GLib.VariantType(reply) if reply else None, Gio.DBusCallFlags.NONE, timeout, None)
        return result.unpack() if result is not None else None

    def has_owner(self, name):
        return self.call(BUS, BUS_PATH, BUS, "NameHasOwner", GLib.Variant("(s)", (name,)),
                         "(b)")[0]

    def pid_of(self, name):
        return self.call(BUS, BUS_PATH, BUS, "GetConnectionUnixProcessID",
                         GLib.Variant("(s)", (name,)), "(u)")[0]

    def connections_of(self, pid):
        """The unique names of the process's connections."""
        names = self.call(BUS, BUS_PATH, BUS, "ListNames", None, "(as)")[0]
        out = []
        for name in names:
            if not name.startswith(":"):
                continue
            try:
                if self.pid_of(name) == pid:
                    out.append(name)
            except GLib.Error:
                pass  # gone meanwhile
        return out

    def close(self):
        self.connection.close_sync(None)


class Keyring:
    """gnome-keyring's Secret Service, its login keyring created unlocked."""

    def __init__(self, bus, home, log_path):
        env = dict(os.environ, HOME=home, XDG_DATA_HOME=os.path.join(home, "data"),
                   XDG_CONFIG_HOME=os.path.join(home, "config"),
                   XDG_CACHE_HOME=os.path.join(home, "cache"))
        os.makedirs(env["XDG_DATA_HOME"], exist_ok=True)
        self.log = open(log_path, "ab")
        self.process = subprocess.Popen(
            ["gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"],
            stdin=subprocess.PIPE, stdout=self.log, stderr=subprocess.STDOUT, env=env)
        self.process.stdin.write(b"pw")
        self.process.stdin.close()
        wait_until(lambda: bus.has_owner("org.freedesktop.secrets")
                   or self.process.poll() is not None, 30, "the Secret Service")
        if self.process.poll() is not None:
            raise RuntimeError("gnome-keyring-daemon ended")

    def close(self):
        stop(self.process)
        self.log.close()


class Notifications:
    """The notification server: dbusmock's template with the given capabilities."""

    def __init__(self, bus, capabilities, log_path):
        self.bus = bus
        self.capabilities = capabilities
        self.log = open(log_path, "ab")
        self.process = subprocess.Popen(
            ["/usr/bin/python3", "-m", "dbusmock", "--session", "-t", "notification_daemon",
             "-p", '{"capabilities": "%s"}' % " ".join(capabilities)],
            stdout=self.log, stderr=subprocess.STDOUT)
        wait_until(lambda: bus.has_owner(NOTIFICATIONS) or self.process.poll() is not None,
                   30, "the notification server")
        if self.process.poll() is not None:
            raise RuntimeError("the notification server ended")

    def calls(self):
        """Every Notify call so far: dicts of its arguments, in order."""
        recorded = self.bus.call(NOTIFICATIONS, NOTIFICATIONS_PATH, MOCK, "GetMethodCalls",
                                 GLib.Variant("(s)", ("Notify",)), "(a(tav))")[0]
        names = ("app_name", "replaces_id", "app_icon", "summary", "body", "actions", "hints",
                 "expire_timeout")
        return [dict(zip(names, arguments)) for _, arguments in recorded]

    def ids(self):
        """The id the server answered for each Notify call: dbusmock counts from 1."""
        return list(range(1, len(self.calls()) + 1))

    def invoke_action(self, notification_id, action="default"):
        """A click on the notification, as the server reports it."""
        arguments = GLib.Variant("av", [GLib.Variant("u", notification_id),
                                        GLib.Variant("s", action)])
        self.bus.call(NOTIFICATIONS, NOTIFICATIONS_PATH, MOCK, "EmitSignal",
                      GLib.Variant.new_tuple(GLib.Variant("s", NOTIFICATIONS),
                                             GLib.Variant("s", "ActionInvoked"),
                                             GLib.Variant("s", "us"), arguments))

    def close(self):
        stop(self.process)
        self.log.close()


class Watcher:
    """A StatusNotifierWatcher on a connection of its own, served on its own thread."""

    def __init__(self):
        self.items = []  # (bus name, object path), in registration order
        self.lock = threading.Lock()
        self.ready = threading.Event()
        self.error = None
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()
        if not self.ready.wait(20) or self.error is not None:
            raise RuntimeError(f"the watcher could not own its name: {self.error}")

    def serve(self):
        self.context = GLib.MainContext.new()
        self.context.push_thread_default()
        try:
            self.connection = private_connection()
            node = Gio.DBusNodeInfo.new_for_xml(WATCHER_XML)
            self.connection.register_object(WATCHER_PATH, node.interfaces[0], self.method_call,
                                            self.get_property, None)
            owned = self.connection.call_sync(
                BUS, BUS_PATH, BUS, "RequestName", GLib.Variant("(su)", (WATCHER, 4)),
                GLib.VariantType("(u)"), Gio.DBusCallFlags.NONE, TIMEOUT_MS, None).unpack()[0]
            if owned != 1:
                raise RuntimeError("the name has another owner")
        except Exception as error:  # reported to the constructor
            self.error = error
            self.ready.set()
            return
        self.loop = GLib.MainLoop.new(self.context, False)
        self.ready.set()
        self.loop.run()
        self.connection.close_sync(None)
        self.context.pop_thread_default()

    def method_call(self, connection, sender, path, interface, method, parameters, invocation):
        if method == "RegisterStatusNotifierItem":
            (service,) = parameters.unpack()
            item = (sender, service) if service.startswith("/") else (service,
                                                                      "/StatusNotifierItem")
            with self.lock:
                self.items.append(item)
            invocation.return_value(None)
            connection.emit_signal(None, WATCHER_PATH, WATCHER, "StatusNotifierItemRegistered",
                                   GLib.Variant("(s)", (item[0] + item[1],)))
            return
        invocation.return_value(None)

    def get_property(self, connection, sender, path, interface, name):
        if name == "IsStatusNotifierHostRegistered":
            return GLib.Variant("b", True)
        if name == "ProtocolVersion":
            return GLib.Variant("i", 0)
        with self.lock:
            return GLib.Variant("as", [name + path for name, path in self.items])

    def item_of(self, bus, pid, timeout=30):
        """The item that the process registered."""
        def find():
            with self.lock:
                items = list(self.items)
            for name, path in items:
                try:
                    if bus.pid_of(name) == pid:
                        return (name, path)
                except GLib.Error:
                    pass
            return None
        return wait_until(find, timeout, f"a tray item of process {pid}")

    def item_property(self, bus, item, name):
        value = bus.call(item[0], item[1], "org.freedesktop.DBus.Properties", "Get",
                         GLib.Variant("(ss)", ("org.kde.StatusNotifierItem", name)), "(v)")
        return value[0]

    def menu(self, bus, item):
        """The item's menu entries: label to dbusmenu id."""
        menu_path = self.item_property(bus, item, "Menu")
        layout = bus.call(item[0], menu_path, "com.canonical.dbusmenu", "GetLayout",
                          GLib.Variant("(iias)", (0, -1, [])), "(u(ia{sv}av))")[1]
        entries = {}

        def collect(node):
            node_id, properties, children = node
            if "label" in properties:
                entries[properties["label"]] = node_id
            for child in children:
                collect(child)
        collect(layout)
        return menu_path, entries

    def click(self, bus, item, label):
        """A click on the menu entry with this label, as a panel reports it."""
        menu_path, entries = self.menu(bus, item)
        if label not in entries:
            raise KeyError(f"no menu entry {label!r} in {sorted(entries)}")
        bus.call(item[0], menu_path, "com.canonical.dbusmenu", "Event",
                 GLib.Variant("(isvu)", (entries[label], "clicked", GLib.Variant("i", 0), 0)))

    def close(self):
        if getattr(self, "loop", None) is not None:
            self.context.invoke_full(GLib.PRIORITY_DEFAULT, lambda: self.loop.quit())
        self.thread.join(10)


def launcher_badge(bus, pid):
    """The launcher entry's state as the process answers Query: (count, visible)."""
    for name in bus.connections_of(pid):
        try:
            _, properties = bus.call(name, LAUNCHER_PATH, LAUNCHER, "Query", None, "(sa{sv})",
                                     timeout=2000)
        except GLib.Error:
            continue
        return properties.get("count"), properties.get("count-visible")
    return None


def stop(process, timeout=10):
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


class Desktop:
    """All of the above on the session bus, started in order and closed in reverse."""

    def __init__(self, root, capabilities):
        self.parts = []
        try:
            self.bus = self.add(Bus())
            self.keyring = self.add(Keyring(self.bus, os.path.join(root, "keyring"),
                                            os.path.join(root, "keyring.log")))
            self.notifications = self.add(Notifications(
                self.bus, capabilities, os.path.join(root, "notifications.log")))
            self.watcher = self.add(Watcher())
        except BaseException:
            self.close()
            raise

    def add(self, part):
        self.parts.append(part)
        return part

    def close(self):
        for part in reversed(self.parts):
            part.close()
        self.parts = []
