#!/usr/bin/python3
"""Drives the Vantor client as a person does, finding its controls through the accessibility
tree (AT-SPI, as a screen reader sees them) and pressing them with the mouse and keyboard of the
X server (xdotool), and checks what the client shows after each step. Only what AT-SPI cannot
reach is driven blind: the icon in the notification area and the global hotkey.

Run by run_walk.sh inside a session bus, as the client's user, with the reference service and
the network broker already up. Starts the client itself, so it sees its exit code. Every step
saves a screenshot NN-step.png; a failing step says which it was and saves NN-step-failed.png.
"""

import argparse
import json
import os
import re
import socket
import struct
import subprocess
import sys
import threading
import time
import urllib.request

import pyatspi
from gi.repository import GLib

# Every condition is polled this often until it holds or its time runs out.
POLL_SECONDS = 0.2
AREA = "日本"
FIRST_LINE = "日本东京01"
STATISTICS = re.compile(r"^已加速:(\d+)KB/(\d+)KB\s+在线时间:")


class WalkFailed(Exception):
    pass


class LeakProbes:
    """Probes of every kind sent all the time to an internet host and to the LAN's DNS server,
    as programs on the machine would send them: UDP, TCP, ICMP and DNS, over IPv4 and IPv6.
    Through the tunnel they reach the line; whatever leaves by the LAN instead shows in the LAN
    recorder's log with the machine's real address."""

    HOST_V4 = "198.51.100.80"
    HOST_V6 = "2001:db8:99::80"
    LAN_DNS = "192.168.77.1"
    DNS_QUERY = bytes.fromhex("1234010000010000000000000377777706766e746f7203636f6d0000010001")

    def __init__(self, with_ipv6):
        self.with_ipv6 = with_ipv6
        self.running = True
        self.sending = threading.Event()
        self.sending.set()
        self.round = threading.Lock()  # held while one round of probes goes out
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def stop(self):
        self.running = False
        self.sending.set()
        self.thread.join()

    def pause(self):
        """No probe goes out until resume(); returns once the round under way is out."""
        self.sending.clear()
        with self.round:
            pass

    def resume(self):
        self.sending.set()

    @staticmethod
    def send(family, kind, protocol, address, payload=b"probe"):
        try:
            with socket.socket(family, kind, protocol) as probe:
                probe.setblocking(False)
                if kind == socket.SOCK_STREAM:
                    probe.connect_ex(address)
                else:
                    probe.sendto(payload, address)
        except OSError:
            pass  # refused at once: what a blocked path should do

    def run(self):
        sequence = 0
        while self.running:
            self.sending.wait()
            self.round.acquire()
            if not self.sending.is_set():
                self.round.release()
                continue
            sequence += 1
            self.send(socket.AF_INET, socket.SOCK_DGRAM, 0, (self.HOST_V4, 9999))
            self.send(socket.AF_INET, socket.SOCK_STREAM, 0, (self.HOST_V4, 80))
            self.send(socket.AF_INET, socket.SOCK_DGRAM, 0, (self.LAN_DNS, 53), self.DNS_QUERY)
            self.send(socket.AF_INET, socket.SOCK_DGRAM, socket.IPPROTO_ICMP, (self.HOST_V4, 0),
                      struct.pack("!BBHHH", 8, 0, 0, 0, sequence % 65536))
            if self.with_ipv6:
                self.send(socket.AF_INET6, socket.SOCK_DGRAM, 0, (self.HOST_V6, 9999))
                self.send(socket.AF_INET6, socket.SOCK_STREAM, 0, (self.HOST_V6, 80))
                self.send(socket.AF_INET6, socket.SOCK_DGRAM, 0, (self.HOST_V6, 53),
                          self.DNS_QUERY)
            self.round.release()
            time.sleep(0.1)


def caption(text):
    """A caption as a person reads it: without mnemonics, spacing and a trailing colon."""
    return re.sub(r"[\s&:：]", "", text or "")


