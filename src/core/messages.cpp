// The message table: the text of each error code of the command line, as
// the error reports print it.
#include "vx-cli/cli_match.h"

namespace {

const char *const kMessages[15] = {
    "",
    "Invalid parameter",
    "Ambiguous command",
    "Command not complete",
    "Bad command",
    "Command not found",
    "No resource",
    "CLI ioctl error",
    "Not found handle in kernel",
    "User already exist",
    "User not exist",
    "User num reach the maximum",
    "User password is wrong",
    "User new password and confirm password not matched",
    "",
};

} // namespace

extern "C" {

const char *cli_get_error_str(uint32_t code) noexcept {
    return code < 15 ? kMessages[code] : "";
}

} // extern "C"
