/*
 * The telnet transport: a listening IPv4 socket, a fixed 12-byte option
 * negotiation followed by a one-second drain, and two streams over each
 * connection: the output unbuffered, the input read in blocks of what has
 * arrived (never waiting for more).  Nothing in the library runs a telnet
 * server: the host drives the operation table (cli_server.h).
 */
#ifndef VX_CLI_TELNET_H
#define VX_CLI_TELNET_H

#include "cli_defs.h"
#include "cli_server.h"

CLI_BEGIN_DECLS

/* TCP port of the next cli_telnet_init(), host byte order; 23 at load. */
CLI_EXPORT extern uint16_t g_telnet_port;
/* The eCos variant's connection: 0 at load, the descriptor while open,
 * -1 after close. */
CLI_EXPORT extern int32_t g_ecos_client;

CLI_EXPORT void cli_telnet_port_set(uint16_t port) CLI_NOTHROW;
/* Returns the listening socket, or -1. */
CLI_EXPORT int32_t cli_telnet_init(void) CLI_NOTHROW;
/* Returns the connection's descriptor, or -1. */
CLI_EXPORT int32_t cli_telnet_accept(int32_t listen_fd) CLI_NOTHROW;
/* Negotiates and makes the two streams: 0; 3 for a NULL address; 5 when the
 * client left during the negotiation or the streams cannot be made. */
CLI_EXPORT uint32_t cli_telnet_open(int32_t fd, FILE **in, FILE **out) CLI_NOTHROW;
/* Closes both streams (and so the connection). */
CLI_EXPORT void cli_telnet_close(int32_t fd, FILE **in, FILE **out) CLI_NOTHROW;
/* eCos variant: the session runs on standard error. */
CLI_EXPORT uint32_t cli_telnet_ecos_open(int32_t fd, FILE **in, FILE **out) CLI_NOTHROW;
CLI_EXPORT void cli_telnet_ecos_close(int32_t fd, FILE **in, FILE **out) CLI_NOTHROW;
CLI_EXPORT int32_t cli_telnet_get_ecos_fd(void) CLI_NOTHROW;
CLI_EXPORT void cli_init_telnet_server(cli_server_ops_t *ops) CLI_NOTHROW;
CLI_EXPORT void cli_init_ecos_telnet_server(cli_server_ops_t *ops) CLI_NOTHROW;

/* Writes the negotiation (hosts link against this name). */
CLI_EXPORT void send_nego(int32_t fd) CLI_NOTHROW;
/* Drains the client's bytes for one second: 0, or 0xFFFFFFFF when the
 * client closed the connection (hosts link against this name). */
CLI_EXPORT uint32_t read_nego(int32_t fd) CLI_NOTHROW;

CLI_END_DECLS

#endif /* VX_CLI_TELNET_H */
