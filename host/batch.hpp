// Batch mode: the lines of a script typed into one session, as a user
// would type them, with their outcome checked.
//
//   vx_host::LineSource lines(fd);          // or LineSource(std::string text)
//   vx_host::Batch batch(lines, "script.txt", timers);
//   int status = batch.run(stdout);         // 0: every line ran and succeeded
//
// Each line, with LF or CR LF line ends, is typed with a carriage return
// after it, so the session prints what it prints interactively: prompt,
// echo, output.  Blank lines and lines whose first non-blank character is
// "#" are skipped; a tab counts as a blank.  Mode commands ("enable",
// "config", "aal", a module's name, "exit") are lines like any other: a
// script starts at the root prompt and moves through the nodes as typed.
// A line that a command reads as its input (a prompt of its own) belongs to
// that command.  The end of the lines ends the session.
//
// A line fails when the session rejects it or its command returns a
// non-zero code (the library's result hook says which), when it cannot be
// typed (longer than the line editor takes, or holding a control
// character; it is then not typed at all), or when the session ended before
// it (logout).  A failed login attempt (the library's login hook says so)
// fails its password line and ends the run: the lines after it are never
// typed at a login question.  The first failing line is named on standard
// error with its number (never its text, for a password line).
//
// The host gives a batch the library's additions as it gives them to an
// SSH exec request (filters after "|", "terminal length/width", "do"...),
// so that a script runs alike both ways; its output is no terminal, so it
// never pages.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "timer.hpp"
#include "vx-cli/cli_shell.h"

namespace vx_host {

// The lines of a script: read from a descriptor as they are needed (it is
// not closed), or taken from a text.
class LineSource {
  public:
    explicit LineSource(int fd) : fd_(fd) {}
    explicit LineSource(std::string text) : buf_(std::move(text)), end_(true) {}

    struct Line {
        unsigned number = 0; // from 1
        std::string text;    // without its line end; cut when too long
        bool too_long = false;
    };
    // The longest line the line editor takes.
    static constexpr std::size_t kLineMax = 512;

    // The next line; false at the end (or when the descriptor fails: then
    // error() says why).
    bool next(Line &line);
    const std::string &error() const { return error_; }

  private:
    bool fill();

    int fd_ = -1;
    std::string buf_;
    std::size_t pos_ = 0;
    bool end_ = false;
    unsigned number_ = 0;
    std::string error_;
};

class Batch {
  public:
    // `name` names the lines in messages: a file's path, "stdin" or "-e".
    // The session timers are installed on `timers` (the host's).
    Batch(LineSource &lines, std::string name, TimerService &timers);
    ~Batch();
    Batch(const Batch &) = delete;
    Batch &operator=(const Batch &) = delete;

    // Runs the session on the calling thread with its output to `out`.
    // Returns 0 when every line ran and succeeded, otherwise 1, after naming
    // the first failure on standard error.  One batch runs at a time.
    int run(FILE *out);

  private:
    class Link;
    static ssize_t read_keys(void *cookie, char *buf, size_t size);
    static void on_result(cli_shell_t *shell, const char *line, uint32_t code);
    static void on_login_attempt(cli_shell_t *shell, const char *name, uint32_t admitted);
    void fail(unsigned number, const std::string &text, const std::string &why);
    // A line of the script: skipped, refused, or made the keys to type.
    void take(const LineSource::Line &line);

    LineSource &lines_;
    std::string name_;
    TimerService &timers_;
    std::string keys_;      // the keys of the current line not yet read
    std::size_t key_at_ = 0;
    unsigned typed_ = 0;    // the number of the line typed last
    unsigned entered_ = 0;  // the number of the line of the last Enter
    unsigned failures_ = 0;
    bool login_failed_ = false; // the input then ends
    unsigned first_number_ = 0;
    std::string first_text_;
    std::string first_why_;
};

} // namespace vx_host
