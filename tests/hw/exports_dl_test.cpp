// The built shared library as a host's program sees it: every generated
// name resolves, every record belongs to its handler, and every handler,
// called with its own command's arguments, sends exactly its own name.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli_aal_catalogue_table.h"
#include "hw/fake_driver.hpp"
#include "support/session.hpp"

namespace {

// Generated rows, one for each catalogue handler. The test derives the symbol names and the
// expected argument count from them.
const cli_aal_catalogue_row_t kRows[] = {
#include "cli_aal_catalogue_table.inc"
};

struct ModuleRow {
    const char *name;
    uint32_t node, gets, sets;
};
// The included list is made of CLI_AAL_MODULE(...) calls; the macro turns each into one
// initializer, with #name making the string. It is undefined afterwards so that another use of the
// list can define its own.
const ModuleRow kModuleRows[] = {
#define CLI_AAL_MODULE(name, node, gets, sets) {#name, node, gets, sets},
#include "cli_aal_catalogue_modules.inc"
#undef CLI_AAL_MODULE
};

// Sample words for the template positions that are not keywords, in order.
std::vector<std::string> arguments_for(const std::string &syntax) {
    // Its size doubles as the position of the next argument, and each value is made from that
    // position. Arguments therefore differ from each other, and a handler that swapped two would
    // be caught: "show voq_drop_ena <0-0xf> <0-0xffffffff> <0-0xffffffff> " gives 0, 1, 2.
    std::vector<std::string> args;
    std::istringstream pieces(syntax);
    for (std::string piece; pieces >> piece;) {
        const std::string k = std::to_string(args.size());
        if (piece == "A:B:C:D:E:F") {
            // The position becomes the last digit, so the two addresses of sw_debug, at positions
            // 2 and 3, end in 02 and 03.
            args.push_back("02:00:00:00:00:0" + k);
        } else if (piece.front() == '<') {
            // Base 0 reads both decimal and 0x bounds, and parsing stops at the closing bracket:
            // "<0-0xf>" gives 15. The position is then capped at this bound to stay inside a short
            // range such as <0-3>.
            unsigned long long hi = std::stoull(piece.substr(piece.find('-') + 1), nullptr, 0);
            args.push_back(std::to_string(std::min<unsigned long long>(args.size(), hi)));
        }
    }
    return args;
}

TEST(SharedLibrary, EveryGeneratedNameResolvesAndEveryHandlerSendsItsOwnName) {
    // RTLD_NOW makes the load fail if a function the library needs cannot be resolved. RTLD_LOCAL
    // keeps its symbols out of the global scope, so everything below is fetched with dlsym().
    void *lib = dlopen(VX_TEST_BINARY_DIR "/libvx-cli.so", RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();

    std::ifstream names_file(VX_TEST_BINARY_DIR "/gen/cli_aal_catalogue_names.txt");
    ASSERT_TRUE(names_file.good());
    std::size_t names = 0;
    for (std::string name; std::getline(names_file, name); ++names)
        EXPECT_NE(dlsym(lib, name.c_str()), nullptr) << name;
    // Three names for each module and two, the handler and its record, for each command: 141 +
    // 11368 = 11509.
    EXPECT_EQ(names, 47u * 3 + 5684u * 2);

    for (const ModuleRow &m : kModuleRows) {
        SCOPED_TRACE(m.name);
        const std::string name = m.name;
        auto *entry = static_cast<const cli_cmd_entry_t *>(dlsym(lib, ("cli_cmd_enter_" + name).c_str()));
        ASSERT_NE(entry, nullptr);
        // dlsym() returns a data pointer, so the handler is cast to compare the two addresses.
        EXPECT_EQ(reinterpret_cast<void *>(entry->handler), dlsym(lib, ("cli_node_enter_" + name).c_str()));
        EXPECT_EQ(entry->syntax, name);
        EXPECT_EQ(entry->help, "Enter " + name + " Node \n");
    }
    EXPECT_EQ(std::size(kModuleRows), 47u);

    // The library's own session and channel, not this program's copy.
    using shell_new_fn = cli_shell_t *(*)(FILE *, FILE *);
    using shell_delete_fn = void (*)(cli_shell_t *);
    using channel_set_fn = void (*)(cli_cmd_ioctl_channel_fn, void *);
    auto shell_new = reinterpret_cast<shell_new_fn>(dlsym(lib, "cli_shell_new"));
    auto shell_delete = reinterpret_cast<shell_delete_fn>(dlsym(lib, "cli_shell_delete"));
    auto channel_set = reinterpret_cast<channel_set_fn>(dlsym(lib, "cli_cmd_ioctl_channel_set"));
    ASSERT_TRUE(shell_new != nullptr && shell_delete != nullptr && channel_set != nullptr);
    vx_test::Session session;
    // The streams come from the test's session, but the shell is made by the library whose
    // handlers will receive it.
    cli_shell_t *shell = shell_new(session.in(), session.out_stream());
    ASSERT_NE(shell, nullptr);
    vx_test::FakeDriver driver;
    // The driver's address is handed over as the context of the callback, so the driver must live
    // until the channel is reset.
    channel_set(&vx_test::FakeDriver::answer, &driver);

    std::set<std::string> handlers;
    std::size_t gets = 0;
    for (const cli_aal_catalogue_row_t &row : kRows) {
        SCOPED_TRACE(row.handler);
        // Collected to show after the loop that no handler name occurs twice.
        handlers.insert(row.handler);
        gets += row.kind == CLI_AAL_CMD_GET;
        auto fn = reinterpret_cast<cli_handler_fn>(dlsym(lib, row.handler));
        auto *record = static_cast<const cli_cmd_entry_t *>(
            dlsym(lib, (std::string(row.handler) + "_cmd").c_str()));
        ASSERT_TRUE(fn != nullptr && record != nullptr);
        ASSERT_EQ(record->handler, fn);

        std::vector<std::string> args = arguments_for(record->syntax);
        // Device ID, parameters, then array index and value of a field.
        std::size_t want = 1 + row.param_count +
                           (row.kind == CLI_AAL_CMD_FIELD_SET ? (row.array_n ? 2 : 1) : 0);
        // An array field with one parameter needs 1 + 1 + 2 = 4 words, as in "ipv6_short_key
        // <0-0xf> ipv6_da <0-0xffffffff> <0-3> <0-0xffffffff> ".
        EXPECT_EQ(args.size(), want) << record->syntax;
        // Points into the strings of args, which must not be resized or changed before the call.
        std::vector<char *> argv;
        for (std::string &a : args)
            argv.push_back(a.data());

        // Leaves just this row's request in the list, so the count of 1 and the name belong to it.
        driver.seen.clear();
        EXPECT_EQ(record->handler(shell, static_cast<uint32_t>(argv.size()), argv.data()), 0u);
        ASSERT_EQ(driver.seen.size(), 1u);
        EXPECT_EQ(driver.name(), row.handler);
        EXPECT_EQ(driver.args(), args);
    }
    EXPECT_EQ(std::size(kRows), 5684u);
    EXPECT_EQ(handlers.size(), 5684u);
    EXPECT_EQ(gets, 779u);

    // The order matters: the channel lets go of the local driver first, and the shell is deleted
    // while the library's code is still loaded.
    channel_set(nullptr, nullptr);
    shell_delete(shell);
    dlclose(lib);
}

} // namespace
