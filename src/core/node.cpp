// The node table and the command registry.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/alloc.hpp"
#include "core/check.hpp"
#include "core/node.hpp"
#include "core/template_store.hpp"
#include "core/vector_view.hpp"
#include "core/status.hpp"
#include "vx-cli/cli_node.h"
#include "vx-cli/cli_str.h"

using cli::detail::code;
using cli::detail::status;

namespace cli::detail {

// Holds the nodes in an array indexed by id and registers command templates into them.
// cli_node_data_init() has to run first: until then g_node_count is 0 and the id checks refuse
// every id. The install calls lead into cli_node_add_cmd(), which gets the command from the
// compact store or the ordinary parser and appends it to the node's vector. A command with a
// secret item is also noted by its position in g_node_extras, and its node in g_secret_nodes.
cli_node_t *g_nodes = nullptr;
uint32_t g_node_count = 0;
node_extra *g_node_extras = nullptr;
position_list g_secret_nodes = {nullptr, 0, 0};

// An empty list has capacity equal to count, so it goes through realloc with a null pointer and
// gets 4 slots; a full list of 4 grows to 8. A constant list of 3 with capacity 0 gets a new block
// of 6 instead, because its data must not be passed to realloc.
bool position_list::add(uint32_t position) noexcept {
    if (count >= capacity) {
        const bool constant = capacity < count;
        const uint32_t grown = count < 2 ? 4 : count * 2;
        auto *more = static_cast<uint32_t *>(constant ? mem_malloc(grown * sizeof(uint32_t))
                                                      : mem_realloc(data, grown * sizeof(uint32_t)));
        if (more == nullptr)
            return false;
        if (constant)
            std::memcpy(more, data, count * sizeof(uint32_t));
        data = more;
        capacity = grown;
    }
    data[count++] = position;
    return true;
}

// The id is added only when the node's list was empty, so several secret commands in one node
// enter it in g_secret_nodes once. The id must lie inside the table; it is not checked here.
void add_secret_cmd(uint32_t id, uint32_t position) noexcept {
    position_list &list = g_node_extras[id].secret_cmds;
    const bool first = list.count == 0;
    if (list.add(position) && first && !g_secret_nodes.add(id))
        list.count = 0; // without room for the node, as if it had no memory for the command
}

bool is_secret_item(const char *text) noexcept {
    // Exact and case-sensitive; the first-letter test spares items that begin otherwise the strcmp
    // call.
    return text[0] == 'P' && std::strcmp(text, "PASSWORD") == 0;
}

bool cmd_has_secret(const cli_cmd_t *cmd) noexcept {
    for (const cli_cmd_tag_t *tag : tags_of(cmd))
        for (const cli_cmd_tag_item_t *item : items_of(tag))
            if (is_secret_item(item->text))
                return true;
    return false;
}

} // namespace cli::detail

using cli::detail::g_node_count;
using cli::detail::g_nodes;

namespace {

// A growing text buffer for listings (one allocation per doubling).
struct text_buf {
    char *data = nullptr;
    std::size_t len = 0;
    std::size_t cap = 0;
    bool failed = false;

    // Keeps room for the terminator: with len 250 and cap 256, 10 more bytes need 261, so the
    // buffer doubles to 512. After a failed allocation later calls do nothing, and data still
    // points to the old block, which the owner must free.
    void append(const char *s, std::size_t n) noexcept {
        if (failed)
            return;
        if (len + n + 1 > cap) {
            std::size_t want = cap == 0 ? 256 : cap;
            while (want < len + n + 1)
                want *= 2;
            auto *grown = static_cast<char *>(cli::detail::mem_realloc(data, want));
            if (grown == nullptr) {
                failed = true;
                return;
            }
            data = grown;
            cap = want;
        }
        std::memcpy(data + len, s, n);
        len += n;
        data[len] = '\0';
    }
};

} // namespace

