// The library's version at run time, for hosts that show it (a host may
// run against a newer library than the one it was built with).
#include "vx-cli/cli_init.h"
#include "vx_cli_version.h"

extern "C" {

const char *cli_version(void) noexcept {
    return VX_CLI_VERSION_STRING;
}

} // extern "C"
