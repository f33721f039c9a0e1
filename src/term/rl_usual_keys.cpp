// The usual keys of other command lines, bound in new editors when the
// host has turned them on (cli_keys.h): whole escape sequences with Home,
// End and Delete, Ctrl-B/F/P/N and Ctrl-W.  The default tables of
// rl_keys.cpp stay as they are otherwise.
#include <cstring>

#include "core/additions.hpp"
#include "core/chars.hpp"
#include "core/check.hpp"
#include "core/status.hpp"
#include "term/rl_keys.hpp"
#include "vx-cli/cli_keys.h"
#include "vx-cli/cli_rl.h"
#include "vx-cli/cli_str.h"
#include "vx-cli/cli_tty.h"

using cli::detail::code;
using cli::detail::status;

namespace {

// The bytes a sequence may have between its "[" and its final byte; a
// longer one is no key a terminal sends.
constexpr uint32_t kCsiMax = 16;

enum class seq_key { none, up, down, left, right, home, end, del, ignored };

// The key of a sequence whose final byte is "~": its first parameter.
seq_key tilde_key(const char *params, uint32_t n) noexcept {
    uint32_t value = 0;
    uint32_t i = 0;
    for (; i < n && params[i] >= '0' && params[i] <= '9' && value < 1000; ++i)
        value = value * 10 + static_cast<uint32_t>(params[i] - '0');
    if (i == 0)
        return seq_key::none;
    switch (value) {
    case 1:
    case 7:
        return seq_key::home;
    case 4:
    case 8:
        return seq_key::end;
    case 3:
        return seq_key::del;
    case 2: // Insert
    case 5: // PgUp
    case 6: // PgDn
        return seq_key::ignored;
    default:
        return seq_key::none;
    }
}

seq_key letter_key(int32_t final_byte) noexcept {
    switch (final_byte) {
    case 'A':
        return seq_key::up;
    case 'B':
        return seq_key::down;
    case 'C':
        return seq_key::right;
    case 'D':
        return seq_key::left;
    case 'H':
        return seq_key::home;
    case 'F':
        return seq_key::end;
    default:
        return seq_key::none;
    }
}

// Reads the rest of a sequence after its ESC, all of it: ESC "[" with
// parameter bytes (0x30-0x3F), intermediate bytes (0x20-0x2F) and a final
// byte (0x40-0x7E), or ESC "O" and one byte.  A byte that belongs to no
// sequence ends it (consumed) as none.
seq_key read_sequence(cli_tty_t *tty) noexcept {
    const int32_t intro = cli_tty_getchar(tty);
    if (intro == 'O')
        return letter_key(cli_tty_getchar(tty));
    if (intro != '[')
        return seq_key::none;
    char params[kCsiMax];
    uint32_t n = 0;
    for (;;) {
        if (n == kCsiMax)
            return seq_key::none;
        const int32_t b = cli_tty_getchar(tty);
        if (b >= 0x40 && b <= 0x7E)
            return b == '~' ? tilde_key(params, n) : letter_key(b);
        if (b < 0x20 || b > 0x3F)
            return seq_key::none;
        params[n++] = static_cast<char>(b);
    }
}

uint32_t run_sequence(cli_rl_t *rl, int32_t key, bool with_history) noexcept {
    CLI_CHECK_ARG(rl != nullptr, code(status::not_possible));
    switch (read_sequence(rl->tty)) {
    case seq_key::up:
        return with_history ? cli_rl_key_history_prev(rl, key) : code(status::not_possible);
    case seq_key::down:
        return with_history ? cli_rl_key_history_next(rl, key) : code(status::not_possible);
    case seq_key::left:
        return cli_rl_key_left(rl, key);
    case seq_key::right:
        return cli_rl_key_right(rl, key);
    case seq_key::home:
        return cli_rl_key_home(rl, key);
    case seq_key::end:
        return cli_rl_key_end(rl, key);
    case seq_key::del:
        // As on any shell: nothing under the cursor at the end of the line.
        if (rl->cursor >= rl->end)
            return code(status::not_possible);
        return cli_rl_delete_text(rl, rl->cursor, rl->cursor);
    case seq_key::ignored:
        return 0;
    case seq_key::none:
        break;
    }
    return code(status::not_possible);
}

uint32_t key_sequence(cli_rl_t *rl, int32_t key) noexcept { return run_sequence(rl, key, true); }

uint32_t key_sequence_input(cli_rl_t *rl, int32_t key) noexcept {
    return run_sequence(rl, key, false);
}

// Ctrl-W: the word before the cursor and the blanks between it and the
// cursor.  The normal table keeps the text for Ctrl-Y; prompted input
// (a password) keeps nothing.
uint32_t delete_word(cli_rl_t *rl, bool keep) noexcept {
    CLI_CHECK_ARG(rl != nullptr, code(status::not_possible));
    if (rl->line == nullptr || rl->cursor == 0)
        return code(status::not_possible);
    const uint32_t stop = rl->cursor;
    uint32_t start = stop;
    while (start > 0 && cli::detail::is_c_space(rl->line[start - 1]))
        --start;
    while (start > 0 && !cli::detail::is_c_space(rl->line[start - 1]))
        --start;
    char *killed = nullptr;
    if (keep) {
        killed = cli_strndup(rl->line + start, stop - start);
        if (killed == nullptr)
            return code(status::not_possible);
    }
    if (cli_rl_delete_text(rl, start, stop - 1) != 0) {
        cli_strfree(killed);
        return code(status::not_possible);
    }
    if (keep) {
        cli_strfree(rl->kill_buffer);
        rl->kill_buffer = killed;
    }
    return 0;
}

uint32_t key_delete_word(cli_rl_t *rl, int32_t) noexcept { return delete_word(rl, true); }
uint32_t key_delete_word_input(cli_rl_t *rl, int32_t) noexcept { return delete_word(rl, false); }

struct usual_binding {
    int code;
    cli_rl_key_fn normal;
    cli_rl_key_fn input;
};

constexpr usual_binding kUsualBindings[] = {
    {2, cli_rl_key_left, cli_rl_key_left},               // Ctrl-B
    {6, cli_rl_key_right, cli_rl_key_right},             // Ctrl-F
    {14, cli_rl_key_history_next, cli_rl_key_insert},    // Ctrl-N
    {16, cli_rl_key_history_prev, cli_rl_key_insert},    // Ctrl-P
    {23, key_delete_word, key_delete_word_input},        // Ctrl-W
    {27, key_sequence, key_sequence_input},              // ESC
};

} // namespace

namespace cli::detail {

void rl_bind_usual_keys(cli_rl_t *rl) noexcept {
    if (!keys_on())
        return;
    for (const usual_binding &b : kUsualBindings) {
        rl->keymap[b.code] = b.normal;
        rl->input_keymap[b.code] = b.input;
    }
}

} // namespace cli::detail

extern "C" {

void cli_rl_keys_enable(uint8_t on) noexcept { cli::detail::set_keys_on(on != 0); }

} // extern "C"
