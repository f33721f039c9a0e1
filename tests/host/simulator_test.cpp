// The chip simulator: what it stores and shows for the catalogue's
// commands, what it refuses, every command of the catalogue, its answer
// through the library's channel and sessions, sessions on threads, and its
// store written out and read back.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "cli_aal_catalogue_table.h"
#include "host/host_process.hpp"
#include "host/simulator.hpp"
#include "host/temp_dir.hpp"
#include "support/session.hpp"
#include "vx-cli/cli_init.h"
#include "vx-cli/cli_ioctl.h"
#include "vx-cli/cli_node.h"

namespace {

using vx_host::Simulator;

// The rows the catalogue test walks are compiled in here from the table's .inc file, so that its
// expectations come from the table and not from the simulator's answers. Adding or removing a row
// changes the three totals asserted there: 4905 sets and 779 gets make 5684.
const cli_aal_catalogue_row_t kRows[] = {
#include "cli_aal_catalogue_table.inc"
};

// One driver command as the simulator is given it: the handler's name and its arguments as text,
// the device ID first.
struct Call {
    // Borrowed, not copied: string literals here, or a row's handler in the catalogue test.
    const char *name;
    std::vector<std::string> args;
};

// Runs one command on the simulator directly, with no session or syntax check in front, so a test
// can pass arguments a typed line would not let through.
Simulator::Reply call(Simulator &sim, const Call &c) {
    // The views point into c.args, which outlives the run, even when the Call is a temporary built
    // in the argument list.
    std::vector<std::string_view> args(c.args.begin(), c.args.end());
    return sim.run(c.name, args);
}

// --- Sets, then a get -----------------------------------------------------------

struct StoreCase {
    // Becomes part of the test's name, so it must be unique in the table and hold letters, digits
    // and underscores.
    const char *name;
    // Run in order before the get; an empty list asks what an untouched register shows.
    std::vector<Call> sets;
    Call get;
    // Compared whole, so the padding counts too: field names are filled up to the longest of the
    // register, as "min_len" is to the width of "maxlen_mode".
    const char *shown;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// type. Without it a failing case would be printed as the raw bytes of the struct.
void PrintTo(const StoreCase &c, std::ostream *os) {
    *os << c.name;
}

// Numbers are read as decimal or, after 0x, as hex, and a leading zero does not mean octal. In the
// case on hex and decimal, 0x1F is found again as 31, "010" as 0xa (octal would give 8), and the
// value 0xabc is shown as 2748. MAC addresses are matched and shown without regard to the case
// typed: AA:BB is found again as aa:bb.
const StoreCase kStoreCases[] = {
    {"field_set_shows_the_value",
     {{"cli_aal_ni_xge_mac_frame_len_config_max_len_set", {"0", "2", "1518"}}},
     {"cli_aal_ni_xge_mac_frame_len_get", {"0", "2"}},
     "ni_xge_mac_frame_len: device 0, port_id 2\r\n"
     "  min_len     = 0x00000000 (0)\r\n"
     "  max_len     = 0x000005ee (1518)\r\n"
     "  maxlen_mode = 0x00000000 (0)\r\n"},
    {"never_set_reads_as_0",
     {},
     {"cli_aal_l3_tm_voq_drop_ena_get", {"3", "1", "2"}},
     "l3_tm_voq_drop_ena: device 3, port_id 1, voq_id 2\r\n"
     "  ena = 0x00000000 (0)\r\n"},
    {"whole_set_by_its_parameters",
     {{"cli_aal_l3_tm_voq_drop_ena_ena_set", {"0", "1", "2", "7"}}},
     {"cli_aal_l3_tm_voq_drop_ena_get", {"0", "1", "2"}},
     "l3_tm_voq_drop_ena: device 0, port_id 1, voq_id 2\r\n"
     "  ena = 0x00000007 (7)\r\n"},
    {"other_index_unaffected",
     {{"cli_aal_l3_tm_voq_drop_ena_ena_set", {"0", "1", "2", "7"}}},
     {"cli_aal_l3_tm_voq_drop_ena_get", {"0", "1", "3"}},
     "l3_tm_voq_drop_ena: device 0, port_id 1, voq_id 3\r\n"
     "  ena = 0x00000000 (0)\r\n"},
    {"other_device_unaffected",
     {{"cli_aal_l3_tm_voq_drop_ena_ena_set", {"0", "1", "2", "7"}}},
     {"cli_aal_l3_tm_voq_drop_ena_get", {"15", "1", "2"}},
     "l3_tm_voq_drop_ena: device 15, port_id 1, voq_id 2\r\n"
     "  ena = 0x00000000 (0)\r\n"},
    {"hex_and_decimal_are_the_same_index",
     {{"cli_aal_l3_tm_voq_drop_ena_ena_set", {"0", "0x1F", "010", "0xabc"}}},
     {"cli_aal_l3_tm_voq_drop_ena_get", {"0x0", "31", "0xa"}},
     "l3_tm_voq_drop_ena: device 0, port_id 31, voq_id 10\r\n"
     "  ena = 0x00000abc (2748)\r\n"},
    {"the_last_set_wins",
     {{"cli_aal_l3_tm_es_ena_ena_set", {"0", "5"}}, {"cli_aal_l3_tm_es_ena_ena_set", {"0", "6"}}},
     {"cli_aal_l3_tm_es_ena_get", {"0"}},
     "l3_tm_es_ena: device 0\r\n"
     "  ena = 0x00000006 (6)\r\n"},
    {"array_element",
     {{"cli_aal_l3_te_wred_profile_sel_sel_profile_id_set", {"1", "4", "5", "10"}},
      {"cli_aal_l3_te_wred_profile_sel_sel_profile_id_set", {"1", "4", "7", "0xffffffff"}}},
     {"cli_aal_l3_te_wred_profile_sel_get", {"1", "4"}},
     "l3_te_wred_profile_sel: device 1, id 4\r\n"
     "  profile_id[0] = 0x00000000 (0)\r\n"
     "  profile_id[1] = 0x00000000 (0)\r\n"
     "  profile_id[2] = 0x00000000 (0)\r\n"
     "  profile_id[3] = 0x00000000 (0)\r\n"
     "  profile_id[4] = 0x00000000 (0)\r\n"
     "  profile_id[5] = 0x0000000a (10)\r\n"
     "  profile_id[6] = 0x00000000 (0)\r\n"
     "  profile_id[7] = 0xffffffff (4294967295)\r\n"},
    {"mac_field",
     {{"cli_aal_puc_glb_da_sa_da_sa_sa_set", {"0", "00:11:22:aa:BB:cc"}}},
     {"cli_aal_puc_glb_da_sa_get", {"0"}},
     "puc_glb_da_sa: device 0\r\n"
     "  da = 00:00:00:00:00:00\r\n"
     "  sa = 00:11:22:aa:bb:cc\r\n"},
    // Above 2^53: a value that went through a double would come back changed.
    {"u64_field_keeps_every_bit",
     {{"cli_aal_mc_ni_mce_indx_entry_mc_vec_set", {"0", "3", "0xfedcba9876543211"}}},
     {"cli_aal_mc_ni_mce_indx_get", {"0", "3"}},
     "mc_ni_mce_indx: device 0, entry_idx 3\r\n"
     "  mc_vec = 0xfedcba9876543211 (18364758544493064721)\r\n"},
    {"u64_whole_set_at_its_maximum",
     {{"cli_aal_ptp_load_timer_nsec_set", {"0", "18446744073709551615", "999999999"}}},
     {"cli_aal_ptp_load_timer_get", {"0"}},
     "ptp_load_timer: device 0\r\n"
     "  sec  = 0xffffffffffffffff (18446744073709551615)\r\n"
     "  nsec = 0x3b9ac9ff (999999999)\r\n"},
    // The set takes only the get's parameters: the last is the value, and
    // the get's last argument is not read.
    {"set_of_the_gets_parameters_stores_the_last",
     {{"cli_aal_ni_xge_mac_addr_mac_set", {"0", "2", "02:00:00:00:00:2a"}}},
     {"cli_aal_ni_xge_mac_addr_get", {"0", "2", "00:00:00:00:00:00"}},
     "ni_xge_mac_addr: device 0, port_id 2\r\n"
     "  mac = 02:00:00:00:00:2a\r\n"},
    // The set names its index otherwise than the get: by position.
    {"set_whose_index_has_another_name",
     {{"cli_aal_fdb_port_limit_addr_limit_set", {"0", "3", "100"}}},
     {"cli_aal_fdb_port_limit_get", {"0", "3"}},
     "fdb_port_limit: device 0, port_id 3\r\n"
     "  addr_limit = 0x00000064 (100)\r\n"},
    {"mac_index",
     {{"cli_aal_epon_sw_debug_size_set",
       {"0", "1", "00:11:22:33:44:55", "66:77:88:99:AA:BB", "2", "3", "64"}}},
     {"cli_aal_epon_sw_debug_get", {"0", "1", "00:11:22:33:44:55", "66:77:88:99:aa:bb", "2", "3"}},
     "epon_sw_debug: device 0, llidIdx 1, dmac 00:11:22:33:44:55, smac 66:77:88:99:aa:bb, "
     "swFrameType 2, number 3\r\n"
     "  size = 0x00000040 (64)\r\n"},
    {"mac_index_selects_the_instance",
     {{"cli_aal_epon_sw_debug_size_set",
       {"0", "1", "00:11:22:33:44:55", "66:77:88:99:aa:bb", "2", "3", "64"}}},
     {"cli_aal_epon_sw_debug_get", {"0", "1", "00:11:22:33:44:55", "66:77:88:99:aa:bc", "2", "3"}},
     "epon_sw_debug: device 0, llidIdx 1, dmac 00:11:22:33:44:55, smac 66:77:88:99:aa:bc, "
     "swFrameType 2, number 3\r\n"
     "  size = 0x00000000 (0)\r\n"},
    {"free_text_index_names",
     {{"cli_aal_l3_specpkt_ctrl_config_cos_set", {"0", "1", "57", "5"}}},
     {"cli_aal_l3_specpkt_ctrl_get", {"0", "1", "57"}},
     "l3_specpkt_ctrl: device 0, LPB special packet select, 0~1 1, "
     "special packet type, 0~57 57\r\n"
     "  spcl_en      = 0x00000000 (0)\r\n"
     "  ldpid        = 0x00000000 (0)\r\n"
     "  cos          = 0x00000005 (5)\r\n"
     "  pol_en_sel   = 0x00000000 (0)\r\n"
     "  pol_id       = 0x00000000 (0)\r\n"
     "  grp_pol_id   = 0x00000000 (0)\r\n"
     "  keep_ts      = 0x00000000 (0)\r\n"
     "  no_drop      = 0x00000000 (0)\r\n"
     "  mrr_en       = 0x00000000 (0)\r\n"
     "  mrr_en_valid = 0x00000000 (0)\r\n"},
    {"read_only_register",
     {},
     {"cli_aal_ni_xaui_xgrs_stats_get", {"0"}},
     "ni_xaui_xgrs_stats: device 0\r\n"
     "  no simulated fields: the register has no set command\r\n"},
};

class SimulatorStore : public testing::TestWithParam<StoreCase> {};

TEST_P(SimulatorStore, GetShowsWhatWasSet) {
    const StoreCase &c = GetParam();
    // A new simulator for each case, so no case sees the values of another and their order does
    // not matter.
    Simulator sim;
    for (const Call &set : c.sets) {
        Simulator::Reply r = call(sim, set);
        EXPECT_EQ(r.code, 0u) << set.name << ": " << r.text;
        // A set that succeeds is silent; text in the reply goes with a refusal or a get.
        EXPECT_EQ(r.text, "");
    }
    Simulator::Reply r = call(sim, c.get);
    EXPECT_EQ(r.code, 0u);
    EXPECT_EQ(r.text, c.shown);
}

// The last argument names the tests after the cases; GoogleTest would otherwise number them, and a
// case inserted in the middle would rename those after it.
INSTANTIATE_TEST_SUITE_P(Cases, SimulatorStore, testing::ValuesIn(kStoreCases),
                         [](const testing::TestParamInfo<StoreCase> &i) { return i.param.name; });

// --- What the simulator refuses ------------------------------------------------

struct RefusedCase {
    const char *name;
    Call command;
    // 8 when no handler has the name, 1 when the arguments are wrong. The session test below shows
    // the messages the library prints for them: "Not found handle in kernel" and "Invalid
    // parameter".
    uint32_t code;
    // Empty for an unknown name; otherwise the reason, ending in CR LF, with the refused argument
    // quoted as it was given.
    const char *text;
};
void PrintTo(const RefusedCase &c, std::ostream *os) {
    *os << c.name;
}

// The range cases sit one step beyond the last good value: device 16 after 15, element 8 after 7,
// 4294967296 (2^32) and 18446744073709551616 (2^64). The counts in the messages include the
// device, so an array field with one index expects 4: device, index, element and value.
// "001:22:33:44:55:6" has the 17 characters and five colons of a good MAC address, so checking the
// length and the colons alone would accept it.
const RefusedCase kRefusedCases[] = {
    {"unknown_name", {"cli_aal_no_such_register_get", {"0"}}, 8, ""},
    {"name_of_no_command", {"", {}}, 8, ""},
    {"too_few_arguments",
     {"cli_aal_l3_tm_es_ena_get", {}},
     1,
     "cli_aal_l3_tm_es_ena_get: wrong number of arguments (0, expected 1)\r\n"},
    {"too_many_arguments",
     {"cli_aal_l3_tm_es_ena_ena_set", {"0", "1", "2"}},
     1,
     "cli_aal_l3_tm_es_ena_ena_set: wrong number of arguments (3, expected 2)\r\n"},
    {"array_field_without_its_index",
     {"cli_aal_l3_te_wred_profile_sel_sel_profile_id_set", {"0", "4", "10"}},
     1,
     "cli_aal_l3_te_wred_profile_sel_sel_profile_id_set: wrong number of arguments (3, "
     "expected 4)\r\n"},
    {"device_above_15",
     {"cli_aal_l3_tm_es_ena_get", {"16"}},
     1,
     "device ID '16' is not 0 to 15\r\n"},
    {"array_index_above_n",
     {"cli_aal_l3_te_wred_profile_sel_sel_profile_id_set", {"0", "4", "8", "10"}},
     1,
     "index for profile_id '8' is not 0 to 7\r\n"},
    {"u32_above_32_bits",
     {"cli_aal_l3_tm_es_ena_ena_set", {"0", "4294967296"}},
     1,
     "ena '4294967296' is not a 32-bit number\r\n"},
    {"hex_prefix_without_digits",
     {"cli_aal_l3_tm_es_ena_ena_set", {"0", "0x"}},
     1,
     "ena '0x' is not a 32-bit number\r\n"},
    {"not_a_number", {"cli_aal_l3_tm_es_ena_ena_set", {"0", "zz"}}, 1, "ena 'zz' is not a 32-bit number\r\n"},
    {"sign", {"cli_aal_l3_tm_es_ena_ena_set", {"0", "-1"}}, 1, "ena '-1' is not a 32-bit number\r\n"},
    {"blank_inside", {"cli_aal_l3_tm_es_ena_ena_set", {"0", "1 "}}, 1, "ena '1 ' is not a 32-bit number\r\n"},
    {"bad_hex_digit",
     {"cli_aal_l3_tm_voq_drop_ena_get", {"0", "0x1g", "0"}},
     1,
     "port_id '0x1g' is not a 32-bit number\r\n"},
    {"empty", {"cli_aal_l3_tm_es_ena_get", {""}}, 1, "device ID '' is not 0 to 15\r\n"},
    {"u64_above_64_bits",
     {"cli_aal_ptp_load_timer_nsec_set", {"0", "18446744073709551616", "0"}},
     1,
     "sec '18446744073709551616' is not a 64-bit number\r\n"},
    {"u64_hex_above_64_bits",
     {"cli_aal_ptp_load_timer_nsec_set", {"0", "0x10000000000000000", "0"}},
     1,
     "sec '0x10000000000000000' is not a 64-bit number\r\n"},
    {"mac_group_of_three_digits",
     {"cli_aal_puc_glb_da_sa_da_sa_sa_set", {"0", "001:22:33:44:55:6"}},
     1,
     "sa '001:22:33:44:55:6' is not a MAC address xx:xx:xx:xx:xx:xx\r\n"},
    {"mac_of_five_groups",
     {"cli_aal_puc_glb_da_sa_da_sa_sa_set", {"0", "00:11:22:33:44"}},
     1,
     "sa '00:11:22:33:44' is not a MAC address xx:xx:xx:xx:xx:xx\r\n"},
    {"mac_with_dashes",
     {"cli_aal_puc_glb_da_sa_da_sa_sa_set", {"0", "00-11-22-33-44-55"}},
     1,
     "sa '00-11-22-33-44-55' is not a MAC address xx:xx:xx:xx:xx:xx\r\n"},
    {"mac_not_hex",
     {"cli_aal_puc_glb_da_sa_da_sa_sa_set", {"0", "0g:11:22:33:44:55"}},
     1,
     "sa '0g:11:22:33:44:55' is not a MAC address xx:xx:xx:xx:xx:xx\r\n"},
};

class SimulatorRefuses : public testing::TestWithParam<RefusedCase> {};

TEST_P(SimulatorRefuses, CodeAndTextAndNothingStored) {
    const RefusedCase &c = GetParam();
    Simulator sim;
    Simulator::Reply r = call(sim, c.command);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.text, c.text);
    // The simulator was empty before the command, so an empty dump shows that the refusal left no
    // value behind.
    EXPECT_EQ(sim.dump(), "");
}

INSTANTIATE_TEST_SUITE_P(Cases, SimulatorRefuses, testing::ValuesIn(kRefusedCases),
                         [](const testing::TestParamInfo<RefusedCase> &i) { return i.param.name; });

// --- Every command of the catalogue -----------------------------------------------

// Arguments at their highest for a row: device 15, every parameter and value
// at its kind's maximum, the highest array index.
std::vector<std::string> highest_arguments(const cli_aal_catalogue_row_t &row) {
    // The two number kinds are given in different notations, hex for 64 bits and decimal for the
    // default of 32, so both parsers meet their maximum in both forms of text.
    auto highest = [](uint8_t kind) -> std::string {
        switch (kind) {
        case CLI_AAL_VALUE_U64:
            return "0xffffffffffffffff";
        case CLI_AAL_VALUE_MAC:
            return "ff:ff:ff:ff:ff:ff";
        default:
            return "4294967295";
        }
    };
    // The order is fixed by the handlers: device, parameters, then for a field set the array
    // index, if there is one, and the value. The catalogue test relies on the index being the last
    // but one.
    std::vector<std::string> args{"15"};
    for (uint8_t i = 0; i < row.param_count; ++i)
        args.push_back(highest(row.params[i].kind));
    // Other sets carry their values among their parameters, so the loop above has already added
    // them: load_timer takes the device, then sec and nsec, and nothing more is due.
    if (row.kind == CLI_AAL_CMD_FIELD_SET) {
        // array_n is the highest index and not the number of elements: 7 for the eight profile_id
        // values. 0 marks a field that is no array.
        if (row.array_n != 0)
            args.push_back(std::to_string(row.array_n));
        args.push_back(highest(row.value));
    }
    return args;
}

// Counts how often part occurs in text. The search goes on one character after a hit, which counts
// right here because none of the parts looked for can overlap itself.
std::size_t count_of(const std::string &text, const std::string &part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// Every set stores where its register's get reads, and every get, with all
// its values set, fits the driver's text buffer whole.
TEST(SimulatorCatalogue, EveryCommandIsAnsweredAndEveryFullGetFits) {
    // A changed catalogue stops the test here, before the loops, so that a table cut short cannot
    // pass by having fewer rows to check.
    ASSERT_EQ(sizeof(kRows) / sizeof(kRows[0]), 5684u);
    // Shared by both loops: the first fills the registers and the second reads them back, so the
    // sets have to be finished before the first get.
    Simulator sim;
    // Array elements below the highest index, set one by one.
    unsigned sets = 0;
    for (const cli_aal_catalogue_row_t &row : kRows) {
        if (row.kind == CLI_AAL_CMD_GET)
            continue;
        std::vector<std::string> args = highest_arguments(row);
        // Runs array_n + 1 times: eight times, from 7 down to 0, for profile_id, and once for a
        // field that is no array. The counter is a signed int so that it can reach -1 and end the
        // loop.
        for (int element = row.array_n; element >= 0; --element) {
            // The arguments came with the highest index in the last place but one; it is replaced
            // for each element while the value behind it stays.
            if (row.array_n != 0)
                args[args.size() - 2] = std::to_string(element);
            Simulator::Reply r = call(sim, {row.handler, args});
            ASSERT_EQ(r.code, 0u) << row.handler << ": " << r.text;
            ASSERT_EQ(r.text, "") << row.handler;
        }
        // Counts rows, not calls, so an array field adds 1 however many elements it has.
        ++sets;
    }
    EXPECT_EQ(sets, 4905u);

    std::size_t longest = 0;
    unsigned gets = 0;
    for (const cli_aal_catalogue_row_t &row : kRows) {
        if (row.kind != CLI_AAL_CMD_GET)
            continue;
        ++gets;
        // A get's arguments take the same maxima as the sets did, so it reads the instance that
        // the first loop filled.
        Simulator::Reply r = call(sim, {row.handler, highest_arguments(row)});
        ASSERT_EQ(r.code, 0u) << row.handler << ": " << r.text;
        // One line for the instance, one per value (or the one that says
        // there are none), each ending in CR LF.
        unsigned values = 0;
        // The number of value lines is worked out from the register's sets, found by their common
        // key. A field set gives one line per element. Another set gives its parameters less those
        // that are the get's index, but at least one: voq_drop_ena has 3 and its get 2, leaving 1;
        // load_timer has 2 and its get 0, leaving 2; the MAC address of ni_xge has 2 and so does
        // its get, so the cap at 2 - 1 leaves 1.
        for (const cli_aal_catalogue_row_t &set : kRows)
            if (set.kind != CLI_AAL_CMD_GET && std::strcmp(set.key, row.key) == 0)
                values += set.kind == CLI_AAL_CMD_FIELD_SET
                              ? set.array_n + 1u
                              : set.param_count - std::min<unsigned>(row.param_count,
                                                                     set.param_count - 1u);
        // The profile_id register comes to 1 + 8 = 9 lines. The max() is for registers without a
        // set, which answer with one line saying so.
        EXPECT_EQ(count_of(r.text, "\r\n"), 1 + std::max(values, 1u)) << r.text;
        // An answer cut off at its end would lose its last CR LF.
        EXPECT_EQ(r.text.compare(r.text.size() - 2, 2, "\r\n"), 0) << row.handler;
        // The sets gave each value its maximum, so a zero here means that a set stored its value
        // where this get does not look.
        EXPECT_EQ(count_of(r.text, "= 0x00000000 (0)") + count_of(r.text, "= 00:00:00:00:00:00"),
                  0u)
            << r.text;
        EXPECT_LE(r.text.size(), Simulator::kTextMax) << row.handler;
        longest = std::max(longest, r.text.size());
    }
    EXPECT_EQ(gets, 779u);
    // Puts the length of the longest answer into the test's XML report, where the room left below
    // kTextMax can be read off.
    RecordProperty("longest_get", std::to_string(longest));
}

// --- Through the library's channel and sessions ------------------------------------

cli_ioctl_req_t request(const char *name, const std::vector<std::string> &args) {
    // Zeroed first, because strncpy with one byte less than the field then leaves a terminator in
    // place even when the text is cut to fit.
    cli_ioctl_req_t req;
    std::memset(&req, 0, sizeof(req));
    std::strncpy(req.cmd_name, name, sizeof(req.cmd_name) - 1);
    req.argc = static_cast<uint32_t>(args.size());
    // Arguments beyond the block's slots are dropped, but argc above still holds their full
    // number.
    for (std::size_t i = 0; i < args.size() && i < CLI_IOCTL_ARGS_MAX; ++i)
        std::strncpy(req.argv[i], args[i].c_str(), sizeof(req.argv[i]) - 1);
    return req;
}

TEST(SimulatorChannel, AnswersTheBlockInPlace) {
    Simulator sim;
    cli_ioctl_req_t set = request("cli_aal_l3_tm_es_ena_ena_set", {"2", "0x10"});
    // Old content in the buffer shows that a set without text empties it. The last byte stays 0,
    // so that the string comparison below ends inside the buffer even when the channel leaves it
    // alone.
    std::memset(set.out_buf, 'x', sizeof(set.out_buf) - 1);
    EXPECT_EQ(Simulator::channel(&set, &sim), 0);
    EXPECT_EQ(set.ret_code, 0u);
    EXPECT_STREQ(set.out_buf, "");

    cli_ioctl_req_t get = request("cli_aal_l3_tm_es_ena_get", {"2"});
    EXPECT_EQ(Simulator::channel(&get, &sim), 0);
    EXPECT_EQ(get.ret_code, 0u);
    EXPECT_STREQ(get.out_buf, "l3_tm_es_ena: device 2\r\n  ena = 0x00000010 (16)\r\n");

    cli_ioctl_req_t unknown = request("cli_aal_nothing_get", {"0"});
    // The channel returns 0 for an unknown name as well: the command's outcome is in ret_code, so
    // a caller has to look at both.
    EXPECT_EQ(Simulator::channel(&unknown, &sim), 0);
    EXPECT_EQ(unknown.ret_code, 8u);
    EXPECT_STREQ(unknown.out_buf, "");

    // A count beyond the block's slots is not read past them.
    cli_ioctl_req_t beyond = request("cli_aal_l3_tm_es_ena_get", {"2"});
    beyond.argc = 16;
    EXPECT_EQ(Simulator::channel(&beyond, &sim), 0);
    EXPECT_EQ(beyond.ret_code, 1u);
}

// A command of the test's own that forwards a name no handler has.
cli_err_t forward_unknown(cli_shell_t *shell, uint32_t, char **) {
    // argv holds pointers to char that is not const, which a string literal cannot be passed as;
    // hence the array.
    char device[] = "0";
    char *argv[] = {device};
    return cli_cmd_ioctl(shell, "cli_aal_no_such_register_get", 1, argv);
}
const cli_cmd_entry_t forward_unknown_cmd = {forward_unknown, "unknown_forward",
                                             "Forward an unknown name\n"};

// The session's answer to one line: what follows the typed line up to the
// next prompt.
std::string answer(const std::string &out, const std::string &line) {
    // The line is given with its prompt, which also checks that the session was at the expected
    // node when it was typed. The first match is taken, so a line typed twice at one prompt would
    // give its first answer.
    std::size_t at = out.find(line + "\r\n");
    // Text that no test expects. An empty string would make the check of a silent set pass
    // although the line was never echoed.
    if (at == std::string::npos)
        return "(line not found)";
    at += line.size() + 2;
    // The answer ends at the next "Valdrex(", the start of a prompt from config mode down;
    // "Valdrex>" does not end it. With no such prompt left, the rest of the output is returned.
    return out.substr(at, out.find("Valdrex(", at) - at);
}

class SimulatorSession : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(cli_product_init(), 0u);
        // The channel is set for the library and not for one session, so the sessions of a test,
        // on whatever thread, reach this one simulator.
        cli_cmd_ioctl_channel_set(Simulator::channel, &sim_);
    }
    // Runs before sim_ is destroyed, so that the library does not keep a pointer to a simulator
    // that is gone.
    void TearDown() override { cli_cmd_ioctl_channel_set(nullptr, nullptr); }
    Simulator sim_;
};

