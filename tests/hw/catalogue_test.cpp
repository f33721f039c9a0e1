// The product configuration and the hardware catalogue: what every node
// holds and in which order, the quoted commands character for character,
// and typed catalogue commands reaching the driver.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "hw/fake_driver.hpp"
#include "support/session.hpp"
#include "vx-cli/cli.h"

namespace {

using vx_test::FakeDriver;
using vx_test::Session;

// The module table: name, node, get and set commands.
struct Module {
    // The word typed in the aal node to enter the module; the same text appears in its prompt, as
    // in "config-aal-l3_tm".
    const char *name;
    // Both counts leave out the kLeading commands. A node stores its sets before its gets, the
    // reverse of the column order here.
    uint32_t node, gets, sets;
};
// Row order matters as well as content: the expected listing of the aal node is built by walking
// this table from top to bottom, so a moved row fails that comparison even when its numbers are
// right. The rows take node ids 14 to 60 without a gap, 47 in all.
const Module kModules[] = {
    {"ni_l2", 14, 74, 377},        {"gpon_intr", 15, 0, 0},       {"ptp", 16, 12, 16},
    {"l3_tm", 17, 8, 7},           {"l2_ddos", 18, 3, 28},        {"sds", 19, 4, 3},
    {"epon", 20, 9, 18},           {"debug", 21, 2, 1},           {"epon_crypto", 22, 25, 81},
    {"port", 23, 13, 89},          {"l3_te", 24, 51, 152},        {"l3_cls", 25, 15, 1286},
    {"fdb", 26, 43, 149},          {"psds", 27, 10, 31},          {"l2_cls", 28, 21, 1116},
    {"epon_mac", 29, 13, 43},      {"mir", 30, 3, 17},            {"l2_tm_cb", 31, 29, 53},
    {"l2_tm", 32, 16, 13},         {"l3_cam", 33, 11, 87},        {"l3_qos", 34, 4, 21},
    {"ni_cputag", 35, 5, 55},      {"l3_glb", 36, 9, 40},         {"arb", 37, 11, 69},
    {"l2_vlan", 38, 14, 37},       {"l3_ddos", 39, 4, 59},        {"puc", 40, 117, 264},
    {"l3_specpkt", 41, 5, 107},    {"l3_te_cb", 42, 26, 46},      {"pdc", 43, 6, 25},
    {"l2_classification", 44, 6, 61}, {"l2fe", 45, 14, 1},        {"epon_intr", 46, 4, 2},
    {"vlan_cnt", 47, 3, 22},       {"l3_stg0", 48, 2, 33},        {"l2_qm", 49, 16, 25},
    {"epon_fec", 50, 4, 14},       {"mpcp", 51, 27, 61},          {"gpon", 52, 58, 97},
    {"mcast", 53, 6, 47},          {"l3_l2lookup", 54, 0, 0},     {"l2_qos", 55, 11, 34},
    {"phy", 56, 15, 32},           {"l2_te", 57, 39, 105},        {"xcvr", 58, 4, 0},
    {"l3_if", 59, 1, 9},           {"l2_specpkt", 60, 6, 72},
};

// Five commands in the layout of a listing: two spaces, the command with a space after it, then CR
// LF. Node 0 has no exit or end, so its expected text is spelled out instead of using this.
const std::string kBuiltins = "  exit \r\n  end \r\n  history \r\n  list \r\n  logout \r\n";
// The three global register commands. They stand right after the built-ins in the aal and module
// nodes but after the node's own commands in node 2, so each expected listing has to place them
// itself. With the five built-ins they make up the eight of kLeading.
const std::string kRegOps = "  reg_op read REGISTER [<1-65535>] \r\n"
                            "  reg_op write REGISTER <0-0xffffffff> [<1-65535>] \r\n"
                            "  reg_op field REGISTER <0-31> <0-31> [<0-0xffffffff>] \r\n";
// Built-ins and global commands before a node's own commands.
constexpr uint32_t kLeading = 8;

// Copies the dumped text into a string so that the library's buffer can be released here. A null
// dump turns into "<null>", which makes a comparison fail with readable output instead of building
// a string from a null pointer.
std::string listing(uint32_t id) {
    char *s = cli_node_dump_str(id);
    std::string out = s != nullptr ? s : "<null>";
    cli_strfree(s);
    return out;
}

// Does no range check: the node must exist and i must be below cmd_count(node). The index is the
// position in registration storage, which the order tests rely on.
const cli_cmd_t *cmd_at(uint32_t node, uint32_t i) {
    return static_cast<const cli_cmd_t *>(cli_node_get_by_id(node)->cmds.data[i]);
}
uint32_t cmd_count(uint32_t node) { return cli_node_get_by_id(node)->cmds.count; }
// Takes the first item of the first tag, so "show es_ena <0-0xf>" gives "show". This is how gets
// are told from sets below. The command needs at least one tag with one item.
std::string first_word(const cli_cmd_t *cmd) {
    auto *tag = static_cast<const cli_cmd_tag_t *>(cmd->tags.data[0]);
    return static_cast<const cli_cmd_tag_item_t *>(tag->items.data[0])->text;
}
// Gives the syntax as rebuilt from the parsed command, not the string of its record, so comparing
// the two checks the parse. Each word is followed by a space, the last one included.
std::string dump(const cli_cmd_t *cmd) {
    char *s = cli_cmd_dump_str(cmd);
    std::string out = s;
    cli_strfree(s);
    return out;
}

// The session is a member, so it is constructed before SetUp() configures the product, and each
// test gets a new one. The configuration itself belongs to the library and is not undone between
// tests.
class Product : public testing::Test {
  protected:
    void SetUp() override {
        // Runs again for each test in the process, so a repeated call must also return 0. A fatal
        // failure here keeps the test body from running on a half-built configuration.
        ASSERT_EQ(cli_product_init(), 0u);
        cli_logo_set("", 0);
    }
    Session session;
};

TEST_F(Product, NodesOfTheProductConfiguration) {
    // The first node offers enable where the later ones have exit and end.
    EXPECT_EQ(listing(0), "  history \r\n  list \r\n  logout \r\n  enable \r\n");
    EXPECT_EQ(listing(1), kBuiltins + "  config \r\n");
    // Here the register commands follow the node's own commands, unlike in the aal node, where
    // they precede the module names. The listing keeps storage order, so this difference is part
    // of what is checked.
    EXPECT_EQ(listing(2), kBuiltins +
                              "  user add <1-3> NAME PASSWORD \r\n  user del NAME \r\n"
                              "  user passwd NAME \r\n  user debug <0-0xffffffff> <0-0xffffffff> \r\n"
                              "  show error <0-1> \r\n  ssh-debug OPERATION \r\n  aal \r\n" +
                              kRegOps);
    // Added but never entered: the global range covers 2 to 70 only.
    for (uint32_t id : {3u, 7u, 9u, 13u, 61u, 70u})
        EXPECT_EQ(listing(id), kBuiltins + kRegOps) << id;
    // Node 71 is past the end of the global range, so it has no register commands. It is also the
    // last node: id 72 must give null, which is why the loops over all nodes stop below 72.
    EXPECT_EQ(listing(71), kBuiltins);
    EXPECT_EQ(cli_node_get_by_id(72), nullptr);

    // One line for each row of kModules, in table order, after the built-ins and register
    // commands.
    std::string aal = kBuiltins + kRegOps;
    for (const Module &m : kModules)
        aal += "  " + std::string(m.name) + " \r\n";
    EXPECT_EQ(listing(CLI_AAL_NODE), aal);
    // The records that the library exports but does not install.
    for (uint32_t id = 0; id < 72; ++id)
        for (uint32_t i = 0; i < cmd_count(id); ++i) {
            // Compared by handler address, so one of these records would be noticed in a node
            // whatever syntax it was registered with.
            EXPECT_NE(cmd_at(id, i)->handler, &register_kern_read) << id;
            EXPECT_NE(cmd_at(id, i)->handler, &register_kern_write) << id;
        }
}

// Checks the layout by position: 0 to 4 built-ins, 5 to 7 register commands, then the sets, then
// the gets. Totals are gathered over all modules and compared after the loop.
TEST_F(Product, EveryModuleNodeHoldsItsSetsThenItsGets) {
    std::set<cli_handler_fn> handlers;
    uint32_t gets = 0, sets = 0;
    for (const Module &m : kModules) {
        SCOPED_TRACE(m.name);
        // Fatal, because the fixed positions read next exist only if the count is right. For l3_tm
        // it is 8 + 7 + 8 = 23.
        ASSERT_EQ(cmd_count(m.node), kLeading + m.sets + m.gets);
        EXPECT_EQ(cmd_at(m.node, 0)->handler, &cli_node_exit);
        EXPECT_EQ(cmd_at(m.node, 5)->handler, &register_user_read);
        EXPECT_EQ(cmd_at(m.node, 6)->handler, &register_user_write);
        EXPECT_EQ(cmd_at(m.node, 7)->handler, &register_user_field);
        for (uint32_t i = kLeading; i < cmd_count(m.node); ++i) {
            const cli_cmd_t *cmd = cmd_at(m.node, i);
            bool is_get = first_word(cmd) == "show";
            // Both directions are tested at once: no "show" may come before the last set and
            // nothing else may come after it. In l3_tm the sets fill positions 8 to 14 and the
            // gets 15 to 22.
            EXPECT_EQ(is_get, i >= kLeading + m.sets) << dump(cmd);
            EXPECT_EQ(cmd->privilege, 1u);
            (is_get ? gets : sets)++;
            handlers.insert(cmd->handler);
        }
    }
    EXPECT_EQ(gets, 779u);
    EXPECT_EQ(sets, 4905u);
    // The set drops duplicates, so a size equal to 779 + 4905 means that no two catalogue
    // commands, even in different modules, share a handler.
    EXPECT_EQ(handlers.size(), 5684u);
    // The two largest nodes, besides built-ins and global commands.
    EXPECT_EQ(cmd_count(25) - kLeading, 1301u);
    // Here 21 gets and 1116 sets; node 25 above has 15 and 1286.
    EXPECT_EQ(cmd_count(28) - kLeading, 1137u);
}

TEST_F(Product, QuotedCommandsCharacterForCharacter) {
    struct Row {
        // The exported record itself, so its three fields can be compared apart from what was
        // registered.
        const cli_cmd_entry_t *record;
        cli_handler_fn handler;
        uint32_t node;
        // The help holds one line for each word of the syntax: "es_ena <0-0xf> <0-0xffffffff> "
        // has three words and three help lines. A changed syntax therefore needs its help changed
        // with it.
        const char *syntax, *help;
    };
    // The rows cover the different shapes: gets and sets, a field keyword after the device ID, an
    // array index, MAC addresses, a 64-bit range and the two commands that enter nodes. Spacing
    // inside the strings is significant, trailing spaces included.
    const Row rows[] = {
        {&cli_aal_l3_tm_es_ena_get_cmd, cli_aal_l3_tm_es_ena_get, 17, "show es_ena <0-0xf> ",
         "show information \nshow es_ena info \ndevice information \n"},
        {&cli_aal_l3_tm_es_ena_ena_set_cmd, cli_aal_l3_tm_es_ena_ena_set, 17,
         "es_ena <0-0xf> <0-0xffffffff> ", "set for l3_tm_es_ena\ndevice ID \nena\n"},
        {&cli_aal_l3_tm_voq_drop_ena_get_cmd, cli_aal_l3_tm_voq_drop_ena_get, 17,
         "show voq_drop_ena <0-0xf> <0-0xffffffff> <0-0xffffffff> ",
         "show information \nshow voq_drop_ena info \ndevice information \nport_id\nvoq_id\n"},
        {&cli_aal_l3_tm_voq_drop_ena_ena_set_cmd, cli_aal_l3_tm_voq_drop_ena_ena_set, 17,
         "voq_drop_ena <0-0xf> <0-0xffffffff> <0-0xffffffff> <0-0xffffffff> ",
         "set for l3_tm_voq_drop_ena\ndevice ID \nport_id\nvoq_id\nena\n"},
        {&cli_aal_ni_xge_flowctrl_config_rx_pausereq_sel_set_cmd,
         cli_aal_ni_xge_flowctrl_config_rx_pausereq_sel_set, 14,
         "ni_xge_flowctrl <0-0xf> rx_pausereq_sel <0-0xffffffff> <0-0xffffffff> ",
         "set for ni_xge_flowctrl\ndevice ID \nSet for rx_pausereq_sel\nport_id\nrx_pausereq_sel\n"},
        {&cli_aal_l2_cls_ipv6_short_key_cfg_ipv6_da_set_cmd,
         cli_aal_l2_cls_ipv6_short_key_cfg_ipv6_da_set, 28,
         "ipv6_short_key <0-0xf> ipv6_da <0-0xffffffff> <0-3> <0-0xffffffff> ",
         "set for l2_cls_ipv6_short_key\ndevice ID \nSet for ipv6_da\nentry_id\n"
         "index for ipv6_da\nipv6_da\n"},
        {&cli_aal_l3_specpkt_detect_config_user_def_0_mac_set_cmd,
         cli_aal_l3_specpkt_detect_config_user_def_0_mac_set, 41,
         "detect <0-0xf> user_def_0_mac A:B:C:D:E:F ",
         "set for l3_specpkt_detect\ndevice ID \nSet for user_def_0_mac\nuser_def_0_mac\n"},
        {&cli_aal_ptp_load_timer_nsec_set_cmd, cli_aal_ptp_load_timer_nsec_set, 16,
         "load_timer <0-0xf> <0-0xffffffffffffffff> <0-0xffffffff> ",
         "set for ptp_load_timer\ndevice ID \nsec\nnsec\n"},
        {&cli_aal_epon_sw_debug_size_set_cmd, cli_aal_epon_sw_debug_size_set, 20,
         "sw_debug <0-0xf> <0-0xffffffff> A:B:C:D:E:F A:B:C:D:E:F <0-0xffffffff> "
         "<0-0xffffffff> <0-0xffffffff> ",
         "set for epon_sw_debug\ndevice ID \nllidIdx\ndmac\nsmac\nswFrameType\nnumber\nsize\n"},
        {&cli_aal_l2_cf_key_cfg_data_bits_valid_set_cmd,
         cli_aal_l2_cf_key_cfg_data_bits_valid_set, 44,
         "l2_cf_key <0-0xf> data_bitsvalid <0-0xffffffff> <0-0xffffffff> ",
         "set for l2_cf_key\ndevice ID \nSet for data_bitsvalid\nentry_id\ndata_bitsvalid\n"},
        {&enter_aal_node_cmd, enter_aal_node, 2, "aal", "Enter aal node\n"},
        {&cli_cmd_enter_l3_tm, cli_node_enter_l3_tm, 8, "l3_tm", "Enter l3_tm Node \n"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.syntax);
        EXPECT_EQ(r.record->handler, r.handler);
        EXPECT_STREQ(r.record->syntax, r.syntax);
        EXPECT_STREQ(r.record->help, r.help);
        // Registered once, in its own node, as written.
        int found = 0;
        // Goes through the whole node without stopping at the first hit, so a second registration
        // raises the count to 2 and fails just as a missing one does.
        for (uint32_t i = 0; i < cmd_count(r.node); ++i) {
            const cli_cmd_t *cmd = cmd_at(r.node, i);
            if (cmd->handler != r.handler)
                continue;
            ++found;
            // A dump ends in a space but the two node-entering records do not, so "aal" has to be
            // compared as "aal ".
            std::string want = r.syntax;
            if (want.back() != ' ')
                want += ' ';
            EXPECT_EQ(dump(cmd), want);
        }
        EXPECT_EQ(found, 1);
    }
}

TEST_F(Product, SessionsReachAModuleNodeAndLeaveIt) {
    // Each \r is an Enter and is echoed as CR LF. The second l3_tm shows that exit goes up one
    // level only, to a node that still takes module names, while end goes from the module straight
    // back to the "Valdrex>" prompt.
    EXPECT_EQ(session.run("enable\rconfig\raal\rl3_tm\rexit\rl3_tm\rend\r"),
              "Valdrex>enable\r\nValdrex#config\r\nValdrex(config)#aal\r\n"
              "Valdrex(config-aal)#l3_tm\r\n"
              "Valdrex(config-aal-l3_tm)#exit\r\n"
              "Valdrex(config-aal)#l3_tm\r\n"
              "Valdrex(config-aal-l3_tm)#end\r\n"
              "Valdrex>");
}

TEST_F(Product, ListInModuleNodes) {
    struct Case {
        const char *module;
        // Only the lines that come after the register commands; the shared part is added in the
        // comparison.
        std::string own;
    };
    // The first two modules have no gets or sets, so their lists must stop after the register
    // commands.
    const Case cases[] = {
        {"gpon_intr", ""},
        {"l3_l2lookup", ""},
        {"l3_tm",
         // Seven sets, then eight gets.
         "  es_ena <0-0xf> <0-0xffffffff> \r\n"
         "  voq_drop_ena <0-0xf> <0-0xffffffff> <0-0xffffffff> <0-0xffffffff> \r\n"
         "  es_ni_port_ena <0-0xf> <0-0xffffffff> <0-0xffffffff> \r\n"
         "  es_voq_flush <0-0xf> <0-0xffffffff> <0-0xffffffff> \r\n"
         "  es_cpu_port_ena <0-0xf> <0-0xffffffff> <0-0xffffffff> \r\n"
         "  es_voq_ena <0-0xf> <0-0xffffffff> <0-0xffffffff> <0-0xffffffff> \r\n"
         "  es_weight_ratio <0-0xf> <0-0xffffffff> <0-0xffffffff> <0-0xffffffff> \r\n"
         "  show es_ena <0-0xf> \r\n"
         "  show voq_drop_ena <0-0xf> <0-0xffffffff> <0-0xffffffff> \r\n"
         "  show es_ni_port_ena <0-0xf> <0-0xffffffff> \r\n"
         "  show es_voq_flush <0-0xf> <0-0xffffffff> \r\n"
         "  show es_cpu_port_ena <0-0xf> <0-0xffffffff> \r\n"
         "  show es_voq_ena <0-0xf> <0-0xffffffff> <0-0xffffffff> \r\n"
         "  show es_voq_status <0-0xf> <0-0xffffffff> <0-0xffffffff> \r\n"
         "  show es_weight_ratio <0-0xf> <0-0xffffffff> <0-0xffffffff> \r\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.module);
        const std::string prompt = "Valdrex(config-aal-" + std::string(c.module) + ")#";
        std::string out = session.run("enable\rconfig\raal\r" + std::string(c.module) + "\rlist\r");
        // Skips the walk down to the module, which other tests compare. The result is checked
        // before it is used, since substr() throws on npos.
        std::size_t at = out.find(prompt + "list\r\n");
        ASSERT_NE(at, std::string::npos) << out;
        // Compares to the end of the output: an empty line and the prompt follow the last command,
        // so an extra command would show up.
        EXPECT_EQ(out.substr(at), prompt + "list\r\n" + kBuiltins + kRegOps + c.own + "\r\n" + prompt);
    }
}

// Typed catalogue commands, through a fake driver.
class Forwarded : public Product {
  protected:
    // Output of the keys typed in a module node, after its prompt.
    std::string in_module(const std::string &module, const std::string &keys) {
        // The echo of the four commands that lead to the module. It ends before the module's own
        // prompt, so a caller's expected text starts with that prompt.
        const std::string head = "Valdrex>enable\r\nValdrex#config\r\nValdrex(config)#aal\r\n"
                                 "Valdrex(config-aal)#" + module + "\r\n";
        std::string out = session.run("enable\rconfig\raal\r" + module + "\r" + keys);
        EXPECT_EQ(out.substr(0, head.size()), head);
        // The start is limited to the output's length because substr() throws beyond it. A session
        // that stopped early then gives an empty string, and the check above reports what was
        // printed.
        return out.substr(std::min(head.size(), out.size()));
    }
    FakeDriver driver;
};

TEST_F(Forwarded, GetAndSetSendTheirNamesAndTheTypedWords) {
    // The driver answers each command with this same text, so the set prints it too.
    driver.text = "es_ena: 1\r\n";
    const std::string p = "Valdrex(config-aal-l3_tm)#";
    EXPECT_EQ(in_module("l3_tm", "show es_ena 0\res_ena 1 5\r"),
              p + "show es_ena 0\r\nes_ena: 1\r\n" + p + "es_ena 1 5\r\nes_ena: 1\r\n" + p);
    // Fatal, since the entries 0 and 1 are read next.
    ASSERT_EQ(driver.seen.size(), 2u);
    EXPECT_EQ(driver.name(0), "cli_aal_l3_tm_es_ena_get");
    // Keywords are not passed on: of "show es_ena 0" only the word typed for the range arrives.
    EXPECT_EQ(driver.args(0), (std::vector<std::string>{"0"}));
    EXPECT_EQ(driver.name(1), "cli_aal_l3_tm_es_ena_ena_set");
    EXPECT_EQ(driver.args(1), (std::vector<std::string>{"1", "5"}));
}

TEST_F(Forwarded, ArrayFieldsPassTheirIndexWithinItsRangeOnly) {
    const std::string p = "Valdrex(config-aal-l2_cls)#";
    // The third value is the array index with range <0-3>, so 3 is its upper edge and 4 the first
    // value outside. The caret is expected p.size() + 27 columns in, because "ipv6_short_key 0
    // ipv6_da 5 " is 27 characters long and the refused 4 follows it.
    std::string out = in_module("l2_cls", "ipv6_short_key 0 ipv6_da 5 3 7\ripv6_short_key 0 ipv6_da 5 4 7\r");
    ASSERT_EQ(driver.seen.size(), 1u);
    EXPECT_EQ(driver.name(), "cli_aal_l2_cls_ipv6_short_key_cfg_ipv6_da_set");
    EXPECT_EQ(driver.args(), (std::vector<std::string>{"0", "5", "3", "7"}));
    // The index 4 is refused under its word and never forwarded.
    EXPECT_EQ(out, p + "ipv6_short_key 0 ipv6_da 5 3 7\r\n" + p +
                       "ipv6_short_key 0 ipv6_da 5 4 7\r\n" + std::string(p.size() + 27, ' ') +
                       "^\r\n  !Command not found\r\n\r\n\a" + p);
}

TEST_F(Forwarded, TheLongestCommandArrivesWhole) {
    // Seven values after one keyword, with 15 and 4294967295 at the top of their ranges.
    in_module("epon", "sw_debug 15 1 00:11:22:33:44:55 66:77:88:99:aa:bb 0x88 4294967295 64\r");
    ASSERT_EQ(driver.seen.size(), 1u);
    EXPECT_EQ(driver.name(), "cli_aal_epon_sw_debug_size_set");
    // The words arrive as typed: 0x88 stays hexadecimal and is not turned into 136.
    EXPECT_EQ(driver.args(), (std::vector<std::string>{"15", "1", "00:11:22:33:44:55",
                                                        "66:77:88:99:aa:bb", "0x88",
                                                        "4294967295", "64"}));
}

TEST_F(Forwarded, DriverCodesAreShownAfterItsText) {
    struct Case {
        uint32_t ret_code;
        const char *text, *want;
    };
    // The cases are a code without text, a code after text, and text with code 0, which adds no
    // message. The "% d" in the last would be taken as a conversion if the text were used as a
    // printf format, so it must come out unchanged.
    const Case cases[] = {
        {8, "", "  !Not found handle in kernel\r\n\r\n"},
        {6, "queue busy\r\n", "queue busy\r\n  !No resource\r\n\r\n"},
        {0, "50% done\r\n", "50% done\r\n"},
    };
    const std::string p = "Valdrex(config-aal-xcvr)#";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.ret_code);
        driver.ret_code = c.ret_code;
        driver.text = c.text;
        // The same session serves all three cases; in_module() also checks that each run starts
        // again from the "Valdrex>" prompt.
        EXPECT_EQ(in_module("xcvr", "show vendor_info 0\r"), p + "show vendor_info 0\r\n" + c.want + p);
    }
}

TEST_F(Product, WithoutTheDeviceTheDispatcherShowsTheIoctlError) {
    // With the device present a real driver could answer, and the expected error would not be
    // certain. This test uses Product and not Forwarded because it needs the path without a fake
    // driver.
    if (access("/dev/valdrex-cli-dev", F_OK) == 0)
        GTEST_SKIP() << "this machine has the kernel command device";
    std::string out = session.run("enable\rconfig\raal\rl3_tm\rshow es_ena 0\r");
    const std::string p = "Valdrex(config-aal-l3_tm)#";
    // The first module prompt marks where the compared part begins. The error is followed by an
    // empty line and the prompt, so the session goes on after it.
    EXPECT_EQ(out.substr(out.find(p)), p + "show es_ena 0\r\n  !CLI ioctl error\r\n\r\n" + p);
}

} // namespace
