/* The per-command model (see peer.h): one libcli command per row, every
 * keyword of the row a word of its command chain. */
#include <string.h>

#include "peer/model.h"

int pm_register_per_command(struct peer *p, uint32_t node, const char *syntax, const char *help) {
    const int mode = PM_MODE_BASE + (int)node;
    struct pm_row row;
    pm_row_split(&row, syntax, help);

    /* The keyword chain in order, then the arguments with their help. */
    struct cli_command *cmd = NULL;
    int args[PM_PIECES_MAX];
    int na = 0;
    char text[256];
    for (int i = 0; i < row.np; i++) {
        if (!pm_is_command_word(&row.ps[i])) {
            args[na++] = i;
            continue;
        }
        cmd = pm_find_or_add(p, cmd, mode, row.ps[i].text, row.ps[i].len,
                             pm_row_help(&row, i, text, sizeof text));
        if (cmd == NULL) {
            p->counts.refused++;
            return -1;
        }
    }
    if (cmd == NULL) {
        p->counts.refused++;
        return -1;
    }
    if (cmd->callback != NULL) {
        p->counts.duplicates++;
        return 1;
    }
    cmd->callback = pm_command;
    p->counts.callables++;
    if (pm_add_arguments(p, cmd, mode, &row, args, na) != 0) {
        p->counts.refused++;
        return -1;
    }
    p->counts.rows++;
    return 0;
}
