// The line editor: creation, the two reads, the redraw and the editing
// primitives.  The key tables and the key actions live in rl_keys.cpp.
//
// The session timeout writes done and closed from the host timer's thread
// while this thread reads them, so both are only touched through
// load_acquire/store_release.
#include "vx-cli/cli_rl.h"

#include <string.h> // explicit_bzero

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "core/alloc.hpp"
#include "core/atomic_field.hpp"
#include "core/chars.hpp"
#include "core/check.hpp"
#include "core/status.hpp"
#include "term/rl_extra.hpp"
#include "term/rl_keys.hpp"
#include "term/tty.hpp"
#include "vx-cli/cli_history.h"
#include "vx-cli/cli_str.h"
#include "vx-cli/cli_tty.h"

using cli::detail::code;
using cli::detail::status;

using cli::detail::load_acquire;
using cli::detail::store_release;

// Hosts and the shell's key handlers read and write the record's fields
// directly, from C as well.
static_assert(std::is_standard_layout_v<cli_rl_t>);
static_assert(offsetof(cli_rl_t, line) == 0);
static_assert(sizeof(cli_rl_t::keymap) == 256 * sizeof(cli_rl_key_fn));
static_assert(sizeof(cli_rl_t::done) == 1 && sizeof(cli_rl_t::closed) == 1,
              "single bytes, shared with the timer's thread");

namespace {


// Frees memory that may have held prompted input (a password) after
// overwriting it.
void wipe_free(char *p, std::size_t size) noexcept {
    if (p == nullptr)
        return;
    explicit_bzero(p, size);
    std::free(p);
}

// The whole allocation, not only the text: text deleted from the end of the
// line lingers behind the terminating byte.
void release_buffer(cli_rl_t *rl) noexcept {
    wipe_free(rl->buffer, static_cast<std::size_t>(rl->buffer_size) + 1);
    rl->buffer = nullptr;
    rl->buffer_size = 0;
}

// shown_line is an exact copy of what was typed, masked input included.
void drop_shown_line(cli_rl_t *rl) noexcept {
    if (rl->shown_line != nullptr)
        wipe_free(rl->shown_line, std::strlen(rl->shown_line));
    rl->shown_line = nullptr;
}

// The redraw writes into the stream's buffer and cli_rl_display_finish()
// flushes it: every key reaches the terminal in one write.

// Moves the terminal cursor from column `from` to column `to` of the line;
// a move of no columns writes nothing.
void move_columns(cli_rl_t *rl, std::size_t from, std::size_t to) noexcept {
    using cli::detail::tty_sequence;
    if (from > to)
        cli::detail::tty_write_sequence(rl->tty, tty_sequence::back, static_cast<int32_t>(from - to));
    else if (to > from)
        cli::detail::tty_write_sequence(rl->tty, tty_sequence::forward, static_cast<int32_t>(to - from));
}

// Deletes n characters at the terminal cursor.
void erase_columns(cli_rl_t *rl, std::size_t n) noexcept {
    cli::detail::tty_write_sequence(rl->tty, cli::detail::tty_sequence::erase, static_cast<int32_t>(n));
}

// The text as typed, or one mask character for each of its bytes.
void echo_text(cli_rl_t *rl, const char *text) noexcept {
    if (rl->echo != 0) {
        cli::detail::tty_write(rl->tty, "%s", text);
        return;
    }
    for (const char *p = text; *p != '\0'; ++p)
        cli::detail::tty_write(rl->tty, "%c", rl->mask);
}

// The line fields a read replaces, kept for the read it interrupts.
struct line_state {
    char *line;
    char *buffer;
    uint32_t buffer_size;
    uint32_t cursor;
    uint32_t end;
};

// Runs one read on a fresh empty line and stores a copy of the line in
// *result (NULL at the end of input, after the session timed out, or
// without memory).  Returns false when no read could start.
bool read_fresh_line(cli_rl_t *rl, const char *prompt, uint8_t input_mode,
                     char **result) noexcept {
    *result = nullptr;
    auto *fresh = static_cast<char *>(cli::detail::mem_calloc(1, 1));
    if (fresh == nullptr)
        return false;
    // A read may run inside a key action of another (a command run by Enter
    // asking for a password): the interrupted line, also a recalled history
    // line, is put back as it was.
    const line_state saved{rl->line, rl->buffer, rl->buffer_size, rl->cursor, rl->end};
    rl->buffer = fresh;
    rl->buffer_size = 0;
    rl->line = fresh;
    rl->cursor = 0;
    rl->end = 0;
    rl->prompt = prompt;
    store_release<uint8_t>(rl->done, 0);

    cli_rl_readline_from_tty(rl, input_mode);

    // A read that ends with the editor closed hands back no line: a key
    // typed after the timeout is never acted upon.
    if (rl->line != nullptr && !load_acquire(rl->closed))
        *result = cli_strdup(rl->line);
    release_buffer(rl);
    rl->line = saved.line;
    rl->buffer = saved.buffer;
    rl->buffer_size = saved.buffer_size;
    rl->cursor = saved.cursor;
    rl->end = saved.end;
    return true;
}

} // namespace

