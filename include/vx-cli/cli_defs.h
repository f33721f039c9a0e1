/*
 * vx-cli: common definitions shared by every public header.
 *
 * Every header of the library compiles as C99 and as C++.  Exported
 * functions carry CLI_EXPORT (default visibility; everything else in the
 * shared object is hidden) and CLI_NOTHROW (noexcept under C++): no C++
 * exception ever leaves the library.
 */
#ifndef VX_CLI_DEFS_H
#define VX_CLI_DEFS_H

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
#define CLI_BEGIN_DECLS extern "C" {
#define CLI_END_DECLS }
#define CLI_NOTHROW noexcept
#else
#define CLI_BEGIN_DECLS
#define CLI_END_DECLS
#define CLI_NOTHROW
#endif

#if defined(__GNUC__)
#define CLI_EXPORT __attribute__((visibility("default")))
#define CLI_PRINTF(fmt, args) __attribute__((format(printf, fmt, args)))
#else
#define CLI_EXPORT
#define CLI_PRINTF(fmt, args)
#endif

CLI_BEGIN_DECLS

/* Result code of a command handler and of the user-facing operations.
 * 0 is success; 1 to 13 have the messages of cli_get_error_str(). */
typedef uint32_t cli_err_t;

/* Objects that are passed around by pointer in several headers. */
typedef struct cli_shell_s cli_shell_t;
typedef struct cli_rl_s cli_rl_t;
typedef struct cli_tty_s cli_tty_t;
typedef struct cli_history_s cli_history_t;
typedef struct cli_cmd_s cli_cmd_t;
typedef struct cli_cmd_tag_s cli_cmd_tag_t;
typedef struct cli_cmd_tag_item_s cli_cmd_tag_item_t;

CLI_END_DECLS

#endif /* VX_CLI_DEFS_H */
