/* The reference loop on libmodbus, callable from C and C++. */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

/* Connects to `host`:`port` and reads `count` holding registers from `address` of `unit_id`
 * `requests` times back to back on one connection. Seconds taken by the reads, or -1 when
 * the connection or a read failed. */
double libmodbus_read_loop(const char* host, int port, int unit_id, int address, int count, long requests);

#ifdef __cplusplus
}
#endif
