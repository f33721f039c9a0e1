/*
 * "?" help and Tab completion.
 */
#ifndef VX_CLI_HELP_H
#define VX_CLI_HELP_H

#include "cli_defs.h"

CLI_BEGIN_DECLS

/* Completion results. */
enum {
    CLI_COMPLETE_NONE = 0,
    CLI_COMPLETE_UNIQUE = 1,
    CLI_COMPLETE_AMBIGUOUS = 2,
    CLI_COMPLETE_PARAM = 3
};

#define CLI_HELP_COLUMN_WIDTH 28

/* Keywords listed in a section of their own at the end of a listing
 * (hosts link against this name). */
CLI_EXPORT extern const char __g_cmd[10][30];

/* The "?" key: help when the cursor is at the end of the line.  Returns 0. */
CLI_EXPORT uint32_t cli_shell_key_help(cli_rl_t *rl, int32_t key) CLI_NOTHROW;
/* The Tab key: moves the cursor to the end, completes and helps.  Returns 0. */
CLI_EXPORT uint32_t cli_shell_key_tab(cli_rl_t *rl, int32_t key) CLI_NOTHROW;
/* The common work: 0, 4 (no command matches), 5 (no line, check failed). */
CLI_EXPORT uint32_t cli_shell_do_help_complete(cli_rl_t *rl, uint8_t complete) CLI_NOTHROW;
/* Start of the word ending at pos. */
CLI_EXPORT uint32_t cli_shell_get_prev_space(const char *s, uint32_t pos) CLI_NOTHROW;
/* Sort order of help items (qsort() on cli_cmd_tag_item_t * slots). */
CLI_EXPORT int32_t cli_shell_cmd_item_cmp(const void *a, const void *b) CLI_NOTHROW;
/* 0 when text is one of the __g_cmd slots, 255 otherwise (hosts link
 * against this name). */
CLI_EXPORT uint8_t __global_cmd_check(const char *text) CLI_NOTHROW;

CLI_END_DECLS

#endif /* VX_CLI_HELP_H */