TEST_F(SimulatorSession, TypedCommandsShowTheirAnswersAndMessages) {
    // Installed at node 2, the one with the "Valdrex(config)#" prompt, where the line below types
    // it.
    ASSERT_EQ(cli_install_cmd(2, &forward_unknown_cmd), 0u);
    vx_test::Session s;
    // One run goes through the nodes: "exit" leaves l3_tm for aal, from where ptp is entered. The
    // caret expected for the last line stands after 37 blanks, the 24 characters of the prompt and
    // the 13 of "load_timer 0 ", and so under the first digit of the value out of range.
    std::string out = s.run("enable\rconfig\runknown_forward\raal\rl3_tm\r"
                            "es_ena 1 5\rshow es_ena 1\rshow es_ena 0\r"
                            "es_ena 0 0x\r"
                            "exit\rptp\rload_timer 0 18446744073709551616 1\r");
    EXPECT_EQ(answer(out, "Valdrex(config)#unknown_forward"), "  !Not found handle in kernel\r\n\r\n");
    EXPECT_EQ(answer(out, "Valdrex(config-aal-l3_tm)#es_ena 1 5"), "");
    EXPECT_EQ(answer(out, "Valdrex(config-aal-l3_tm)#show es_ena 1"),
              "l3_tm_es_ena: device 1\r\n  ena = 0x00000005 (5)\r\n");
    EXPECT_EQ(answer(out, "Valdrex(config-aal-l3_tm)#show es_ena 0"),
              "l3_tm_es_ena: device 0\r\n  ena = 0x00000000 (0)\r\n");
    // Values that pass the syntax check, refused by the driver: its text,
    // then the message of its code.
    EXPECT_EQ(answer(out, "Valdrex(config-aal-l3_tm)#es_ena 0 0x"),
              "ena '0x' is not a 32-bit number\r\n  !Invalid parameter\r\n\r\n");
    // A value beyond 64 bits is out of the range of its position: the line
    // is refused before the driver sees it (the driver's own refusal is
    // tested above, on the simulator alone).
    EXPECT_EQ(answer(out, "Valdrex(config-aal-ptp)#load_timer 0 18446744073709551616 1"),
              std::string(37, ' ') + "^\r\n  !Command not found\r\n\r\n\a");
}

