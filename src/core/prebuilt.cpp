/*
 * Points node slots at constant command tables and their indexes instead of copying them, so the
 * tables must outlive the nodes, and a later check recognises a linked node by comparing those
 * same addresses and its command count.
 */
#include "core/prebuilt.hpp"

#include "core/node.hpp"

namespace cli::detail {

void link_prebuilt_nodes(const prebuilt_node *nodes, uint32_t count) noexcept {
    for (uint32_t id = 0; id < count && id < g_node_count; ++id) {
        const prebuilt_node &table = nodes[id];
        // An empty table leaves its node untouched, so it is not marked used here.
        if (table.count == 0)
            continue;
        cli_node_t &node = g_nodes[id];
        node.used = 1;
        node.user_data1 = 0;
        node.user_data2 = 0;
        node.cmds.data = const_cast<void **>(table.cmds);
        node.cmds.capacity = 0;
        node.cmds.count = table.count;
        node_extra &extra = g_node_extras[id];
        extra.secret_cmds = {const_cast<uint32_t *>(table.secret_cmds), table.secret_count, 0};
        if (table.secret_count > 0)
            g_secret_nodes.add(id);
        extra.index = table.index;
    }
}

bool node_is_prebuilt(uint32_t id, const prebuilt_node &table) noexcept {
    return id < g_node_count && g_nodes[id].used && g_nodes[id].cmds.data == table.cmds &&
           g_nodes[id].cmds.count == table.count && g_node_extras[id].index == table.index;
}

} // namespace cli::detail
