"""Shared pieces of the whole-program benchmarks: the built binaries, free
loopback ports, the program and the fake device as child processes that end
with the run, CPU and memory read from /proc, and the summary statistics.

Every child is started in its own process group and ended by its id when the
run ends; every wait has a time limit.

The processes on the latency figures' path run as ordinary processes. On a
machine shared with builds and tests, VEMO_BENCH_RT=1 runs them under the
real-time policy SCHED_FIFO (priority 10) so that the other work stays out of
the figures; on a quiet machine that policy costs more than it saves (on the
micro-VM measured here it added stretches of 6 ms rounds to the fan-out).
"""

import contextlib
import json
import os
import platform
import select
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
FAKE_DEVICE = os.path.join(TOP, "tools", "fake_device", "fake_device.py")
PYTHON = "/usr/bin/python3"  # the interpreter that has python3-msgpack


def build_dir():
    return os.environ.get("VEMO_BUILD_DIR", os.path.join(TOP, "build"))


def host_binary():
    return os.path.join(build_dir(), "src", "main", "vemo_led_host")


def driver_binary():
    return os.path.join(build_dir(), "bench", "load_driver")


def reference_binary():
    return os.path.join(build_dir(), "bench", "push_reference")


def pace_reference_binary():
    return os.path.join(build_dir(), "bench", "pace_reference")


class Failure(Exception):
    """A benchmark that could not be run as planned."""


# Ports


def free_port_pair():
    """Two consecutive free ports on 127.0.0.1 (HTTP N, WebSocket N + 1)."""
    for _ in range(100):
        with socket.socket() as probe:
            probe.bind(("127.0.0.1", 0))
            port = probe.getsockname()[1]
        if port >= 65535:
            continue
        with contextlib.ExitStack() as stack:
            try:
                for candidate in (port, port + 1):
                    s = stack.enter_context(socket.socket())
                    s.bind(("127.0.0.1", candidate))
            except OSError:
                continue
        return port
    raise Failure("no two consecutive free ports on 127.0.0.1")


def accepting(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=0.5):
            return True
    except OSError:
        return False


def wait_accepting(port, process, limit=10.0):
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        if process.poll() is not None:
            raise Failure("the process ended before port %d accepted" % port)
        if accepting(port):
            return
        time.sleep(0.002)
    raise Failure("port %d did not accept within %.0f s" % (port, limit))


# Children

RT_PRIORITY = 10


def realtime_enabled():
    return os.environ.get("VEMO_BENCH_RT", "0") == "1"


def with_priority(argv, realtime):
    return ["chrt", "-f", str(RT_PRIORITY), *argv] if realtime and realtime_enabled() else argv


def realtime_self():
    """Puts this script's own process (which stamps events) under SCHED_FIFO."""
    if realtime_enabled():
        os.sched_setscheduler(0, os.SCHED_FIFO, os.sched_param(RT_PRIORITY))


def end_process(process, limit=5.0):
    """Ends a child started by this module: SIGTERM to its group, then SIGKILL."""
    if process.poll() is not None:
        return
    for sig in (signal.SIGTERM, signal.SIGKILL):
        try:
            os.killpg(process.pid, sig)
        except ProcessLookupError:
            return
        try:
            process.wait(timeout=limit)
            return
        except subprocess.TimeoutExpired:
            continue


@contextlib.contextmanager
def child(argv, realtime=False, **options):
    """A child process (exec'd by chrt under SCHED_FIFO when `realtime`, so the
    pid is the program's own)."""
    process = subprocess.Popen(with_priority(argv, realtime), start_new_session=True, **options)
    try:
        yield process
    finally:
        end_process(process)
        for stream in (process.stdin, process.stdout, process.stderr):
            if stream is not None:
                stream.close()


class LineReader:
    """Lines from a child's pipe with a time limit on each wait."""

    def __init__(self, stream):
        self.stream = stream
        self.pending = b""

    def fileno(self):
        return self.stream.fileno()

    def has_line(self):
        return b"\n" in self.pending

    def fill(self):
        """Reads what is there; False at the end of the stream."""
        data = os.read(self.stream.fileno(), 1 << 16)
        self.pending += data
        return bool(data)

    def take(self):
        line, self.pending = self.pending.split(b"\n", 1)
        return line.decode()

    def line(self, limit):
        deadline = time.monotonic() + limit
        while not self.has_line():
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([self.stream], [], [], left)[0]:
                raise Failure("no line within %.1f s" % limit)
            if not self.fill():
                raise Failure("the stream ended")
        return self.take()

    def json_until(self, wanted, limit):
        """Reads JSON lines until one satisfies `wanted`; returns it."""
        deadline = time.monotonic() + limit
        while True:
            event = json.loads(self.line(max(0.0, deadline - time.monotonic())))
            if wanted(event):
                return event


