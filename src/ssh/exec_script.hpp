// The command text of an "exec" request as a script typed into a session.
//
//   exec_script script("enable\nshow error 1\n");
//   n = script.read_keys(buf, size);   // the session's input: one line's keys at a time
//   script.entered();                  // Enter was pressed (normal key table)
//   script.result(line, code);         // that line's outcome
//   script.finish();                   // the session has ended
//   script.status();                   // 0: every line ran and succeeded, else 1
//
// Lines are separated by LF (a CR before it goes too).  Blank lines and
// lines whose first non-blank character is "#" are skipped; a tab counts as
// a blank.  A command that holds a NUL character anywhere is not run at all
// (status 1).  A line longer than the editor takes (512 characters) or holding
// a control character fails without being typed.  Failures name the line's
// number, and its text as the session shows it (secret words masked); a
// line that was not typed is named by its number only.  A line that a command
// reads as its input (a prompt of its own) belongs to that command.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace cli::ssh {

class exec_script {
  public:
    static constexpr std::size_t kLineMax = 512;

    explicit exec_script(std::string text);

    // Copies at most `size` keys of the line being typed into buf, taking
    // the next line once the last one has been read whole; 0 at the end.
    std::size_t read_keys(char *buf, std::size_t size);
    // An Enter of the session's own key table: the line it runs is the one
    // typed last.
    void entered() { entered_ = typed_; }
    // True when the next read_keys() begins a line.
    bool at_line_start() const { return key_at_ == keys_.size(); }
    // The keys of the line being typed, without its CR.
    std::string_view line_keys() const {
        std::string_view k(keys_);
        return k.empty() ? k : k.substr(0, k.size() - 1);
    }
    // The outcome of the line of the last Enter (0: it ran and succeeded).
    void result(const char *line, uint32_t code);
    // The session has ended: a line not typed yet fails.
    void finish();

    int status() const { return failures_ == 0 ? 0 : 1; }
    // Nothing of it is to run (it holds a NUL): no session is started.
    bool refused() const { return refused_; }
    unsigned failures() const { return failures_; }
    // The first failure and the count, one line each, for the client's
    // standard error; empty when none.
    std::string report() const;

  private:
    // Takes the next line that is to be typed into keys_; false at the end.
    bool next_line();
    void fail(unsigned number, std::string_view text, std::string why);

    std::string text_;
    std::size_t at_ = 0;     // where the next line starts
    unsigned number_ = 0;    // of the last line taken
    std::string keys_;       // the line being typed, with its CR
    std::size_t key_at_ = 0; // keys of it already read
    unsigned typed_ = 0;     // the number of the line typed last
    unsigned entered_ = 0;   // the number of the line of the last Enter
    unsigned failures_ = 0;
    bool refused_ = false;
    std::string first_;      // the first failure, described
};

} // namespace cli::ssh
