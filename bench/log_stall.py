#!/usr/bin/env python3
"""Helpers of bench/log_stall.

  log_stall.py daemon PATH read|stall
      A datagram syslog socket at PATH that reads every record (read) or never reads one
      (stall). Prints "ready" once bound and runs until killed.

  log_stall.py clients PORT SECONDS WELCOME SEMICOLON SCRAPES
      Keeps WELCOME clients fetching "/" (the measured ones), SEMICOLON clients fetching
      "/?a;b" (each answer logs a warning) and SCRAPES clients fetching "/metrics" (each
      scrape logs its failure), every client on a kept-alive connection of its own, for
      SECONDS. Prints one line for the welcome page:
          answered=N in_flight=N errors=N p50_ms=X p99_ms=X max_ms=X
      A welcome request still waiting when the time is up counts with the time it has waited
      so far (a lower bound), so that a server that stops answering shows as such.
"""
import os
import socket
import sys
import threading
import time

REQUEST_TIMEOUT = 120.0


def daemon(path, mode):
    sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
    sock.bind(path)
    print("ready", flush=True)
    if mode == "read":
        while True:
            sock.recv(65536)
    while True:
        time.sleep(3600)


def read_response(sock, buffered):
    """Reads one response with a Content-Length; returns the bytes that follow it."""
    data = buffered
    while b"\r\n\r\n" not in data:
        chunk = sock.recv(65536)
        if not chunk:
            raise ConnectionError("closed")
        data += chunk
    head, rest = data.split(b"\r\n\r\n", 1)
    length = 0
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value.strip())
    while len(rest) < length:
        chunk = sock.recv(65536)
        if not chunk:
            raise ConnectionError("closed")
        rest += chunk
    return rest[length:]


class Client(threading.Thread):
    def __init__(self, port, path, stop, measured):
        super().__init__(daemon=True)
        self.port, self.path, self.stop, self.measured = port, path, stop, measured
        self.latencies = []
        self.errors = 0
        self.started = None  # when the request in flight was sent

    def run(self):
        request = f"GET {self.path} HTTP/1.1\r\nHost: 127.0.0.1:{self.port}\r\n\r\n".encode()
        sock, buffered = None, b""
        while not self.stop.is_set():
            try:
                if sock is None:
                    sock = socket.create_connection(("127.0.0.1", self.port), timeout=REQUEST_TIMEOUT)
                    buffered = b""
                self.started = time.monotonic()
                sock.sendall(request)
                buffered = read_response(sock, buffered)
                if self.measured:
                    self.latencies.append(time.monotonic() - self.started)
                self.started = None
            except (OSError, ConnectionError):
                self.started = None
                if self.stop.is_set():
                    return
                self.errors += 1
                if sock is not None:
                    sock.close()
                sock = None
                time.sleep(0.01)


def percentile(values, fraction):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(fraction * len(ordered)))]


def clients(port, seconds, welcome, semicolon, scrapes):
    stop = threading.Event()
    port = int(port)
    group = [Client(port, "/", stop, True) for _ in range(int(welcome))]
    group += [Client(port, "/?a;b", stop, False) for _ in range(int(semicolon))]
    group += [Client(port, "/metrics", stop, False) for _ in range(int(scrapes))]
    for client in group:
        client.start()
    time.sleep(float(seconds))
    now = time.monotonic()
    stop.set()
    measured = [c for c in group if c.measured]
    latencies = [latency for c in measured for latency in c.latencies]
    waiting = [now - c.started for c in measured if c.started is not None]
    errors = sum(c.errors for c in measured)
    samples = latencies + waiting
    ms = lambda value: f"{value * 1000:.2f}"
    if samples:
        print(f"answered={len(latencies)} in_flight={len(waiting)} errors={errors} p50_ms={ms(percentile(samples, 0.50))} "
              f"p99_ms={ms(percentile(samples, 0.99))} max_ms={ms(max(samples))}", flush=True)
    else:
        print(f"answered=0 in_flight=0 errors={errors} p50_ms=nan p99_ms=nan max_ms=nan", flush=True)
    # Clients may still wait on a server that stopped answering: do not wait for them.
    os._exit(0)


if __name__ == "__main__":
    if len(sys.argv) >= 2 and sys.argv[1] == "daemon":
        daemon(*sys.argv[2:4])
    elif len(sys.argv) >= 2 and sys.argv[1] == "clients":
        clients(*sys.argv[2:7])
    else:
        sys.exit(__doc__)
