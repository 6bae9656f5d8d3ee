#!/usr/bin/env python3
"""Soak driver for quillfen: a fixed-rate mix of welcome and metrics requests against the
release binary and a local nginx broker, with faults injected in turn, and a report of requests
served, errors by kind, and RSS and descriptor counts over time. Started by bench/soak."""

import argparse
import asyncio
import os
import random
import resource
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

WELCOME = b"Welcome to Quillfen version:  1.0\nThe metrics are available here: /metrics \n"
GRACE = 3.0  # seconds around a fault in which failed scrapes are expected


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for_port(port, limit=20.0):
    deadline = time.time() + limit
    while time.time() < deadline:
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=0.5):
                return True
        except OSError:
            time.sleep(0.05)
    return False


class Broker:
    """nginx serving the fixture as /api/queues (the query is ignored)."""

    def __init__(self, workdir, fixture):
        self.dir = os.path.join(workdir, "broker")
        os.makedirs(self.dir)
        os.chmod(workdir, 0o755)
        os.chmod(self.dir, 0o755)
        self.body = os.path.join(self.dir, "queues.json")
        shutil.copyfile(fixture, self.body)
        os.chmod(self.body, 0o644)
        self.port = free_port()
        self.conf = os.path.join(self.dir, "nginx.conf")
        with open(self.conf, "w") as f:
            f.write(f"""daemon off;
worker_processes 1;
pid {self.dir}/nginx.pid;
error_log {self.dir}/error.log;
events {{ worker_connections 4096; }}
http {{
  access_log off;
  keepalive_requests 1000000;
  client_body_temp_path {self.dir}/body;
  proxy_temp_path {self.dir}/proxy;
  fastcgi_temp_path {self.dir}/fastcgi;
  uwsgi_temp_path {self.dir}/uwsgi;
  scgi_temp_path {self.dir}/scgi;
  server {{
    listen 127.0.0.1:{self.port};
    location = /api/queues {{ default_type application/json; alias {self.body}; }}
  }}
}}
""")
        self.proc = None

    def start(self):
        self.proc = subprocess.Popen(["nginx", "-c", self.conf], stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
        if not wait_for_port(self.port):
            raise RuntimeError("nginx did not start; see " + self.dir + "/error.log")

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)  # fast shutdown: connections are dropped
            self.proc.wait(10)
        self.proc = None


class SyslogDaemon:
    """A datagram socket at <dir>/syslog (the program's "/var/run/syslog"), counting records by
    kind; it can be stopped (socket removed) and started again (new socket)."""

    def __init__(self, rundir):
        self.path = os.path.join(rundir, "syslog")
        self.sock = None
        self.lock = threading.Lock()
        self.kinds = {}
        self.records = 0
        self.thread = None

    def start(self):
        s = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4 << 20)
        s.bind(self.path)
        os.chmod(self.path, 0o666)
        self.sock = s
        self.stopping = False
        self.thread = threading.Thread(target=self._read, args=(s,), daemon=True)
        self.thread.start()

    def stop(self):
        s, self.sock = self.sock, None
        if s:
            self.stopping = True
            self.thread.join(5)
            s.close()
            os.unlink(self.path)

    def _read(self, s):
        s.settimeout(0.1)
        while not self.stopping:
            try:
                record = s.recv(65536)
            except socket.timeout:
                continue
            except OSError:
                return
            text = record.decode("utf-8", "replace")
            message = text.split("]: ", 1)[-1]
            message = message[20:] if len(message) > 20 else message  # the logger's date and time
            with self.lock:
                self.records += 1
                kind = classify_log(message)
                self.kinds[kind] = self.kinds.get(kind, 0) + 1


def classify_log(message):
    message = message.rstrip("\n")
    if message.startswith("Get \""):
        cause = message.split("\": ", 1)[-1]
        return "broker: " + cause.split(" after ")[0][:70]
    if message.startswith("http: Accept error"):
        return "http: Accept error (" + message.rsplit("retrying in ", 1)[-1] + ")"
    if message.startswith("http: the query of this request contains"):
        return "http: query with ';' warning"
    return message[:80]