extern "C" {

uint32_t cli_node_data_init(uint32_t node_num) noexcept {
    // The old table is not released: it is meant to be built once, and
    // sessions may still hold its templates.
    const std::size_t slots = node_num == 0 ? 1 : node_num;
    // Zeroed memory leaves every slot unused and every secret list empty. One slot is asked for
    // even with node_num 0, since a null result for size 0 would look like lack of memory.
    auto *nodes = static_cast<cli_node_t *>(cli::detail::mem_calloc(slots, sizeof(cli_node_t)));
    auto *extras = nodes != nullptr ? static_cast<cli::detail::node_extra *>(cli::detail::mem_calloc(
                                          slots, sizeof(cli::detail::node_extra)))
                                    : nullptr;
    if (nodes == nullptr || extras == nullptr) {
        std::free(nodes);
        std::puts("No memory ");
        return code(status::no_memory);
    }
    // The globals change only after both allocations succeeded, so a failed call leaves the former
    // table in use.
    g_nodes = nodes;
    cli::detail::g_node_extras = extras;
    cli::detail::g_secret_nodes.count = 0;
    g_node_count = node_num;
    return 0;
}

uint32_t cli_node_add(uint32_t id, uint64_t user_data1, uint64_t user_data2) noexcept {
    CLI_CHECK_ARG(id < g_node_count, code(status::bad_argument));
    cli_node_t *node = &g_nodes[id];
    // A repeated call succeeds but keeps the user data already stored.
    if (node->used)
        return 0;
    node->used = 1;
    cli_vector_init(&node->cmds);
    node->user_data1 = user_data1;
    node->user_data2 = user_data2;
    return 0;
}

// A slot inside the table is returned even when it is not in use, unlike used_node(), so the
// caller has to look at used itself.
cli_node_t *cli_node_get_by_id(uint32_t id) noexcept {
    if (id >= g_node_count)
        return nullptr;
    // The host may read the slots straight from the record: a pre-built
    // node's commands are made now if nothing has read them yet.
    (void)cli::detail::cmds_of(g_nodes[id]);
    return &g_nodes[id];
}

uint32_t cli_node_add_cmd(uint32_t id, uint8_t privilege, cli_handler_fn handler,
                          const char *syntax, const char *help) noexcept {
    CLI_CHECK_ARG(id < g_node_count && handler != nullptr, code(status::bad_argument));
    CLI_CHECK_ARG(syntax != nullptr && help != nullptr, code(status::bad_argument));
    cli_node_t *node = &g_nodes[id];
    if (!node->used)
        cli_node_add(id, 0, 0);
    // Registered templates come from the compact store; a command too large
    // for its builder is parsed the ordinary way.
    cli_cmd_t *cmd = nullptr;
    bool secret = false;
    switch (cli::detail::store_cmd_new(privilege, handler, syntax, help, &cmd, &secret)) {
    case cli::detail::store_result::ok:
        break;
    case cli::detail::store_result::too_large:
        cmd = cli_cmd_new(privilege, handler, syntax, help);
        secret = cmd != nullptr && cli::detail::cmd_has_secret(cmd);
        break;
    case cli::detail::store_result::no_memory:
        cmd = nullptr;
        break;
    }
    // The new command's position is the count before the append, and the secret list stores that
    // number. An unchanged count also shows that the vector did not take the command.
    uint32_t before = node->cmds.count;
    (void)cli::detail::cmds_of(*node); // pre-built slots are made before they are copied
    if (cmd != nullptr)
        cli_vector_add(&node->cmds, cmd);
    if (cmd == nullptr || node->cmds.count == before) {
        std::printf("cmd %s format is not correct\n", syntax);
        std::fflush(stdout);
        return code(status::malformed);
    }
    if (secret)
        cli::detail::add_secret_cmd(id, before);
    return 0;
}

uint32_t cli_install_cmd(uint32_t id, const cli_cmd_entry_t *entry) noexcept {
    CLI_CHECK_ARG(entry != nullptr, code(status::bad_argument));
    return cli_node_add_cmd(id, 1, entry->handler, entry->syntax, entry->help);
}

uint32_t cli_install_pri_cmd(uint8_t privilege, uint32_t id, const cli_cmd_entry_t *entry) noexcept {
    CLI_CHECK_ARG(entry != nullptr, code(status::bad_argument));
    return cli_node_add_cmd(id, privilege, entry->handler, entry->syntax, entry->help);
}

char *cli_node_dump_str(uint32_t id) noexcept {
    CLI_CHECK_ARG(id < g_node_count, nullptr);
    const cli_node_t *node = &g_nodes[id];
    text_buf out;
    // Forces the first allocation, so that a node without commands gives an empty string and not
    // nullptr, which stands for failure. The caller owns the returned buffer.
    out.append("", 0);
    if (node->used) {
        for (const cli_cmd_t *cmd : cli::detail::cmds_of(*node)) {
            char *line = cli_cmd_dump_str(cmd);
            if (line == nullptr) {
                out.failed = true;
                break;
            }
            out.append("  ", 2);
            out.append(line, std::strlen(line));
            out.append("\r\n", 2);
            std::free(line);
        }
    }
    if (out.failed) {
        std::free(out.data);
        return nullptr;
    }
    return out.data;
}

// Returns the node's command count; 0 stands for an id beyond the table, a free slot and an empty
// node alike.
uint32_t cli_shell_node_dump(uint32_t id) noexcept {
    if (id >= g_node_count || !g_nodes[id].used)
        return 0;
    const cli_node_t *node = &g_nodes[id];
    for (const cli_cmd_t *cmd : cli::detail::cmds_of(*node)) {
        std::printf("===================================\n");
        cli_cmd_dump(cmd);
    }
    std::fflush(stdout);
    return node->cmds.count;
}

} // extern "C"
