"""A SunSpec device served by pymodbus on a loopback port, for the page tests.

Usage: sunspec_pymodbus_server.py PORT   (listens on 127.0.0.1:PORT; 0: a free port)

Prints "READY <port>" once it serves. Unit 1 holds from holding register 40000 the marker
"SunS", the common model 1 (maker, model, options, version, serial number), the single-phase
inverter model 101 with a few values set and the rest marked not implemented, and the end
marker.
"""
import asyncio
import sys

from pymodbus.datastore import (ModbusSequentialDataBlock, ModbusServerContext,
                                ModbusSlaveContext)
from pymodbus.framer.socket_framer import ModbusSocketFramer
from pymodbus.server.async_io import ModbusTcpServer

BASE = 40000


def text(value, registers):
    data = value.encode("latin-1").ljust(2 * registers, b"\0")
    return [(data[i] << 8) | data[i + 1] for i in range(0, len(data), 2)]


def image():
    words = [0x5375, 0x6E53]
    words += [1, 66] + text("Zelta", 16) + text("WR 5000", 16) + text("", 8) + text("1.4.2", 8) \
        + text("ZX-000123", 16) + [1, 0]
    nan16, nan_s = 0xFFFF, 0x8000
    model = {
        "A": 52, "AphA": nan16, "AphB": nan16, "AphC": nan16, "A_SF": 0xFFFF,  # -1
        "PPVphAB": nan16, "PPVphBC": nan16, "PPVphCA": nan16,
        "PhVphA": 2301, "PhVphB": nan16, "PhVphC": nan16, "V_SF": 0xFFFF,
        "W": 1200, "W_SF": 0, "Hz": 5000, "Hz_SF": 0xFFFE,
        "VA": nan_s, "VA_SF": nan_s, "VAr": nan_s, "VAr_SF": nan_s, "PF": nan_s, "PF_SF": nan_s,
        "WH": [1, 57920], "WH_SF": 0,  # 123456 Wh
        "DCA": nan16, "DCA_SF": nan_s, "DCV": nan16, "DCV_SF": nan_s, "DCW": nan_s, "DCW_SF": nan_s,
        "TmpCab": 415, "TmpSnk": nan_s, "TmpTrns": nan_s, "TmpOt": nan_s, "Tmp_SF": 0xFFFF,
        "St": 4, "StVnd": 0xFFFF,
        "Evt1": [0, 0], "Evt2": [0, 0], "EvtVnd1": [0xFFFF, 0xFFFF], "EvtVnd2": [0xFFFF, 0xFFFF],
        "EvtVnd3": [0xFFFF, 0xFFFF], "EvtVnd4": [0xFFFF, 0xFFFF],
    }
    body = []
    for value in model.values():
        body += value if isinstance(value, list) else [value]
    assert len(body) == 50, len(body)
    words += [101, 50] + body + [0xFFFF, 0]
    return words


async def serve(port):
    unit = ModbusSlaveContext(hr=ModbusSequentialDataBlock(BASE, image()), zero_mode=True)
    context = ModbusServerContext(slaves={1: unit}, single=False)
    server = ModbusTcpServer(context, framer=ModbusSocketFramer, address=("127.0.0.1", port),
                             allow_reuse_address=True)
    serving = asyncio.create_task(server.serve_forever())
    await server.serving
    print("READY", server.server.sockets[0].getsockname()[1], flush=True)
    await serving


if __name__ == "__main__":
    asyncio.run(serve(int(sys.argv[1])))
