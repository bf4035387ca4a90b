#!/usr/bin/python3
"""A stand-in for the LED device on a pseudo-terminal.

The slave side of a fresh pty is exposed under a stable path (a symlink given
with --link). Frames read from the master side are decoded and reported; the
information request "?" is answered with a device-information reply. Control is
one JSON command per line on standard input, reports are one JSON event per
line on standard output. The program ends when standard input closes.

See README.md beside this file for the protocol.
"""

import argparse
import ctypes
import errno
import json
import os
import select
import signal
import sys
import termios
import time
import tty

import msgpack

START_BYTE = 0xFF
INFO_REQUEST = b"\xa1\x3f"
# While no host has the line open, the loop looks this often whether one has opened it.
HOST_CHECK_MS = 20
# The kernel moves bytes on inside a pty in the background: once a write finds no room,
# or a read finds nothing, more may still come within this long.
SETTLE_MS = 500
COMMAND_KINDS = {0: "SetChannel", 1: "EchoRequest", 2: "Start"}
LIBC = ctypes.CDLL(None, use_errno=True)
IN_OPEN = 0x00000020  # inotify: the file was opened


def frame(payload):
    """The payload on the line: start byte, 16-bit little-endian length, bytes."""
    if len(payload) > 0xFFFF:
        raise ValueError("payload longer than 65535 bytes")
    return bytes([START_BYTE, len(payload) & 0xFF, len(payload) >> 8]) + payload


class FrameParser:
    """Splits the bytes read from the line into frame payloads."""

    def __init__(self):
        self.reset()

    def reset(self):
        self.state = "await_start"
        self.length_bytes = b""
        self.expected = 0
        self.buffer = bytearray()

    def partial(self):
        """The bytes of a frame begun but not finished, as they came on the line."""
        if self.state == "await_start":
            return b""
        if self.state == "length":
            return bytes([START_BYTE]) + self.length_bytes
        return bytes([START_BYTE]) + self.length_bytes + bytes(self.buffer)

    def feed(self, data):
        frames = []
        for byte in data:
            if self.state == "await_start":
                if byte == START_BYTE:
                    self.state = "length"
                    self.length_bytes = b""
            elif self.state == "length":
                self.length_bytes += bytes([byte])
                if len(self.length_bytes) == 2:
                    self.expected = self.length_bytes[0] | (self.length_bytes[1] << 8)
                    self.state = "payload"
                    self.buffer = bytearray()
            else:
                self.buffer.append(byte)
            if self.state == "payload" and len(self.buffer) == self.expected:
                frames.append(bytes(self.buffer))
                self.reset()
        return frames


def to_json(value):
    """A decoded MessagePack value as JSON: bin data and ext values as tagged objects,
    maps with keys that are not text as a list of pairs."""
    if isinstance(value, bytes):
        return {"bin": value.hex()}
    if isinstance(value, msgpack.ExtType):
        return {"ext": value.code, "hex": value.data.hex()}
    if isinstance(value, (list, tuple)):
        return [to_json(v) for v in value]
    if isinstance(value, dict):
        if all(isinstance(k, str) for k in value):
            return {k: to_json(v) for k, v in value.items()}
        return {"map": [[to_json(k), to_json(v)] for k, v in value.items()]}
    return value


def describe_frame(payload):
    """The frame event: the payload in hex, its decoded value and what it is."""
    event = {"event": "frame", "hex": payload.hex()}
    unpacker = msgpack.Unpacker(raw=False, strict_map_key=False)
    unpacker.feed(payload)
    try:
        message = unpacker.unpack()
    except msgpack.OutOfData:
        event["kind"] = "undecodable"
        event["error"] = "empty frame" if not payload else "input ended inside the value"
        return event
    except Exception as failure:  # the decoder's refusals have no common base class
        event["kind"] = "undecodable"
        event["error"] = type(failure).__name__ + ": " + str(failure)
        return event
    event["message"] = to_json(message)
    if unpacker.tell() < len(payload):
        event["trailing"] = len(payload) - unpacker.tell()
    if message == "?":
        event["kind"] = "info_request"
    elif (
        isinstance(message, list)
        and len(message) == 2
        and type(message[0]) is int
        and message[0] in COMMAND_KINDS
    ):
        event["kind"] = COMMAND_KINDS[message[0]]
    else:
        event["kind"] = "other"
    return event


