// The line editor's key tables and key actions.  Every action returns
// status::ok, or status::not_possible when it changed nothing (the editor
// then rings the bell).
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/atomic_field.hpp"
#include "core/check.hpp"
#include "core/status.hpp"
#include "term/rl_keys.hpp"
#include "term/tty.hpp"
#include "vx-cli/cli_history.h"
#include "vx-cli/cli_rl.h"
#include "vx-cli/cli_str.h"
#include "vx-cli/cli_tty.h"

using cli::detail::code;
using cli::detail::status;

namespace {


struct key_binding {
    int code;
    cli_rl_key_fn normal; // keymap, used by cli_rl_readline()
    cli_rl_key_fn input;  // input_keymap, used by cli_rl_get_input()
};

// Every code not listed runs cli_rl_key_insert in both tables: from 32 up it
// is inserted as typed, below 32 it does nothing.  Line feed (10) is one of
// those, so a terminal that sends CR LF, or CR NUL, for Enter works.
// Prompted input has no history, no kill buffer and no completion.
constexpr key_binding kBindings[] = {
    {1, cli_rl_key_home, cli_rl_key_home},                   // Ctrl-A
    {3, cli_rl_key_cancel, cli_rl_key_cancel},               // Ctrl-C
    {4, cli_rl_key_delete, cli_rl_key_delete},               // Ctrl-D
    {5, cli_rl_key_end, cli_rl_key_end},                     // Ctrl-E
    {8, cli_rl_key_backspace, cli_rl_key_backspace},         // Ctrl-H
    {9, cli_rl_key_bell, cli_rl_key_insert},                 // Tab, until the shell binds it
    {11, cli_rl_key_kill_to_end, cli_rl_key_insert},         // Ctrl-K
    {12, cli_rl_key_clear, cli_rl_key_insert},               // Ctrl-L
    {13, cli_rl_key_newline, cli_rl_key_newline},            // Enter
    {21, cli_rl_key_delete_to_start, cli_rl_key_insert},     // Ctrl-U
    {25, cli_rl_key_yank, cli_rl_key_insert},                // Ctrl-Y
    {27, cli_rl_key_escape, cli_rl_key_escape_input},        // ESC
    {127, cli_rl_key_backspace, cli_rl_key_backspace},       // DEL
};

// Shows a line in place of the typed one, with the cursor at its end.
void show_line(cli_rl_t *rl, char *line) noexcept {
    rl->line = line;
    rl->end = static_cast<uint32_t>(std::strlen(line));
    rl->cursor = rl->end;
}

// Decodes the sequence after an ESC and runs its arrow key's action; Up and
// Down only where there is a history.  Anything else rings the bell.
uint32_t run_arrow(cli_rl_t *rl, int32_t key, bool with_history) noexcept {
    switch (cli_tty_escape_decode(rl->tty)) {
    case CLI_TTY_KEY_UP:
        return with_history ? cli_rl_key_history_prev(rl, key) : code(status::not_possible);
    case CLI_TTY_KEY_DOWN:
        return with_history ? cli_rl_key_history_next(rl, key) : code(status::not_possible);
    case CLI_TTY_KEY_LEFT:
        return cli_rl_key_left(rl, key);
    case CLI_TTY_KEY_RIGHT:
        return cli_rl_key_right(rl, key);
    default:
        return code(status::not_possible);
    }
}

} // namespace

namespace cli::detail {

void rl_bind_default_keys(cli_rl_t *rl) noexcept {
    std::fill(std::begin(rl->keymap), std::end(rl->keymap), cli_rl_key_insert);
    std::fill(std::begin(rl->input_keymap), std::end(rl->input_keymap), cli_rl_key_insert);
    for (const key_binding &b : kBindings) {
        rl->keymap[b.code] = b.normal;
        rl->input_keymap[b.code] = b.input;
    }
    rl_bind_usual_keys(rl);
}

} // namespace cli::detail

