"""An RS485 device on a pseudo-terminal that answers only at one serial setting.

Usage: rtu_pty_device.py BAUD FORMAT [--ascii] [--unit N] [--delay-ms MS] [--echo]
       (for example 19200 8N2, or 9600 7N2 --ascii)

Prints "READY <device path>" once the terminal exists. Unit 1 (or N) answers FC03/FC04
reads with register i = 500 + i, in Modbus RTU or, with --ascii, in Modbus ASCII (":", hex
pairs, LRC, CR LF), after MS milliseconds when given. --echo returns every request before
the answer, as a two-wire adapter without echo suppression does. SIGUSR1 switches the device
off and on (a device that goes away and comes back). A pseudo-terminal keeps the baud rate,
the stop bits and odd parity that the client sets (not plain even parity, nor 7 data bits),
so the device compares those: a request sent with other settings goes unanswered, as on a
real bus.
"""
import argparse
import os
import signal
import termios
import time
import tty

SPEEDS = {b: getattr(termios, f"B{b}") for b in (1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200)}


def crc16(data):
    crc = 0xFFFF
    for byte in data:
        crc ^= byte
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
    return bytes([crc & 0xFF, crc >> 8])


def settings_match(fd, baud, data_format):
    attrs = termios.tcgetattr(fd)
    cflag, speed = attrs[2], attrs[5]
    two_stop = bool(cflag & termios.CSTOPB)
    odd = bool(cflag & termios.PARODD)
    return speed == SPEEDS[baud] and two_stop == data_format.endswith("2") and odd == ("O" in data_format)


def lrc(data):
    return (-sum(data)) & 0xFF


def ascii_requests(buffer):
    """The whole ASCII frames at the front of `buffer` as (raw line, unit id and PDU), and the
    rest. A frame with a wrong LRC is dropped."""
    frames = []
    while b"\n" in buffer:
        line, buffer = buffer.split(b"\n", 1)
        start = line.find(b":")
        try:
            body = bytes.fromhex(line[start + 1:].rstrip(b"\r").decode("ascii")) if start >= 0 else b""
        except ValueError:
            continue
        if len(body) >= 3 and lrc(body[:-1]) == body[-1]:
            frames.append((line + b"\n", body[:-1]))
    return frames, buffer


def rtu_requests(buffer):
    """The whole RTU read requests at the front of `buffer` as (raw frame, unit id and PDU),
    and the rest; bytes that start no frame with a valid CRC are skipped."""
    frames = []
    while len(buffer) >= 8:
        frame = buffer[:8]
        if crc16(frame[:6]) != frame[6:8]:
            buffer = buffer[1:]  # resynchronise on the next byte
            continue
        buffer = buffer[8:]
        frames.append((frame, frame[:6]))
    return frames, buffer


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("baud", type=int)
    parser.add_argument("data_format")
    parser.add_argument("--ascii", action="store_true")
    parser.add_argument("--unit", type=int, default=1)
    parser.add_argument("--delay-ms", type=int, default=0)
    parser.add_argument("--echo", action="store_true")
    args = parser.parse_args()
    baud, data_format = args.baud, args.data_format
    alive = [True]
    signal.signal(signal.SIGUSR1, lambda *_: alive.__setitem__(0, not alive[0]))
    master, slave = os.openpty()
    tty.setraw(slave)
    # Our own open end keeps the terminal alive while the client closes and reopens it.
    path = os.ttyname(slave)
    print("READY", path, flush=True)
    buffer = b""
    while True:
        try:
            chunk = os.read(master, 256)
        except InterruptedError:
            continue
        if not chunk:
            continue
        buffer += chunk
        frames, buffer = ascii_requests(buffer) if args.ascii else rtu_requests(buffer)
        for raw, request in frames:
            unit, function = request[0], request[1]
            address = int.from_bytes(request[2:4], "big")
            count = int.from_bytes(request[4:6], "big")
            if args.echo:
                os.write(master, raw)
            if not alive[0] or unit != args.unit or function not in (3, 4):
                continue
            if not settings_match(slave, baud, data_format):
                continue
            if args.delay_ms:
                time.sleep(args.delay_ms / 1000)
            values = b"".join((500 + address + i).to_bytes(2, "big") for i in range(count))
            reply = bytes([unit, function, len(values)]) + values
            if args.ascii:
                os.write(master, b":" + (reply + bytes([lrc(reply)])).hex().upper().encode() + b"\r\n")
            else:
                os.write(master, reply + crc16(reply))


if __name__ == "__main__":
    main()
