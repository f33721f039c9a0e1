/*
 * Matching typed lines against templates, and parameter validation.
 *
 * Nothing here keeps state between calls: several sessions match at once.
 * Matchers and checks return 1 for true and 0 for false; the iteration
 * returns 0 (found), 4 (nothing more) or 3 (bad argument).
 */
#ifndef VX_CLI_MATCH_H
#define VX_CLI_MATCH_H

#include "cli_cmd.h"
#include "cli_defs.h"

CLI_BEGIN_DECLS

#define CLI_INPUT_MAX_TOKENS 128

/* One tokenised input line (words split at blanks). */
typedef struct cli_cmd_input_info_s {
    char *token[CLI_INPUT_MAX_TOKENS];           /* owned copies of the words */
    uint16_t token_offset[CLI_INPUT_MAX_TOKENS]; /* byte offset of each word */
    uint32_t token_num;                          /* number of words */
    uint8_t last_token_open; /* the line ends inside its last word */
} cli_cmd_input_info_t;

/* Filled by the node match iteration. */
typedef struct cli_cmd_match_s {
    cli_cmd_t *cmd;     /* the matching command */
    cli_cmd_tag_t *tag; /* the position at the cursor, or NULL */
    uint8_t complete;   /* every position has a typed word */
} cli_cmd_match_t;

/* A parameter check: the item's text and the typed word; 1 valid, 0 not. */
typedef uint8_t (*cli_param_check_fn)(const char *text, const char *word);

/* The parameter checks, indexed by tag type (entries 0 and 2 are NULL). */
CLI_EXPORT extern const cli_param_check_fn g_param_check[7];

/* Message codes (cli_err_t). */
enum {
    CLI_ERR_OK = 0,
    CLI_ERR_INVALID_PARAM = 1,
    CLI_ERR_AMBIGUOUS = 2,
    CLI_ERR_INCOMPLETE = 3,
    CLI_ERR_BAD_COMMAND = 4,
    CLI_ERR_NOT_FOUND = 5,
    CLI_ERR_NO_RESOURCE = 6,
    CLI_ERR_IOCTL = 7,
    CLI_ERR_NO_KERNEL_HANDLE = 8,
    CLI_ERR_USER_EXIST = 9,
    CLI_ERR_USER_NOT_EXIST = 10,
    CLI_ERR_USER_FULL = 11,
    CLI_ERR_USER_PASSWORD = 12,
    CLI_ERR_USER_CONFIRM = 13
};

/* Returns a new tokenised record of the line, or NULL (NULL line, with the
 * assertion message, or no memory).  Free it with cli_cmd_input_info_delete(). */
CLI_EXPORT cli_cmd_input_info_t *cli_cmd_input_info_new(const char *line) CLI_NOTHROW;
/* Frees the first token_num words and the record. */
CLI_EXPORT void cli_cmd_input_info_delete(cli_cmd_input_info_t *input) CLI_NOTHROW;

/* Finds the first command of the node, from position 0, visible to the
 * privilege and accepted by the tag match.  Fills *out and stores the next
 * position.  0 found; 4 nothing (or, with complete_only, not complete);
 * 3 bad argument. */
CLI_EXPORT uint32_t cli_node_get_first_match_cmd(uint8_t privilege, uint32_t node_id,
                                                 const cli_cmd_input_info_t *input,
                                                 cli_cmd_match_t *out, uint32_t *next,
                                                 uint8_t complete_only) CLI_NOTHROW;
/* As cli_node_get_first_match_cmd(), from the stored position. */
CLI_EXPORT uint32_t cli_node_get_next_match_cmd(uint8_t privilege, uint32_t node_id,
                                                const cli_cmd_input_info_t *input,
                                                cli_cmd_match_t *out, uint32_t *next,
                                                uint8_t complete_only) CLI_NOTHROW;

/* The tag match: 0 with *complete_out and *tag_out written, 4 no match,
 * 3 NULL argument. */
CLI_EXPORT uint32_t cli_cmd_get_matched_tag(const cli_cmd_t *cmd,
                                            const cli_cmd_input_info_t *input,
                                            uint8_t *complete_out,
                                            cli_cmd_tag_t **tag_out) CLI_NOTHROW;
/* The completeness match (whole_keyword 0: abbreviations; 1: keywords in
 * full).  1 or 0. */
CLI_EXPORT uint8_t cli_cmd_matched(const cli_cmd_input_info_t *input, const cli_cmd_t *cmd,
                                   uint8_t whole_keyword) CLI_NOTHROW;
/* The verification: 1 when every word checks out, else 0 with the index of
 * the first failing word in *index_out. */
CLI_EXPORT uint8_t cli_cmd_verify(const cli_cmd_input_info_t *input, const cli_cmd_t *cmd,
                                  uint32_t *index_out) CLI_NOTHROW;

/* Runs g_param_check[type]; 1 when that entry is empty. */
CLI_EXPORT uint8_t cli_check_param_valid(uint8_t type, const char *text,
                                         const char *word) CLI_NOTHROW;
CLI_EXPORT uint8_t cli_param_check_keyword(const char *text, const char *word) CLI_NOTHROW;
CLI_EXPORT uint8_t cli_param_check_number(const char *text, const char *word) CLI_NOTHROW;
CLI_EXPORT uint8_t cli_param_check_range(const char *text, const char *word) CLI_NOTHROW;
CLI_EXPORT uint8_t cli_param_check_mac(const char *text, const char *word) CLI_NOTHROW;
CLI_EXPORT uint8_t cli_param_check_ipv4(const char *text, const char *word) CLI_NOTHROW;
CLI_EXPORT uint8_t cli_param_check_ipv6(const char *text, const char *word) CLI_NOTHROW;

/* Returns the constant message of a code; the empty string above 13. */
CLI_EXPORT const char *cli_get_error_str(uint32_t code) CLI_NOTHROW;

CLI_END_DECLS

#endif /* VX_CLI_MATCH_H */
