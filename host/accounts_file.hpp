// The accounts made with "user add" kept across restarts, in the state
// folder's file "accounts": one account a line, its name, privilege and
// crypt-format digest (never a clear password), after a first line
// "vx-cli-host accounts 1".  The built-in account is not in it: it is the
// one the host's options configure.
//
//   vx_host::AccountsFile accounts;
//   accounts.load(state_dir, error);   // after cli_init(); refuses a damaged file
//   accounts.watch();                  // written again at every change
//
// The file is replaced whole at every change: written to a temporary file
// of mode 0600, flushed to the disk, renamed over the old one and the
// folder flushed, so that the old or the new list is there at any moment.
#pragma once

#include <mutex>
#include <string>

namespace vx_host {

class AccountsFile {
  public:
    AccountsFile() = default;
    ~AccountsFile();
    AccountsFile(const AccountsFile &) = delete;
    AccountsFile &operator=(const AccountsFile &) = delete;

    // Opens the folder `dir` (not following a link) and adds the accounts of
    // its file, when there is one.  A file that cannot be read whole, is a
    // link, is not ours, may be read or written by others or whose content
    // is not a list of accounts is refused: false with the reason, and the
    // file left as it is.
    bool load(const std::string &dir, std::string &error);
    // From now on every change of the table writes the file.
    void watch();
    // Writes the file now; false with the reason.
    bool save(std::string &error);

    // The file's text for the table as it is (for tests).
    static std::string render();
    // Reads `text` into the table; false with the line and what is wrong.
    static bool parse(const std::string &text, std::string &error);

    static constexpr const char *kName = "accounts";

  private:
    static void on_change(void *ctx);

    int dir_fd_ = -1;
    std::string dir_;
    std::mutex save_mutex_;
};

} // namespace vx_host