def drain(reader, handle):
    """Hands every complete line that is there now to `handle`, without waiting."""
    while select.select([reader], [], [], 0)[0]:
        if not reader.fill():
            raise Failure("a child ended while its lines were read")
    while reader.has_line():
        handle(reader.take())


class FakeDevice:
    """tools/fake_device on a pty linked at `link`, driven over its pipes."""

    def __init__(self, process, link):
        self.process = process
        self.link = link
        self.events = LineReader(process.stdout)

    def command(self, **command):
        self.process.stdin.write((json.dumps(command) + "\n").encode())
        self.process.stdin.flush()


@contextlib.contextmanager
def fake_device(folder, *extra, realtime=False):
    link = os.path.join(folder, "vemoled")
    argv = [PYTHON, FAKE_DEVICE, "--link", link, *extra]
    with child(argv, realtime, stdin=subprocess.PIPE, stdout=subprocess.PIPE) as process:
        device = FakeDevice(process, link)
        device.events.json_until(lambda e: e.get("event") == "ready", 10)
        yield device


def host_argv(device_path, port):
    """The program's command line: HTTP on 127.0.0.1:port, WebSocket on port + 1."""
    return [
        host_binary(),
        "--no-browser",
        "--device",
        device_path,
        "--http-server-addr",
        "127.0.0.1:%d" % port,
    ]


@contextlib.contextmanager
def host(device_path, port, log=None, realtime=False):
    """The program on 127.0.0.1:port (WebSocket on port + 1), accepting when yielded."""
    argv = host_argv(device_path, port)
    err = log if log is not None else subprocess.DEVNULL
    with child(
        argv, realtime, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=err
    ) as process:
        wait_accepting(port + 1, process)
        wait_accepting(port, process)
        yield process


@contextlib.contextmanager
def driver(*arguments, realtime=False, **options):
    with child([driver_binary(), *arguments], realtime, **options) as process:
        yield process


@contextlib.contextmanager
def scratch():
    with tempfile.TemporaryDirectory(prefix="vemo-bench-") as folder:
        yield folder


# /proc


def cpu_ns(pid):
    """CPU time of every thread of the process so far, in nanoseconds
    (the scheduler's own count, finer than the clock-tick figures)."""
    total = 0
    for task in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/schedstat" % (pid, task)) as f:
                total += int(f.read().split()[0])
        except (FileNotFoundError, ProcessLookupError):
            pass  # a thread that ended meanwhile
    return total


def status_kb(pid, field):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise Failure("no %s for process %d" % (field, pid))


def thread_count(pid):
    return len(os.listdir("/proc/%d/task" % pid))


# Figures


def percentile(samples, per_cent):
    """Nearest-rank percentile: the smallest sample with at least `per_cent`
    per cent of all samples at or below it."""
    ordered = sorted(samples)
    rank = max(1, -(-per_cent * len(ordered) // 100))
    return ordered[rank - 1]


def summary(samples):
    return {
        "count": len(samples),
        "median": statistics.median(samples),
        "p99": percentile(samples, 99),
        "max": max(samples),
    }


def machine():
    with open("/proc/cpuinfo") as f:
        model = next((l.split(":", 1)[1].strip() for l in f if l.startswith("model name")), "?")
    with open("/proc/loadavg") as f:
        load = f.read().split()[0]
    return {
        "realtime_policy": realtime_enabled(),
        "cpu": model,
        "cores": os.cpu_count(),
        "kernel": platform.release(),
        "load_at_start": float(load),
    }


def report(name, result):
    """Prints the figure's JSON on standard output and keeps it in bench/results/."""
    result = {"figure": name, "machine": machine(), **result}
    text = json.dumps(result, indent=1)
    print(text)
    folder = os.environ.get("VEMO_BENCH_RESULTS", os.path.join(TOP, "bench", "results"))
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name + ".json"), "w") as f:
        f.write(text + "\n")


def log(*words):
    print(*words, file=sys.stderr, flush=True)
