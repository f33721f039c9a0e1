// Linking the pre-built nodes, and making their public records from the
// constant tables when a node's commands are first read.
#include "core/prebuilt.hpp"

#include <mutex>

#include "core/node.hpp"

namespace cli::detail {

namespace {

// The nodes linked last, for finding a node by its slots.
const prebuilt_node *g_linked = nullptr;
uint32_t g_linked_count = 0;

// Records are made by one thread at a time; a node's are published by the
// release store of its mark, after which they are only read.
std::mutex make_mutex;

// Commands share positions by number, so the made flag lets a second user take the finished
// record. The early return also matters for threads: a record reached through an already published
// node may be being read without the lock and must not be written again. The flag is a plain byte
// because the only path here runs under make_mutex.
cli_cmd_tag_t *make_position(const prebuilt_store &s, uint32_t p) noexcept {
    cli_cmd_tag_t &tag = s.position_records[p];
    if (s.position_made[p])
        return &tag;
    const packed_position &packed = s.positions[p];
    for (uint32_t j = 0; j < packed.count; ++j) {
        // One number serves the constant item, its record and its slot: with items 10 and count 3,
        // entries 10 to 12 of all three tables belong together.
        const packed_item &item = s.items[packed.items + j];
        cli_cmd_tag_item_t &record = s.item_records[packed.items + j];
        record.text = const_cast<char *>(s.text + item.text);
        record.help = item.help == kNoHelp ? nullptr : const_cast<char *>(s.text + item.help);
        record.type = item.type;
        record.optional = item.optional;
        s.item_slots[packed.items + j] = &record;
    }
    tag.is_keyword = packed.is_keyword;
    tag.items = {packed.count != 0 ? &s.item_slots[packed.items] : nullptr, packed.count, packed.count};
    s.position_made[p] = 1;
    return &tag;
}

cli_cmd_t *make_cmd(const prebuilt_store &s, uint32_t c) noexcept {
    cli_cmd_t &cmd = s.cmd_records[c];
    if (s.cmd_made[c])
        return &cmd;
    const packed_cmd &packed = s.cmds[c];
    // Two numbers are looked up here: the command's place in cmd_tags gives a position number, and
    // the same place in tag_slots takes that position's record.
    for (uint32_t t = 0; t < packed.tag_count; ++t)
        s.tag_slots[packed.tags + t] = make_position(s, s.cmd_tags[packed.tags + t]);
    cmd.privilege = packed.privilege;
    // The offset counts from its own table entry, so the entry's address is added back: an entry
    // at 0x5000 holding -0x200 gives 0x4e00. Widening through intptr_t keeps the sign.
    const int32_t *offset = s.handler_offsets + packed.handler;
    cmd.handler = reinterpret_cast<cli_handler_fn>(reinterpret_cast<uintptr_t>(offset) +
                                                   static_cast<uintptr_t>(static_cast<intptr_t>(*offset)));
    cmd.tags = {packed.tag_count != 0 ? &s.tag_slots[packed.tags] : nullptr, packed.tag_count,
                packed.tag_count};
    s.cmd_made[c] = 1;
    return &cmd;
}

} // namespace

void link_prebuilt_nodes(const prebuilt_node *nodes, uint32_t count) noexcept {
    {
        std::lock_guard<std::mutex> lock(make_mutex);
        g_linked = nodes;
        g_linked_count = count;
    }
    for (uint32_t id = 0; id < count && id < g_node_count; ++id) {
        const prebuilt_node &table = nodes[id];
        if (table.count == 0)
            continue;
        cli_node_t &node = g_nodes[id];
        node.used = 1;
        node.user_data1 = 0;
        node.user_data2 = 0;
        node.cmds.data = table.cmds;
        node.cmds.capacity = 0;
        node.cmds.count = table.count;
        node_extra &extra = g_node_extras[id];
        extra.secret_cmds = {const_cast<uint32_t *>(table.secret_cmds), table.secret_count, 0};
        if (table.secret_count > 0)
            g_secret_nodes.add(id);
        extra.index = table.index;
    }
}

// Registering a further command changes the count, so the node no longer matches.
bool node_is_prebuilt(uint32_t id, const prebuilt_node &table) noexcept {
    return id < g_node_count && g_nodes[id].used && g_nodes[id].cmds.data == table.cmds &&
           g_nodes[id].cmds.count == table.count && g_node_extras[id].index == table.index;
}

void make_prebuilt_slots(void *const *slots) noexcept {
    if (prebuilt_slots_made(slots))
        return;
    std::lock_guard<std::mutex> lock(make_mutex);
    // Another thread may have made the slots while this one waited for the lock.
    if (prebuilt_slots_made(slots))
        return;
    for (uint32_t id = 0; id < g_linked_count; ++id) {
        const prebuilt_node &table = g_linked[id];
        if (table.cmds != slots)
            continue;
        const prebuilt_store &s = *table.store;
        // With first 40 and count 3, slots 0 to 2 take the commands numbered in node_cmds[40] to
        // node_cmds[42].
        for (uint32_t i = 0; i < table.count; ++i)
            table.cmds[i] = make_cmd(s, s.node_cmds[table.first + i]);
        // This store must stay last: a reader that sees the mark skips the lock and uses the slots
        // at once. The table's own address serves merely as a non-null value.
        store_release(table.cmds[-1], static_cast<void *>(table.cmds));
        return;
    }
}

} // namespace cli::detail
