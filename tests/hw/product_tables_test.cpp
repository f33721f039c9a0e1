// The product configuration's pre-built tables: cli_product_init() links
// the nodes to them, and what it gives is exactly what registering the same
// product at run time gives; the pre-built candidate indexes are the ones
// the library builds from the nodes; hosts may still add to the nodes; the
// public records of a node are made only when something reads its
// commands, once, also when sessions on several threads read it at once.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "auth/user.hpp"
#include "core/ctrl.hpp"
#include "core/node.hpp"
#include "core/node_index.hpp"
#include "core/prebuilt.hpp"
#include "hw/product.hpp"
#include "support/template_picture.hpp"
#include "vx-cli/cli.h"

namespace {

constexpr uint32_t kNodes = 72;

cli_err_t noop(cli_shell_t *, uint32_t, char **) { return 0; }

// The whole configuration as hosts and the library see it: every node's
// record and listing, each command's handler and template, the positions
// of the secret commands, the global command node list, the root node and
// the accounts.
std::vector<std::string> configuration() {
    std::vector<std::string> out;
    for (uint32_t id = 0; id < kNodes; ++id) {
        const cli_node_t *node = cli_node_get_by_id(id);
        std::string head = "node " + std::to_string(id) + " used " + std::to_string(node->used) +
                           " data " + std::to_string(node->user_data1) + "/" +
                           std::to_string(node->user_data2) + " commands " +
                           std::to_string(node->cmds.count) + " secret";
        const cli::detail::position_list &secret = cli::detail::g_node_extras[id].secret_cmds;
        for (uint32_t k = 0; k < secret.count; ++k)
            head += " " + std::to_string(secret.data[k]);
        out.push_back(head);
        char *listing = cli_node_dump_str(id);
        out.push_back(listing != nullptr ? listing : "<null>");
        cli_strfree(listing);
        for (uint32_t i = 0; i < node->cmds.count; ++i) {
            auto *cmd = static_cast<const cli_cmd_t *>(node->cmds.data[i]);
            out.push_back(std::to_string(reinterpret_cast<uintptr_t>(cmd->handler)) + " " +
                          vx_test::template_picture(cmd));
        }
    }
    std::string global = "global";
    for (uint32_t slot = 0; slot < cli::detail::g_ctrl.node_num; ++slot)
        global += " " + std::to_string(cli::detail::g_ctrl.global_node_list[slot]);
    out.push_back(global);
    out.push_back("root " + std::to_string(cli::detail::g_ctrl.root_node_id) + " login " +
                  std::to_string(cli::detail::authentication_on()));
    for (uint32_t u = 0; u < CLI_USER_MAX; ++u) {
        const cli_user_t &user = cli::detail::table_entries()[u];
        out.push_back("user " + std::to_string(user.used) + " " + std::string(user.name) + " " +
                      std::to_string(user.privilege) + " " + user.password_digest);
    }
    return out;
}

// The product as cli_product_init() registered it before it had tables.
void register_product() {
    ASSERT_EQ(cli_init(kNodes, 0), 0u);
    for (uint32_t id = 3; id < kNodes; ++id)
        cli_add_node(id);
    ASSERT_EQ(cli_global_cmd_node_range(2, kNodes - 1), 0u);
    cli_aal_init();
}

bool all_nodes_prebuilt() {
    uint32_t count = 0;
    const cli::detail::prebuilt_node *tables = cli::detail::product_nodes(count);
    if (count != kNodes)
        return false;
    for (uint32_t id = 0; id < count; ++id)
        if (!cli::detail::node_is_prebuilt(id, tables[id]))
            return false;
    return true;
}

// cli_product_init() replaces the node table of the registered product
// without releasing it, as the library keeps an old table for sessions
// that may still read it; kept reachable here for the leak checker.
struct replaced_tables {
    cli_node_t *nodes;
    cli::detail::node_extra *extras;
    uint32_t *global_list;
};
replaced_tables g_replaced;

TEST(ProductTables, TheProductIsWhatRegisteringItGives) {
    register_product();
    const std::vector<std::string> registered = configuration();
    EXPECT_FALSE(all_nodes_prebuilt());
    g_replaced = {cli::detail::g_nodes, cli::detail::g_node_extras, cli::detail::g_ctrl.global_node_list};
    ASSERT_EQ(cli_product_init(), 0u);
    ASSERT_TRUE(all_nodes_prebuilt());
    const std::vector<std::string> prebuilt = configuration();
    ASSERT_EQ(prebuilt.size(), registered.size());
    for (std::size_t i = 0; i < prebuilt.size(); ++i)
        ASSERT_EQ(prebuilt[i], registered[i]) << "line " << i;
    // The catalogue, the built-ins and the global commands are all there.
    EXPECT_EQ(cli_node_get_by_id(25)->cmds.count, 1301u + 8u);
}

// The index of a node with keywords as strings, to compare indexes whose
// keyword texts differ.
std::string index_picture(const cli::detail::node_index &ix) {
    auto entries = [&ix](const cli::detail::index_entry *e, uint32_t n) {
        std::string s;
        for (uint32_t i = 0; i < n; ++i)
            s += " " + std::to_string(e[i].cmd) + ":" + (ix.keywords + e[i].keyword);
        return s;
    };
    std::string out = "commands " + std::to_string(ix.cmd_count) + " visible";
    for (uint32_t v : ix.visible)
        out += " " + std::to_string(v);
    out += " most " + std::to_string(ix.max_privilege) + "\nfirst" + entries(ix.by_first, ix.first_count);
    out += "\nmembers";
    for (uint32_t i = 0; i < ix.first_count; ++i)
        out += " " + std::to_string(ix.members[i].positions) + "/" + std::to_string(ix.members[i].privilege);
    out += "\nothers";
    for (uint32_t i = 0; i < ix.other_count; ++i)
        out += " " + std::to_string(ix.others[i]);
    for (uint32_t r = 0; r < ix.run_count; ++r) {
        const cli::detail::index_run &rn = ix.runs[r];
        out += "\nrun " + std::to_string(rn.begin) + "-" + std::to_string(rn.end) + " shared " +
               std::to_string(rn.shared) + (rn.unique ? " unique" : "") + " at " +
               std::to_string(rn.position) + entries(ix.seconds + rn.second, rn.second_count);
    }
    return out;
}

TEST(ProductTables, EachPrebuiltIndexIsTheOneTheLibraryBuilds) {
    ASSERT_EQ(cli_product_init(), 0u);
    ASSERT_TRUE(all_nodes_prebuilt());
    std::size_t runs = 0, seconds = 0;
    for (uint32_t id = 0; id < kNodes; ++id) {
        const cli::detail::node_index *prebuilt = cli::detail::g_node_extras[id].index;
        const cli::detail::node_index *built = cli::detail::build_node_index(id);
        ASSERT_NE(prebuilt, nullptr);
        ASSERT_NE(built, nullptr);
        EXPECT_EQ(index_picture(*prebuilt), index_picture(*built)) << "node " << id;
        runs += prebuilt->run_count;
        for (uint32_t r = 0; r < prebuilt->run_count; ++r)
            seconds += prebuilt->runs[r].position != 0 ? 1 : 0;
        cli::detail::free_node_index(built);
    }
    // Long runs with second tables, and runs that share positions, are
    // among them.
    EXPECT_GT(runs, 1000u);
    EXPECT_GT(seconds, 50u);
}

// Candidates of a line in a node, as the indexed and the plain collection
// find them.
std::vector<const cli_cmd_t *> candidates(uint32_t node, const char *line, bool plain) {
    cli_cmd_input_info_t *input = cli_cmd_input_info_new(line);
    std::vector<cli_cmd_match_t> array(CLI_MATCH_MAX);
    uint32_t count = 0;
    uint32_t rc = plain ? cli::detail::collect_matches_plain(4, node, input, input->token_num,
                                                             array.data(), CLI_MATCH_MAX, &count)
                        : cli::detail::collect_matches(4, node, input, input->token_num, array.data(),
                                                       CLI_MATCH_MAX, &count);
    cli_cmd_input_info_delete(input);
    std::vector<const cli_cmd_t *> out;
    for (uint32_t i = 0; rc == 0 && i < count; ++i)
        out.push_back(array[i].cmd);
    return out;
}

TEST(ProductTables, HostsMayStillAddCommandsToTheProductsNodes) {
    ASSERT_EQ(cli_product_init(), 0u);
    uint32_t count = 0;
    const cli::detail::prebuilt_node *tables = cli::detail::product_nodes(count);
    cli_node_t *node = cli_node_get_by_id(25);
    const uint32_t before = node->cmds.count;
    const std::vector<void *> slots(node->cmds.data, node->cmds.data + before);
    ASSERT_EQ(candidates(25, "spcl_pkt_key 1 spcl_pkt_hdr_mtch_msk_0 1 1", false).size(), 1u);

    ASSERT_EQ(cli_node_add_cmd(25, 1, noop, "spcl_pkt_key <0-0xf> extra", "a\nb\nc\n"), 0u);
    ASSERT_EQ(cli_node_add_cmd(2, 1, noop, "login PASSWORD", "a\nb\n"), 0u);
    // The node's list grew on the heap; the built-in entries are the same
    // and the table itself is unchanged.
    ASSERT_EQ(node->cmds.count, before + 1);
    EXPECT_GE(node->cmds.capacity, node->cmds.count);
    EXPECT_NE(static_cast<const void *>(node->cmds.data), static_cast<const void *>(tables[25].cmds));
    for (uint32_t i = 0; i < before; ++i) {
        ASSERT_EQ(node->cmds.data[i], slots[i]);
        ASSERT_EQ(tables[25].cmds[i], slots[i]);
    }
    // The index is built again from the node: the new command is found, as
    // by the plain collection.
    for (const char *line : {"spcl_pkt_key 1 extra", "spcl_pkt_key 1 ", "spcl_p", "s 1 e"}) {
        EXPECT_EQ(candidates(25, line, false), candidates(25, line, true)) << line;
        EXPECT_FALSE(candidates(25, line, false).empty()) << line;
    }
    EXPECT_NE(cli::detail::g_node_extras[25].index, tables[25].index);
    char *listing = cli_node_dump_str(25);
    EXPECT_NE(std::string(listing).find("  spcl_pkt_key <0-0xf> extra \r\n"), std::string::npos);
    cli_strfree(listing);
    // A secret command extends the pre-built list of node 2.
    const cli::detail::position_list &secret = cli::detail::g_node_extras[2].secret_cmds;
    ASSERT_EQ(secret.count, 2u);
    EXPECT_EQ(secret.data[0], tables[2].secret_cmds[0]);
    EXPECT_EQ(secret.data[1], cli_node_get_by_id(2)->cmds.count - 1);
}

// Each test runs in a process of its own: here nothing has read a node yet.
TEST(ProductTables, RecordsAreMadeWhenANodeIsFirstReadAndOnlyForIt) {
    ASSERT_EQ(cli_product_init(), 0u);
    uint32_t count = 0;
    const cli::detail::prebuilt_node *tables = cli::detail::product_nodes(count);
    ASSERT_EQ(count, kNodes);
    for (uint32_t id = 0; id < kNodes; ++id)
        ASSERT_FALSE(cli::detail::prebuilt_slots_made(tables[id].cmds)) << "node " << id;
    // A typed line in node 25 makes node 25's records, not another's.
    ASSERT_EQ(candidates(25, "spcl_pkt_key 1 spcl_pkt_hdr_mtch_msk_0 1 1", false).size(), 1u);
    EXPECT_TRUE(cli::detail::prebuilt_slots_made(tables[25].cmds));
    EXPECT_FALSE(cli::detail::prebuilt_slots_made(tables[24].cmds));
    EXPECT_FALSE(cli::detail::prebuilt_slots_made(tables[26].cmds));
    // A host's look-up makes them as well; every slot is a record then, and
    // the global commands that node 24 shares with node 25 are the same
    // records.
    const cli_node_t *node = cli_node_get_by_id(24);
    EXPECT_TRUE(cli::detail::prebuilt_slots_made(tables[24].cmds));
    for (uint32_t i = 0; i < node->cmds.count; ++i)
        ASSERT_NE(node->cmds.data[i], nullptr) << i;
    const cli_node_t *other = cli_node_get_by_id(25);
    std::size_t shared = 0;
    for (uint32_t i = 0; i < node->cmds.count; ++i)
        for (uint32_t j = 0; j < other->cmds.count; ++j)
            shared += node->cmds.data[i] == other->cmds.data[j] ? 1 : 0;
    EXPECT_GT(shared, 0u);
    // Listing a node makes its records too.
    char *listing = cli_node_dump_str(30);
    EXPECT_TRUE(cli::detail::prebuilt_slots_made(tables[30].cmds));
    EXPECT_NE(std::string(listing).find("reg_op"), std::string::npos);
    cli_strfree(listing);
}

// Sessions on threads of their own type their first lines into nodes that
// nothing has read yet, all at once: each sees every command (under the
// thread sanitizer, the making of the records is checked as well).
TEST(ProductTables, ThreadsReadingUnreadNodesAtOnceSeeThemWhole) {
    ASSERT_EQ(cli_product_init(), 0u);
    const std::vector<uint32_t> ids = {25, 24, 26, 30, 25, 24};
    std::atomic<int> ready{0};
    std::vector<std::vector<const cli_cmd_t *>> seen(ids.size());
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < ids.size(); ++t)
        threads.emplace_back([&, t] {
            ready.fetch_add(1);
            while (ready.load() < static_cast<int>(ids.size())) {
            }
            seen[t] = candidates(ids[t], "reg_op r", false);
        });
    for (std::thread &th : threads)
        th.join();
    for (std::size_t t = 0; t < ids.size(); ++t) {
        EXPECT_EQ(seen[t], candidates(ids[t], "reg_op r", true)) << "node " << ids[t];
        ASSERT_FALSE(seen[t].empty()) << "node " << ids[t];
        EXPECT_NE(vx_test::template_picture(seen[t][0]).find("read"), std::string::npos);
    }
}

} // namespace
