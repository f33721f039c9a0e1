/*
 * Commands: the static registration record and the parsed template.
 *
 * A command is registered from a cli_cmd_entry_t {handler, syntax, help}.
 * The registry parses both strings into a cli_cmd_t that lives for the
 * life of the process.  Syntax language, one blank-separated piece per
 * position:
 *
 *   keyword          lower-case letters, digits, "_" and "-"
 *   VARIABLE         upper-case letters, "_" and "-": any word
 *   <lo-hi>          unsigned range, decimal or 0x bounds
 *   A:B:C:D:E:F      MAC address
 *   A.B.C.D          IPv4 address
 *   A::B             IPv6 address
 *   [item]           optional item
 *   (a|b) or a|b     alternatives
 */
#ifndef VX_CLI_CMD_H
#define VX_CLI_CMD_H

#include "cli_defs.h"
#include "cli_vector.h"

CLI_BEGIN_DECLS

/* A command handler: receives the session's shell and the words typed at
 * the template positions that are not plain keywords, in order.  Returns 0
 * or a code of the message table (cli_get_error_str()). */
typedef cli_err_t (*cli_handler_fn)(cli_shell_t *shell, uint32_t argc, char **argv);

/* The static registration record of one command.  The registry copies what
 * it needs and keeps no pointer to the record. */
typedef struct cli_cmd_entry_s {
    cli_handler_fn handler; /* called when the command is entered */
    const char *syntax;     /* the syntax template, e.g. "show error <0-1>" */
    const char *help;       /* one help line per template item, "\n"-separated */
} cli_cmd_entry_t;

/* Tag types; they index g_param_check. */
enum {
    CLI_TAG_KEYWORD = 1,
    CLI_TAG_VARIABLE = 2,
    CLI_TAG_RANGE = 3,
    CLI_TAG_MAC = 4,
    CLI_TAG_IPV4 = 5,
    CLI_TAG_IPV6 = 6
};

/* One alternative of a template position.  Its strings live as long as the
 * template and are only read: a template from cli_cmd_new() has its own
 * copies, while the registry's templates share identical positions (items
 * and strings together) with each other, for the life of the process.
 * Registered templates are read-only as a whole: those of the product
 * configuration (cli_product_init()) are the library's constant data. */
struct cli_cmd_tag_item_s {
    char *text;                /* the item as written, e.g. "<0-31>" */
    char *help;                /* its trimmed help line, or NULL */
    unsigned int type : 5;     /* CLI_TAG_* */
    unsigned int optional : 1; /* written inside "[" and "]" */
};

/* One template position: one blank-separated piece of the syntax. */
struct cli_cmd_tag_s {
    uint8_t is_keyword;  /* the whole piece is a plain keyword */
    cli_vector_t items;  /* cli_cmd_tag_item_t *, in written order; may be empty */
};

/* One parsed command. */
struct cli_cmd_s {
    uint8_t privilege;      /* lowest session privilege that sees it */
    cli_handler_fn handler; /* the command's handler */
    cli_vector_t tags;      /* cli_cmd_tag_t *, one per accepted piece */
};

/* Returns a new template parsed from the two strings; NULL only when memory
 * runs out.  Malformed pieces are left out without failing. */
CLI_EXPORT cli_cmd_t *cli_cmd_new(uint8_t privilege, cli_handler_fn handler,
                                  const char *syntax, const char *help) CLI_NOTHROW;

/* Parses one piece (trimmed in place first) into a new tag stored through
 * tag_out.  Returns 0 when accepted, 1 when malformed, 2 when memory runs
 * out, 3 for a NULL argument (with the assertion message).  On a non-zero
 * result nothing is stored. */
CLI_EXPORT uint32_t cli_parser_cmd_tag(cli_cmd_tag_t **tag_out, char *piece) CLI_NOTHROW;

/* Initialises v and appends a new heap copy of every non-empty field of s
 * split at any of the delimiter characters.  A NULL argument gives the
 * assertion message and leaves v untouched.  Free with
 * cli_free_str_vector(). */
CLI_EXPORT void cli_split_string_with_token(cli_vector_t *v, const char *s,
                                            const char *delimiters) CLI_NOTHROW;
/* Frees every string of v, then v's storage. */
CLI_EXPORT void cli_free_str_vector(cli_vector_t *v) CLI_NOTHROW;
/* Character class of the piece parser: 0 "[", 1 "]", 2 "(", 3 ")", 4 "|",
 * 5 anything else. */
CLI_EXPORT uint8_t cli_get_char_type(char c) CLI_NOTHROW;

/* Returns the template's one-line text, e.g. "reg_op read REGISTER
 * [<1-65535>] " (one blank after each position); the caller frees it with
 * cli_strfree().  NULL with the assertion message for a NULL template. */
CLI_EXPORT char *cli_cmd_dump_str(const cli_cmd_t *cmd) CLI_NOTHROW;
/* Diagnostic dump of the template on standard output. */
CLI_EXPORT void cli_cmd_dump(const cli_cmd_t *cmd) CLI_NOTHROW;

CLI_END_DECLS

#endif /* VX_CLI_CMD_H */
