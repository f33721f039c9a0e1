// The password-digest functions of libcrypt, loaded at the first digest
// rather than with the library: a process that never checks a password
// (a device that boots and serves only its console without logins, a tool
// that lists commands) maps no libcrypt.
#pragma once

#include <crypt.h> // the declarations only: the library does not link libcrypt

namespace cli::detail {

struct crypt_functions {
    decltype(&::crypt_rn) rn;
    decltype(&::crypt_gensalt_rn) gensalt_rn;
    decltype(&::crypt_checksalt) checksalt;
};

// The functions, found the first time they are asked for (under a lock;
// afterwards without one): those the program itself already has, from a
// libcrypt it links or its own definitions, as a library linked with
// libcrypt would bind them; otherwise from "libcrypt.so.1", loaded for the
// library alone.  nullptr when they cannot be found: no digest can then be
// made or checked, every login fails as with a locked account, and the
// console is told once.
const crypt_functions *crypt_library() noexcept;

// Finds the functions in `soname` alone, skipping the program's own (tests
// of a library that is missing or incomplete); the next crypt_library()
// returns what this found.  Only while no digest is being computed.
const crypt_functions *crypt_library_reload(const char *soname) noexcept;

} // namespace cli::detail
