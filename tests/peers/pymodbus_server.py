"""A Modbus device served by pymodbus, as an independent peer for the client tests.

Usage: pymodbus_server.py tcp|rtu_tcp|ascii_tcp|udp PORT [--no-identification] [--delay-ms N]
                                             (127.0.0.1:PORT; 0: a free port)
       pymodbus_server.py serial|ascii_serial [--no-identification]
                                             (RTU or ASCII on a pseudo-terminal)

Prints one line "READY <port or device path>" once it serves: after the socket listens
(or, for UDP, is bound), or after the server has opened its pseudo-terminal. Units 1 and 2 hold 100 of
each kind of point from address 0: holding register i = base + i (base 1000 for unit 1,
2000 for unit 2), input register i = 3000 + i, coil i = (i % 3 == 0), discrete input
i = (i % 2 == 0). Addresses from 100 on give exception 2.

Read Device Identification (function 43, MEI type 14) answers IDENTITY: the basic and
regular objects (the product name in ISO 8859-1) and extended objects long enough that the
extended category takes two answers ("more follows"). With --no-identification the device
answers function 43 with exception 1, as a device without identification does.

The vendor function 0x41 takes two data bytes and answers them three times over: an answer
whose length no table of the protocol gives. Function 0x42 without data gets exception 1, as
from a device without it (pymodbus cannot frame an unknown function on RTU, so leaves it
unanswered there).

With --delay-ms N every read is answered N milliseconds late: a slow device (a gateway
behind a long radio link, a device busy with itself). The whole server waits meanwhile.

In serial mode the server opens one pseudo-terminal and the client another; a relay
copies bytes between their master sides, as a null-modem cable would.
"""
import asyncio
import os
import select
import sys
import threading
import time
import tty

from pymodbus import mei_message
from pymodbus.datastore import (ModbusSequentialDataBlock, ModbusServerContext,
                                ModbusSlaveContext)
from pymodbus.device import ModbusDeviceIdentification
from pymodbus.framer.ascii_framer import ModbusAsciiFramer
from pymodbus.framer.rtu_framer import ModbusRtuFramer
from pymodbus.framer.socket_framer import ModbusSocketFramer
from pymodbus.pdu import ModbusExceptions, ModbusRequest, ModbusResponse
from pymodbus.server.async_io import ModbusSerialServer, ModbusTcpServer, ModbusUdpServer

SIZE = 100

IDENTITY = {
    0x00: "Peer Vendor",
    0x01: "PM-1",
    0x02: "3.0",
    0x03: "http://peer.invalid/",
    0x04: b"Z\xe4hler Peer",
    0x05: "PM-Model",
    0x06: "brisel-test",
}
IDENTITY.update({0x80 + i: "Erweitertes Objekt %d " % i + "x" * 40 for i in range(5)})


class VendorResponse(ModbusResponse):
    function_code = 0x41

    def __init__(self, data=b"", **kwargs):
        super().__init__(**kwargs)
        self.data = data

    def encode(self):
        return self.data

    def decode(self, data):
        self.data = data


class VendorRequest(ModbusRequest):
    function_code = 0x41
    _rtu_frame_size = 6  # unit, function, two data bytes, CRC

    def __init__(self, data=b"", **kwargs):
        super().__init__(**kwargs)
        self.data = data

    def encode(self):
        return self.data

    def decode(self, data):
        self.data = data

    def execute(self, _context):
        return VendorResponse(self.data * 3)


class RefusedRequest(ModbusRequest):
    function_code = 0x42
    _rtu_frame_size = 4  # unit, function, CRC

    def encode(self):
        return b""

    def decode(self, data):
        pass

    def execute(self, _context):
        return self.doException(ModbusExceptions.IllegalFunction)


DELAY_S = 0.0


class SlowContext(ModbusSlaveContext):
    def getValues(self, fc_as_hex, address, count=1):
        if DELAY_S:
            time.sleep(DELAY_S)
        return super().getValues(fc_as_hex, address, count)


def unit(base):
    return SlowContext(
        hr=ModbusSequentialDataBlock(0, [base + i for i in range(SIZE)]),
        ir=ModbusSequentialDataBlock(0, [3000 + i for i in range(SIZE)]),
        co=ModbusSequentialDataBlock(0, [i % 3 == 0 for i in range(SIZE)]),
        di=ModbusSequentialDataBlock(0, [i % 2 == 0 for i in range(SIZE)]),
        zero_mode=True)


def context():
    return ModbusServerContext(slaves={1: unit(1000), 2: unit(2000)}, single=False)


def identity():
    return ModbusDeviceIdentification(info={k: v for k, v in IDENTITY.items()})


def refuse_identification():
    def execute(request, _context):
        return request.doException(ModbusExceptions.IllegalFunction)
    mei_message.ReadDeviceInformationRequest.execute = execute


def ready(where):
    print("READY", where, flush=True)


def pty_pair():
    master, slave = os.openpty()
    tty.setraw(slave)
    return master, slave, os.ttyname(slave)


def relay(a, b):
    while True:
        readable, _, _ = select.select([a, b], [], [])
        for source in readable:
            data = os.read(source, 512)
            os.write(b if source == a else a, data)


async def serve_tcp(port, framer):
    server = ModbusTcpServer(context(), framer=framer, address=("127.0.0.1", port),
                             allow_reuse_address=True, identity=identity())
    for function in (VendorRequest, RefusedRequest):
        server.decoder.register(function)
    serving = asyncio.create_task(server.serve_forever())
    await server.serving  # set once the socket listens
    ready(server.server.sockets[0].getsockname()[1])
    await serving


async def serve_udp(port):
    server = ModbusUdpServer(context(), framer=ModbusSocketFramer, address=("127.0.0.1", port),
                             identity=identity())
    for function in (VendorRequest, RefusedRequest):
        server.decoder.register(function)
    serving = asyncio.create_task(server.serve_forever())
    await server.serving  # set once the socket is bound
    ready(server.protocol.get_extra_info("sockname")[1])
    await serving


async def serve_serial(framer):
    server_master, _server_slave, server_path = pty_pair()
    client_master, _client_slave, client_path = pty_pair()
    threading.Thread(target=relay, args=(server_master, client_master), daemon=True).start()
    server = ModbusSerialServer(context(), framer=framer, port=server_path,
                                baudrate=19200, timeout=0.05, identity=identity())
    for function in (VendorRequest, RefusedRequest):
        server.decoder.register(function)
    await server.start()
    if server.transport is None:
        sys.exit("pseudo-terminal %s could not be opened" % server_path)
    ready(client_path)
    await server.serve_forever()


def main():
    global DELAY_S
    mode = sys.argv[1]
    if "--delay-ms" in sys.argv:
        DELAY_S = int(sys.argv[sys.argv.index("--delay-ms") + 1]) / 1000
    if "--no-identification" in sys.argv:
        refuse_identification()
    if mode in ("tcp", "rtu_tcp", "ascii_tcp"):
        framer = {"tcp": ModbusSocketFramer, "rtu_tcp": ModbusRtuFramer, "ascii_tcp": ModbusAsciiFramer}[mode]
        asyncio.run(serve_tcp(int(sys.argv[2]), framer))
    elif mode == "udp":
        asyncio.run(serve_udp(int(sys.argv[2])))
    else:
        asyncio.run(serve_serial(ModbusAsciiFramer if mode == "ascii_serial" else ModbusRtuFramer))


if __name__ == "__main__":
    main()
