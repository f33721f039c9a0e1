// The terminal of a session: a pair of C streams, VT100 output and the
// decoding of the arrow keys.
//
// Every control sequence this file writes (ESC is byte 27, n in decimal):
//
//   function                  bytes          effect
//   cli_tty_cursor_forward    ESC [ n C      cursor n columns right
//   cli_tty_cursor_back       ESC [ n D      cursor n columns left
//   cli_tty_cursor_up         ESC [ n A      cursor n lines up
//   cli_tty_cursor_down       ESC [ n B      cursor n lines down
//   cli_tty_cursor_home       ESC [ H        cursor to the top left corner
//   cli_tty_erase             ESC [ n P      delete n characters at the
//                                            cursor, the rest moves left
//   cli_tty_clear_screen      ESC [ 2 J      clear the screen, cursor stays
//   cli_tty_ding              BEL (7)        the bell
//   every format              CR LF          for each LF not preceded by CR
//
// Input sequences decoded (after the ESC the editor has read):
//   "[A" up 1, "[B" down 2, "[C" right 4, "[D" left 3; nothing else.
#include "vx-cli/cli_tty.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/alloc.hpp"
#include "core/check.hpp"
#include "term/format.hpp"
#include "term/tty.hpp"

namespace {

constexpr char kEsc = 27;
constexpr char kBel = 7;

// A line feed that the terminal must get as CR LF: one without a carriage
// return right before it.
bool bare_line_feed(const char *s, std::size_t i) noexcept {
    return s[i] == '\n' && (i == 0 || s[i - 1] != '\r');
}

// The format with its line ends translated, into `room` when it fits there
// (the usual short formats), else into a new heap string, and its length in
// `out_len`; NULL without memory.
char *translate_line_ends(const char *fmt, char *room, std::size_t room_size,
                          std::size_t &out_len) noexcept {
    std::size_t len = std::strlen(fmt);
    std::size_t bare = 0;
    for (std::size_t i = 0; i < len; ++i)
        bare += bare_line_feed(fmt, i) ? 1 : 0;
    char *out = len + bare + 1 <= room_size ? room
                                            : static_cast<char *>(cli::detail::mem_malloc(len + bare + 1));
    if (out == nullptr)
        return nullptr;
    char *w = out;
    for (std::size_t i = 0; i < len; ++i) {
        if (bare_line_feed(fmt, i))
            *w++ = '\r';
        *w++ = fmt[i];
    }
    *w = '\0';
    out_len = len + bare;
    return out;
}

// Every write below runs with the stream held by its caller
// (cli::detail::tty_hold): one lock for a whole write and its flush rather
// than one for each step.

// Writes text without conversions with its line ends translated, with one
// fwrite (a byte at a time when a long text finds no memory for its copy);
// the count of bytes written, or -1 on a write error.
int32_t write_translated(FILE *out, const char *text) noexcept {
    char room[512];
    std::size_t len = 0;
    char *translated = translate_line_ends(text, room, sizeof(room), len);
    if (translated != nullptr) {
        std::size_t written = fwrite_unlocked(translated, 1, len, out);
        if (translated != room)
            std::free(translated);
        return written == len ? static_cast<int32_t>(len) : -1;
    }
    int32_t n = 0;
    for (std::size_t i = 0; text[i] != '\0'; ++i) {
        if (bare_line_feed(text, i)) {
            if (putc_unlocked('\r', out) == EOF)
                return -1;
            ++n;
        }
        if (putc_unlocked(text[i], out) == EOF)
            return -1;
        ++n;
    }
    return n;
}

// A terminal whose output has failed is gone for good.  A write that
// fails leaves the stream's error flag set; from then on nothing more is
// written to it, and the terminal gives no more input (cli_tty_getchar), so
// that the session ends.  Without this a telnet client that stopped reading
// held its session, its thread and its place under the host's bound for
// ever: the host's send timeout failed one write, and the next write waited
// for it again, line after line of a listing.
bool output_failed(FILE *out) noexcept {
    return std::ferror(out) != 0;
}

// The same with the stream held.
bool held_output_failed(FILE *out) noexcept {
    return ferror_unlocked(out) != 0;
}

// After a write (the stream held): a write interrupted by a signal is not a
// failure of the terminal, and its error flag goes.
void forgive_interrupt(FILE *out, int result) noexcept {
    if (result < 0 && errno == EINTR)
        clearerr_unlocked(out);
}

// Formats into memory, then writes the text with one fwrite; the count of
// bytes, or -1 when the write failed.  Not vfprintf straight to the stream:
// on an unbuffered stream glibc's vfprintf writes a long text in 8 KB
// pieces and goes on with the next piece after one has failed, so each
// piece of the 82 KB listing of node 25 waited out the send timeout of a
// client that had stopped reading.  fwrite stops at its first failure.
// Without memory for a long text, vfprintf after all: the text is shown.
int formatted_write(FILE *out, const char *fmt, va_list ap) noexcept {
    char room[1024];
    va_list again;
    va_copy(again, ap);
    int n = cli::detail::format_simple(room, sizeof(room), fmt, ap);
    if (n < 0)
        n = std::vsnprintf(room, sizeof(room), fmt, ap);
    char *text = room;
    if (n >= 0 && static_cast<std::size_t>(n) >= sizeof(room)) {
        text = static_cast<char *>(cli::detail::mem_malloc(static_cast<std::size_t>(n) + 1));
        if (text == nullptr)
            n = std::vfprintf(out, fmt, again);
        else
            std::vsnprintf(text, static_cast<std::size_t>(n) + 1, fmt, again);
    }
    va_end(again);
    if (n < 0 || text == nullptr)
        return n;
    std::size_t written = fwrite_unlocked(text, 1, static_cast<std::size_t>(n), out);
    if (text != room)
        std::free(text);
    return written == static_cast<std::size_t>(n) ? n : -1;
}

// cli_tty_vprintf() with the stream held.
int32_t held_vprintf(cli_tty_t *tty, const char *fmt, va_list ap) noexcept {
    if (held_output_failed(tty->ostream))
        return -1;
    // Only a format with both line feeds and conversions needs a translated
    // copy.  The editor's echo, cursor movements and new lines need none,
    // so they reach the terminal also when memory runs out.
    int n;
    if (std::strchr(fmt, '\n') == nullptr) {
        n = formatted_write(tty->ostream, fmt, ap);
    } else if (std::strchr(fmt, '%') == nullptr) {
        n = write_translated(tty->ostream, fmt);
    } else {
        char room[256];
        std::size_t len = 0;
        char *translated = translate_line_ends(fmt, room, sizeof(room), len);
        if (translated == nullptr)
            return 0;
        n = formatted_write(tty->ostream, translated, ap);
        if (translated != room)
            std::free(translated);
    }
    forgive_interrupt(tty->ostream, n);
    return n;
}

// cli_tty_oflush() with the stream held.
void held_flush(FILE *out) noexcept {
    if (!held_output_failed(out))
        forgive_interrupt(out, fflush_unlocked(out));
}

struct arrow {
    int final_byte;
    uint32_t code;
};
// Right is 4 and Left is 3: the codes do not follow the final bytes.
constexpr arrow kArrows[] = {
    {'A', CLI_TTY_KEY_UP},
    {'B', CLI_TTY_KEY_DOWN},
    {'C', CLI_TTY_KEY_RIGHT},
    {'D', CLI_TTY_KEY_LEFT},
};

} // namespace

