"""Runs a program on a machine where no port of 127.0.0.1 can be had.

Usage, in a network namespace of its own:
    unshare -n python3 without_free_port.py PROGRAM [ARGS...]

Narrows the namespace's range of system-chosen ports to 8090..8099 and holds
all of them, so binding any of them and asking for any free port both fail.
Then runs PROGRAM and exits with its status.
"""
import socket
import subprocess
import sys

FIRST, LAST = 8090, 8099


def main():
    # The port range is a setting of the network namespace: refuse to touch
    # it anywhere but in a fresh one, which has no interface but "lo".
    interfaces = [name for _, name in socket.if_nameindex()]
    if interfaces != ["lo"]:
        sys.exit(f"not in a fresh network namespace (interfaces {interfaces}); run under 'unshare -n'")
    with open("/proc/sys/net/ipv4/ip_local_port_range", "w") as f:
        f.write(f"{FIRST} {LAST}")
    held = []
    for port in range(FIRST, LAST + 1):
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.bind(("127.0.0.1", port))
        s.listen(1)
        held.append(s)
    sys.exit(subprocess.call(sys.argv[1:]))


if __name__ == "__main__":
    main()