def watch_opens(path):
    """An inotify descriptor that becomes readable whenever `path` is opened, or None
    when the system gives none (then only a host that is seen while it has the line
    open is noticed)."""
    inotify_init1 = getattr(LIBC, "inotify_init1", None)
    if inotify_init1 is None:
        return None
    watch = inotify_init1(os.O_NONBLOCK | os.O_CLOEXEC)
    if watch < 0:
        return None
    if LIBC.inotify_add_watch(watch, os.fsencode(path), IN_OPEN) < 0:
        os.close(watch)
        return None
    return watch


class Pty:
    """One pseudo-terminal pair. Its line starts in raw mode, or with "flow" as a new
    terminal is, with software flow control (IXON, IXOFF, IXANY) and 8th-bit
    stripping (ISTRIP) switched on: the host must clear them. Only the master side
    is kept open (the settings stay with the pty), so that the master side reports
    a hang-up whenever the host has closed its end, as a device sees its host close
    the port. Every open of the slave side is noticed as well, so that a host that
    opened and closed the line between two looks, writing nothing, is not missed."""

    def __init__(self, line="raw"):
        self.master, slave = os.openpty()
        if line == "raw":
            tty.setraw(slave)
        else:
            settings = termios.tcgetattr(slave)
            settings[0] |= termios.IXON | termios.IXOFF | termios.IXANY | termios.ISTRIP
            termios.tcsetattr(slave, termios.TCSANOW, settings)
        os.set_blocking(self.master, False)
        self.name = os.ttyname(slave)
        os.close(slave)
        self.opens = watch_opens(self.name)

    def host_absent(self):
        """Whether no host has the line open (the master side reports a hang-up)."""
        ready = select.poll()
        ready.register(self.master, select.POLLIN)
        return any(events & select.POLLHUP for _, events in ready.poll(0))

    def opened_since(self):
        """Whether a host has opened the line since the last time this was asked."""
        opened = False
        while self.opens is not None:
            try:
                if not os.read(self.opens, 4096):
                    break
            except BlockingIOError:
                break
            opened = True
        return opened

    def close(self):
        if self.opens is not None:
            os.close(self.opens)
        os.close(self.master)


def pty_room():
    """How many bytes a fresh pty takes from a writer that waits for room before each
    byte, as a serial program writes, until no room comes: measured on a pty of its
    own, so the device's line is not touched. A pty that has carried traffic takes a
    few hundred bytes more, as the kernel keeps the last of its buffers."""
    master, slave = os.openpty()
    try:
        tty.setraw(slave)
        os.set_blocking(slave, False)
        room = select.poll()
        room.register(slave, select.POLLOUT)
        taken = 0
        while room.poll(SETTLE_MS):
            try:
                taken += os.write(slave, b"\0")
            except BlockingIOError:
                pass
        return taken
    finally:
        os.close(slave)
        os.close(master)


