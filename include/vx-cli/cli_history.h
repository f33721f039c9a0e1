/*
 * cli_history_t: the last 20 distinct lines of a session, in a ring.
 *
 * Adding a line that is already stored moves it to the newest place.  The
 * getters return items owned by the history; their text stays valid until
 * the item leaves the history.
 */
#ifndef VX_CLI_HISTORY_H
#define VX_CLI_HISTORY_H

#include "cli_defs.h"

CLI_BEGIN_DECLS

#define CLI_HISTORY_MAX 20

typedef struct cli_history_item_s {
    char *line;     /* owned copy of the stored line */
    uint32_t index; /* sequence number of the add that stored it */
} cli_history_item_t;

struct cli_history_s {
    cli_history_item_t *ring[CLI_HISTORY_MAX]; /* the slots */
    uint32_t item_num;   /* stored lines, 0 to 20 */
    uint32_t last;       /* slot of the newest line; 0xFFFFFFFF when empty */
    uint32_t next_index; /* index of the next add */
};

typedef struct cli_history_iter_s {
    cli_history_t *history; /* NULL until getfirst/getlast binds it */
    uint32_t pos;           /* slot of the current line */
} cli_history_iter_t;

/* Returns a new empty history, or NULL.  Free with cli_history_delete(). */
CLI_EXPORT cli_history_t *cli_history_new(void) CLI_NOTHROW;
/* Deletes every item, then the history; NULL is ignored. */
CLI_EXPORT void cli_history_delete(cli_history_t *history) CLI_NOTHROW;
/* Stores a copy of the line as the newest (the spelling is part of the
 * interface). */
CLI_EXPORT void cli_histroy_add(cli_history_t *history, const char *line) CLI_NOTHROW;
/* Removes the stored line equal to the given one, if any. */
CLI_EXPORT void cli_history_remove_duplicate(cli_history_t *history, const char *line) CLI_NOTHROW;

CLI_EXPORT cli_history_item_t *cli_history_getfirst(cli_history_t *history,
                                                    cli_history_iter_t *iter) CLI_NOTHROW;
CLI_EXPORT cli_history_item_t *cli_history_getlast(cli_history_t *history,
                                                   cli_history_iter_t *iter) CLI_NOTHROW;
CLI_EXPORT cli_history_item_t *cli_history_getnext(cli_history_iter_t *iter) CLI_NOTHROW;
CLI_EXPORT cli_history_item_t *cli_history_getprevious(cli_history_iter_t *iter) CLI_NOTHROW;

/* Returns a new item holding a copy of the line, or NULL. */
CLI_EXPORT cli_history_item_t *cli_history_item_new(const char *line, uint32_t index) CLI_NOTHROW;
CLI_EXPORT void cli_history_item_delete(cli_history_item_t *item) CLI_NOTHROW;
/* The item's line (owned by the item), NULL for a NULL item. */
CLI_EXPORT char *cli_history_item_get_line(const cli_history_item_t *item) CLI_NOTHROW;
/* The item's index, 0 for a NULL item. */
CLI_EXPORT uint32_t cli_history_item_get_index(const cli_history_item_t *item) CLI_NOTHROW;

CLI_END_DECLS

#endif /* VX_CLI_HISTORY_H */
