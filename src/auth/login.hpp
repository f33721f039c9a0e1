// The login dialogue, written against the little it needs of a session: a
// question answered with a line, a message, and word of each attempt.
#pragma once

#include <cstdint>

namespace cli::detail {

// What the dialogue asks of the session it runs on.
class login_io {
  public:
    // The answer to a question: the prompt, then one line of at most max
    // characters into buf (max + 1 zeroed bytes), with the echo masked when
    // asked.  Returns the count, 0 for an empty answer, or kInputClosed
    // once the session gives no more input.
    virtual uint32_t ask(const char *prompt, char *buf, uint32_t max, bool masked) noexcept = 0;
    // A line of text to the user, and the line's end.
    virtual void say_line(const char *text) noexcept = 0;
    // The outcome of one attempt (a name and a password were given), before
    // anything is said about it.  May block: a host slows failed attempts
    // down here.
    virtual void attempted(const char *name, bool admitted) noexcept = 0;

  protected:
    ~login_io() = default;
};

constexpr uint32_t kInputClosed = 0xFFFFFFFFu;
constexpr uint32_t kUnlimitedAttempts = 0xFFFFFFFFu;

// Asks for a name and a password until an account admits them, a number of
// failures reaches attempts (kUnlimitedAttempts: never) or the input ends.
// True when someone was admitted, with the account's privilege in
// *privilege; with authentication off, at once with the highest privilege.
// Every failed attempt is answered only after the failure delay.
bool login_dialogue(login_io &io, uint32_t attempts, uint8_t *privilege) noexcept;

} // namespace cli::detail