extern "C" {

uint32_t cli_rl_bind_key(cli_rl_t *rl, int32_t key, cli_rl_key_fn action) noexcept {
    CLI_CHECK_ARG(rl != nullptr, code(status::not_possible));
    if (key < 0 || key > 255)
        return code(status::not_possible);
    rl->keymap[key] = action;
    return 0;
}

uint32_t cli_rl_key_insert(cli_rl_t *rl, int32_t key) noexcept {
    if (key >= 32 && key <= 255) {
        const char text[2] = {static_cast<char>(key), '\0'};
        return cli_rl_insert_text(rl, text);
    }
    // A control character inserts nothing, but it is an edit all the same:
    // a shown history line becomes the editor's own.
    return cli_rl_insert_text(rl, "");
}

uint32_t cli_rl_key_newline(cli_rl_t *rl, int32_t) noexcept {
    CLI_CHECK_ARG(rl != nullptr, code(status::not_possible));
    cli_rl_crlf(rl);
    cli::detail::store_release<uint8_t>(rl->done, 1);
    return 0;
}

uint32_t cli_rl_key_cancel(cli_rl_t *rl, int32_t) noexcept {
    CLI_CHECK_ARG(rl != nullptr, code(status::not_possible));
    // The text stays on the screen; the read hands back the empty line.
    if (cli_rl_delete_text(rl, 0, rl->end) != 0)
        return code(status::not_possible);
    cli::detail::store_release<uint8_t>(rl->done, 1);
    return 0;
}

uint32_t cli_rl_key_backspace(cli_rl_t *rl, int32_t) noexcept {
    CLI_CHECK_ARG(rl != nullptr, code(status::not_possible));
    if (rl->cursor == 0)
        return code(status::not_possible);
    return cli_rl_delete_text(rl, rl->cursor - 1, rl->cursor - 1);
}

uint32_t cli_rl_key_delete(cli_rl_t *rl, int32_t key) noexcept {
    CLI_CHECK_ARG(rl != nullptr, code(status::not_possible));
    // At the end of the line Ctrl-D deletes backwards; it never ends input.
    if (rl->cursor >= rl->end)
        return cli_rl_key_backspace(rl, key);
    return cli_rl_delete_text(rl, rl->cursor, rl->cursor);
}

uint32_t cli_rl_key_home(cli_rl_t *rl, int32_t) noexcept {
    CLI_CHECK_ARG(rl != nullptr, code(status::not_possible));
    rl->cursor = 0;
    return 0;
}

uint32_t cli_rl_key_end(cli_rl_t *rl, int32_t) noexcept {
    CLI_CHECK_ARG(rl != nullptr, code(status::not_possible));
    rl->cursor = rl->end;
    return 0;
}

uint32_t cli_rl_key_left(cli_rl_t *rl, int32_t) noexcept {
    CLI_CHECK_ARG(rl != nullptr, code(status::not_possible));
    if (rl->cursor == 0)
        return code(status::not_possible);
    --rl->cursor;
    return 0;
}

uint32_t cli_rl_key_right(cli_rl_t *rl, int32_t) noexcept {
    CLI_CHECK_ARG(rl != nullptr, code(status::not_possible));
    if (rl->cursor >= rl->end)
        return code(status::not_possible);
    ++rl->cursor;
    return 0;
}

uint32_t cli_rl_key_escape(cli_rl_t *rl, int32_t key) noexcept {
    CLI_CHECK_ARG(rl != nullptr, code(status::not_possible));
    return run_arrow(rl, key, true);
}

uint32_t cli_rl_key_escape_input(cli_rl_t *rl, int32_t key) noexcept {
    CLI_CHECK_ARG(rl != nullptr, code(status::not_possible));
    return run_arrow(rl, key, false); // prompted input has no history
}

// The editor is browsing while line is not buffer; buffer then still holds
// the text typed before browsing began.
uint32_t cli_rl_key_history_prev(cli_rl_t *rl, int32_t) noexcept {
    CLI_CHECK_ARG(rl != nullptr, code(status::not_possible));
    cli_history_item_t *item = rl->line != rl->buffer
                                   ? cli_history_getprevious(&rl->history_iter)
                                   : cli_history_getlast(rl->history, &rl->history_iter);
    char *text = cli_history_item_get_line(item);
    if (text == nullptr)
        return code(status::not_possible);
    show_line(rl, text); // in place: copied only when it is edited
    return 0;
}

uint32_t cli_rl_key_history_next(cli_rl_t *rl, int32_t) noexcept {
    CLI_CHECK_ARG(rl != nullptr, code(status::not_possible));
    if (rl->line == rl->buffer || rl->buffer == nullptr)
        return code(status::not_possible);
    // Down from the newest line brings the typed text back.
    char *text = cli_history_item_get_line(cli_history_getnext(&rl->history_iter));
    show_line(rl, text != nullptr ? text : rl->buffer);
    return 0;
}

uint32_t cli_rl_key_clear(cli_rl_t *rl, int32_t) noexcept {
    CLI_CHECK_ARG(rl != nullptr, code(status::not_possible));
    // The redraw flushes all three at once.
    cli::detail::tty_write_sequence(rl->tty, cli::detail::tty_sequence::clear_screen);
    cli::detail::tty_write_sequence(rl->tty, cli::detail::tty_sequence::home);
    cli_rl_reset_line_state(rl);
    return 0;
}

uint32_t cli_rl_key_delete_to_start(cli_rl_t *rl, int32_t) noexcept {
    CLI_CHECK_ARG(rl != nullptr, code(status::not_possible));
    // The character under the cursor goes too; the kill buffer is left alone.
    return cli_rl_delete_text(rl, 0, rl->cursor);
}

uint32_t cli_rl_key_kill_to_end(cli_rl_t *rl, int32_t) noexcept {
    CLI_CHECK_ARG(rl != nullptr, code(status::not_possible));
    if (rl->line == nullptr)
        return code(status::not_possible);
    // The kill text is copied first, and replaces the old one only once the
    // deletion has succeeded, so a failure changes nothing.
    char *killed = cli_strdup(rl->line + std::min(rl->cursor, rl->end));
    if (killed == nullptr || cli_rl_delete_text(rl, rl->cursor, rl->end) != 0) {
        cli_strfree(killed);
        return code(status::not_possible);
    }
    cli_strfree(rl->kill_buffer);
    rl->kill_buffer = killed;
    return 0;
}

uint32_t cli_rl_key_yank(cli_rl_t *rl, int32_t) noexcept {
    CLI_CHECK_ARG(rl != nullptr, code(status::not_possible));
    if (rl->kill_buffer == nullptr)
        return code(status::not_possible);
    return cli_rl_insert_text(rl, rl->kill_buffer);
}

uint32_t cli_rl_key_bell(cli_rl_t *, int32_t) noexcept { return code(status::not_possible); }

} // extern "C"
