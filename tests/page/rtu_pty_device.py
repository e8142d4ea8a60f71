"""An RS485 device on a pseudo-terminal that answers only at one serial setting.

Usage: rtu_pty_device.py BAUD FORMAT [ascii]   (for example 19200 8N2, or 9600 7N2 ascii)

Prints "READY <device path>" once the terminal exists. Unit 1 answers FC03/FC04 reads with
register i = 500 + i, in Modbus RTU or, with "ascii", in Modbus ASCII (":", hex pairs, LRC,
CR LF). A pseudo-terminal keeps the baud rate, the stop bits and odd parity that the client
sets (not plain even parity, nor 7 data bits), so the device compares those: a request sent
with other settings goes unanswered, as on a real bus.
"""
import os
import sys
import termios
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
    """The whole ASCII frames at the front of `buffer` as bytes (unit id, PDU), and the rest.
    A frame with a wrong LRC is dropped."""
    frames = []
    while b"\n" in buffer:
        line, buffer = buffer.split(b"\n", 1)
        start = line.find(b":")
        try:
            body = bytes.fromhex(line[start + 1:].rstrip(b"\r").decode("ascii")) if start >= 0 else b""
        except ValueError:
            continue
        if len(body) >= 3 and lrc(body[:-1]) == body[-1]:
            frames.append(body[:-1])
    return frames, buffer


def answer(frame, baud, data_format, slave):
    """The answer PDU with its unit to the request `frame` (unit id, PDU), or none."""
    unit, function = frame[0], frame[1]
    address = int.from_bytes(frame[2:4], "big")
    count = int.from_bytes(frame[4:6], "big")
    if unit != 1 or function not in (3, 4) or not settings_match(slave, baud, data_format):
        return None
    values = b"".join((500 + address + i).to_bytes(2, "big") for i in range(count))
    return bytes([unit, function, len(values)]) + values


def main():
    baud, data_format = int(sys.argv[1]), sys.argv[2]
    ascii_framing = sys.argv[3:] == ["ascii"]
    master, slave = os.openpty()
    tty.setraw(slave)
    # Our own open end keeps the terminal alive while the client closes and reopens it.
    path = os.ttyname(slave)
    print("READY", path, flush=True)
    buffer = b""
    while True:
        chunk = os.read(master, 256)
        if not chunk:
            continue
        buffer += chunk
        if ascii_framing:
            frames, buffer = ascii_requests(buffer)
            for frame in frames:
                reply = answer(frame, baud, data_format, slave)
                if reply:
                    os.write(master, b":" + (reply + bytes([lrc(reply)])).hex().upper().encode() + b"\r\n")
            continue
        while len(buffer) >= 8:
            frame, rest = buffer[:8], buffer[8:]
            if crc16(frame[:6]) != frame[6:8]:
                buffer = buffer[1:]  # resynchronise on the next byte
                continue
            buffer = rest
            reply = answer(frame[:6], baud, data_format, slave)
            if reply:
                os.write(master, reply + crc16(reply))


if __name__ == "__main__":
    main()