class FakeDevice:
    def __init__(self, options):
        self.link = os.path.abspath(options.link)
        self.info = {"meta": options.meta, "name": options.name, "v": options.v}
        self.form = options.form
        self.silent = options.silent
        self.line = options.line
        self.reading = True
        self.resume_at = None  # when a stop for a while ends (monotonic seconds)
        self.pty = None
        self.host_open = False
        self.parser = FrameParser()
        self.outgoing = bytearray()
        self.stdin_buffer = b""
        self.running = True
        self.room = None  # what a pty takes from the host, measured when first needed

    # Events

    def emit(self, event):
        try:
            sys.stdout.write(json.dumps(event) + "\n")
            sys.stdout.flush()
        except BrokenPipeError:
            self.running = False

    # The pty and its link

    def appear(self):
        """Puts a fresh pty under the link, in place of the one there may be. The new
        link is made under a temporary name and renamed over the old one, so that a
        host opening the path meanwhile finds the old pty or the new one, never none;
        the old pty is closed only then, so its host (if any) sees a hang-up."""
        old, self.pty = self.pty, Pty(self.line)
        parent = os.path.dirname(self.link)
        os.makedirs(parent, exist_ok=True)
        temporary = self.link + ".new"
        if os.path.lexists(temporary):
            os.unlink(temporary)
        os.symlink(self.pty.name, temporary)
        os.replace(temporary, self.link)
        if old is not None:
            old.close()
        self.parser.reset()
        self.outgoing.clear()
        self.host_open = False

    def vanish(self):
        self.remove_link()
        self.pty.close()
        self.pty = None
        self.parser.reset()
        self.outgoing.clear()

    def remove_link(self):
        try:
            if os.path.islink(self.link) and os.readlink(self.link) == self.pty.name:
                os.unlink(self.link)
        except OSError:
            pass

    def line_room(self):
        if self.room is None:
            self.room = pty_room()
        return self.room

    def read_waiting(self):
        """Reads what waits from the host until as much as the line holds has come or
        nothing more comes for a while; how many bytes came."""
        room = self.line_room()
        line = self.pty
        ready = select.poll()
        ready.register(line.master, select.POLLIN)
        came = 0
        # Ends when the host's pty is gone: the host closed it, and it was replaced.
        while self.pty is line and came < room and ready.poll(SETTLE_MS):
            got = self.read_from_host()
            if not got:
                break
            came += got
        return came

    # Writing to the host

    def send(self, data):
        self.outgoing += data
        self.flush_outgoing()

    def flush_outgoing(self):
        while self.outgoing:
            try:
                written = os.write(self.pty.master, self.outgoing)
            except BlockingIOError:
                return
            except OSError as failure:
                self.emit({"event": "error", "message": "write failed: " + str(failure)})
                self.outgoing.clear()
                return
            del self.outgoing[:written]

    def info_reply(self):
        if self.form == "array":
            value = [self.info["meta"], self.info["name"], self.info["v"]]
        else:
            value = self.info
        return msgpack.packb(value, use_bin_type=True)

    # Reading from the host

    def read_from_host(self):
        """Reads what waits from the host, up to 4096 bytes; how many bytes came."""
        try:
            data = os.read(self.pty.master, 4096)
        except BlockingIOError:
            return 0
        except OSError as failure:
            if failure.errno == errno.EIO:
                self.host_closed()
            else:
                self.emit({"event": "error", "message": "read failed: " + str(failure)})
            return 0
        if not data:
            return 0
        self.host_open = True
        for payload in self.parser.feed(data):
            event = describe_frame(payload)
            self.emit(event)
            if event["kind"] == "info_request" and payload == INFO_REQUEST and not self.silent:
                reply = frame(self.info_reply())
                self.send(reply)
                self.emit({"event": "answered", "hex": reply.hex()})
        return len(data)

    def host_closed(self):
        """Everything the host wrote has been read and it has closed the line: a frame
        it left unfinished is forgotten, as a device does when its host closes the port,
        so that the next host's first frame is read from its start byte.

        The pty is replaced by a fresh one under the link, as a serial port comes free
        when its last holder closes it. A pty keeps the slave's settings, and with them
        the exclusive use (TIOCEXCL) a host asked for, for as long as its master side
        is open, even once the host that asked has gone without clearing it: any host
        but root would then be refused the line. The event comes once the link points
        to the new pty."""
        if not self.host_open:
            return
        dropped = self.parser.partial()
        self.appear()
        self.emit({"event": "closed", "hex": dropped.hex(), "pty": self.pty.name})

    def look_for_host(self):
        """While no host is known to have the line open: reads what a host may have
        written (and closed again) since the last look, and notices one that opened it."""
        if self.reading:
            while self.pty is not None and self.read_from_host():
                pass
        if self.pty is not None and not self.host_open:
            # One that has come and gone already is taken as open: the next look at
            # the master side finds the hang-up, and the host is seen to close.
            opened = self.pty.opened_since()
            if opened or not self.pty.host_absent():
                self.host_open = True
        if self.pty is not None and self.outgoing:
            self.flush_outgoing()

    # Commands

    def handle_command(self, line):
        try:
            command = json.loads(line)
            if not isinstance(command, dict) or not isinstance(command.get("cmd"), str):
                raise ValueError('a command is an object with a text "cmd"')
        except ValueError as failure:
            self.emit({"event": "error", "message": "bad command: " + str(failure), "line": line})
            return
        ack = {"event": "ack", "cmd": command["cmd"]}
        if "id" in command:
            ack["id"] = command["id"]
        try:
            ack.update(self.run_command(command))
        except (ValueError, OverflowError) as failure:
            error = {"event": "error", "cmd": command["cmd"], "message": str(failure)}
            if "id" in command:
                error["id"] = command["id"]
            self.emit(error)
            return
        self.emit(ack)

    def need_pty(self):
        if self.pty is None:
            raise ValueError("the device has vanished")

    def send_and_report(self, data):
        self.need_pty()
        self.send(data)
        return {"hex": data.hex()}

    def run_command(self, command):
        name = command["cmd"]
        if name == "set":
            for key in ("meta", "v"):
                if key in command:
                    if type(command[key]) is not int or not -(2**63) <= command[key] < 2**64:
                        raise ValueError(key + " must be an integer that MessagePack holds")
                    self.info[key] = command[key]
            if "name" in command:
                if not isinstance(command["name"], str):
                    raise ValueError("name must be a text")
                self.info["name"] = command["name"]
            if "form" in command:
                if command["form"] not in ("map", "array"):
                    raise ValueError('form must be "map" or "array"')
                self.form = command["form"]
            if "silent" in command:
                self.silent = bool(command["silent"])
            return {"info": dict(self.info), "form": self.form, "silent": self.silent}
        if name == "send_info":
            return self.send_and_report(frame(self.info_reply()))
        if name == "send_echo":
            data = command.get("bytes", list(range(8)))
            if (
                not isinstance(data, list)
                or len(data) != 8
                or not all(type(b) is int and 0 <= b <= 255 for b in data)
            ):
                raise ValueError("bytes must be eight integers 0 to 255")
            return self.send_and_report(frame(msgpack.packb([0, data])))
        if name == "send_frame":
            if not isinstance(command.get("hex", ""), str):
                raise ValueError('"hex" must be a text')
            return self.send_and_report(frame(bytes.fromhex(command.get("hex", ""))))
        if name == "send_raw":
            if not isinstance(command.get("hex"), str):
                raise ValueError('send_raw needs the bytes in "hex"')
            return self.send_and_report(bytes.fromhex(command["hex"]))
        if name == "stop_reading":
            seconds = command.get("seconds")
            if seconds is not None and (
                type(seconds) not in (int, float) or not 0 <= seconds <= 3600
            ):
                raise ValueError("seconds must be a number from 0 to 3600")
            self.reading = False
            self.resume_at = None if seconds is None else time.monotonic() + seconds
            return {}
        if name == "resume_reading":
            self.reading = True
            self.resume_at = None
            return {}
        if name == "line":
            self.need_pty()
            return {"reading": self.reading, "room": self.line_room()}
        if name == "drop_partial":
            self.need_pty()
            while self.read_from_host():
                pass
            dropped = self.parser.partial()
            self.parser.reset()
            return {"hex": dropped.hex()}
        if name == "vanish":
            self.need_pty()
            self.vanish()
            return {}
        if name == "come_back":
            if self.pty is not None:
                raise ValueError("the device is present")
            self.appear()
            return {"link": self.link, "pty": self.pty.name}
        if name == "quit":
            self.running = False
            return {}
        raise ValueError("unknown command " + json.dumps(name))

    def read_commands(self):
        data = os.read(sys.stdin.fileno(), 65536)
        if not data:
            self.running = False
            return
        self.stdin_buffer += data
        *lines, self.stdin_buffer = self.stdin_buffer.split(b"\n")
        for line in lines:
            text = line.decode("utf-8", errors="replace").strip()
            if text:
                self.handle_command(text)
            if not self.running:
                return

    def resume_when_due(self):
        """Ends a stop for a while once its time has come."""
        if self.resume_at is None or time.monotonic() < self.resume_at:
            return
        self.resume_at = None
        self.reading = True
        # What the host wrote meanwhile is read at once: the line was full when that
        # was as much as the line holds.
        waiting = 0 if self.pty is None else self.read_waiting()
        self.emit(
            {"event": "reading_resumed", "waiting": waiting, "full": waiting >= self.line_room()}
        )

    # The loop

    def run(self):
        self.appear()
        self.emit({"event": "ready", "link": self.link, "pty": self.pty.name})
        stdin = sys.stdin.fileno()
        try:
            while self.running:
                poller = select.poll()
                poller.register(stdin, select.POLLIN)
                timeout = None
                if self.pty is not None and not self.host_open:
                    # The master side reports a hang-up for as long as no host has the
                    # line open; the loop looks again after a pause instead of spinning.
                    timeout = HOST_CHECK_MS
                elif self.pty is not None:
                    mask = (select.POLLIN if self.reading else 0) | (
                        select.POLLOUT if self.outgoing else 0
                    )
                    if mask:
                        poller.register(self.pty.master, mask)
                if self.resume_at is not None:
                    due = max(0, self.resume_at - time.monotonic()) * 1000
                    timeout = due if timeout is None else min(timeout, due)
                for fd, events in poller.poll(timeout):
                    if fd == stdin:
                        self.read_commands()
                    elif self.pty is not None and fd == self.pty.master:
                        if events & select.POLLOUT:
                            self.flush_outgoing()
                        if events & (select.POLLIN | select.POLLHUP | select.POLLERR):
                            self.read_from_host()
                    if not self.running:
                        break
                self.resume_when_due()
                if self.running and self.pty is not None and not self.host_open:
                    self.look_for_host()
        finally:
            if self.pty is not None:
                self.vanish()


def msgpack_int(text):
    value = int(text)
    if not -(2**63) <= value < 2**64:
        raise argparse.ArgumentTypeError("out of MessagePack's integer range")
    return value


def parse_options():
    parser = argparse.ArgumentParser(description="A stand-in for the LED device on a pty.")
    parser.add_argument("--link", required=True, help="stable path for the pty (a symlink)")
    parser.add_argument("--meta", type=msgpack_int, default=1, help="info version in the reply")
    parser.add_argument("--name", default="fake vemo led", help="device name in the reply")
    parser.add_argument("--v", type=msgpack_int, default=8, help="device version in the reply")
    parser.add_argument("--form", choices=("map", "array"), default="map", help="reply form")
    parser.add_argument("--silent", action="store_true", help='do not answer "?"')
    parser.add_argument(
        "--line",
        choices=("raw", "flow"),
        default="raw",
        help="the pty's settings before the host opens it: raw, or a new terminal's with "
        "software flow control and 8th-bit stripping on",
    )
    return parser.parse_args()


def main():
    options = parse_options()
    device = FakeDevice(options)

    def stop(signum, _frame):
        raise SystemExit(128 + signum)

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    device.run()


if __name__ == "__main__":
    main()