// Two sessions on two threads set instances of their own at once; every
// value stays where it was set.
TEST_F(SimulatorSession, TwoSessionsOnThreadsKeepTheirValues) {
    constexpr int kSets = 300;
    // The lines one session types. The value is port * 1000 + voq, so port 1 stores 1000 to 1299
    // and port 2 stores 2000 to 2299: no value occurs twice, and one that landed in the wrong
    // place can be told.
    auto keys = [](int port) {
        std::string k = "enable\rconfig\raal\rl3_tm\r";
        for (int voq = 0; voq < kSets; ++voq)
            k += "voq_drop_ena 0 " + std::to_string(port) + " " + std::to_string(voq) + " " +
                 std::to_string(port * 1000 + voq) + "\r";
        return k;
    };
    std::string out[2];
    std::thread sessions[2];
    for (int i = 0; i < 2; ++i)
        sessions[i] = std::thread([&, i] {
            vx_test::Session s;
            out[i] = s.run(keys(i + 1));
        });
    // Both threads have to end before out is read and before the locals they refer to go away.
    for (std::thread &t : sessions)
        t.join();
    // The library's error messages begin with "!" and a good set prints nothing, so one such
    // character means a refused line.
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(out[i].find("!"), std::string::npos) << out[i];
    for (int port = 1; port <= 2; ++port)
        for (int voq = 0; voq < kSets; ++voq) {
            unsigned value = static_cast<unsigned>(port * 1000 + voq);
            char line[64];
            // For port 1 and voq 5 the value is 1005 and the line "  ena = 0x000003ed (1005)".
            std::snprintf(line, sizeof(line), "  ena = 0x%08x (%u)\r\n", value, value);
            std::string text =
                call(sim_, {"cli_aal_l3_tm_voq_drop_ena_get",
                            {"0", std::to_string(port), std::to_string(voq)}})
                    .text;
            // The first line, which names the instance, is skipped; what follows must be this one
            // value and nothing else.
            ASSERT_EQ(text.substr(text.find("\r\n") + 2), line) << port << " " << voq;
        }
}

