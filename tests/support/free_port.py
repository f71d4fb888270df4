#!/usr/bin/env python3
"""Prints a TCP port that nothing listens on, for a program that must be given a port number.

The port is drawn below the kernel's ephemeral range, so the outgoing connections of other
tests cannot take it between this check and the program's bind."""
import os
import random
import socket


def free(port):
    """Whether `port` can be bound on every address, as the server binds it."""
    try:
        s = socket.socket(socket.AF_INET6, socket.SOCK_STREAM)
        s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 0)
        address = ("::", port)
    except OSError:  # no IPv6 on this machine
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        address = ("0.0.0.0", port)
    with s:
        try:
            s.bind(address)
            return True
        except OSError:
            return False


# Tests run side by side, and two that drew the same port between checking it and binding it
# would collide: each process first tries a block of 8 ports of its own, chosen by its pid (as
# free_port.cpp does), and draws at random only when all of its block is taken.
base = 20000 + os.getpid() % ((32000 - 20000) // 8) * 8
for port in list(range(base, base + 8)) + [random.randrange(20000, 32000) for _ in range(200)]:
    if free(port):
        print(port)
        break
else:
    raise SystemExit("no free port found")
