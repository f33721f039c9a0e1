/* A host written in C99 against the public headers and libvx-cli.so. */
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vx-cli/cli.h>

/* Raised by EXPECT and turned into the exit status at the end of main. A failed check does not
   stop the run, so one run reports several failures. */
static int failures = 0;

/* The do/while (0) makes the macro a single statement, so it can stand before an else with its
   semicolon. */
#define EXPECT(cond)                                                         \
    do {                                                                     \
        if (!(cond)) {                                                       \
            fprintf(stderr, "%s:%d: expectation failed: %s\n", __FILE__,    \
                    __LINE__, #cond);                                        \
            failures++;                                                      \
        }                                                                    \
    } while (0)

/* main compares this function's address with the handler stored in the registered command. */
static cli_err_t show_port(cli_shell_t *shell, uint32_t argc, char **argv) {
    (void)shell;
    (void)argc;
    (void)argv;
    return 0;
}

/* The help text holds one line for each position of the syntax, in the same order: four positions,
   four lines. */
static const cli_cmd_entry_t show_port_cmd = {
    show_port, "show port <0-7> [A.B.C.D]", "Show\nPort\nPort number\nPeer address\n"};

int main(void) {
    cli_vector_t v;
    cli_cmd_input_info_t *input;
    cli_cmd_match_t match;
    uint32_t next = 0;
    uint32_t index = 0;
    cli_node_t *node;
    cli_cmd_t *cmd;
    cli_cmd_tag_t *tag;
    cli_cmd_tag_item_t *item;
    char *text;

    /* The order matters: the control block comes first, then node 1, then the command that is
       installed into it. */
    EXPECT(cli_shell_ctrl_init(4) == 0);
    EXPECT(cli_node_add(1, 11, 22) == 0);
    EXPECT(cli_install_cmd(1, &show_port_cmd) == 0);

    node = cli_node_get_by_id(1);
    EXPECT(node != NULL && node->used == 1 && node->user_data1 == 11 && node->user_data2 == 22);
    EXPECT(cli_vector_count(&node->cmds) == 1);

    cmd = (cli_cmd_t *)cli_vector_get(&node->cmds, 0);
    /* The entry names no privilege, and the command ends up with 1. */
    EXPECT(cmd->privilege == 1 && cmd->handler == show_port && cmd->tags.count == 4);
    tag = (cli_cmd_tag_t *)cmd->tags.data[3];
    item = (cli_cmd_tag_item_t *)tag->items.data[0];
    /* The square brackets are not kept as text: they become the optional flag of the fourth
       position, whose type is the IPv4 address. */
    EXPECT(tag->is_keyword == 0 && item->type == CLI_TAG_IPV4 && item->optional == 1);
    EXPECT(strcmp(item->help, "Peer address") == 0);

    text = cli_node_dump_str(1);
    EXPECT(text != NULL && strcmp(text, "  show port <0-7> [A.B.C.D] \r\n") == 0);
    /* The dumped string belongs to the caller and goes back through the library's own release
       function. */
    cli_strfree(text);

    input = cli_cmd_input_info_new("sh po 7 ");
    /* "7" starts at byte 6, after "sh " and "po ". The trailing blank closes it, so no word is
       still open. */
    EXPECT(input != NULL && input->token_num == 3 && input->token_offset[2] == 6);
    EXPECT(input->last_token_open == 0);
    EXPECT(cli_node_get_first_match_cmd(1, 1, input, &match, &next, 0) == 0);
    /* Three words are used up, so the match points at the fourth position, the address still to
       come. next is 1, where the following search resumes; with a single command in the node that
       search ends with 4. */
    EXPECT(match.cmd == cmd && match.complete == 0 && match.tag == cmd->tags.data[3] && next == 1);
    EXPECT(cli_node_get_next_match_cmd(1, 1, input, &match, &next, 0) == 4);
    EXPECT(cli_cmd_matched(input, cmd, 0) == 1);
    /* The address is optional, so the line verifies without it. */
    EXPECT(cli_cmd_verify(input, cmd, &index) == 1);
    cli_cmd_input_info_delete(input);

    input = cli_cmd_input_info_new("show port 8");
    /* 8 lies outside <0-7>; index receives the zero-based number of the word that failed, 2. */
    EXPECT(cli_cmd_verify(input, cmd, &index) == 0 && index == 2);
    cli_cmd_input_info_delete(input);

    EXPECT(strcmp(cli_get_error_str(5), "Command not found") == 0);
    EXPECT(g_param_check[CLI_TAG_RANGE]("<0-7>", "7") == 1);

    cli_split_string_with_token(&v, " a  b ", " ");
    /* Leading, doubled and trailing separators give no empty words. */
    EXPECT(v.count == 2 && strcmp((char *)v.data[1], "b") == 0);
    cli_free_str_vector(&v);

    /* The kernel request block as the driver's C compiler lays it out on
       this target: fixed offsets, no padding. */
    EXPECT(sizeof(cli_ioctl_req_t) == 8808);
    EXPECT(offsetof(cli_ioctl_req_t, ret_code) == 0 && offsetof(cli_ioctl_req_t, out_buf) == 4);
    EXPECT(offsetof(cli_ioctl_req_t, cmd_name) == 8196 && offsetof(cli_ioctl_req_t, argc) == 8324);
    /* argv fills the rest of the block: 8808 - 8328 = 480 bytes. */
    EXPECT(offsetof(cli_ioctl_req_t, argv) == 8328);

    /* The session records as a C host reads them: none running yet, and
       no account in a table that was never set up. */
    {
        cli_session_info_t sessions[2];
        cli_user_t user;
        /* Starts at 7 so that the 0 checked below must have been written by the call. */
        uint32_t count = 7;
        EXPECT(sizeof(cli_session_info_t) == 160);
        EXPECT(offsetof(cli_session_info_t, opened_at) == 16);
        EXPECT(offsetof(cli_session_info_t, account) == 40);
        EXPECT(offsetof(cli_session_info_t, peer) == 89);
        EXPECT(cli_session_list(sessions, 2, &count) == 0 && count == 0);
        EXPECT(cli_session_end(1, NULL) == CLI_ERR_USER_NOT_EXIST);
        EXPECT(cli_user_entry_get(0, &user) == CLI_ERR_USER_NOT_EXIST);
    }

    if (failures == 0)
        printf("c consumer: all checks passed\n");
    return failures == 0 ? 0 : 1;
}
