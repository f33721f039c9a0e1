// Direct register access: the chip's register window mapped from the memory
// device for one command at a time, registers given by address or by name
// from the register name file.
#include "vx-cli/cli_reg.h"

#include <fcntl.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string_view>
#include <type_traits>

#include "core/alloc.hpp"
#include "core/check.hpp"
#include "core/status.hpp"
#include "hw/sys.hpp"
#include "vx-cli/cli_shell.h"
#include "vx-cli/cli_str.h"
#include "vx-plat/vx_plat.h"

using cli::detail::code;
using cli::detail::status;

namespace {

namespace {
struct free_deleter {
    void operator()(void *p) const noexcept { std::free(p); }
};
template <typename T>
using unique_c_ptr = std::unique_ptr<T, free_deleter>;
} // namespace

constexpr off_t kWindowOffset = CLI_REG_WINDOW_BASE;
constexpr std::size_t kWindowWords = CLI_REG_WINDOW_SIZE / 4;
static_assert(CLI_REG_WINDOW_END - CLI_REG_WINDOW_BASE == CLI_REG_WINDOW_SIZE);
// Hosts read reg_array directly.
static_assert(std::is_standard_layout_v<cli_reg_block_t>);
static_assert(sizeof(cli_reg_block_t) == 68 && offsetof(cli_reg_block_t, stride) == 64);

// A path the host may change while sessions run: set() and get() hold the
// lock only to swap or copy the string, never while the file is used.
class path_setting {
  public:
    explicit constexpr path_setting(const char *fallback) noexcept : fallback_(fallback) {}

    uint32_t set(const char *path) noexcept {
        char *copy = nullptr;
        if (path != nullptr && (copy = cli_strdup(path)) == nullptr)
            return code(status::no_memory);
        std::lock_guard<std::mutex> lock(mutex_);
        std::free(path_);
        path_ = copy;
        return 0;
    }

    // A copy of the current path, or nullptr without memory.
    unique_c_ptr<char> get() noexcept {
        std::lock_guard<std::mutex> lock(mutex_);
        return unique_c_ptr<char>(cli_strdup(path_ != nullptr ? path_ : fallback_));
    }

