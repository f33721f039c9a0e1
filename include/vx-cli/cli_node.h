/*
 * Library control, the node table and the command registry.
 *
 * Nodes are the command modes; a node id indexes the table fixed by
 * cli_shell_ctrl_init().  Nothing is ever removed: registered templates
 * live for the life of the process.  Registration happens on the host's
 * thread before sessions start.
 *
 * Internal status values: 0 success, 1 no template built, 2 no memory,
 * 3 bad argument, 4 no match.
 */
#ifndef VX_CLI_NODE_H
#define VX_CLI_NODE_H

#include "cli_cmd.h"
#include "cli_defs.h"
#include "cli_vector.h"

CLI_BEGIN_DECLS

/* Called once by the host's timer when a session's idle time has run out. */
typedef void (*cli_timeout_fn)(cli_shell_t *shell);
/* Host callback that starts a session's idle timer and returns its handle.
 * The host calls timeout(shell) once after idle_time has passed without the
 * timer being stopped. */
typedef uint64_t (*cli_timer_start_fn)(uint32_t idle_time, cli_shell_t *shell,
                                       cli_timeout_fn timeout);
/* Host callback that cancels a timer; its result is ignored. */
typedef uint32_t (*cli_timer_stop_fn)(uint64_t handle);

/* One node (command mode). */
typedef struct cli_node_s {
    uint8_t used;        /* 0 free, 1 in use */
    cli_vector_t cmds;   /* cli_cmd_t *, in registration order */
    uint64_t user_data1; /* opaque, given to cli_node_add() */
    uint64_t user_data2; /* opaque, given to cli_node_add() */
} cli_node_t;

/* The process-wide control block (one internal instance). */
typedef struct cli_shell_ctrl_s {
    uint32_t root_node_id;          /* node at level 0 of new shells */
    char *logo;                     /* banner, NULL for the built-in one */
    char *hostname;                 /* NULL means "Valdrex" */
    uint32_t idle_time;             /* passed to timer_start (default 300000) */
    cli_timer_start_fn timer_start; /* host timer callbacks, or NULL */
    cli_timer_stop_fn timer_stop;
    uint32_t console_exit;          /* 1: cli_main returns after one session */
    uint32_t node_num;              /* slots of global_node_list */
    uint32_t *global_node_list;     /* node ids, 0xFFFFFFFF ends the list */
} cli_shell_ctrl_t;

/* Creates the node table of node_num nodes and resets the control block
 * (host name, logo, idle time, callbacks and console behaviour go back to
 * their defaults).  Returns 0, the table's failure, or 2 without memory. */
CLI_EXPORT uint32_t cli_shell_ctrl_init(uint32_t node_num) CLI_NOTHROW;
/* Allocates the zeroed node table.  Returns 0, or 2 after "No memory ". */
CLI_EXPORT uint32_t cli_node_data_init(uint32_t node_num) CLI_NOTHROW;
/* Marks a free node used with the two opaque values; a used node is left
 * unchanged.  Returns 0, or 3 for an id beyond the table. */
CLI_EXPORT uint32_t cli_node_add(uint32_t id, uint64_t user_data1, uint64_t user_data2) CLI_NOTHROW;
/* Returns the node record, or NULL for an id beyond the table. */
CLI_EXPORT cli_node_t *cli_node_get_by_id(uint32_t id) CLI_NOTHROW;

/* Parses syntax and help into a template and appends it to the node (added
 * first when free).  Returns 0, 1 when no template was built ("cmd %s format
 * is not correct"), 3 for a bad id or a NULL handler. */
CLI_EXPORT uint32_t cli_node_add_cmd(uint32_t id, uint8_t privilege, cli_handler_fn handler,
                                     const char *syntax, const char *help) CLI_NOTHROW;
/* Registers an entry with privilege 1.  3 for a NULL entry. */
CLI_EXPORT uint32_t cli_install_cmd(uint32_t id, const cli_cmd_entry_t *entry) CLI_NOTHROW;
/* Registers an entry with the given privilege. */
CLI_EXPORT uint32_t cli_install_pri_cmd(uint8_t privilege, uint32_t id,
                                        const cli_cmd_entry_t *entry) CLI_NOTHROW;
/* Registers an entry into every node of the global command node list. */
CLI_EXPORT uint32_t cli_install_pri_global_cmd(uint8_t privilege,
                                               const cli_cmd_entry_t *entry) CLI_NOTHROW;
/* As cli_install_pri_global_cmd() with privilege 1. */
CLI_EXPORT uint32_t cli_install_global_cmd(const cli_cmd_entry_t *entry) CLI_NOTHROW;
/* Sets the global command node list to first, first + 1, ..., end - 1.
 * Requires first < end < node count, else 3 and the list is unchanged. */
CLI_EXPORT uint32_t cli_global_cmd_node_range(uint32_t first, uint32_t end) CLI_NOTHROW;
/* Sets the global command node list to the given ids, ended by -1. */
CLI_EXPORT uint32_t cli_global_cmd_node_list(int32_t first, ...) CLI_NOTHROW;

/* Returns a new string listing every command of the node, "  <template>
 * \r\n" each; the empty string for a free or empty node; NULL for an id
 * beyond the table.  Free it with cli_strfree(). */
CLI_EXPORT char *cli_node_dump_str(uint32_t id) CLI_NOTHROW;
/* Dumps the node's templates on standard output; returns their number. */
CLI_EXPORT uint32_t cli_shell_node_dump(uint32_t id) CLI_NOTHROW;

CLI_END_DECLS

#endif /* VX_CLI_NODE_H */
