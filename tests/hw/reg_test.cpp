// The register commands on a stand-in for the memory device: a sparse file
// as large as the physical address space up to the window's end, so the
// window maps at its real offset and every access can be checked in the
// file.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/alloc.hpp"
#include "hw/sys.hpp"
#include "support/session.hpp"
#include "vx-cli/cli.h"

namespace {

using vx_test::Session;

constexpr uint32_t kBase = 0xF3000000u;
constexpr uint32_t kEnd = 0xF7300000u;
// Room after the window's end for words that must never be touched.
constexpr off_t kSlack = 0x2000;
const std::string kPrompt = "Valdrex(config)#";

std::string temp_path(const char *stem) {
    std::string path = std::string("/tmp/") + stem + "-XXXXXX";
    int fd = mkstemp(path.data());
    if (fd < 0)
        std::abort();
    ::close(fd);
    return path;
}

int open_fds() {
    int n = 0;
    DIR *d = opendir("/proc/self/fd");
    while (readdir(d) != nullptr)
        ++n;
    closedir(d);
    return n;
}

class Registers : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(cli_init(3, 0), 0u);
        cli_install_cmd(2, &register_user_read_cmd);
        cli_install_cmd(2, &register_user_write_cmd);
        cli_install_cmd(2, &register_user_field_cmd);
        cli_logo_set("", 0);

        mem_path = temp_path("vx-mem");
        mem_fd = ::open(mem_path.c_str(), O_RDWR);
        ASSERT_GE(mem_fd, 0);
        ASSERT_EQ(ftruncate(mem_fd, off_t{kEnd} + kSlack), 0);
        ASSERT_EQ(cli_reg_mem_device_set(mem_path.c_str()), 0u);

        names_path = temp_path("vx-reg");
        write_names("");
        ASSERT_EQ(cli_reg_name_file_set(names_path.c_str()), 0u);
    }
    void TearDown() override {
        cli::detail::sys_reset();
        cli_reg_mem_device_set(nullptr);
        cli_reg_name_file_set(nullptr);
        ::close(mem_fd);
        ::unlink(mem_path.c_str());
        ::unlink(names_path.c_str());
    }

    void write_names(const std::string &text) {
        std::ofstream(names_path, std::ios::trunc) << text;
    }
    void poke(uint64_t addr, uint32_t value) {
        ASSERT_EQ(pwrite(mem_fd, &value, 4, static_cast<off_t>(addr)), 4);
    }
    uint32_t peek(uint64_t addr) {
        uint32_t value = 0;
        EXPECT_EQ(pread(mem_fd, &value, 4, static_cast<off_t>(addr)), 4);
        return value;
    }
    // What one line typed in node 2 prints between its echo and the next
    // prompt.
    std::string run(const std::string &line) {
        Session session;
        std::string out = session.run("enable\rconfig\r" + line + "\r");
        const std::string head = "Valdrex>enable\r\nValdrex#config\r\n" + kPrompt + line + "\r\n";
        EXPECT_EQ(out.substr(0, head.size()), head);
        EXPECT_GE(out.size(), head.size() + kPrompt.size());
        if (out.size() < head.size() + kPrompt.size())
            return out;
        EXPECT_EQ(out.substr(out.size() - kPrompt.size()), kPrompt);
        return out.substr(head.size(), out.size() - head.size() - kPrompt.size());
    }

    std::string mem_path, names_path;
    int mem_fd = -1;
};