namespace cli::detail {

bool tty_input_buffered(const cli_tty_t *tty) noexcept {
#if defined(__GLIBC__)
    // glibc keeps the unread part of the block in [_IO_read_ptr,
    // _IO_read_end); an unbuffered stream holds one byte at most, and it
    // has been handed out by the time the next key is asked for.
    const FILE *in = tty->istream;
    return in != nullptr && in->_IO_read_ptr < in->_IO_read_end;
#else
    (void)tty;
    return false;
#endif
}

tty_hold::tty_hold(cli_tty_t *tty) noexcept : held_(tty != nullptr ? tty->ostream : nullptr) {
    if (held_ != nullptr)
        flockfile(held_);
}

tty_hold::~tty_hold() {
    if (held_ != nullptr)
        funlockfile(held_);
}

int32_t tty_write_raw(cli_tty_t *tty, const char *text, std::size_t len) noexcept {
    CLI_CHECK_ARG(tty != nullptr && (text != nullptr || len == 0), 0);
    cli::detail::tty_hold held(tty);
    if (held_output_failed(tty->ostream))
        return -1;
    std::size_t written = fwrite_unlocked(text, 1, len, tty->ostream);
    int n = written == len ? static_cast<int>(std::min<std::size_t>(len, INT32_MAX)) : -1;
    forgive_interrupt(tty->ostream, n);
    return n;
}

int32_t tty_write(cli_tty_t *tty, const char *fmt, ...) noexcept {
    va_list ap;
    va_start(ap, fmt);
    int32_t n = cli_tty_vprintf(tty, fmt, ap);
    va_end(ap);
    return n;
}

void tty_write_sequence(cli_tty_t *tty, tty_sequence seq, int32_t n) noexcept {
    switch (seq) {
    case tty_sequence::forward:
        tty_write(tty, "%c[%dC", kEsc, n);
        break;
    case tty_sequence::back:
        tty_write(tty, "%c[%dD", kEsc, n);
        break;
    case tty_sequence::up:
        tty_write(tty, "%c[%dA", kEsc, n);
        break;
    case tty_sequence::down:
        tty_write(tty, "%c[%dB", kEsc, n);
        break;
    case tty_sequence::home:
        tty_write(tty, "%c[H", kEsc);
        break;
    case tty_sequence::erase:
        tty_write(tty, "%c[%dP", kEsc, n);
        break;
    case tty_sequence::clear_screen:
        tty_write(tty, "%c[2J", kEsc);
        break;
    }
}

} // namespace cli::detail