class Walk:
    def __init__(self, options):
        self.options = options
        self.client = None
        self.step_number = 0
        self.step_name = ""
        self.exiting = False  # from the close on, the client's end is expected
        self.hotkey = None  # the change-line key, as the settings window shows it
        self.minimizes_to_tray = True  # the settings' default
        self.first_gateway = None  # the line's address of the first connect, and the tunnel's
        self.first_address = None
        self.area_lines = []  # the area's lines in the tree's order
        self.real_addresses = set(options.real_addresses.split(","))
        self.probes = None
        self.guarded_since = None  # when the connect was pressed: from then on nothing leaks
        self.last_change = None  # when the hotkey last changed the line (its cooldown)

    # ----- screenshots and steps

    def shot(self, suffix=""):
        """Saves the screen as NN-step[suffix].png; returns the file's name."""
        name = "%02d-%s%s.png" % (self.step_number, self.step_name, suffix)
        subprocess.run(["import", "-window", "root", os.path.join(self.options.shots, name)],
                       check=False, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return name

    def step(self, number, name, title, action):
        self.step_number, self.step_name = number, name
        print("== step %d: %s" % (number, title), flush=True)
        began = time.monotonic()
        try:
            action()
        except Exception as error:  # every failure of a step is reported as that step's
            path = self.shot("-failed")
            tree = self.dump_tree()
            print("FAIL at step %d (%s): %s\nscreenshot: %s\naccessibility tree: %s"
                  % (number, title, error, path, tree), file=sys.stderr, flush=True)
            raise WalkFailed() from error
        print("   screenshot: %s (step took %.1f s)" % (self.shot(), time.monotonic() - began),
              flush=True)

    def dump_tree(self):
        """Writes the client's accessibility tree as it is now beside the screenshots: what the
        walk could see when a step failed."""
        name = "%02d-%s-failed-tree.txt" % (self.step_number, self.step_name)
        lines = []

        def walk(node, depth):
            try:
                states = node.getState()
                lines.append("%s[%s] %r%s" % ("  " * depth, node.getRoleName(), node.name,
                                              "" if states.contains(pyatspi.STATE_SHOWING)
                                              else " (hidden)"))
                for i in range(node.childCount):
                    walk(node.getChildAtIndex(i), depth + 1)
            except Exception as error:  # a node that went away while it was read
                lines.append("%s(gone: %s)" % ("  " * depth, error))
        try:
            app = self.application()
            if app is not None:
                walk(app, 0)
        except Exception as error:
            lines.append("(no tree: %s)" % error)
        with open(os.path.join(self.options.shots, name), "w") as out:
            out.write("\n".join(lines) + "\n")
        return name

    # ----- waiting

    def wait(self, what, condition, seconds):
        """Polls condition() until it returns something true; returns that."""
        deadline = time.monotonic() + seconds
        last_error = None
        while True:
            self.check_client_runs()
            try:
                result = condition()
                if result:
                    return result
            except Exception as error:  # a control may vanish between two questions
                last_error = error
            if time.monotonic() > deadline:
                detail = " (last error: %s)" % last_error if last_error else ""
                raise WalkFailed("%s: not within %d s%s" % (what, seconds, detail))
            time.sleep(POLL_SECONDS)

    def check_client_runs(self):
        if self.client is not None and self.client.poll() is not None and not self.exiting:
            raise WalkFailed("the client ended with exit code %d" % self.client.returncode)

    # ----- the accessibility tree

    def application(self):
        desktop = pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            app = desktop.getChildAtIndex(i)
            if app is not None and app.name == "vantor":
                return app
        return None

    @staticmethod
    def showing(node):
        return node.getState().contains(pyatspi.STATE_SHOWING)

    def find_all(self, predicate, root=None, visible=True):
        """Every node under root (default: the client) for which predicate holds; with
        visible, only those on the screen (the tree also holds hidden controls)."""
        root = root or self.application()
        if root is None:
            return []
        found = []
        stack = [root]
        while stack:
            node = stack.pop()
            if node is None:
                continue
            if visible and node is not root and not self.showing(node):
                continue
            if node is not root and predicate(node):
                found.append(node)
            stack.extend(node.getChildAtIndex(i) for i in reversed(range(node.childCount)))
        return found

    def find(self, role, name=None, root=None, visible=True):
        """The first node of this role whose caption is name (any name when None)."""
        def matches(node):
            return node.getRoleName() == role and (
                name is None or caption(node.name) == caption(name))
        nodes = self.find_all(matches, root, visible)
        return nodes[0] if nodes else None

    def wait_for_control(self, role, name=None, root=None, seconds=20):
        return self.wait("%s %r" % (role, name), lambda: self.find(role, name, root), seconds)

    def window(self, role, containing_role, containing_name):
        """The top-level window of the client with this role that holds the given control."""
        app = self.application()
        for i in range(app.childCount if app else 0):
            top = app.getChildAtIndex(i)
            if top is not None and top.getRoleName() == role and self.showing(top) and \
                    self.find(containing_role, containing_name, top):
                return top
        return None

    # ----- input

    def click(self, node, button=1):
        """A click at the middle of the control, where the tree says it is on the screen."""
        extents = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        if extents.width <= 0 or extents.height <= 0:
            raise WalkFailed("%s %r has no place on the screen" % (node.getRoleName(), node.name))
        self.xdotool("mousemove", str(extents.x + extents.width // 2),
                     str(extents.y + extents.height // 2), "click", str(button))

    def type_into(self, node, text):
        """Types into the control, which must have the keyboard focus already."""
        self.wait("the keyboard focus in %r" % node.name,
                  lambda: node.getState().contains(pyatspi.STATE_FOCUSED), 10)
        self.xdotool("type", "--delay", "30", text)
        # A password field tells only how many characters it holds.
        self.wait("%r to take the text" % node.name,
                  lambda: node.queryText().characterCount == len(text), 10)

    @staticmethod
    def xdotool(*arguments):
        subprocess.run(["xdotool", *arguments], check=True)

    def tray_click(self, button):
        """The icon in the notification area: out of the client's tree, so found as the tray
        host's window (trayer's panel) and clicked in its middle."""
        panel = subprocess.run(["xdotool", "search", "--name", "^panel$"], check=True,
                               capture_output=True, text=True).stdout.split()[0]
        geometry = subprocess.run(["xdotool", "getwindowgeometry", "--shell", panel], check=True,
                                  capture_output=True, text=True).stdout
        values = dict(line.split("=", 1) for line in geometry.split())
        self.xdotool("mousemove", str(int(values["X"]) + int(values["WIDTH"]) // 2),
                     str(int(values["Y"]) + int(values["HEIGHT"]) // 2), "click", str(button))

    @staticmethod
    def pump_events():
        """Delivers the accessibility events that arrived to their listeners."""
        context = GLib.MainContext.default()
        while context.pending():
            context.iteration(False)

    # ----- what the main window shows

    def main_window(self):
        return self.window("frame", "tree", "线路列表")

    def status_labels(self):
        """The labels of the connection status panel (status, line, statistics, protocol,
        address, account), hidden or not: the window may be in the tray."""
        panel = self.find("frame", "连接状态", visible=False)
        if panel is None:
            return []
        return [panel.getChildAtIndex(i).name for i in range(panel.childCount)
                if panel.getChildAtIndex(i).getRoleName() == "label"]

    def status(self):
        labels = self.status_labels()
        return labels[0] if labels else None

    def line_cells(self):
        """The cells of the line tree as rows of (name, delay, online rate)."""
        tree = self.find("tree", "线路列表")
        if tree is None:
            return []
        cells = [tree.getChildAtIndex(i) for i in range(tree.childCount)]
        names = [cell.name for cell in cells if cell.getRoleName() == "table cell"]
        return [tuple(names[i:i + 3]) for i in range(0, len(names) - 2, 3)]

    def line_cell(self, name):
        tree = self.find("tree", "线路列表")
        return self.find("table cell", name, tree) if tree else None

    @staticmethod
    def tun_interfaces():
        links = json.loads(subprocess.run(["ip", "-j", "-d", "link", "show"], check=True,
                                          capture_output=True, text=True).stdout)
        return [link["ifname"] for link in links
                if link.get("linkinfo", {}).get("info_kind") == "tun"]

    @staticmethod
    def tun_address(interface):
        """The tunnel's own address and its far end's."""
        addresses = json.loads(subprocess.run(["ip", "-j", "-4", "addr", "show", "dev", interface],
                                              check=True, capture_output=True, text=True).stdout)
        for link in addresses:
            for address in link.get("addr_info", []):
                return address.get("local"), address.get("address")
        return None, None

    def traffic_through_tunnel(self, count=10, size=1000):
        """Pings the far end of the link through the tunnel, so the statistics line has
        traffic to count; every ping must come back. An ICMP datagram socket, as the user may
        open one (the namespace's ping_group_range): ping itself needs a capability this user's
        bounding set no longer has."""
        local, peer = self.tun_address(self.tun_interfaces()[0])
        answered = set()
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM, socket.IPPROTO_ICMP) as icmp:
            icmp.settimeout(POLL_SECONDS)
            deadline = time.monotonic() + 10
            for sequence in range(count):
                payload = bytes(sequence % 256 for _ in range(size))
                # Type 8 (echo request); the kernel fills in the identifier and the checksum.
                icmp.sendto(struct.pack("!BBHHH", 8, 0, 0, 0, sequence) + payload, (peer, 0))
            while len(answered) < count and time.monotonic() < deadline:
                try:
                    reply = icmp.recv(size + 64)
                except socket.timeout:
                    continue
                kind, _, _, _, sequence = struct.unpack("!BBHHH", reply[:8])
                if kind == 0 and reply[8:] == bytes(sequence % 256 for _ in range(size)):
                    answered.add(sequence)
        if len(answered) < count:
            raise WalkFailed("%d of %d pings to %s came back through the tunnel"
                             % (len(answered), count, peer))
        print("   %d pings of %d bytes %s -> %s through the tunnel, all answered"
              % (count, size, local, peer), flush=True)

    def connected_lines(self):
        """The line addresses whose gateway carries a connected caller, as the service says."""
        with urllib.request.urlopen(self.options.control + "/gateway", timeout=5) as reply:
            state = json.load(reply)
        return sorted(line["line"] for line in state["lines"] if line["connected"] > 0)

    def bring_back_from_tray(self):
        """A connect sends the window to the tray when the settings say so (their default); a
        click on the icon brings it back, as a person would."""
        if not self.minimizes_to_tray:
            return
        self.wait("the main window to go to the tray", lambda: self.main_window() is None, 15)
        self.tray_click(1)
        self.wait("the main window back from the tray", self.main_window, 15)

    def connected_with_statistics(self, least_kilobytes=0):
        """Connected, and the statistics line counts at least this much each way."""
        labels = self.status_labels()
        if not labels or labels[0] != "连接成功" or not self.tun_interfaces():
            return None
        for label in labels:
            counts = STATISTICS.match(label)
            if counts and min(int(counts[1]), int(counts[2])) >= least_kilobytes:
                return label
        return None

    # ----- the steps

    def services(self):
        # run_walk.sh started them; the screen shows the empty display and its tray host.
        connected = self.connected_lines()
        if connected:
            raise WalkFailed("lines carry callers before the client started: %s" % connected)

    def start_client(self):
        environment = dict(os.environ, QT_QPA_PLATFORM="xcb", QT_ACCESSIBILITY="1",
                           QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
        log = open(self.options.log, "w")
        self.client = subprocess.Popen([self.options.client, "--config", self.options.config],
                                       env=environment, stdout=log, stderr=subprocess.STDOUT)
        self.wait("the sign-in window", lambda: self.window("dialog", "text", "用户名"), 60)
        # The bulletin opens beside it a second later and hands the focus back: typing starts
        # after that, so no key lands in the bulletin.
        self.wait("the bulletin beside the sign-in window", lambda: self.find_all(
            lambda node: node.getRoleName() == "filler" and node.name == "公告栏",
            self.application(), visible=True), 20)
        with open("/proc/%d/status" % self.client.pid) as status:
            fields = dict(line.split(":", 1) for line in status if ":" in line)
        print("   the client runs as uid %s, groups %s, effective capabilities %s"
              % (fields["Uid"].split()[0], fields["Groups"].strip(), fields["CapEff"].strip()),
              flush=True)

    def sign_in(self):
        # As a person signs in: the user name field has the focus when the window shows; Tab
        # moves to the password; Enter presses the default button.
        dialog = self.window("dialog", "text", "用户名")
        self.type_into(self.wait_for_control("text", "用户名", dialog), "demo")
        self.xdotool("key", "Tab")
        self.type_into(self.wait_for_control("password text", "密码", dialog), "demo1234")
        self.shot("-typed")
        self.xdotool("key", "Return")
        main = self.wait("the main window after the sign-in", self.main_window, 60)
        # Its first-show steps fill the area bar and the line tree a second after it shows.
        self.wait("the area bar's titles",
                  lambda: self.find("push button", AREA, self.find("filler", "地区", main)), 20)
        account = self.wait("the account in the status panel",
                            lambda: [label for label in self.status_labels() if "demo" in label],
                            20)
        print("   signed in: %s" % account[0], flush=True)

    def pick_line(self):
        area_bar = self.wait_for_control("filler", "地区")
        self.click(self.wait_for_control("push button", AREA, area_bar))
        self.wait("the lines of %s in the line tree" % AREA, lambda: self.line_cell(FIRST_LINE),
                  20)
        self.select_first_line()
        self.area_lines = [row[0] for row in self.line_cells()]
        print("   area %s, lines %s" % (AREA, self.area_lines), flush=True)

    def select_first_line(self):
        self.click(self.wait("the line %s" % FIRST_LINE, lambda: self.line_cell(FIRST_LINE), 20))
        # The line drop-down shows the chosen line (a drop-down's name is its current item).
        self.wait("%s in the line drop-down" % FIRST_LINE,
                  lambda: self.find("combo box", FIRST_LINE), 10)

    def batch_test(self):
        self.click(self.wait_for_control("push button", "批量测速"))
        self.wait_for_control("push button", "暂停测速", seconds=10)

        def every_line_measured():
            rows = self.line_cells()
            return rows and all(re.fullmatch(r"\d+", row[1]) for row in rows)
        self.wait("a delay for every line of %s" % AREA, every_line_measured, 30)
        print("   delays (ms): %s" % {row[0]: row[1] for row in self.line_cells()}, flush=True)
        self.shot("-measured")
        self.click(self.wait_for_control("push button", "暂停测速"))
        self.wait_for_control("push button", "批量测速", seconds=10)

    def switch_on_hotkey(self):
        # The settings window is locked while connected, so the hotkey is switched on before.
        menu_item = self.wait_for_control("menu item", "高级设置", self.main_window())
        self.click(menu_item)
        settings = self.wait(
            "the settings window", lambda: self.window("dialog", "check box", "启用手工换IP热键"),
            20)
        box = self.wait_for_control("check box", "启用手工换IP热键", settings)
        if not box.getState().contains(pyatspi.STATE_CHECKED):
            self.click(box)
        self.wait("the hotkey switched on", lambda: box.getState().contains(pyatspi.STATE_CHECKED),
                  10)
        # The key is the drop-down's item (a drop-down's name is its current item).
        group = self.wait_for_control("panel", "手工换IP热键设置", settings)
        self.hotkey = caption(self.wait_for_control("combo box", None, group).name)
        if not re.fullmatch(r"F\d+", self.hotkey):
            raise WalkFailed("the hotkey drop-down shows %r, not a function key" % self.hotkey)
        self.minimizes_to_tray = self.wait_for_control(
            "check box", "连接成功后最小化到任务栏", settings).getState().contains(
                pyatspi.STATE_CHECKED)
        blocks = self.wait_for_control(
            "check box", "连接和换线时阻止VPN之外的流量", settings).getState().contains(
                pyatspi.STATE_CHECKED)
        if not blocks:
            raise WalkFailed("the kill switch is off in a new user's settings")
        print("   hotkey: %s; to the tray once connected: %s; kill switch: %s"
              % (self.hotkey, self.minimizes_to_tray, blocks), flush=True)
        self.shot("-switched-on")
        self.click(self.wait_for_control("push button", "确认", settings))
        self.wait("the settings window to close", lambda: self.window(
            "dialog", "check box", "启用手工换IP热键") is None, 20)

    def leaks(self, since, until=None):
        """What left by the LAN from the machine's real addresses in that span of time, as
        (time, source, destination, protocol, port)."""
        found = []
        with open(self.options.lan_log) as log:
            for line in log:
                fields = line.split()
                if len(fields) != 6:
                    continue
                when = float(fields[0])
                if when >= since and (until is None or when <= until) and \
                        fields[2] in self.real_addresses:
                    found.append((when, fields[2], fields[3], int(fields[4]), int(fields[5])))
        return found

    def no_leaks_so_far(self, state):
        leaked = self.leaks(self.guarded_since)
        if leaked:
            raise WalkFailed("%d packets left outside the tunnel from the real address (%s), "
                             "at %s s after the connect: %s" % (
                                 len(leaked), state,
                                 ["%.3f" % (leak[0] - self.guarded_since) for leak in leaked],
                                 leaked))
        print("   nothing left outside the tunnel so far (%s)" % state, flush=True)

    def connect(self):
        self.select_first_line()
        self.probes = LeakProbes(with_ipv6=any(":" in a for a in self.real_addresses))
        # The probes leave by the LAN while the client is idle: the recorder sees them.
        began = time.time()
        self.wait("the probes to leave by the LAN while idle", lambda: self.leaks(began), 10)
        # From the press on nothing may leave outside the tunnel: the probes wait until the
        # client has taken it (the connect under way), so none of theirs sent before it counts.
        idle = self.status()
        self.probes.pause()
        time.sleep(0.2)  # what was sent before has arrived
        self.click(self.wait_for_control("push button", "启动连接"))
        self.wait("the connect to begin", lambda: self.status() != idle, 10)
        self.guarded_since = time.time()
        self.probes.resume()
        self.wait("连接成功 and a TUN interface",
                  lambda: self.status() == "连接成功" and self.tun_interfaces(), 60)
        self.bring_back_from_tray()
        self.traffic_through_tunnel()
        # The statistics line is rewritten every 4 s once connected; ten pings of a kilobyte
        # went each way.
        self.wait("the statistics line with the pings' traffic",
                  lambda: self.connected_with_statistics(least_kilobytes=10), 20)
        self.first_gateway = self.wait("the service's gateway to carry the call",
                                       self.connected_lines, 10)
        tun = self.tun_interfaces()[0]
        self.first_address = self.tun_address(tun)
        print("   %s: %s %s, the line's address %s" % (" | ".join(self.status_labels()[:3]), tun,
                                                     self.first_address[0], self.first_gateway),
              flush=True)
        self.no_leaks_so_far("dialing and connected")

    def current_line(self):
        """The line the status panel names ("连接线路：NAME" once connected)."""
        labels = self.status_labels()
        return re.sub(r"^[^：]*：", "", labels[1]) if len(labels) > 1 else None

    def press_hotkey_after_cooldown(self):
        """The hotkey, once the cooldown of the previous change is over: earlier, the client
        only warns. The cooldown starts as the change's dial starts, 4 s after the press, and
        lasts about 27 s."""
        if self.last_change is not None:
            time.sleep(max(0.0, self.last_change + 34 - time.monotonic()))
        self.last_change = time.monotonic()
        self.xdotool("key", self.hotkey)

    def change_line_by_hotkey(self):
        before = self.status_labels()[1]
        self.press_hotkey_after_cooldown()

        def on_another_line():
            lines = self.connected_lines()
            return self.status() == "连接成功" and lines and lines != self.first_gateway and \
                self.status_labels()[1] != before and self.tun_interfaces()
        self.wait("a change of line after %s" % self.hotkey, on_another_line, 60)
        self.bring_back_from_tray()
        self.traffic_through_tunnel()
        self.wait("the statistics line on the new line", self.connected_with_statistics, 20)
        address = self.tun_address(self.tun_interfaces()[0])
        # The address the user is seen from is the line's: the gateway's own. The tunnel's
        # inner address comes from each gateway's pool and may well be the same.
        print("   %s -> %s; the line's address %s -> %s; tunnel address %s -> %s"
              % (before, self.status_labels()[1], self.first_gateway, self.connected_lines(),
                 self.first_address[0], address[0]), flush=True)
        self.no_leaks_so_far("a change of line by the hotkey")

    def changes_in_tray(self):
        """Changes with the window left in the tray: each takes the next line of the area in the
        tree's order, wrapping round to its first, and each line is reached at its own address
        (the line's gateway), the same address whenever the line comes round again."""
        if not self.minimizes_to_tray:
            raise WalkFailed("the settings do not send the window to the tray once connected")
        seen = {self.current_line(): self.connected_lines()}
        changes = len(self.area_lines) + 2
        for change in range(changes):
            before = self.current_line()
            expected = self.area_lines[(self.area_lines.index(before) + 1) % len(self.area_lines)]
            self.press_hotkey_after_cooldown()

            def on_the_next_line():
                lines = self.connected_lines()
                return self.status() == "连接成功" and len(lines) == 1 and \
                    self.current_line() == expected and self.tun_interfaces() and lines
            lines = self.wait("a change from %s to %s" % (before, expected), on_the_next_line, 60)
            if change > 0 and self.main_window() is not None:
                raise WalkFailed("the window left the tray during the change")
            self.wait("the main window in the tray", lambda: self.main_window() is None, 15)
            if expected in seen and seen[expected] != lines:
                raise WalkFailed("%s answered from %s, before from %s"
                                 % (expected, lines, seen[expected]))
            if lines == seen[before]:
                raise WalkFailed("%s and %s share the address %s" % (before, expected, lines))
            seen[expected] = lines
            self.traffic_through_tunnel()
            print("   %s -> %s in the tray; the line's address %s -> %s"
                  % (before, expected, seen[before], lines), flush=True)
        self.no_leaks_so_far("%d changes of line in the tray" % changes)
        self.shot("-in-tray")
        self.bring_back_from_tray()

    def disconnect(self):
        pressed = time.time()
        self.click(self.wait_for_control("push button", "断开连接"))
        self.wait("连接已经断开 and no TUN interface",
                  lambda: self.status() == "连接已经断开" and not self.tun_interfaces(), 30)
        self.wait("the gateways to let the call go", lambda: not self.connected_lines(), 20)
        leaked = self.leaks(self.guarded_since, pressed)
        if leaked:
            raise WalkFailed("%d packets left outside the tunnel from the real address while "
                             "connected or changing lines, the first: %s"
                             % (len(leaked), leaked[0]))
        # Idle again: traffic flows as before, by the LAN, over each family.
        families = {"." if "." in a else ":" for a in self.real_addresses}
        after = self.wait("the probes to leave by the LAN again", lambda: (lambda found: found if {
            "." if "." in leak[1] else ":" for leak in found} >= families else None)(
                self.leaks(pressed)), 15)
        self.probes.stop()
        print("   idle again: %d probes left by the LAN within moments (%s)"
              % (len(after), ", ".join(sorted({leak[2] for leak in after}))), flush=True)

    def close_from_tray(self):
        # A pop-up menu is no child of the application in the tree; its items are seen as the
        # keyboard moves the focus onto them. Down until the focus is on 退出, then Enter.
        focused = []

        def on_focus(event):
            if event.detail1:
                focused.append(event.source.name)
        pyatspi.Registry.registerEventListener(on_focus, "object:state-changed:focused")
        try:
            self.tray_click(3)
            for _ in range(8):
                count = len(focused)
                self.xdotool("key", "Down")
                self.wait("the focus to move in the tray menu",
                          lambda: self.pump_events() or len(focused) > count, 10)
                if caption(focused[-1]) == "退出":
                    break
            else:
                raise WalkFailed("no 退出 in the tray menu; its items: %s" % focused)
        finally:
            pyatspi.Registry.deregisterEventListener(on_focus, "object:state-changed:focused")
        print("   tray menu: %s" % " > ".join(focused), flush=True)
        self.shot("-tray-menu")
        self.exiting = True
        self.xdotool("key", "Return")

        def answered_or_gone():
            if self.client.poll() is not None:
                return True
            # Closing while connected asks first: the answer is yes.
            question = self.find("push button", "Yes") or self.find("push button", "是")
            if question:
                print("   the close asked; answered yes", flush=True)
                self.click(question)
            return False
        self.wait("the client to end", answered_or_gone, 30)

    def exit_code(self):
        if self.client.returncode != 0:
            raise WalkFailed("the client ended with exit code %d" % self.client.returncode)
        print("   the client ended with exit code 0", flush=True)

    def run(self):
        steps = [
            (1, "services", "reference service, line gateways and broker running", self.services),
            (2, "client", "the client under Xvfb, its tree on the accessibility bus",
             self.start_client),
            (3, "sign-in", "sign in with the keyboard (demo / demo1234)", self.sign_in),
            (4, "line", "an area and a line, found in the tree", self.pick_line),
            (5, "batch-test", "the batch latency test", self.batch_test),
            (6, "hotkey-on", "the settings window: change-line hotkey on, saved",
             self.switch_on_hotkey),
            (7, "connected", "connect: 连接成功 and the statistics line", self.connect),
            (8, "line-changed", "the hotkey changes the line", self.change_line_by_hotkey),
            (9, "tray-changes", "changes with the window in the tray, round the area",
             self.changes_in_tray),
            (10, "disconnected", "disconnect", self.disconnect),
            (11, "closed", "close from the tray", self.close_from_tray),
        ]
        try:
            for number, name, title, action in steps:
                self.step(number, name, title, action)
            self.step_number, self.step_name = 12, "exit-code"
            self.exit_code()
        finally:
            if self.client is not None and self.client.poll() is None:
                self.client.kill()
                self.client.wait()


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--client", required=True)
    parser.add_argument("--config", required=True)
    parser.add_argument("--shots", required=True)
    parser.add_argument("--control", required=True, help="the service's control API, http://...")
    parser.add_argument("--log", required=True, help="where the client's output goes")
    parser.add_argument("--lan-log", required=True,
                        help="the LAN recorder's log of every packet that left by the LAN")
    parser.add_argument("--real-addresses", required=True,
                        help="the machine's own addresses on the LAN, comma-separated")
    options = parser.parse_args()
    try:
        Walk(options).run()
    except WalkFailed as failure:
        if str(failure):
            print("FAIL: %s" % failure, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