// --- The store written out and read back -------------------------------------------

const std::vector<Call> kMixedSets = {
    {"cli_aal_l3_tm_voq_drop_ena_ena_set", {"0", "1", "2", "7"}},
    {"cli_aal_l3_te_wred_profile_sel_sel_profile_id_set", {"1", "4", "5", "10"}},
    {"cli_aal_puc_glb_da_sa_da_sa_sa_set", {"0", "00:11:22:aa:bb:cc"}},
    {"cli_aal_ptp_load_timer_nsec_set", {"0", "0xfedcba9876543211", "3"}},
    {"cli_aal_ni_xge_mac_addr_mac_set", {"0", "2", "02:00:00:00:00:2a"}},
    {"cli_aal_fdb_entry_addr_fdb_entry_port_id_set", {"0", "00:11:22:33:44:55", "100", "0", "6"}},
};

TEST(SimulatorDump, SetCommandsInCatalogueOrderThatLoadBackTheSame) {
    Simulator sim;
    for (const Call &c : kMixedSets)
        ASSERT_EQ(call(sim, c).code, 0u) << c.name;
    // A value set back to 0 reads as never set and is not written.
    ASSERT_EQ(call(sim, {"cli_aal_l3_tm_es_ena_ena_set", {"0", "5"}}).code, 0u);
    ASSERT_EQ(call(sim, {"cli_aal_l3_tm_es_ena_ena_set", {"0", "0"}}).code, 0u);
    std::string dump = sim.dump();
    // The order is the catalogue's and not that of the sets: the MAC address set fifth comes
    // first. Numeric values are written in hex and indices in decimal, so profile_id 5 set to "10"
    // becomes "5 0xa", which makes equal stores give equal text.
    EXPECT_EQ(dump, "cli_aal_ni_xge_mac_addr_mac_set 0 2 02:00:00:00:00:2a\n"
                    "cli_aal_ptp_load_timer_nsec_set 0 0xfedcba9876543211 0x3\n"
                    "cli_aal_l3_tm_voq_drop_ena_ena_set 0 1 2 0x7\n"
                    "cli_aal_l3_te_wred_profile_sel_sel_profile_id_set 1 4 5 0xa\n"
                    "cli_aal_fdb_entry_addr_fdb_entry_port_id_set 0 00:11:22:33:44:55 100 0 0x6\n"
                    "cli_aal_puc_glb_da_sa_da_sa_sa_set 0 00:11:22:aa:bb:cc\n");

    Simulator again;
    std::string error;
    // Comment lines and empty ones are skipped, so a saved file may be annotated by hand.
    ASSERT_TRUE(again.load("# a comment\n\n" + dump, error)) << error;
    // Writing the loaded store out again compares its contents at once, where a get would show a
    // single register.
    EXPECT_EQ(again.dump(), dump);
    for (const char *get : {"cli_aal_l3_te_wred_profile_sel_get"})
        EXPECT_EQ(call(again, {get, {"1", "4"}}).text, call(sim, {get, {"1", "4"}}).text);
    EXPECT_EQ(call(again, {"cli_aal_ptp_load_timer_get", {"0"}}).text,
              "ptp_load_timer: device 0\r\n"
              "  sec  = 0xfedcba9876543211 (18364758544493064721)\r\n"
              "  nsec = 0x00000003 (3)\r\n");
}