namespace {

// The exported sequences reach the terminal at once, as cli_tty_printf().
void written_and_flushed(cli_tty_t *tty, cli::detail::tty_sequence seq, int32_t n) noexcept {
    cli::detail::tty_write_sequence(tty, seq, n);
    if (tty != nullptr)
        cli_tty_oflush(tty);
}

} // namespace

extern "C" {

cli_tty_t *cli_tty_new(FILE *istream, FILE *ostream) noexcept {
    CLI_CHECK_ARG(istream != nullptr && ostream != nullptr, nullptr);
    auto *tty = static_cast<cli_tty_t *>(cli::detail::mem_calloc(1, sizeof(cli_tty_t)));
    if (tty == nullptr)
        return nullptr;
    tty->istream = istream;
    tty->ostream = ostream;
    return tty;
}

void cli_tty_delete(cli_tty_t *tty) noexcept {
    CLI_CHECK_ARG_VOID(tty != nullptr);
    // The streams belong to the transport: neither flushed nor closed here.
    std::free(tty);
}

int32_t cli_tty_vprintf(cli_tty_t *tty, const char *fmt, va_list ap) noexcept {
    CLI_CHECK_ARG(tty != nullptr && fmt != nullptr, 0);
    cli::detail::tty_hold held(tty);
    return held_vprintf(tty, fmt, ap);
}

int32_t cli_tty_printf(cli_tty_t *tty, const char *fmt, ...) noexcept {
    va_list ap;
    va_start(ap, fmt);
    int32_t n;
    if (tty == nullptr || fmt == nullptr) {
        n = cli_tty_vprintf(tty, fmt, ap); // its assertion message
        if (tty != nullptr)
            cli_tty_oflush(tty);
    } else {
        cli::detail::tty_hold held(tty);
        n = held_vprintf(tty, fmt, ap);
        held_flush(tty->ostream);
    }
    va_end(ap);
    return n;
}

int32_t cli_tty_getchar(cli_tty_t *tty) noexcept {
    CLI_CHECK_ARG(tty != nullptr, -1);
    // No one is there to see what the keys would do.
    if (output_failed(tty->ostream))
        return -1;
    int c = std::getc(tty->istream);
    return c == EOF ? -1 : c;
}

void cli_tty_cursor_forward(cli_tty_t *tty, int32_t n) noexcept {
    written_and_flushed(tty, cli::detail::tty_sequence::forward, n);
}

void cli_tty_cursor_back(cli_tty_t *tty, int32_t n) noexcept {
    written_and_flushed(tty, cli::detail::tty_sequence::back, n);
}

void cli_tty_cursor_up(cli_tty_t *tty, int32_t n) noexcept {
    written_and_flushed(tty, cli::detail::tty_sequence::up, n);
}

void cli_tty_cursor_down(cli_tty_t *tty, int32_t n) noexcept {
    written_and_flushed(tty, cli::detail::tty_sequence::down, n);
}

void cli_tty_cursor_home(cli_tty_t *tty) noexcept {
    written_and_flushed(tty, cli::detail::tty_sequence::home, 0);
}

void cli_tty_erase(cli_tty_t *tty, int32_t n) noexcept {
    written_and_flushed(tty, cli::detail::tty_sequence::erase, n);
}

void cli_tty_clear_screen(cli_tty_t *tty) noexcept {
    written_and_flushed(tty, cli::detail::tty_sequence::clear_screen, 0);
}

void cli_tty_ding(cli_tty_t *tty) noexcept { cli_tty_printf(tty, "%c", kBel); }

void cli_tty_oflush(cli_tty_t *tty) noexcept {
    CLI_CHECK_ARG_VOID(tty != nullptr);
    cli::detail::tty_hold held(tty);
    held_flush(tty->ostream);
}

void cli_tty_set_istream(cli_tty_t *tty, FILE *istream) noexcept {
    CLI_CHECK_ARG_VOID(tty != nullptr);
    tty->istream = istream;
}

FILE *cli_tty_get_istream(const cli_tty_t *tty) noexcept {
    CLI_CHECK_ARG(tty != nullptr, nullptr);
    return tty->istream;
}

FILE *cli_tty_get_ostream(const cli_tty_t *tty) noexcept {
    CLI_CHECK_ARG(tty != nullptr, nullptr);
    return tty->ostream;
}

uint32_t cli_tty_escape_decode(cli_tty_t *tty) noexcept {
    CLI_CHECK_ARG(tty != nullptr, CLI_TTY_KEY_NONE);
    // Only the bytes that belong to a recognised sequence are read: a byte
    // that breaks the pattern is consumed, and the bytes after it are left
    // for the editor to read as ordinary keys.
    if (cli_tty_getchar(tty) != '[')
        return CLI_TTY_KEY_NONE;
    int c = cli_tty_getchar(tty);
    for (const arrow &a : kArrows)
        if (a.final_byte == c)
            return a.code;
    return CLI_TTY_KEY_NONE;
}

} // extern "C"
