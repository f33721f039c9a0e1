/*
 * Exercises the node registry through its public calls: setting up the node table, choosing the
 * global nodes, adding nodes and commands, and dumping them. The state is one control block,
 * g_ctrl, so each test starts with its own cli_shell_ctrl_init(), whose argument sets the valid
 * ids, 0 to n - 1. Results are read back from the return code, the node structures, the dump
 * strings and the captured standard output. A capture has to be opened before the call whose
 * message is wanted. The tests that make allocations fail must switch that off again, because the
 * setting outlives the call.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/alloc.hpp"
#include "core/ctrl.hpp"
#include "vx-cli/cli_node.h"
#include "vx-cli/cli_str.h"

namespace {

cli_err_t noop(cli_shell_t *, uint32_t, char **) { return 0; }

const cli_cmd_entry_t kShowError = {noop, "show error <0-1>", "show\nerror info\nDisable(0)/Enable(1)\n"};
const cli_cmd_entry_t kHistory = {noop, "history", "Show command history"};
const cli_cmd_entry_t kList = {noop, "list", "Show command list"};

// Copies the dump so that the caller owns nothing, then gives the C string back with
// cli_strfree(). A null result becomes "<null>", which keeps a refused id apart from a node with
// nothing to print, whose dump is "".
std::string dump(uint32_t id) {
    char *s = cli_node_dump_str(id);
    std::string out = s != nullptr ? s : "<null>";
    cli_strfree(s);
    return out;
}

// The list ends at the first 0xFFFFFFFF slot or, when no slot is free, at node_num. Without the
// second bound a full list would be read past its end.
std::string global_list() {
    std::string out;
    const cli_shell_ctrl_t &ctrl = cli::detail::g_ctrl;
    for (uint32_t i = 0; i < ctrl.node_num && ctrl.global_node_list[i] != 0xFFFFFFFFu; ++i)
        out += (out.empty() ? "" : ",") + std::to_string(ctrl.global_node_list[i]);
    return out;
}

// The two parts are searched for separately, so whatever the message prints between the
// underscores is left open. The "() _" after the name keeps a longer function name from matching.
bool asserted(const std::string &out, const char *func) {
    return out.find(std::string(func) + "() _") != std::string::npos &&
           out.find("_: assert fail\n") != std::string::npos;
}

TEST(Registry, ControlBlockDefaultsAndAnEmptyGlobalList) {
    ASSERT_EQ(cli_shell_ctrl_init(72), 0u);
    const cli_shell_ctrl_t &ctrl = cli::detail::g_ctrl;
    EXPECT_EQ(ctrl.root_node_id, 0u);
    EXPECT_EQ(ctrl.logo, nullptr);
    EXPECT_EQ(ctrl.hostname, nullptr);
    EXPECT_EQ(ctrl.idle_time, 300000u);
    EXPECT_EQ(ctrl.timer_start, nullptr);
    EXPECT_EQ(ctrl.timer_stop, nullptr);
    EXPECT_EQ(ctrl.console_exit, 1u);
    EXPECT_EQ(ctrl.node_num, 72u);
    for (uint32_t i = 0; i < 72; ++i)
        EXPECT_EQ(ctrl.global_node_list[i], 0xFFFFFFFFu);
    for (uint32_t i = 0; i < 72; ++i)
        EXPECT_EQ(cli_node_get_by_id(i)->used, 0);
    EXPECT_EQ(cli_node_get_by_id(72), nullptr);
}

// The end is exclusive: (2, 71) lists 2 to 70. The bad pairs are an empty range, a reversed one,
// an end equal to the node count and an end far beyond it. With 72 nodes an end of 72 is already
// refused, so a range cannot list node 71. A refused call must leave the previous list untouched.
TEST(Registry, GlobalRangeExcludesItsEndAndRejectsBadPairs) {
    ASSERT_EQ(cli_shell_ctrl_init(72), 0u);
    EXPECT_EQ(cli_global_cmd_node_range(2, 71), 0u);
    std::string want;
    for (int id = 2; id <= 70; ++id)
        want += (want.empty() ? "" : ",") + std::to_string(id);
    EXPECT_EQ(global_list(), want);

    struct Pair {
        uint32_t first, end;
    } bad[] = {{5, 5}, {6, 5}, {0, 72}, {3, 100}};
    for (const Pair &p : bad) {
        testing::internal::CaptureStdout();
        EXPECT_EQ(cli_global_cmd_node_range(p.first, p.end), 3u);
        EXPECT_TRUE(asserted(testing::internal::GetCapturedStdout(), "cli_global_cmd_node_range"));
        EXPECT_EQ(global_list(), want) << p.first << "-" << p.end;
    }
}

TEST(Registry, GlobalInstallReachesExactlyTheListedNodesInOrder) {
    ASSERT_EQ(cli_shell_ctrl_init(12), 0u);
    // An empty list installs nowhere.
    EXPECT_EQ(cli_install_global_cmd(&kHistory), 0u);
    for (uint32_t i = 0; i < 12; ++i)
        EXPECT_EQ(cli_node_get_by_id(i)->used, 0) << i;

    // The -1 ends the variable argument list and is not itself stored.
    EXPECT_EQ(cli_global_cmd_node_list(3, 7, 9, -1), 0u);
    EXPECT_EQ(global_list(), "3,7,9");
    EXPECT_EQ(cli_install_pri_global_cmd(4, &kShowError), 0u);
    for (uint32_t i = 0; i < 12; ++i) {
        const cli_node_t *node = cli_node_get_by_id(i);
        bool listed = i == 3 || i == 7 || i == 9;
        // Installing creates the listed nodes, none of which was added before, and leaves the
        // other nine unused.
        EXPECT_EQ(node->used, listed ? 1 : 0) << i;
        if (listed) {
            ASSERT_EQ(node->cmds.count, 1u);
            EXPECT_EQ(static_cast<cli_cmd_t *>(node->cmds.data[0])->privilege, 4);
        }
    }
    // A later list does not move commands installed before.
    EXPECT_EQ(cli_global_cmd_node_list(1, -1), 0u);
    EXPECT_EQ(global_list(), "1");
    EXPECT_EQ(cli_node_get_by_id(3)->cmds.count, 1u);

    testing::internal::CaptureStdout();
    EXPECT_EQ(cli_install_global_cmd(nullptr), 3u);
    EXPECT_EQ(cli_install_pri_global_cmd(1, nullptr), 3u);
    EXPECT_TRUE(asserted(testing::internal::GetCapturedStdout(), "cli_install_global_cmd"));
}

// Three nodes give three slots, so 0, 1 and 2 fill the list and 5 and 6 are dropped. The call
// still returns 0, so success does not mean that every id was taken.
TEST(Registry, GlobalListStopsWhenEverySlotIsUsed) {
    ASSERT_EQ(cli_shell_ctrl_init(3), 0u);
    EXPECT_EQ(cli_global_cmd_node_list(0, 1, 2, 5, 6, -1), 0u);
    EXPECT_EQ(global_list(), "0,1,2");
}

TEST(Registry, NodesAndRegistration) {
    ASSERT_EQ(cli_shell_ctrl_init(4), 0u);
    EXPECT_EQ(cli_node_add(1, 7, 8), 0u);
    EXPECT_EQ(cli_node_add(1, 9, 9), 0u); // an existing node is left unchanged
    EXPECT_EQ(cli_node_get_by_id(1)->user_data1, 7u);
    EXPECT_EQ(cli_node_get_by_id(1)->user_data2, 8u);

    // Installing into a node never added creates it.
    EXPECT_EQ(cli_install_cmd(2, &kShowError), 0u);
    EXPECT_EQ(cli_node_get_by_id(2)->used, 1);
    EXPECT_EQ(cli_install_cmd(2, &kShowError), 0u);
    EXPECT_EQ(dump(2), "  show error <0-1> \r\n  show error <0-1> \r\n");
    // The privilege comes first here and the node second: this puts "history" into node 1 with
    // privilege 3, as the checks on cmds.data[0] confirm. cli_install_cmd() takes no privilege and
    // registers with 1.
    EXPECT_EQ(cli_install_pri_cmd(3, 1, &kHistory), 0u);
    EXPECT_EQ(cli_install_cmd(1, &kList), 0u);
    EXPECT_EQ(dump(1), "  history \r\n  list \r\n");
    EXPECT_EQ(static_cast<cli_cmd_t *>(cli_node_get_by_id(1)->cmds.data[0])->privilege, 3);
    EXPECT_EQ(static_cast<cli_cmd_t *>(cli_node_get_by_id(1)->cmds.data[1])->privilege, 1);
    // Nodes 0 and 3 have not been added, yet their ids are valid, so the dump is an empty string
    // and not null.
    EXPECT_EQ(dump(0), "");
    EXPECT_EQ(dump(3), "");

    // A syntax whose pieces are all malformed still registers, without
    // positions.
    EXPECT_EQ(cli_node_add_cmd(3, 1, noop, "a[b] [c", "x\n"), 0u);
    EXPECT_EQ(static_cast<cli_cmd_t *>(cli_node_get_by_id(3)->cmds.data[0])->tags.count, 0u);
    // Without positions only the indent of two spaces and the line end are left.
    EXPECT_EQ(dump(3), "  \r\n");
}

TEST(Registry, BadArgumentsGiveTheAssertionMessage) {
    ASSERT_EQ(cli_shell_ctrl_init(4), 0u);
    struct Call {
        const char *func;
        // The lambdas capture nothing, so they convert to plain function pointers and one loop can
        // run calls with different signatures.
        uint32_t (*call)();
    } calls[] = {
        {"cli_node_add", [] { return cli_node_add(4, 0, 0); }},
        {"cli_node_add_cmd", [] { return cli_node_add_cmd(4, 1, noop, "x", "y"); }},
        {"cli_node_add_cmd", [] { return cli_node_add_cmd(1, 1, nullptr, "x", "y"); }},
        {"cli_install_cmd", [] { return cli_install_cmd(1, nullptr); }},
        {"cli_install_pri_cmd", [] { return cli_install_pri_cmd(1, 1, nullptr); }},
    };
    for (const Call &c : calls) {
        testing::internal::CaptureStdout();
        EXPECT_EQ(c.call(), 3u) << c.func;
        EXPECT_TRUE(asserted(testing::internal::GetCapturedStdout(), c.func)) << c.func;
    }
    // Three of the refused calls above name node 1, so this also shows that arguments are checked
    // before a missing node is created.
    EXPECT_EQ(cli_node_get_by_id(1)->used, 0); // the null handler added nothing

    testing::internal::CaptureStdout();
    EXPECT_EQ(cli_node_dump_str(4), nullptr);
    EXPECT_TRUE(asserted(testing::internal::GetCapturedStdout(), "cli_node_dump_str"));
    EXPECT_EQ(cli_shell_node_dump(4), 0u);
}

TEST(Registry, NodeDumpPrintsEveryTemplate) {
    ASSERT_EQ(cli_shell_ctrl_init(2), 0u);
    cli_install_cmd(1, &kHistory);
    cli_install_cmd(1, &kList);
    testing::internal::CaptureStdout();
    // The return value is the number of commands printed; a node without commands and an id out of
    // range both give 0.
    EXPECT_EQ(cli_shell_node_dump(1), 2u);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "===================================\nkey = 1 \n\tf:1 history\t-\tShow command history \n"
              "===================================\nkey = 1 \n\tf:1 list\t-\tShow command list \n");
    EXPECT_EQ(cli_shell_node_dump(0), 0u);
}

TEST(Registry, NoMemoryForTheNodeTable) {
    testing::internal::CaptureStdout();
    // A count of 0 makes the next allocation fail, and -1 ends the simulated shortage.
    cli::detail::mem_fail_after(0);
    EXPECT_EQ(cli_shell_ctrl_init(5), 2u);
    cli::detail::mem_fail_after(-1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "No memory \n");
    // A failed setup leaves no node table at all, so even id 0 finds nothing.
    EXPECT_EQ(cli_node_get_by_id(0), nullptr);
}

TEST(Registry, NoMemoryForTheGlobalList) {
    // The table but not the global list: 2 without a message.
    testing::internal::CaptureStdout();
    // Two allocations succeed here and the next one fails, which is late enough for the node table
    // to exist. The count depends on the order of allocations in cli_shell_ctrl_init() and has to
    // follow it when that changes.
    cli::detail::mem_fail_after(2);
    EXPECT_EQ(cli_shell_ctrl_init(5), 2u);
    cli::detail::mem_fail_after(-1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_NE(cli_node_get_by_id(4), nullptr);
}

} // namespace