struct LoadCase {
    const char *name;
    const char *text;
    // Begins with the number of the line, counted from 1, and goes on with the simulator's own
    // reason without its CR LF.
    const char *error;
};
void PrintTo(const LoadCase &c, std::ostream *os) {
    *os << c.name;
}
const LoadCase kLoadCases[] = {
    {"unknown_name", "cli_aal_l3_tm_es_ena_ena_set 0 1\ncli_aal_nothing_set 0 1\n",
     "line 2: 'cli_aal_nothing_set' is not a set command"},
    {"a_get", "\n\ncli_aal_l3_tm_es_ena_get 0\n", "line 3: 'cli_aal_l3_tm_es_ena_get' is not a set command"},
    {"bad_value", "# x\ncli_aal_l3_tm_es_ena_ena_set 0 0xzz\n",
     "line 2: ena '0xzz' is not a 32-bit number"},
    {"missing_value", "cli_aal_l3_tm_es_ena_ena_set 0\n",
     "line 1: cli_aal_l3_tm_es_ena_ena_set: wrong number of arguments (1, expected 2)"},
};
class SimulatorLoad : public testing::TestWithParam<LoadCase> {};
TEST_P(SimulatorLoad, NamesTheFirstBadLine) {
    Simulator sim;
    std::string error;
    EXPECT_FALSE(sim.load(GetParam().text, error));
    EXPECT_EQ(error, GetParam().error);
}
INSTANTIATE_TEST_SUITE_P(Cases, SimulatorLoad, testing::ValuesIn(kLoadCases),
                         [](const testing::TestParamInfo<LoadCase> &i) { return i.param.name; });

