// Public key logins: the account's OpenSSH authorized_keys file, one file
// per account in a folder, named after the account.
#pragma once

#include <libssh/libssh.h>

#include <string>

#include "ssh/log.hpp"

namespace cli::ssh {

// True when the file of `user` in `dir` lists `key`.  The file is read
// anew for every check, so edits take effect at once.  Refused (false,
// with a notice): a folder or file that group or others may write, or
// that belongs to another user than us or root; a file that is not a
// regular file.  Only names of letters, digits, ".", "_" and "-", not
// beginning with ".", have a file.  Lines with options before the key
// type are skipped (with a notice): the server does not apply them, and a
// key meant to be restricted must not log in unrestricted.  A file over
// 256 KB is refused (with a notice).  The notices about a file or the
// folder go out at the first check of each version of it (its inode, size
// and times), not at every check.
bool key_authorized(const std::string &dir, const char *user, ssh_key key, const notice_log &log);

} // namespace cli::ssh
