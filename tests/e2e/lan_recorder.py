#!/usr/bin/python3
"""Records every IP packet that leaves by the walk's stand-in LAN: the far end of its veth pair
sees each frame the client's machine sends there. One line per packet, appended and flushed at
once: the wall-clock time, the IP version, the source, the destination, the protocol and the
destination port (0 where there is none). Runs as root (a packet socket) until it is killed.

Usage: lan_recorder.py INTERFACE LOG
"""

import socket
import struct
import sys
import time

ETH_P_ALL = 0x0003
ETH_P_IP = 0x0800
ETH_P_IPV6 = 0x86DD
WITH_PORTS = (6, 17)  # TCP, UDP


def describe(frame):
    """(version, source, destination, protocol, port) of an IP frame, or None."""
    if len(frame) < 14:
        return None
    kind = struct.unpack("!H", frame[12:14])[0]
    packet = frame[14:]
    if kind == ETH_P_IP and len(packet) >= 20:
        header = (packet[0] & 0x0F) * 4
        protocol = packet[9]
        source = socket.inet_ntop(socket.AF_INET, packet[12:16])
        destination = socket.inet_ntop(socket.AF_INET, packet[16:20])
        payload = packet[header:]
        version = 4
    elif kind == ETH_P_IPV6 and len(packet) >= 40:
        protocol = packet[6]
        source = socket.inet_ntop(socket.AF_INET6, packet[8:24])
        destination = socket.inet_ntop(socket.AF_INET6, packet[24:40])
        payload = packet[40:]
        version = 6
    else:
        return None
    port = struct.unpack("!H", payload[2:4])[0] if protocol in WITH_PORTS and \
        len(payload) >= 4 else 0
    return version, source, destination, protocol, port


def main():
    interface, log_path = sys.argv[1], sys.argv[2]
    capture = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(ETH_P_ALL))
    capture.bind((interface, 0))
    with open(log_path, "a", buffering=1) as log:
        log.write("ready %.3f\n" % time.time())
        while True:
            frame, address = capture.recvfrom(65535)
            if address[2] == socket.PACKET_OUTGOING:
                continue  # what this end sends (nothing), not what arrives from the LAN side
            seen = describe(frame)
            if seen:
                log.write("%.3f %d %s %s %d %d\n" % ((time.time(),) + seen))


if __name__ == "__main__":
    main()
