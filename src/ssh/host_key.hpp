// The server's host key: an Ed25519 key in OpenSSH form, read from its
// file or, when the file does not exist, made once and written there.
#pragma once

#include <libssh/libssh.h>

#include <string>

#include "ssh/log.hpp"

namespace cli::ssh {

// The key of the file (the caller frees it with ssh_key_free()), or NULL
// with the reason in error.  A file that is not a regular file, is not
// ours, or that group or others may read or write is refused.  A new key
// goes through a temporary file of mode 0600 beside it and a rename, and
// its fingerprint is logged.
ssh_key load_host_key(const std::string &path, const notice_log &log, std::string &error);

// "SHA256:..." as OpenSSH shows it; empty when it cannot be made.
std::string key_fingerprint(ssh_key key);

} // namespace cli::ssh
