#!/usr/bin/env python3
"""Opens N idle TCP connections to host:port, prints "ready N" and holds them until stdin closes."""
import socket
import sys


def main():
    host, port, count = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    held = []
    for _ in range(count):
        s = socket.create_connection((host, port))
        held.append(s)
    print(f"ready {len(held)}", flush=True)
    sys.stdin.read()
    for s in held:
        s.close()


if __name__ == "__main__":
    main()
