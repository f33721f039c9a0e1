// The control block and the global command node list.
#include <cstdarg>
#include <cstdio>

#include "core/alloc.hpp"
#include "core/check.hpp"
#include "core/ctrl.hpp"
#include "core/node.hpp"
#include "core/status.hpp"
#include "vx-cli/cli_node.h"

using cli::detail::code;
using cli::detail::status;

namespace cli::detail {

cli_shell_ctrl_t g_ctrl = {0, nullptr, nullptr, 300000, nullptr, nullptr, 1, 0, nullptr};

} // namespace cli::detail

using cli::detail::g_ctrl;
using cli::detail::g_node_count;

namespace {

// Marks a slot without a node. Zero would not do, since 0 is a node id, so a fresh list is filled
// with this before use.
constexpr uint32_t kEmptySlot = 0xFFFFFFFFu;

void clear_global_list() noexcept {
    for (uint32_t i = 0; i < g_ctrl.node_num; ++i)
        g_ctrl.global_node_list[i] = kEmptySlot;
}

} // namespace

extern "C" {

// The node data comes first: when that fails, this function has changed nothing in the control
// block.
uint32_t cli_shell_ctrl_init(uint32_t node_num) noexcept {
    uint32_t rc = cli_node_data_init(node_num);
    if (rc != 0)
        return rc;
    // Earlier settings and the earlier list are forgotten, not freed: a
    // session may still hold pointers into them.
    g_ctrl.root_node_id = 0;
    g_ctrl.logo = nullptr;
    g_ctrl.hostname = nullptr;
    g_ctrl.timer_start = nullptr;
    g_ctrl.timer_stop = nullptr;
    g_ctrl.idle_time = 300000;
    g_ctrl.console_exit = 1;
    g_ctrl.node_num = node_num;
    // At least one element is asked for, because calloc of zero elements may return null and would
    // look like a lack of memory.
    g_ctrl.global_node_list = static_cast<uint32_t *>(
        cli::detail::mem_calloc(node_num == 0 ? 1 : node_num, sizeof(uint32_t)));
    if (g_ctrl.global_node_list == nullptr) {
        // With no slots, the loops over node_num never touch the null list.
        g_ctrl.node_num = 0;
        return code(status::no_memory);
    }
    clear_global_list();
    return 0;
}

// Replaces the list with a half-open range, whose end must itself be below g_node_count: 2 and 5
// store 2, 3 and 4. Ids beyond the node_num slots are dropped.
uint32_t cli_global_cmd_node_range(uint32_t first, uint32_t end) noexcept {
    CLI_CHECK_ARG(first < end && end < g_node_count && g_ctrl.global_node_list != nullptr, code(status::bad_argument));
    clear_global_list();
    uint32_t slot = 0;
    for (uint32_t id = first; id < end && slot < g_ctrl.node_num; ++id)
        g_ctrl.global_node_list[slot++] = id;
    return 0;
}

// The caller ends the ids with -1, unless it passes enough to fill all node_num slots: reading
// stops there. A first id of -1 just empties the list. The ids are stored without a check against
// the node table.
uint32_t cli_global_cmd_node_list(int32_t first, ...) noexcept {
    if (g_ctrl.global_node_list == nullptr || g_ctrl.node_num == 0)
        return 0;
    clear_global_list();
    if (first == -1)
        return 0;
    g_ctrl.global_node_list[0] = static_cast<uint32_t>(first);
    va_list ap;
    va_start(ap, first);
    for (uint32_t slot = 1; slot < g_ctrl.node_num; ++slot) {
        int32_t id = va_arg(ap, int32_t);
        if (id == -1)
            break;
        g_ctrl.global_node_list[slot] = static_cast<uint32_t>(id);
    }
    va_end(ap);
    return 0;
}

uint32_t cli_install_pri_global_cmd(uint8_t privilege, const cli_cmd_entry_t *entry) noexcept {
    CLI_CHECK_ARG(entry != nullptr, code(status::bad_argument));
    for (uint32_t slot = 0; slot < g_ctrl.node_num; ++slot) {
        uint32_t id = g_ctrl.global_node_list[slot];
        // Both list functions fill from slot 0 without gaps, so the first empty slot ends the
        // list.
        if (id == kEmptySlot)
            break;
        cli_install_pri_cmd(privilege, id, entry);
    }
    return 0;
}

uint32_t cli_install_global_cmd(const cli_cmd_entry_t *entry) noexcept {
    CLI_CHECK_ARG(entry != nullptr, code(status::bad_argument));
    return cli_install_pri_global_cmd(1, entry);
}

} // extern "C"
