/*
 * Direct register access through the memory device.
 *
 * The register window is 0xF3000000 up to 0xF7300000, mapped from the
 * memory device (default "/dev/mem") for each command.  Registers are given
 * by address ("0x" and eight hex digits) or by name, looked up in the
 * register name file (default "/etc/reg.txt"), with an instance suffix
 * ".N" for the blocks of reg_array.
 *
 * A read or write of N words that would run past the end of the window
 * stops at the window's end: words beyond it are neither read nor written.
 */
#ifndef VX_CLI_REG_H
#define VX_CLI_REG_H

#include "cli_cmd.h"
#include "cli_defs.h"

CLI_BEGIN_DECLS

#define CLI_REG_WINDOW_BASE 0xF3000000u
#define CLI_REG_WINDOW_END 0xF7300000u
#define CLI_REG_WINDOW_SIZE 0x4300000u

/* A register block that repeats in instances. */
typedef struct cli_reg_block_s {
    char name[64];   /* block name prefix */
    uint32_t stride; /* bytes between instances */
} cli_reg_block_t;

/* The repeating blocks (hosts link against this name). */
CLI_EXPORT extern const cli_reg_block_t reg_array[2];

/* Host settings: the memory device and the register name file.  The path
 * is copied; NULL restores the default.  They may be changed while
 * sessions run: each command uses the path set when it starts.  Returns 0,
 * or 2 without memory (the setting is then unchanged). */
CLI_EXPORT uint32_t cli_reg_mem_device_set(const char *path) CLI_NOTHROW;
CLI_EXPORT uint32_t cli_reg_name_file_set(const char *path) CLI_NOTHROW;

/* The address of a named register, 0 when it cannot be resolved (hosts link
 * against this name). */
CLI_EXPORT uint64_t regName2Addr(const char *name) CLI_NOTHROW;

CLI_EXPORT cli_err_t register_user_read(cli_shell_t *shell, uint32_t argc, char **argv) CLI_NOTHROW;
CLI_EXPORT cli_err_t register_user_write(cli_shell_t *shell, uint32_t argc, char **argv) CLI_NOTHROW;
CLI_EXPORT cli_err_t register_user_field(cli_shell_t *shell, uint32_t argc, char **argv) CLI_NOTHROW;
CLI_EXPORT extern const cli_cmd_entry_t register_user_read_cmd;
CLI_EXPORT extern const cli_cmd_entry_t register_user_write_cmd;
CLI_EXPORT extern const cli_cmd_entry_t register_user_field_cmd;

CLI_END_DECLS

#endif /* VX_CLI_REG_H */