class Quillfen:
    def __init__(self, binary, workdir, rundir, broker_port, fd_limit):
        self.port = free_port()
        self.out = open(os.path.join(workdir, "quillfen.out"), "wb")
        self.err = open(os.path.join(workdir, "quillfen.err"), "wb")
        script = ('set -e; if [ -S /dev/log ]; then mount --bind /dev/null /dev/log; fi; '
                  'mount --bind "$1" /run; shift; exec -a quillfen "$@"')
        args = ["unshare", "-m", "--", "bash", "-c", script, "bash", rundir, binary,
                f"-listen-port=127.0.0.1:{self.port}", f"-url=http://127.0.0.1:{broker_port}",
                "-consumer=tarnwick_fs_conferences_shared"]

        def limit():
            resource.setrlimit(resource.RLIMIT_NOFILE, (fd_limit, fd_limit))

        self.proc = subprocess.Popen(args, stdout=self.out, stderr=self.err, preexec_fn=limit)
        if not wait_for_port(self.port):
            raise RuntimeError("quillfen did not start")

    def alive(self):
        return self.proc.poll() is None

    def rss_kib(self):
        with open(f"/proc/{self.proc.pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
        return -1

    def fds(self):
        return len(os.listdir(f"/proc/{self.proc.pid}/fd"))

    def broker_connections(self, broker_port):
        """Connections of this process to the broker (kept in the client's pool or in use)."""
        out = subprocess.run(["ss", "-tnpH", "state", "established", f"( dport = :{broker_port} )"],
                             capture_output=True, text=True).stdout
        return sum(f"pid={self.proc.pid}," in line for line in out.splitlines())

    def threads(self):
        return len(os.listdir(f"/proc/{self.proc.pid}/task"))

    def stop(self):
        if self.alive():
            self.proc.kill()
            self.proc.wait(10)


async def read_response(reader):
    """One HTTP response: (status code, headers dict, body bytes)."""
    line = await reader.readline()
    if not line:
        raise ConnectionError("closed before a response")
    status = int(line.split()[1])
    headers = {}
    while True:
        line = await reader.readline()
        if line in (b"\r\n", b"\n"):
            break
        if not line:
            raise ConnectionError("closed in a response head")
        name, _, value = line.decode("latin-1").partition(":")
        headers[name.strip().lower()] = value.strip()
    if "content-length" in headers:
        body = await reader.readexactly(int(headers["content-length"]))
    elif headers.get("transfer-encoding") == "chunked":
        body = b""
        while True:
            size = int((await reader.readline()).split(b";")[0], 16)
            if size == 0:
                await reader.readline()
                break
            body += await reader.readexactly(size)
            await reader.readline()
    else:
        body = await reader.read()
    return status, headers, body


class Soak:
    def __init__(self, args, quillfen, broker, syslog):
        self.args = args
        self.q = quillfen
        self.broker = broker
        self.syslog = syslog
        self.start = time.monotonic()
        self.served = {}      # (path, outcome) -> count
        self.errors = {}      # kind -> count
        self.windows = []     # (start, end) of faults that make scrapes fail
        self.samples = []     # (t, rss KiB, fds, broker connections, threads, label)
        self.fault_counts = {}  # kind -> count
        self.fault_times = []   # (t, kind) of every fault injected
        self.unexpected = []    # (t0, t1) of unexpected answers
        self.skipped = 0        # requests not sent because the driver fell behind
        self.expected_metrics = None
        self.idle = []
        self.pool = asyncio.Queue()
        self.done = False

    def now(self):
        return time.monotonic() - self.start

    def count(self, table, key):
        table[key] = table.get(key, 0) + 1

    def in_window(self, t0, t1):
        return any(t0 <= window[1] + GRACE and t1 >= window[0] - GRACE for window in self.windows)

    def open_window(self):
        """A fault that makes scrapes fail starts now; set [1] when it is over."""
        window = [self.now(), float("inf")]
        self.windows.append(window)
        return window

    async def open_connection(self):
        return await asyncio.open_connection("127.0.0.1", self.q.port)

    async def one_request(self, path):
        t0 = self.now()
        temporary = False
        try:
            conn = self.pool.get_nowait()
        except asyncio.QueueEmpty:
            conn = await self.open_connection()
            temporary = True
        reader, writer = conn
        keep = not temporary
        try:
            writer.write(f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n".encode())
            status, headers, body = await asyncio.wait_for(read_response(reader), 90)
            if headers.get("connection") == "close":
                keep = False
            t1 = self.now()
            self.classify(path, status, body, t0, t1)
        except (OSError, ConnectionError, asyncio.IncompleteReadError, asyncio.TimeoutError, ValueError) as e:
            keep = False
            self.count(self.served, (path, "no answer"))
            self.count(self.errors, f"{path}: no answer ({type(e).__name__})")
        finally:
            if keep:
                self.pool.put_nowait(conn)
            else:
                writer.close()
                if not temporary:  # keep the pool at its size
                    try:
                        self.pool.put_nowait(await self.open_connection())
                    except OSError:
                        pass

    def classify(self, path, status, body, t0, t1):
        if path == "/":
            ok = status == 200 and body == WELCOME
            self.count(self.served, (path, "200" if ok else f"{status} unexpected"))
            if not ok:
                self.count(self.errors, f"/: status {status} or wrong body")
            return
        if status == 200 and body == self.expected_metrics:
            self.count(self.served, (path, "200"))
        elif status == 503 and self.in_window(t0, t1):
            self.count(self.served, (path, "503 during a fault"))
        elif status == 503:
            self.unexpected.append((t0, t1))
            self.count(self.served, (path, "503 unexpected"))
            self.count(self.errors, "/metrics: 503 outside any fault")
        else:
            self.count(self.served, (path, f"{status} unexpected"))
            self.count(self.errors, f"/metrics: status {status}" + (" wrong body" if status == 200 else ""))

    async def load(self):
        interval = 1.0 / self.args.rate
        tasks = set()
        i = 0
        next_at = time.monotonic()
        while not self.done:
            if time.monotonic() - next_at > 1.0:
                # The driver fell behind (its own loop was busy): skip rather than burst.
                missed = int((time.monotonic() - next_at) / interval)
                self.skipped += missed
                next_at += missed * interval
            path = "/metrics" if random.random() < self.args.metrics_share else "/"
            t = asyncio.create_task(self.one_request(path))
            tasks.add(t)
            t.add_done_callback(tasks.discard)
            i += 1
            next_at += interval
            delay = next_at - time.monotonic()
            if delay > 0:
                await asyncio.sleep(delay)
        if tasks:
            await asyncio.wait(tasks, timeout=100)

    async def hold_idle(self, count):
        """Idle connections: silent ones and ones in the middle of a request head."""
        for n in range(count):
            try:
                reader, writer = await self.open_connection()
            except OSError:
                self.count(self.errors, "idle: cannot connect")
                continue
            if n % 2:
                writer.write(b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n")
            self.idle.append(writer)

    async def churn_idle(self, count):
        for writer in self.idle[:count]:
            writer.close()
        del self.idle[:count]
        await self.hold_idle(count)

    # Faults -----------------------------------------------------------------------------

    async def fault_broker(self):
        window = self.open_window()
        self.broker.stop()
        await asyncio.sleep(3)
        self.broker.start()
        window[1] = self.now()

    async def fault_syslog(self):
        self.syslog.stop()
        await asyncio.sleep(2)
        self.syslog.start()

    async def fault_descriptors(self):
        window = self.open_window()

        def connect_many():
            held = []
            for _ in range(self.args.fd_limit + 100):
                try:
                    held.append(socket.create_connection(("127.0.0.1", self.q.port), timeout=2))
                except OSError:
                    break
            return held

        held = await asyncio.to_thread(connect_many)
        await asyncio.sleep(3)
        for s in held:
            s.close()
        await asyncio.sleep(1.5)  # the longest accept pause, then the backlog drains
        window[1] = self.now()

    async def fault_vanish(self):
        async def vanish(n):
            try:
                reader, writer = await self.open_connection()
                request = b"GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
                if n % 3 == 0:
                    writer.write(request[:15])
                elif n % 3 == 1:
                    writer.write(request)
                else:
                    writer.write(request)
                    await asyncio.wait_for(reader.read(1024), 30)
                    sock = writer.get_extra_info("socket")
                    sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                writer.close()
            except (OSError, asyncio.TimeoutError):
                self.count(self.errors, "vanishing client: could not connect or read")
        await asyncio.gather(*(vanish(n) for n in range(30)))

    async def faults(self):
        rotation = [("broker restart", self.fault_broker), ("syslog restart", self.fault_syslog),
                    ("descriptors exhausted", self.fault_descriptors), ("vanishing scrapers", self.fault_vanish)]
        n = 0
        while not self.done:
            await self.sleep_until_done(self.args.fault_every)
            if self.done:
                break
            self.sample("before fault")
            name, fault = rotation[n % len(rotation)]
            self.fault_times.append((self.now(), name))
            await fault()
            await self.churn_idle(self.args.idle // 5)
            self.count(self.fault_counts, name)
            n += 1

    async def sleep_until_done(self, seconds):
        end = time.monotonic() + seconds
        while not self.done and time.monotonic() < end:
            await asyncio.sleep(min(0.5, end - time.monotonic()))

    def sample(self, label=""):
        if not self.q.alive():
            return
        self.samples.append((self.now(), self.q.rss_kib(), self.q.fds(), self.q.broker_connections(self.broker.port),
                             self.q.threads(), label))

    async def monitor(self):
        while not self.done:
            if not self.q.alive():
                self.count(self.errors, "quillfen ended (crash)")
                self.done = True
                return
            self.sample()
            await self.sleep_until_done(self.args.sample_every)

    async def run(self):
        # The expected metrics body: the first scrape, which must hold 100 lines.
        reader, writer = await self.open_connection()
        writer.write(b"GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
        status, _, body = await read_response(reader)
        writer.close()
        lines = body.decode().splitlines()
        if status != 200 or len(lines) != 100:
            raise RuntimeError(f"first scrape: status {status}, {len(lines)} lines")
        self.expected_metrics = body
        for _ in range(self.args.connections):
            self.pool.put_nowait(await self.open_connection())
        await self.hold_idle(self.args.idle)
        self.sample("start")
        tasks = [asyncio.create_task(c) for c in (self.load(), self.faults(), self.monitor())]
        await self.sleep_until_done(self.args.minutes * 60)
        self.done = True
        await asyncio.gather(*tasks)
        await asyncio.sleep(2)
        self.sample("end")


def report(soak, quillfen, args):
    out = []
    total = sum(soak.served.values())
    duration = soak.now()
    out.append(f"Soak: {args.minutes} min at {args.rate} req/s ({int(args.metrics_share * 100)}% /metrics), "
               f"{args.connections} kept-alive client connections, {args.idle} idle connections held, "
               f"descriptor limit {args.fd_limit}, a fault every {args.fault_every} s")
    out.append(f"requests answered: {total} in {duration:.0f} s ({total / duration:.1f}/s)")
    if soak.skipped:
        out.append(f"requests not sent because the driver fell behind: {soak.skipped}")
    for (path, outcome), n in sorted(soak.served.items()):
        out.append(f"  {path:9} {outcome:22} {n}")
    out.append("faults injected: " + ", ".join(f"{k} x{v}" for k, v in sorted(soak.fault_counts.items())))
    out.append("fault times: " + ", ".join(f"{t:.0f}s {name}" for t, name in soak.fault_times))
    out.append("errors (unexpected): " + ("none" if not soak.errors else ""))
    if soak.unexpected:
        out.append("  first unexpected 503s at: " + ", ".join(f"{a:.1f}-{b:.1f}s" for a, b in soak.unexpected[:8]))
    for kind, n in sorted(soak.errors.items()):
        out.append(f"  {kind}: {n}")
    out.append("log records by kind (the program's system log):")
    with soak.syslog.lock:
        for kind, n in sorted(soak.syslog.kinds.items()):
            out.append(f"  {kind}: {n}")
    stdout = open(quillfen.out.name, "rb").read().decode(errors="replace")
    out.append(f"standard output lines: {len(stdout.splitlines())}")
    out.append("RSS and descriptors over time (t s, RSS MiB, fds, of them broker connections, threads):")
    last_minute = -1
    for t, rss, fds, brokers, threads, label in soak.samples:
        minute = int(t // 60)
        if minute != last_minute or label in ("start", "end"):
            out.append(f"  {t:7.0f} {rss / 1024:8.1f} {fds:6d} {brokers:4d} {threads:4d} {label}")
            last_minute = minute
    # Growth after warm-up, at quiet moments (just before a fault, the previous one long over).
    # Broker connections come and go with the client's pool (at most 100 idle), so descriptors
    # are judged without them.
    quiet = [(t, rss, fds - brokers) for t, rss, fds, brokers, _, label in soak.samples
             if label == "before fault" and t >= args.warm_up]
    verdict = []
    if len(quiet) >= 2:
        first, last = quiet[0], quiet[-1]
        rss_growth = (last[1] - first[1]) / first[1] * 100
        out.append(f"after warm-up (t >= {args.warm_up} s, quiet samples): RSS {first[1] / 1024:.1f} -> "
                   f"{last[1] / 1024:.1f} MiB ({rss_growth:+.1f}%), max {max(q[1] for q in quiet) / 1024:.1f} MiB; "
                   f"fds without broker connections {first[2]} -> {last[2]} (min {min(q[2] for q in quiet)}, max {max(q[2] for q in quiet)})")
        if last[2] > first[2] + 5:
            verdict.append("descriptor growth")
        # Each thread's malloc arena fills up during the first minutes; after that the resident
        # size must stay put.
        if rss_growth > 10 and last[1] - first[1] > 2048:
            verdict.append("memory growth")
    else:
        out.append("too short for a growth check after warm-up")
    if soak.errors:
        verdict.append("unexpected answers")
    if not quillfen.alive():
        verdict.append("crash")
    out.append("verdict: " + ("PASS" if not verdict else "FAIL (" + ", ".join(verdict) + ")"))
    return "\n".join(out), not verdict


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--minutes", type=float, default=30)
    parser.add_argument("--binary", required=True)
    parser.add_argument("--fixture", required=True)
    parser.add_argument("--rate", type=float, default=200, help="requests per second")
    parser.add_argument("--metrics-share", type=float, default=0.5)
    parser.add_argument("--connections", type=int, default=32, help="kept-alive client connections")
    parser.add_argument("--idle", type=int, default=500, help="idle connections held")
    parser.add_argument("--fd-limit", type=int, default=2048, help="quillfen's descriptor limit")
    parser.add_argument("--fault-every", type=float, default=30, help="seconds between faults")
    parser.add_argument("--sample-every", type=float, default=5)
    parser.add_argument("--warm-up", type=float, help="seconds before growth is judged "
                        "(default: a third of the run, at least 60)")
    parser.add_argument("--report", help="also write the report to this file")
    args = parser.parse_args()
    if args.warm_up is None:
        args.warm_up = max(60.0, args.minutes * 60 / 3)

    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    workdir = tempfile.mkdtemp(prefix="quillfen-soak-")
    rundir = os.path.join(workdir, "run")
    os.makedirs(rundir)
    broker = Broker(workdir, args.fixture)
    syslog = SyslogDaemon(rundir)
    quillfen = None
    try:
        broker.start()
        syslog.start()
        quillfen = Quillfen(args.binary, workdir, rundir, broker.port, args.fd_limit)
        soak = Soak(args, quillfen, broker, syslog)
        asyncio.run(soak.run())
        text, passed = report(soak, quillfen, args)
        print(text)
        if args.report:
            with open(args.report, "w") as f:
                f.write(text + "\n")
        return 0 if passed else 1
    finally:
        if quillfen:
            quillfen.stop()
        broker.stop()
        syslog.stop()
        shutil.rmtree(workdir, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
