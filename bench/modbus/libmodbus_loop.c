/* The reference loop: back-to-back reads on one libmodbus TCP connection. */
#include "libmodbus_loop.h"

#include <modbus.h>
#include <time.h>

/* Times back-to-back reads on the monotonic clock, which wall-clock changes cannot step;
   connecting and closing stay outside the measured span. */
static double now_s(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

double libmodbus_read_loop(const char* host, int port, int unit_id, int address, int count, long requests) {
  modbus_t* ctx = modbus_new_tcp(host, port);
  if (!ctx) return -1;
  modbus_set_slave(ctx, unit_id);
  if (modbus_connect(ctx) != 0) {
    modbus_free(ctx);
    return -1;
  }
  uint16_t registers[MODBUS_MAX_READ_REGISTERS];
  double start = now_s();
  for (long i = 0; i < requests; ++i) {
    if (modbus_read_registers(ctx, address, count, registers) != count) {
      /* A negative start doubles as the failure mark: the result becomes -1, and leaving by break
         still closes and frees the context below. */
      start = -1;
      break;
    }
  }
  double seconds = start < 0 ? -1 : now_s() - start;
  modbus_close(ctx);
  modbus_free(ctx);
  return seconds;
}
