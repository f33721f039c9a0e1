// "vx-cli-host --version" and "show version".  In the enable node only (the
// privileged prompt, "Valdrex#", where an operator or an automation client
// looks at the system): the other nodes' listings and help stay as they
// are, and no word of its own in a hardware module's node can make an
// abbreviation of the module's "show" commands ambiguous.
#include "version.hpp"

#include <cstdint>

#include "vx-cli/cli_init.h"
#include "vx-cli/cli_node.h"
#include "vx-cli/cli_shell.h"

namespace vx_host {

namespace {

constexpr uint8_t kEveryPrivilege = 1;
constexpr uint32_t kEnableNode = 1;

cli_err_t show_version(cli_shell_t *shell, uint32_t, char **) noexcept {
    cli_print(shell, "vx-cli-host %s\n", cli_version());
    return 0;
}

const cli_cmd_entry_t kShowVersion = {show_version, "show version",
                                      "show\nThe version of this host and its library\n"};

} // namespace

std::string version_line() {
    return std::string("vx-cli-host ") + cli_version();
}

bool install_show_version() {
    const cli_node_t *node = cli_node_get_by_id(kEnableNode);
    return node != nullptr && node->used != 0 &&
           cli_install_pri_cmd(kEveryPrivilege, kEnableNode, &kShowVersion) == 0;
}

} // namespace vx_host