TEST(SimulatorSaver, SeesEveryChangeAndAFailedSaveUndoesTheSet) {
    Simulator sim;
    std::vector<std::string> saved;
    bool disk_full = false;
    // The saver is handed the whole store as dump() writes it, not the one change, and reports
    // failure by returning false with a reason in error.
    sim.set_saver([&](const std::string &dump, std::string &error) {
        if (disk_full) {
            error = "No space left on device";
            return false;
        }
        saved.push_back(dump);
        return true;
    });
    ASSERT_EQ(call(sim, {"cli_aal_l3_tm_es_ena_ena_set", {"0", "5"}}).code, 0u);
    // The same value again changes nothing, and nothing is written.
    ASSERT_EQ(call(sim, {"cli_aal_l3_tm_es_ena_ena_set", {"0", "5"}}).code, 0u);
    // One entry after two sets: the second, which changed nothing, did not reach the saver.
    EXPECT_EQ(saved, std::vector<std::string>{"cli_aal_l3_tm_es_ena_ena_set 0 0x5\n"});

    disk_full = true;
    Simulator::Reply r = call(sim, {"cli_aal_l3_tm_es_ena_ena_set", {"0", "6"}});
    EXPECT_EQ(r.code, 6u);
    EXPECT_EQ(r.text, "state not saved: No space left on device\r\n");
    // The first failed set would have replaced a value, this one would have added an instance.
    // Undoing them differs: the old 5 has to come back for device 0, and nothing may remain for
    // device 1.
    r = call(sim, {"cli_aal_l3_tm_es_ena_ena_set", {"1", "6"}});
    EXPECT_EQ(r.code, 6u);
    EXPECT_EQ(sim.dump(), "cli_aal_l3_tm_es_ena_ena_set 0 0x5\n");
    EXPECT_EQ(call(sim, {"cli_aal_l3_tm_es_ena_get", {"0"}}).text,
              "l3_tm_es_ena: device 0\r\n  ena = 0x00000005 (5)\r\n");
}