  private:
    const char *fallback_;
    std::mutex mutex_;
    char *path_ = nullptr; // owned; nullptr means the fallback
};

path_setting g_mem_device("/dev/mem");
path_setting g_name_file("/etc/reg.txt");

uint32_t low32(const char *word) noexcept { return static_cast<uint32_t>(vx_strtol(word)); }

bool in_window(uint32_t addr) noexcept {
    return addr >= CLI_REG_WINDOW_BASE && addr < CLI_REG_WINDOW_END;
}

bool is_word_char(char c) noexcept {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// True when name occurs in line with no letter, digit or "_" on either side.
bool has_whole_word(std::string_view line, std::string_view name) noexcept {
    for (std::size_t at = line.find(name); at != std::string_view::npos;
         at = line.find(name, at + 1)) {
        std::size_t end = at + name.size();
        if ((at == 0 || !is_word_char(line[at - 1])) &&
            (end == line.size() || !is_word_char(line[end])))
            return true;
    }
    return false;
}

// The second blank-separated field of the line, cut to 10 characters, as a
// number; 0 when the line has no second field.
uint32_t address_field(std::string_view line) noexcept {
    constexpr std::string_view kBlanks = " \t\n\v\f\r";
    std::size_t first = line.find_first_not_of(kBlanks);
    std::size_t gap = line.find_first_of(kBlanks, first);
    std::size_t second = line.find_first_not_of(kBlanks, gap);
    if (second == std::string_view::npos)
        return 0;
    std::string_view field = line.substr(second);
    field = field.substr(0, std::min(field.find_first_of(kBlanks), std::size_t{10}));
    char text[11] = {};
    field.copy(text, field.size());
    return low32(text);
}

// The address on the first line of the name file that holds base as a
// whole word; 0 when none does or the file cannot be read.
uint32_t lookup_name(std::string_view base) noexcept {
    if (base.empty())
        return 0;
    unique_c_ptr<char> path = g_name_file.get();
    if (path == nullptr)
        return 0;
    std::FILE *f = std::fopen(path.get(), "r");
    if (f == nullptr)
        return 0;
    char *line = nullptr;
    std::size_t cap = 0;
    uint32_t addr = 0;
    for (ssize_t len; (len = getline(&line, &cap, f)) >= 0;) {
        std::string_view text(line, static_cast<std::size_t>(len));
        if (has_whole_word(text, base)) {
            addr = address_field(text);
            break;
        }
    }
    std::free(line);
    std::fclose(f);
    return addr;
}

// The register a command's first word names: a typed address (ten
// characters beginning with "0") or a looked-up name.  0 when it cannot be
// resolved or lies outside the window.
uint32_t resolve(const char *word) noexcept {
    uint32_t addr = std::strlen(word) == 10 && word[0] == '0'
                        ? low32(word)
                        : static_cast<uint32_t>(regName2Addr(word));
    return in_window(addr) ? addr : 0;
}

// The register window for one command.  A window that could not be mapped
// has already said so and is not ok().
class reg_window {
  public:
    explicit reg_window(cli_shell_t *shell) noexcept : shell_(shell) {
        const auto &sys = cli::detail::sys();
        unique_c_ptr<char> path = g_mem_device.get();
        fd_ = path != nullptr ? sys.open(path.get(), O_RDWR) : -1;
        if (fd_ < 0) {
            // The message names the usual device, whatever the host set.
            cli_print(shell_, "FATAL: can't open /dev/mem \n");
            return;
        }
        void *p = sys.mmap(nullptr, CLI_REG_WINDOW_SIZE, PROT_READ | PROT_WRITE, MAP_SHARED, fd_,
                           kWindowOffset);
        if (p == MAP_FAILED) {
            cli_print(shell_, "FATAL: can't map register window \n");
            return;
        }
        words_ = static_cast<volatile uint32_t *>(p);
    }
    ~reg_window() {
        const auto &sys = cli::detail::sys();
        if (words_ != nullptr &&
            sys.munmap(const_cast<uint32_t *>(words_), CLI_REG_WINDOW_SIZE) != 0)
            cli_print(shell_, "unmap fail!\n");
        if (fd_ >= 0)
            sys.close(fd_);
    }
    reg_window(const reg_window &) = delete;
    reg_window &operator=(const reg_window &) = delete;

    bool ok() const noexcept { return words_ != nullptr; }

    // How many of count words from addr on lie inside the window.
    static uint32_t words_inside(uint32_t addr, uint32_t count) noexcept {
        std::size_t left = kWindowWords - index(addr);
        return count < left ? count : static_cast<uint32_t>(left);
    }
    // One 32-bit access to the word that holds addr plus i words.
    uint32_t read(uint32_t addr, uint32_t i = 0) const noexcept { return words_[index(addr) + i]; }
    void write(uint32_t addr, uint32_t i, uint32_t value) const noexcept {
        words_[index(addr) + i] = value;
    }

  private:
    static std::size_t index(uint32_t addr) noexcept { return (addr - CLI_REG_WINDOW_BASE) / 4; }

    cli_shell_t *shell_;
    int fd_ = -1;
    volatile uint32_t *words_ = nullptr;
};

} // namespace

extern "C" {

const cli_reg_block_t reg_array[2] = {
    {"NI_HV_PT", 0x90},
    {"DMA_SEC_DMA_LSO_VP", 0xA0},
};

uint32_t cli_reg_mem_device_set(const char *path) noexcept { return g_mem_device.set(path); }

uint32_t cli_reg_name_file_set(const char *path) noexcept { return g_name_file.set(path); }

uint64_t regName2Addr(const char *name) noexcept {
    CLI_CHECK_ARG(name != nullptr, 0);
    std::string_view base(name);
    uint32_t instance = 0;
    if (std::size_t dot = base.find('.'); dot != std::string_view::npos) {
        instance = low32(name + dot + 1);
        base = base.substr(0, dot);
    }
    base = base.substr(0, 127);
    uint32_t addr = lookup_name(base);
    if (addr != 0 && instance != 0) {
        for (const cli_reg_block_t &block : reg_array) {
            if (base.starts_with(block.name)) {
                addr += block.stride * instance;
                break;
            }
        }
    }
    return addr;
}

cli_err_t register_user_read(cli_shell_t *shell, uint32_t argc, char **argv) noexcept {
    CLI_CHECK_ARG(shell != nullptr && argc >= 1 && argv != nullptr && argv[0] != nullptr, 0);
    uint32_t addr = resolve(argv[0]);
    if (addr == 0)
        return 0;
    uint32_t count = argc >= 2 && argv[1] != nullptr ? low32(argv[1]) : 1;
    reg_window window(shell);
    if (!window.ok())
        return 0;
    // Words past the window's end are not read: the listing stops there.
    count = reg_window::words_inside(addr, count);
    cli_print(shell, "\r\n");
    for (uint32_t i = 0; i < count; ++i) {
        if (i % 4 == 0)
            cli_print(shell, "%08x: ", addr + 4 * i);
        cli_print(shell, "%08x ", window.read(addr, i));
        if ((i + 1) % 4 == 0)
            cli_print(shell, "\r\n");
    }
    cli_print(shell, "\r\n");
    return 0;
}

cli_err_t register_user_write(cli_shell_t *shell, uint32_t argc, char **argv) noexcept {
    CLI_CHECK_ARG(shell != nullptr && argc >= 2 && argv != nullptr && argv[0] != nullptr &&
                      argv[1] != nullptr,
                  0);
    uint32_t addr = resolve(argv[0]);
    if (addr == 0)
        return 0;
    uint32_t value = low32(argv[1]);
    uint32_t count = argc >= 3 && argv[2] != nullptr ? low32(argv[2]) : 1;
    reg_window window(shell);
    if (!window.ok())
        return 0;
    // Words past the window's end are not written.
    count = reg_window::words_inside(addr, count);
    for (uint32_t i = 0; i < count; ++i)
        window.write(addr, i, value);
    return 0;
}

cli_err_t register_user_field(cli_shell_t *shell, uint32_t argc, char **argv) noexcept {
    CLI_CHECK_ARG(shell != nullptr && argc >= 3 && argv != nullptr && argv[0] != nullptr &&
                      argv[1] != nullptr && argv[2] != nullptr,
                  0);
    uint32_t addr = resolve(argv[0]);
    if (addr == 0)
        return 0;
    uint32_t msb = low32(argv[1]);
    uint32_t lsb = low32(argv[2]);
    // Bit numbers above 31 (only a direct call can pass them) would shift
    // past the word.
    if (msb < lsb || msb > 31)
        return 1;
    uint32_t mask = ~0u << (31 - msb) >> (31 - (msb - lsb)) << lsb;
    reg_window window(shell);
    if (!window.ok())
        return 0;
    uint32_t word = window.read(addr);
    if (argc >= 4 && argv[3] != nullptr) {
        uint32_t field = low32(argv[3]);
        window.write(addr, 0, ((field << lsb) & mask) | (word & ~mask));
    } else {
        cli_print(shell, "\r\n%08x[%d-%d]: ", addr, static_cast<int>(msb),
                  static_cast<int>(lsb));
        cli_print(shell, "%08x \r\n", (word & mask) >> lsb);
    }
    return 0;
}

const cli_cmd_entry_t register_user_read_cmd = {
    register_user_read, "reg_op read  REGISTER [<1-65535>]",
    "Register operate\nRead register\nRegister address\nHow many words do you want to read\n"};
const cli_cmd_entry_t register_user_write_cmd = {
    register_user_write, "reg_op write REGISTER <0-0xffffffff> [<1-65535>]",
    "Register operate\nWrite register\nRegister address\nRegister value\n"
    "How many words do you want to write\n"};
const cli_cmd_entry_t register_user_field_cmd = {
    register_user_field, "reg_op field REGISTER <0-31> <0-31> [<0-0xffffffff>]",
    "Register operate\nField operate\nRegister address\nMSB of the register\n"
    "LSB of the register\nRegister field value\n"};

} // extern "C"