TEST_F(Registers, ReadLayouts) {
    for (uint32_t i = 0; i < 8; ++i)
        poke(kBase + 4 * i, 0xA0000000u + i);
    poke(kEnd - 8, 0xBBBB0001u);
    poke(kEnd - 4, 0xBBBB0002u);
    struct Case {
        const char *line, *want;
    };
    const Case cases[] = {
        {"reg_op read 0xf3000000", "\r\nf3000000: a0000000 \r\n"},
        {"reg_op read 0xF3000000 4", "\r\nf3000000: a0000000 a0000001 a0000002 a0000003 \r\n\r\n"},
        {"reg_op read 0xf3000000 6",
         "\r\nf3000000: a0000000 a0000001 a0000002 a0000003 \r\nf3000010: a0000004 a0000005 \r\n"},
        // The labels follow the typed address; the words are the aligned ones.
        {"reg_op read 0xf3000002 2", "\r\nf3000002: a0000000 a0000001 \r\n"},
        // The window's edges.
        {"reg_op read 0xf72ffffc", "\r\nf72ffffc: bbbb0002 \r\n"},
        {"reg_op read 0xf7300000", ""},
        {"reg_op read 0xf2fffffc", ""},
        {"reg_op read 0x00000000", ""},
        // Ten characters with a leading "0" but decimal: far below the window.
        {"reg_op read 0123456789", ""},
        // Running past the end stops at the last word.
        {"reg_op read 0xf72ffff8 4", "\r\nf72ffff8: bbbb0001 bbbb0002 \r\n"},
        {"reg_op read 0xf72ffffe 9", "\r\nf72ffffe: bbbb0002 \r\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(run(c.line), c.want);
    }
}

TEST_F(Registers, WritesStoreTheValueIntoConsecutiveWords) {
    for (uint32_t a = 0xF30000FC; a <= 0xF300010C; a += 4)
        poke(a, 0x5A5A5A5A);
    EXPECT_EQ(run("reg_op write 0xf3000100 0x1 3"), "");
    EXPECT_EQ(peek(0xF30000FC), 0x5A5A5A5Au);
    EXPECT_EQ(peek(0xF3000100), 1u);
    EXPECT_EQ(peek(0xF3000104), 1u);
    EXPECT_EQ(peek(0xF3000108), 1u);
    EXPECT_EQ(peek(0xF300010C), 0x5A5A5A5Au);
    // One word without a count; an unaligned address writes its word.
    EXPECT_EQ(run("reg_op write 0xf30000fe 4294967295"), "");
    EXPECT_EQ(peek(0xF30000FC), 0xFFFFFFFFu);
    EXPECT_EQ(peek(0xF3000100), 1u);
    // Outside the window nothing is written.
    EXPECT_EQ(run("reg_op write 0xf7300000 0x1"), "");
    EXPECT_EQ(peek(kEnd), 0u);
}

// The window as the commands map it, with the words after its end mapped
// too (the file goes on), so that an access past the end would land on
// them instead of faulting.
struct MapLog {
    std::size_t length = 0;
    int prot = 0, flags = 0;
    off_t offset = 0;
    int maps = 0, unmaps = 0;
    int unmap_result = 0;
};
MapLog g_map;

void *wide_mmap(void *addr, std::size_t length, int prot, int flags, int fd, off_t offset) noexcept {
    g_map.length = length;
    g_map.prot = prot;
    g_map.flags = flags;
    g_map.offset = offset;
    ++g_map.maps;
    return ::mmap(addr, length + kSlack, prot, flags, fd, offset);
}
int wide_munmap(void *addr, std::size_t length) noexcept {
    ++g_map.unmaps;
    ::munmap(addr, length + kSlack);
    return g_map.unmap_result;
}

TEST_F(Registers, NothingPastTheWindowsEndIsEverReadOrWritten) {
    g_map = MapLog{};
    cli::detail::sys().mmap = wide_mmap;
    cli::detail::sys().munmap = wide_munmap;
    poke(kEnd - 8, 0x11111111);
    poke(kEnd - 4, 0x22222222);
    poke(kEnd, 0xDEADBEEF);
    poke(kEnd + 4, 0xDEADBEEF);

    EXPECT_EQ(run("reg_op read 0xf72ffff8 65535"), "\r\nf72ffff8: 11111111 22222222 \r\n");
    EXPECT_EQ(run("reg_op write 0xf72ffff8 0x5 4"), "");
    EXPECT_EQ(peek(kEnd - 8), 5u);
    EXPECT_EQ(peek(kEnd - 4), 5u);
    EXPECT_EQ(peek(kEnd), 0xDEADBEEFu);
    EXPECT_EQ(peek(kEnd + 4), 0xDEADBEEFu);

    // Mapped as the device expects it, and released each time.
    EXPECT_EQ(g_map.length, 0x4300000u);
    EXPECT_EQ(g_map.prot, PROT_READ | PROT_WRITE);
    EXPECT_EQ(g_map.flags, MAP_SHARED);
    EXPECT_EQ(g_map.offset, off_t{0xF3000000});
    EXPECT_EQ(g_map.maps, 2);
    EXPECT_EQ(g_map.unmaps, 2);
}

TEST_F(Registers, AFailedUnmapIsReportedAfterTheOutput) {
    g_map = MapLog{};
    g_map.unmap_result = -1;
    cli::detail::sys().mmap = wide_mmap;
    cli::detail::sys().munmap = wide_munmap;
    poke(kBase, 0x1234);
    EXPECT_EQ(run("reg_op read 0xf3000000"), "\r\nf3000000: 00001234 \r\nunmap fail!\r\n");
    EXPECT_EQ(run("reg_op write 0xf3000000 7"), "unmap fail!\r\n");
    EXPECT_EQ(peek(kBase), 7u);
}

TEST_F(Registers, FieldsReadAndWriteOnlyTheirBits) {
    poke(kBase, 0x12345678);
    struct Case {
        const char *line, *want;
        uint32_t word_after;
    };
    const Case cases[] = {
        {"reg_op field 0xf3000000 7 4", "\r\nf3000000[7-4]: 00000007 \r\n", 0x12345678},
        {"reg_op field 0xf3000000 31 0", "\r\nf3000000[31-0]: 12345678 \r\n", 0x12345678},
        {"reg_op field 0xf3000000 0 0", "\r\nf3000000[0-0]: 00000000 \r\n", 0x12345678},
        {"reg_op field 0xf3000000 31 28", "\r\nf3000000[31-28]: 00000001 \r\n", 0x12345678},
        // Bits of the value above the field are dropped, the others kept.
        {"reg_op field 0xf3000000 7 4 0x1f", "", 0x123456F8},
        {"reg_op field 0xf3000000 0 0 1", "", 0x123456F9},
        {"reg_op field 0xf3000000 31 0 0xcafe", "", 0x0000CAFE},
        {"reg_op field 0xf3000000 15 8 0", "", 0x000000FE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(run(c.line), c.want);
        EXPECT_EQ(peek(kBase), c.word_after);
    }
}

TEST_F(Registers, MsbBelowLsbIsRefusedBeforeTheDeviceIsOpened) {
    // With a device that cannot be opened, opening it would say so.
    ASSERT_EQ(cli_reg_mem_device_set("/nonexistent/mem"), 0u);
    EXPECT_EQ(run("reg_op field 0xf3000000 4 7"), "  !Invalid parameter\r\n\r\n");
    EXPECT_EQ(run("reg_op field 0xf3000000 4 7 1"), "  !Invalid parameter\r\n\r\n");
    // An address outside the window ends the command before the check.
    EXPECT_EQ(run("reg_op field 0xf7300000 4 7"), "");
    // Called directly, bit numbers beyond the word are refused as well.
    Session s;
    cli_shell_t *shell = cli_shell_new(s.in(), s.out_stream());
    char a[] = "0xf3000000", m[] = "32", l[] = "0";
    char *args[] = {a, m, l};
    EXPECT_EQ(register_user_field(shell, 3, args), 1u);
    EXPECT_EQ(s.out(), "");
    cli_shell_delete(shell);
}

TEST_F(Registers, DevicesThatCannotBeUsed) {
    poke(kBase, 0x77);
    struct Case {
        const char *device, *want;
    };
    const Case cases[] = {
        // The message names the usual device, whatever path is set.
        {"/nonexistent/mem", "FATAL: can't open /dev/mem \r\n"},
        {"/tmp", "FATAL: can't open /dev/mem \r\n"},
        // Opens, but offers no mapping.
        {"/dev/null", "FATAL: can't map register window \r\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.device);
        ASSERT_EQ(cli_reg_mem_device_set(c.device), 0u);
        int fds = open_fds();
        EXPECT_EQ(run("reg_op read 0xf3000000 4"), c.want);
        EXPECT_EQ(run("reg_op write 0xf3000000 0x1"), c.want);
        EXPECT_EQ(run("reg_op field 0xf3000000 3 0 0"), c.want);
        EXPECT_EQ(run("reg_op field 0xf3000000 3 0"), c.want);
        // The device is closed again.
        EXPECT_EQ(open_fds(), fds);
    }
    EXPECT_EQ(peek(kBase), 0x77u);
    // And with the usable device nothing is left open either.
    ASSERT_EQ(cli_reg_mem_device_set(mem_path.c_str()), 0u);
    int fds = open_fds();
    EXPECT_EQ(run("reg_op read 0xf3000000"), "\r\nf3000000: 00000077 \r\n");
    EXPECT_EQ(open_fds(), fds);
}

const char kNames[] =
    "# register names\n"
    "NI_HV_PT_CTRL_EXT      0xf3000300 32 bits\n"
    "NI_HV_PT_CTRL\t0xf3000200\n"
    "DMA_SEC_DMA_LSO_VP_CFG 0xf3001000\n"
    "GLB_CTRL 0xf3002000\n"
    "LONELY\n"
    "LONELY 0xf3003000\n"
    "X_PORT_CFG 0xf3004000\n"
    "PORT_CFG-A 0xf3005000\n"
    "PORT_CFG 0xf3006000\n"
    "RRRG 0xf3007000\n"
    "R*G 0xf3007004\n"
    "LONG_ADDR 0xf30080001234\n"
    "0xf300000 0xf3000040\n"
    "lower 0xf3009000\n"
    "OUTSIDE 0x10000000\n";

TEST_F(Registers, NamesResolveAsWholeWordsOfTheFile) {
    const std::string long_base(127, 'L');
    write_names(kNames + long_base + " 0xf300a000\n");
    struct Case {
        std::string name;
        uint64_t want;
    };
    const Case cases[] = {
        // A name inside a longer one is not matched there.
        {"NI_HV_PT_CTRL", 0xF3000200},
        {"NI_HV_PT", 0},
        {"CTRL", 0},
        // Instances of the repeating blocks.
        {"NI_HV_PT_CTRL.2", 0xF3000200 + 2 * 0x90},
        {"NI_HV_PT_CTRL_EXT.1", 0xF3000300 + 0x90},
        {"DMA_SEC_DMA_LSO_VP_CFG.2", 0xF3001000 + 2 * 0xA0},
        {"DMA_SEC_DMA_LSO_VP_CFG.0x10", 0xF3001000 + 16 * 0xA0},
        {"GLB_CTRL.2", 0xF3002000},
        {"NI_HV_PT_CTRL.0", 0xF3000200},
        // The first line that holds the name decides, address or not.
        {"LONELY", 0},
        // "-" ends a word, "_" does not.
        {"PORT_CFG", 0xF3005000},
        // No pattern characters.
        {"R*G", 0xF3007004},
        // Only ten characters of the address are read.
        {"LONG_ADDR", 0xF3008000},
        {"0xf300000", 0xF3000040},
        {"lower", 0xF3009000},
        {"LOWER", 0},
        {"MISSING", 0},
        {"", 0},
        {".2", 0},
        // The base name is cut to 127 characters.
        {long_base, 0xF300A000},
        {long_base + "TAIL", 0xF300A000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(regName2Addr(c.name.c_str()), c.want);
    }
}

TEST_F(Registers, CommandsTakeNamesLikeAddresses) {
    write_names(kNames);
    poke(0xF3000200 + 2 * 0x90, 0xABCD);
    poke(0xF3000040, 0x40);
    EXPECT_EQ(run("reg_op read NI_HV_PT_CTRL.2"), "\r\nf3000320: 0000abcd \r\n");
    // Nine characters: a name, not an address.
    EXPECT_EQ(run("reg_op read 0xf300000"), "\r\nf3000040: 00000040 \r\n");
    EXPECT_EQ(run("reg_op write GLB_CTRL 0x7 2"), "");
    EXPECT_EQ(peek(0xF3002000), 7u);
    EXPECT_EQ(peek(0xF3002004), 7u);
    EXPECT_EQ(run("reg_op field GLB_CTRL 2 1"), "\r\nf3002000[2-1]: 00000003 \r\n");
    // Names that give no address, or one outside the window, do nothing.
    for (const char *line : {"reg_op read LONELY", "reg_op read MISSING", "reg_op read OUTSIDE",
                             "reg_op write OUTSIDE 1", "reg_op field LONELY 3 0 1"})
        EXPECT_EQ(run(line), "") << line;
    EXPECT_EQ(peek(0x10000000), 0u);
}

TEST_F(Registers, AnUnreadableNameFileResolvesNothing) {
    write_names(kNames);
    for (const char *file : {"/nonexistent/reg.txt", "/tmp"}) {
        SCOPED_TRACE(file);
        ASSERT_EQ(cli_reg_name_file_set(file), 0u);
        EXPECT_EQ(regName2Addr("GLB_CTRL"), 0u);
        EXPECT_EQ(run("reg_op read GLB_CTRL"), "");
    }
    ASSERT_EQ(cli_reg_name_file_set(names_path.c_str()), 0u);
    EXPECT_EQ(regName2Addr("GLB_CTRL"), 0xF3002000u);
}

TEST_F(Registers, SettingsKeepTheirPathWhenMemoryRunsOut) {
    write_names(kNames);
    cli::detail::mem_fail_after(0);
    uint32_t rc = cli_reg_name_file_set("/nonexistent/reg.txt");
    cli::detail::mem_fail_after(-1);
    EXPECT_EQ(rc, 2u);
    EXPECT_EQ(regName2Addr("GLB_CTRL"), 0xF3002000u);
    // The setting is a copy: the caller's buffer may change afterwards.
    std::string path = names_path;
    ASSERT_EQ(cli_reg_name_file_set(path.c_str()), 0u);
    path.assign(path.size(), 'x');
    EXPECT_EQ(regName2Addr("GLB_CTRL"), 0xF3002000u);
}

TEST_F(Registers, TheNameFileChangesSafelyWhileNamesAreLookedUp) {
    const std::string other = temp_path("vx-reg2");
    std::ofstream(names_path, std::ios::trunc) << "R 0xf3000010\n";
    std::ofstream(other, std::ios::trunc) << "R 0xf3000020\n";
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int i = 0; !stop.load(); ++i)
            cli_reg_name_file_set(i % 2 ? names_path.c_str() : other.c_str());
    });
    std::atomic<long> wrong{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 3; ++t)
        readers.emplace_back([&] {
            for (int i = 0; i < 300; ++i) {
                uint64_t a = regName2Addr("R");
                if (a != 0xF3000010 && a != 0xF3000020)
                    wrong++;
            }
        });
    for (std::thread &t : readers)
        t.join();
    stop = true;
    writer.join();
    ::unlink(other.c_str());
    EXPECT_EQ(wrong.load(), 0);
}

TEST_F(Registers, RecordsAsRegistered) {
    struct Case {
        const cli_cmd_entry_t *record;
        cli_handler_fn handler;
        const char *syntax, *help;
    };
    const Case cases[] = {
        {&register_user_read_cmd, register_user_read, "reg_op read  REGISTER [<1-65535>]",
         "Register operate\nRead register\nRegister address\nHow many words do you want to read\n"},
        {&register_user_write_cmd, register_user_write,
         "reg_op write REGISTER <0-0xffffffff> [<1-65535>]",
         "Register operate\nWrite register\nRegister address\nRegister value\n"
         "How many words do you want to write\n"},
        {&register_user_field_cmd, register_user_field,
         "reg_op field REGISTER <0-31> <0-31> [<0-0xffffffff>]",
         "Register operate\nField operate\nRegister address\nMSB of the register\n"
         "LSB of the register\nRegister field value\n"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.record->handler, c.handler);
        EXPECT_STREQ(c.record->syntax, c.syntax);
        EXPECT_STREQ(c.record->help, c.help);
    }
    EXPECT_STREQ(reg_array[0].name, "NI_HV_PT");
    EXPECT_EQ(reg_array[0].stride, 0x90u);
    EXPECT_STREQ(reg_array[1].name, "DMA_SEC_DMA_LSO_VP");
    EXPECT_EQ(reg_array[1].stride, 0xA0u);
}

} // namespace