// The host used to take any file of its user's as --window and grow it with
// zeros to the window's size.  A file it did not make is refused before a
// command runs, and stays as it was, content, size and times.
TEST(SimulatorWindow, AFileTheHostDidNotMakeIsRefusedAndLeftAsItIs) {
    vx_test::TempDir tmp;
    ASSERT_TRUE(tmp.ok());
    const std::string text = "root:x:0:0:root:/root:/bin/bash\nbin:x:2:2:bin:/bin:/usr/sbin/nologin\n";
    ASSERT_TRUE(tmp.write("passwd", text));
    const std::string path = tmp.file("passwd");
    // Access and modification times far in the past, so that a write made within the same second
    // as the test's own would still show in st_mtim.
    struct timespec old_times[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), old_times, 0), 0);
    // Taken after utimensat, which itself moves the change time; taken earlier, the comparison of
    // st_ctim below would fail.
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    vx_test::Host::Result r = vx_test::Host::run({"--window", path, "-e", "list"});
    // Status 2 and an empty output show that the host stopped before "list" ran; a command refused
    // in a batch ends with 1 instead.
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("the register window '" + path + "' was not made by vx-cli-host"),
              std::string::npos)
        << r.err;
    struct stat after {};
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_size, before.st_size);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    // The change time cannot be set back through utimensat, so it would also betray a host that
    // wrote to the file and then restored its other times.
    EXPECT_EQ(after.st_ctim.tv_sec, before.st_ctim.tv_sec);
    EXPECT_EQ(after.st_ctim.tv_nsec, before.st_ctim.tv_nsec);
    EXPECT_EQ(tmp.read("passwd"), text);
    // A window the host made is taken again by the next run.
    const std::string window = tmp.file("window");
    // No file of this name exists yet, so this run makes the window; the next one finds it and has
    // to recognise it as the host's own.
    EXPECT_EQ(vx_test::Host::run({"--window", window, "-e", "list"}).status, 0);
    vx_test::Host::Result again = vx_test::Host::run({"--window", window, "-e", "list"});
    EXPECT_EQ(again.status, 0) << again.err;
}

} // namespace