extern "C" {

cli_rl_t *cli_rl_new(FILE *istream, FILE *ostream) noexcept {
    CLI_CHECK_ARG(istream != nullptr && ostream != nullptr, nullptr);
    cli_rl_t *rl = cli::detail::rl_alloc();
    if (rl == nullptr)
        return nullptr;
    cli::detail::rl_bind_default_keys(rl);
    rl->max_size = CLI_RL_MAX_SIZE;
    rl->echo = 1;
    rl->mask = '*';
    rl->tty = cli_tty_new(istream, ostream);
    rl->history = cli_history_new();
    if (rl->tty == nullptr || rl->history == nullptr) {
        cli_rl_delete(rl);
        return nullptr;
    }
    return rl;
}

void cli_rl_delete(cli_rl_t *rl) noexcept {
    if (rl == nullptr)
        return;
    cli_history_delete(rl->history);
    if (rl->tty != nullptr)
        cli_tty_delete(rl->tty);
    cli_strfree(rl->kill_buffer);
    release_buffer(rl);
    drop_shown_line(rl);
    cli::detail::rl_free(rl);
}

char *cli_rl_readline(cli_rl_t *rl, cli_shell_t *shell, const char *prompt) noexcept {
    CLI_CHECK_ARG(rl != nullptr, nullptr);
    if (load_acquire(rl->closed))
        return nullptr;
    rl->shell = shell;
    char *line = nullptr;
    if (!read_fresh_line(rl, prompt, 0, &line))
        return nullptr;
    if (line == nullptr || line[0] == '\0')
        cli_rl_crlf(rl);
    return line;
}

uint32_t cli_rl_get_input(cli_rl_t *rl, const char *prompt, char *dst, int32_t max) noexcept {
    CLI_CHECK_ARG(rl != nullptr && max >= 0, 0);
    if (dst == nullptr)
        return 0;
    if (load_acquire(rl->closed))
        return 0xFFFFFFFFu;
    char *answer = nullptr;
    if (!read_fresh_line(rl, prompt, 1, &answer))
        return 0;
    // The screen has moved on; the copy of the answer is not needed again.
    drop_shown_line(rl);
    std::size_t len = answer != nullptr ? std::strlen(answer) : 0;
    std::size_t n = std::min(len, static_cast<std::size_t>(max));
    if (n > 0)
        std::memcpy(dst, answer, n);
    wipe_free(answer, len);
    if (len == 0)
        cli_rl_crlf(rl);
    return static_cast<uint32_t>(n);
}

void cli_rl_echo_enable(cli_rl_t *rl, uint8_t on) noexcept {
    CLI_CHECK_ARG_VOID(rl != nullptr);
    rl->echo = on;
}

void cli_rl_readline_from_tty(cli_rl_t *rl, uint8_t input_mode) noexcept {
    CLI_CHECK_ARG_VOID(rl != nullptr);
    cli_rl_reset_line_state(rl);
    // Characters refused because the line is full ring the bell once for a
    // run of them in one block of input read, not once each: a client
    // pouring bytes into a full line costs no write per byte.
    bool rang_full = false;
    while (!load_acquire(rl->done)) {
        cli_rl_display(rl);
        if (!cli::detail::tty_input_buffered(rl->tty))
            rang_full = false;
        int32_t key = cli_tty_getchar(rl->tty);
        if (key < 0) {
            store_release<uint8_t>(rl->done, 1);
            store_release<uint8_t>(rl->closed, 1);
            rl->line = nullptr;
            return;
        }
        // The session timed out while the read waited: the key that ended
        // the wait is dropped.
        if (load_acquire(rl->closed))
            return;
        cli_rl_key_fn action = (input_mode != 0 ? rl->input_keymap : rl->keymap)[key];
        if (action == nullptr)
            action = cli_rl_key_insert;
        if (action(rl, key) != 0 && !load_acquire(rl->closed)) {
            const bool full = action == cli_rl_key_insert && rl->end >= rl->max_size;
            if (!full || !rang_full)
                cli_tty_ding(rl->tty);
            rang_full = full;
        } else {
            rang_full = false;
        }
        // Enter has already run the line as typed; one trailing blank goes
        // from the line handed back (and so from the history).
        if (load_acquire(rl->done) && rl->line != nullptr && rl->end > 0 &&
            cli::detail::is_c_space(rl->line[rl->end - 1]))
            cli_rl_delete_text(rl, rl->end - 1, rl->end - 1);
    }
}

int32_t cli_rl_printf(cli_rl_t *rl, const char *fmt, va_list ap) noexcept {
    CLI_CHECK_ARG(rl != nullptr && fmt != nullptr, 0);
    if (load_acquire(rl->closed))
        return 0;
    // A key action may send its output through the line's filters and the
    // pager (term/rl_extra.hpp).
    if (int32_t n = 0; cli::detail::captured_printf(rl, fmt, ap, n))
        return n;
    return cli_tty_vprintf(rl->tty, fmt, ap);
}

void cli_rl_crlf(cli_rl_t *rl) noexcept {
    CLI_CHECK_ARG_VOID(rl != nullptr);
    if (!load_acquire(rl->closed))
        cli_tty_printf(rl->tty, "\n");
}

void cli_rl_reset_line_state(cli_rl_t *rl) noexcept {
    CLI_CHECK_ARG_VOID(rl != nullptr);
    drop_shown_line(rl);
    cli_rl_display(rl);
}

void cli_rl_display(cli_rl_t *rl) noexcept {
    CLI_CHECK_ARG_VOID(rl != nullptr);
    // A closed editor prints nothing more, also when a key action redraws
    // after the timeout has fired.
    if (rl->line == nullptr || load_acquire(rl->closed))
        return;
    cli::detail::tty_hold held(rl->tty);
    const char *line = rl->line;
    const char *shown = rl->shown_line;
    std::size_t n = std::strlen(line);
    if (shown == nullptr) {
        // The prompt and a shown line go out together.
        if (rl->prompt != nullptr && rl->echo != 0) {
            cli::detail::tty_write(rl->tty, "%s%s", rl->prompt, line);
        } else {
            if (rl->prompt != nullptr)
                cli::detail::tty_write(rl->tty, "%s", rl->prompt);
            echo_text(rl, line);
        }
        move_columns(rl, n, rl->cursor);
        cli_rl_display_finish(rl);
        return;
    }
    std::size_t m = std::strlen(shown);
    if (std::memcmp(line, shown, std::min(n, m)) != 0) {
        // The text changed before its end: rewrite it all after the prompt.
        move_columns(rl, rl->shown_cursor, 0);
        if (m > 0)
            erase_columns(rl, m);
        echo_text(rl, line);
        move_columns(rl, n, rl->cursor);
    } else if (n > m) {
        // Text added at the end: typing at the end writes just that byte.
        move_columns(rl, rl->shown_cursor, m);
        echo_text(rl, line + m);
        move_columns(rl, n, rl->cursor);
    } else if (n == m && rl->cursor == rl->shown_cursor) {
        // Nothing changed (a refused key): nothing to write, and the record
        // of the screen stays as it is.
        cli_tty_oflush(rl->tty);
        return;
    } else {
        // Same text, or text cut at the cursor: the terminal deletes it.
        move_columns(rl, rl->shown_cursor, rl->cursor);
        if (m > n)
            erase_columns(rl, m - n);
    }
    cli_rl_display_finish(rl);
}

void cli_rl_display_finish(cli_rl_t *rl) noexcept {
    CLI_CHECK_ARG_VOID(rl != nullptr);
    cli_tty_oflush(rl->tty);
    char *copy = cli_strdup(rl->line);
    drop_shown_line(rl);
    rl->shown_line = copy;
    rl->shown_cursor = rl->cursor;
    // Without a record of the screen the next redraw starts afresh with the
    // prompt; on a new line, so that it does not land on the old one.
    if (copy == nullptr && rl->line != nullptr)
        cli_rl_crlf(rl);
}

void cli_rl_move_cursor(cli_rl_t *rl) noexcept {
    CLI_CHECK_ARG_VOID(rl != nullptr);
    move_columns(rl, rl->shown_cursor, rl->cursor);
    cli_tty_oflush(rl->tty);
}

void cli_rl_echo_printf(cli_rl_t *rl, const char *text) noexcept {
    CLI_CHECK_ARG_VOID(rl != nullptr && text != nullptr);
    echo_text(rl, text);
    cli_tty_oflush(rl->tty);
}

uint32_t cli_rl_insert_text(cli_rl_t *rl, const char *text) noexcept {
    CLI_CHECK_ARG(rl != nullptr && text != nullptr, code(status::not_possible));
    std::size_t len = std::strlen(text);
    // Checked before anything changes: an insertion that would pass the
    // limit leaves even a shown history line as it is.
    if (rl->end + static_cast<uint64_t>(len) > rl->max_size)
        return code(status::not_possible);
    cli_rl_change_buffer(rl);
    // Without memory for the copy the shown history line stays shown; it
    // belongs to the history and is never written to.
    if (rl->line == nullptr || rl->line != rl->buffer)
        return code(status::not_possible);
    auto need = static_cast<uint32_t>(rl->end + len);
    if (need > rl->buffer_size && cli_rl_expand_buffer_size(rl, need) != 0)
        return code(status::not_possible);
    uint32_t at = std::min(rl->cursor, rl->end);
    std::memmove(rl->line + at + len, rl->line + at, rl->end - at + 1);
    std::memcpy(rl->line + at, text, len);
    rl->cursor = at + static_cast<uint32_t>(len);
    rl->end = need;
    return 0;
}

uint32_t cli_rl_delete_text(cli_rl_t *rl, uint32_t start, uint32_t stop) noexcept {
    CLI_CHECK_ARG(rl != nullptr, code(status::not_possible));
    if (start > stop)
        return code(status::not_possible);
    stop = std::min(stop, rl->end);
    if (start > rl->end)
        return 0;
    cli_rl_change_buffer(rl);
    if (rl->line == nullptr || rl->line != rl->buffer)
        return code(status::not_possible);
    if (stop == rl->end) {
        rl->end = start;
    } else {
        std::memmove(rl->line + start, rl->line + stop + 1, rl->end - stop);
        rl->end -= stop - start + 1;
    }
    if (start <= rl->cursor)
        rl->cursor = stop < rl->cursor ? rl->cursor - (stop - start + 1) : start;
    rl->cursor = std::min(rl->cursor, rl->end);
    rl->line[rl->end] = '\0';
    return 0;
}

void cli_rl_change_buffer(cli_rl_t *rl) noexcept {
    CLI_CHECK_ARG_VOID(rl != nullptr);
    if (rl->line == nullptr || rl->line == rl->buffer)
        return;
    char *copy = cli_strdup(rl->line);
    if (copy == nullptr)
        return; // the callers see that line is still not buffer
    release_buffer(rl);
    rl->buffer = copy;
    rl->buffer_size = static_cast<uint32_t>(std::strlen(copy));
    rl->line = copy;
}

uint32_t cli_rl_expand_buffer_size(cli_rl_t *rl, uint32_t size) noexcept {
    CLI_CHECK_ARG(rl != nullptr, code(status::not_possible));
    if (size <= rl->buffer_size)
        return 0;
    if (size > rl->max_size)
        return code(status::not_possible);
    bool line_is_buffer = rl->line == rl->buffer;
    bool fresh = rl->buffer == nullptr;
    // Straight to the maximum: a line needs one reallocation at most.
    auto *grown = static_cast<char *>(
        cli::detail::mem_realloc(rl->buffer, static_cast<std::size_t>(rl->max_size) + 1));
    if (grown == nullptr)
        return code(status::not_possible);
    if (fresh)
        grown[0] = '\0';
    rl->buffer = grown;
    rl->buffer_size = rl->max_size;
    if (line_is_buffer)
        rl->line = grown;
    return 0;
}

} // extern "C"
