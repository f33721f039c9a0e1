#!/usr/bin/env python3
"""Generates the hardware command catalogue from src/hw/catalogue.txt.

Every register of the list gives one get command and either no set
command, one whole set command or one set command per field.  The
generator writes, into --outdir:

  include/vx-cli/cli_aal_catalogue.h  declarations of every generated export
  cli_aal_catalogue_0.cpp ... _3.cpp  the forwarded handlers and their records
  cli_aal_catalogue_reg.cpp           module entries and cli_aal_<module>_cmd_reg
  cli_aal_catalogue_table.h           the row type of the command table
  cli_aal_catalogue_table.inc         one row per command, for a simulator
  cli_aal_catalogue_modules.inc       the modules in registration order, for cli_aal_init
  cli_aal_catalogue_names.txt         every exported name defined above
  cli_product_tables.cpp              the product configuration already parsed
                                      (tools/catalogue_prebuilt.py), with the
                                      library's own records read from the
                                      --records sources

Before writing anything it checks the list against its own header lines and
the catalogue's fixed totals, and rebuilds the known-good commands of
KNOWN_GOOD; any difference stops the build with a message naming the line.
Files whose content did not change are not rewritten, so that a change of
this script's comments does not rebuild the library.
"""
import argparse
import os
import re
import sys

import catalogue_prebuilt
from dataclasses import dataclass, field as dc_field

# ---------------------------------------------------------------------------
# Fixed facts of the catalogue.

MODULE_COUNT = 47
FIRST_MODULE_NODE = 14
AAL_NODE_MACRO = "CLI_AAL_NODE"
GET_TOTAL = 779
SET_TOTAL = 4905
ARGS_MAX = 7           # device ID, parameters, array index and value
NAME_SIZE = 128        # the request block's name field (cli_ioctl.h)
SOURCE_SPLIT = 4       # cli_aal_catalogue_<n>.cpp files

DEVICE = "<0-0xf>"
DEVICE_HELP_GET = "device information "
DEVICE_HELP_SET = "device ID "

# Value kinds: syntax item and table constant.
KINDS = {
    "u32": ("<0-0xffffffff>", "CLI_AAL_VALUE_U32"),
    "u64": ("<0-0xffffffffffffffff>", "CLI_AAL_VALUE_U64"),
    "mac": ("A:B:C:D:E:F", "CLI_AAL_VALUE_MAC"),
}

# Register l2_cf_key types and shows its data_bits_<x> and care_bits_<x>
# fields without the underscore after the prefix; handler names keep it.
TYPED_SPELLING = {
    ("l2_classification", "l2_cf_key"): ("data_bits_", "care_bits_"),
}

# Shape of the list, counted over registers, fields and command positions.
# A miscopied line changes at least one of them.
SHAPE = {
    "read-only registers": 260,
    "whole set registers": 184,
    "field set registers": 335,
    "array fields": 18,
    "keywords in braces": 11,
    "fields typed without underscore": 40,
    "fields with upper-case letters": 19,
    "whole sets not led by the index parameters": 1,
    "32-bit parameters of all commands": 9488,
    "64-bit parameters of all commands": 13,
    "MAC parameters of all commands": 112,
}

# Known-good commands: (handler, syntax, help).  Each is rebuilt from the
# list and compared byte for byte.
KNOWN_GOOD = [
    ("cli_aal_l3_tm_es_ena_get",
     "show es_ena <0-0xf> ",
     "show information \nshow es_ena info \ndevice information \n"),
    ("cli_aal_l3_tm_es_ena_ena_set",
     "es_ena <0-0xf> <0-0xffffffff> ",
     "set for l3_tm_es_ena\ndevice ID \nena\n"),
    ("cli_aal_l3_tm_voq_drop_ena_get",
     "show voq_drop_ena <0-0xf> <0-0xffffffff> <0-0xffffffff> ",
     "show information \nshow voq_drop_ena info \ndevice information \nport_id\nvoq_id\n"),
    ("cli_aal_l3_tm_voq_drop_ena_ena_set",
     "voq_drop_ena <0-0xf> <0-0xffffffff> <0-0xffffffff> <0-0xffffffff> ",
     "set for l3_tm_voq_drop_ena\ndevice ID \nport_id\nvoq_id\nena\n"),
    ("cli_aal_ni_xge_flowctrl_config_rx_pausereq_sel_set",
     "ni_xge_flowctrl <0-0xf> rx_pausereq_sel <0-0xffffffff> <0-0xffffffff> ",
     "set for ni_xge_flowctrl\ndevice ID \nSet for rx_pausereq_sel\nport_id\nrx_pausereq_sel\n"),
    ("cli_aal_l2_cls_ipv6_short_key_cfg_ipv6_da_set",
     "ipv6_short_key <0-0xf> ipv6_da <0-0xffffffff> <0-3> <0-0xffffffff> ",
     "set for l2_cls_ipv6_short_key\ndevice ID \nSet for ipv6_da\nentry_id\nindex for ipv6_da\n"
     "ipv6_da\n"),
    ("cli_aal_l3_specpkt_detect_config_user_def_0_mac_set",
     "detect <0-0xf> user_def_0_mac A:B:C:D:E:F ",
     "set for l3_specpkt_detect\ndevice ID \nSet for user_def_0_mac\nuser_def_0_mac\n"),
    ("cli_aal_ptp_load_timer_nsec_set",
     "load_timer <0-0xf> <0-0xffffffffffffffff> <0-0xffffffff> ",
     "set for ptp_load_timer\ndevice ID \nsec\nnsec\n"),
    ("cli_aal_epon_sw_debug_size_set",
     "sw_debug <0-0xf> <0-0xffffffff> A:B:C:D:E:F A:B:C:D:E:F <0-0xffffffff> <0-0xffffffff> "
     "<0-0xffffffff> ",
     "set for epon_sw_debug\ndevice ID \nllidIdx\ndmac\nsmac\nswFrameType\nnumber\nsize\n"),
    # The underscore after data_bits is typed and shown away.
    ("cli_aal_l2_cf_key_cfg_data_bits_valid_set",
     "l2_cf_key <0-0xf> data_bitsvalid <0-0xffffffff> <0-0xffffffff> ",
     "set for l2_cf_key\ndevice ID \nSet for data_bitsvalid\nentry_id\ndata_bitsvalid\n"),
    # The whole set takes other parameters than the get's index.
    ("cli_aal_fdb_port_limit_get",
     "show port_limit <0-0xf> <0-0xffffffff> ",
     "show information \nshow port_limit info \ndevice information \nport_id\n"),
    ("cli_aal_fdb_port_limit_addr_limit_set",
     "port_limit <0-0xf> <0-0xffffffff> <0-0xffffffff> ",
     "set for fdb_port_limit\ndevice ID \nlpid\naddr_limit\n"),
    # Free-text parameter help.
    ("cli_aal_l3_specpkt_ctrl_config_cos_set",
     "ctrl <0-0xf> cos <0-0xffffffff> <0-0xffffffff> <0-0xffffffff> ",
     "set for l3_specpkt_ctrl\ndevice ID \nSet for cos\nLPB special packet select, 0~1\n"
     "special packet type, 0~57\ncos\n"),
    # A keyword that is not the key less the prefix.
    ("cli_aal_l2fe_pe_my_mac_get",
     "show pe_my_mac <0-0xf> ",
     "show information \nshow pe_my_mac info \ndevice information \n"),
    # A mixed-case field name is kept as written.
    ("cli_aal_ni_xaui_xgxs_intr_cfg_config_Tx_SyncDet0_set",
     "ni_xaui_xgxs_intr_cfg <0-0xf> Tx_SyncDet0 <0-0xffffffff> ",
     "set for ni_xaui_xgxs_intr_cfg\ndevice ID \nSet for Tx_SyncDet0\nTx_SyncDet0\n"),
    # A 64-bit field value.
    ("cli_aal_l2_dos_atk_fib_dos_port_mask_set",
     "l2_dos_atk <0-0xf> dos_port_mask <0-0xffffffffffffffff> ",
     "set for l2_dos_atk\ndevice ID \nSet for dos_port_mask\ndos_port_mask\n"),
]


def fail(msg):
    sys.exit(f"gen_catalogue: {msg}")


# ---------------------------------------------------------------------------
# The list.

@dataclass
class Param:
    help: str          # the help line; the name unless quoted
    kind: str          # a key of KINDS
    quoted: bool = False


@dataclass
class Field:
    name: str          # as in the handler name
    kind: str
    array_n: int = 0   # N of an array field, 0 otherwise


@dataclass
class Register:
    lineno: int
    key: str
    keyword: str
    braced: bool
    index: list
    form: str          # "none", "whole" or "fields"
    whole: list = dc_field(default_factory=list)
    group: str = ""
    fields: list = dc_field(default_factory=list)


@dataclass
class Module:
    lineno: int
    name: str
    node: int
    prefix: str        # "" when keys and keywords coincide
    register_count: int
    set_count: int
    registers: list = dc_field(default_factory=list)


HEADER_RE = re.compile(
    r"(?P<name>[a-z0-9_]+), node (?P<node>\d+)"
    r"(?:, key prefix (?P<prefix>empty|[a-z0-9_]+), (?P<regs>\d+) registers, "
    r"(?P<sets>\d+) set commands:|(?P<none>: no registers\.))$")
REGISTER_RE = re.compile(
    r"(?P<key>[a-z0-9_]+)(?: \{(?P<keyword>[a-z0-9_]+)\})? "
    r"\((?P<index>(?:[^()\"]|\"[^\"]*\")*)\)"
    r"(?: set (?:\((?P<whole>(?:[^()\"]|\"[^\"]*\")*)\)|(?P<group>[a-z0-9_]+): (?P<fields>.+)))?$")
PARAM_RE = re.compile(r"(?:(?P<name>[A-Za-z0-9_]+)|\"(?P<text>[^\"]+)\")(?::(?P<kind>mac|u64))?")
FIELD_RE = re.compile(r"(?P<name>[A-Za-z0-9_]+)(?:\[(?P<n>[1-9][0-9]*)\])?(?::(?P<kind>mac|u64))?")


def split_items(text, item_re, where):
    """The matches of item_re in a ", "-separated list (possibly empty)."""
    items, pos = [], 0
    while pos < len(text):
        m = item_re.match(text, pos)
        if not m:
            fail(f"{where}: cannot read an item at {text[pos:pos + 30]!r}")
        items.append(m)
        pos = m.end()
        if pos < len(text):
            if not text.startswith(", ", pos):
                fail(f"{where}: expected \", \" at {text[pos:pos + 30]!r}")
            pos += 2
            if pos == len(text):
                fail(f"{where}: list ends in a separator")
    return items


def parse_params(text, where):
    params = []
    for m in split_items(text, PARAM_RE, where):
        quoted = m.group("text") is not None
        params.append(Param(m.group("text") if quoted else m.group("name"),
                            m.group("kind") or "u32", quoted))
    return params


def parse_register(line, lineno, module, where):
    m = REGISTER_RE.match(line)
    if not m:
        fail(f"{where}: not a register line: {line!r}")
    key = m.group("key")
    if m.group("keyword"):
        keyword = m.group("keyword")
        if key.startswith(module.prefix) and keyword == key[len(module.prefix):]:
            fail(f"{where}: keyword {{{keyword}}} is the default one and must not be given")
    elif key.startswith(module.prefix):
        keyword = key[len(module.prefix):]
    else:
        fail(f"{where}: key {key} lacks the prefix {module.prefix} and gives no keyword")
    reg = Register(lineno, key, keyword, m.group("keyword") is not None,
                   parse_params(m.group("index"), where), "none")
    if m.group("whole") is not None:
        reg.form = "whole"
        reg.whole = parse_params(m.group("whole"), where)
        if not reg.whole:
            fail(f"{where}: a whole set needs at least one parameter")
        if reg.whole[-1].quoted:
            fail(f"{where}: the last parameter names the handler and cannot be free text")
    elif m.group("group") is not None:
        reg.form = "fields"
        reg.group = m.group("group")
        for f in split_items(m.group("fields"), FIELD_RE, where):
            reg.fields.append(Field(f.group("name"), f.group("kind") or "u32",
                                    int(f.group("n") or 0)))
    return reg


def parse_list(path):
    modules = []
    current = None
    with open(path, encoding="utf-8") as f:
        text = f.read()
    for lineno, line in enumerate(text.split("\n"), 1):
        where = f"{path}:{lineno}"
        if line.startswith("#"):
            continue
        if not line.strip():
            current = None
            continue
        if line != line.strip() or "  " in line:
            fail(f"{where}: stray blanks in {line!r}")
        if current is None:
            m = HEADER_RE.match(line)
            if not m:
                fail(f"{where}: expected a module header line, got {line!r}")
            if m.group("none"):
                module = Module(lineno, m.group("name"), int(m.group("node")), "", 0, 0)
            else:
                prefix = m.group("prefix")
                module = Module(lineno, m.group("name"), int(m.group("node")),
                                "" if prefix == "empty" else prefix,
                                int(m.group("regs")), int(m.group("sets")))
            modules.append(module)
            current = module
        else:
            current.registers.append(parse_register(line, lineno, current, where))
    return modules


# ---------------------------------------------------------------------------
# Commands.

@dataclass
class Command:
    handler: str
    syntax: str
    help: str
    module: Module
    register: Register
    kind: str          # "get", "whole" or "field"
    field: Field = None
    params: list = dc_field(default_factory=list)  # index or whole set parameters
    argc: int = 0      # words that reach the driver


def typed_name(module, reg, name):
    """The field name as typed and shown."""
    for prefix in TYPED_SPELLING.get((module.name, reg.key), ()):
        if name.startswith(prefix):
            return prefix[:-1] + name[len(prefix):]
    return name


def make_command(handler, positions, module, reg, kind, params, fld=None):
    """positions: (syntax item, help line) per template position; every
    item is followed by one blank and every help line by a line end."""
    syntax = "".join(item + " " for item, _ in positions)
    help_text = "".join(line + "\n" for _, line in positions)
    argc = 1 + len(params) + (0 if fld is None else (2 if fld.array_n else 1))
    return Command(handler, syntax, help_text, module, reg, kind, fld, params, argc)


def param_positions(params):
    return [(KINDS[p.kind][0], p.help) for p in params]


def get_command(module, reg):
    positions = [("show", "show information "),
                 (reg.keyword, f"show {reg.keyword} info "),
                 (DEVICE, DEVICE_HELP_GET)] + param_positions(reg.index)
    return make_command(f"cli_aal_{reg.key}_get", positions, module, reg, "get", reg.index)


def set_commands(module, reg):
    head = [(reg.keyword, f"set for {reg.key}"), (DEVICE, DEVICE_HELP_SET)]
    if reg.form == "whole":
        name = f"cli_aal_{reg.key}_{reg.whole[-1].help}_set"
        return [make_command(name, head + param_positions(reg.whole), module, reg, "whole",
                             reg.whole)]
    cmds = []
    for fld in reg.fields:
        shown = typed_name(module, reg, fld.name)
        positions = head + [(shown, f"Set for {shown}")] + param_positions(reg.index)
        if fld.array_n:
            positions.append((f"<0-{fld.array_n}>", f"index for {shown}"))
        positions.append((KINDS[fld.kind][0], shown))
        cmds.append(make_command(f"cli_aal_{reg.key}_{reg.group}_{fld.name}_set", positions,
                                 module, reg, "field", reg.index, fld))
    return cmds


def module_commands(module):
    """The module's commands in installation order: sets, then gets."""
    sets = [c for reg in module.registers for c in set_commands(module, reg)]
    gets = [get_command(module, reg) for reg in module.registers]
    return sets, gets


# ---------------------------------------------------------------------------
# Checks.

def check(path, modules, per_module):
    errors = []
    if len(modules) != MODULE_COUNT:
        errors.append(f"{len(modules)} modules, expected {MODULE_COUNT}")
    names = set()
    for i, module in enumerate(modules):
        where = f"{path}:{module.lineno} ({module.name})"
        if module.node != FIRST_MODULE_NODE + i:
            errors.append(f"{where}: node {module.node}, expected {FIRST_MODULE_NODE + i}")
        if module.name in names:
            errors.append(f"{where}: module listed twice")
        names.add(module.name)
        sets, gets = per_module[module.name]
        if len(module.registers) != module.register_count:
            errors.append(f"{where}: {len(module.registers)} registers, the header says "
                          f"{module.register_count}")
        if len(sets) != module.set_count:
            errors.append(f"{where}: {len(sets)} set commands, the header says {module.set_count}")
        # Two commands of one node with the same template cannot be told apart.
        seen = {}
        for c in sets + gets:
            if c.syntax in seen:
                errors.append(f"{path}:{c.register.lineno}: {c.handler} is typed as "
                              f"{seen[c.syntax]} ({c.syntax!r})")
            seen[c.syntax] = c.handler

    commands = [c for m in modules for part in per_module[m.name] for c in part]
    gets = sum(c.kind == "get" for c in commands)
    if gets != GET_TOTAL or len(commands) - gets != SET_TOTAL:
        errors.append(f"{gets} get and {len(commands) - gets} set commands, expected "
                      f"{GET_TOTAL} and {SET_TOTAL}")

    made_by = {}
    for c in commands:
        if c.handler in made_by:
            errors.append(f"{path}:{c.register.lineno}: {c.handler} also made by line "
                          f"{made_by[c.handler]}")
        made_by.setdefault(c.handler, c.register.lineno)
        if c.argc > ARGS_MAX:
            errors.append(f"{path}:{c.register.lineno}: {c.handler} has {c.argc} arguments, "
                          f"at most {ARGS_MAX}")
        if len(c.handler) >= NAME_SIZE:
            errors.append(f"{path}:{c.register.lineno}: {c.handler} does not fit the request")
    distinct = len({c.handler for c in commands})
    if distinct != GET_TOTAL + SET_TOTAL:
        errors.append(f"{distinct} distinct handler names, expected {GET_TOTAL + SET_TOTAL}")

    shape = count_shape(modules, commands)
    for what, want in SHAPE.items():
        if shape[what] != want:
            errors.append(f"{shape[what]} {what}, expected {want}")

    by_handler = {c.handler: c for c in commands}
    for handler, syntax, help_text in KNOWN_GOOD:
        c = by_handler.get(handler)
        if c is None:
            errors.append(f"known-good command {handler} is not generated")
            continue
        if c.syntax != syntax:
            errors.append(f"{handler}: syntax {c.syntax!r}, expected {syntax!r}")
        if c.help != help_text:
            errors.append(f"{handler}: help {c.help!r}, expected {help_text!r}")

    if errors:
        fail("the command list is inconsistent:\n  " + "\n  ".join(errors))
    return commands


def count_shape(modules, commands):
    regs = [(m, r) for m in modules for r in m.registers]
    fields = [(m, r, f) for m, r in regs for f in r.fields]
    kinds = {k: 0 for k in KINDS}
    for c in commands:
        for p in c.params:
            kinds[p.kind] += 1
        if c.field:
            kinds[c.field.kind] += 1
    return {
        "read-only registers": sum(r.form == "none" for _, r in regs),
        "whole set registers": sum(r.form == "whole" for _, r in regs),
        "field set registers": sum(r.form == "fields" for _, r in regs),
        "array fields": sum(f.array_n > 0 for _, _, f in fields),
        "keywords in braces": sum(r.braced for _, r in regs),
        "fields typed without underscore":
            sum(typed_name(m, r, f.name) != f.name for m, r, f in fields),
        "fields with upper-case letters": sum(f.name != f.name.lower() for _, _, f in fields),
        "whole sets not led by the index parameters":
            sum(r.form == "whole" and r.whole[:len(r.index)] != r.index for _, r in regs),
        "32-bit parameters of all commands": kinds["u32"],
        "64-bit parameters of all commands": kinds["u64"],
        "MAC parameters of all commands": kinds["mac"],
    }


# ---------------------------------------------------------------------------
# Output.

BANNER = "Generated by tools/gen_catalogue.py from src/hw/catalogue.txt; do not edit."


# C string literals as the pre-built tables write them.
c_string = catalogue_prebuilt.c_string


HANDLER_ARGS = "(cli_shell_t *shell, uint32_t argc, char **argv)"


def gen_header(modules, commands):
    out = [f"/* {BANNER}", " *",
           " * The hardware catalogue's handlers, their records and the module",
           " * functions (see cli_aal.h).  Each handler forwards its own name and",
           " * the typed words through cli_cmd_ioctl(). */",
           "#ifndef VX_CLI_AAL_CATALOGUE_H", "#define VX_CLI_AAL_CATALOGUE_H", "",
           "#include <vx-cli/cli_cmd.h>", "#include <vx-cli/cli_defs.h>", "", "CLI_BEGIN_DECLS", "",
           "/* Module entries and registration functions. */"]
    for m in modules:
        out.append(f"CLI_EXPORT cli_err_t cli_node_enter_{m.name}{HANDLER_ARGS} CLI_NOTHROW;")
        out.append(f"CLI_EXPORT extern const cli_cmd_entry_t cli_cmd_enter_{m.name};")
        out.append(f"CLI_EXPORT uint32_t cli_aal_{m.name}_cmd_reg(void) CLI_NOTHROW;")
    module = None
    for c in commands:
        if c.module is not module:
            module = c.module
            out += ["", f"/* {module.name} */"]
        out.append(f"CLI_EXPORT cli_err_t {c.handler}{HANDLER_ARGS} CLI_NOTHROW;")
        out.append(f"CLI_EXPORT extern const cli_cmd_entry_t {c.handler}_cmd;")
    out += ["", "CLI_END_DECLS", "", "#endif /* VX_CLI_AAL_CATALOGUE_H */", ""]
    return "\n".join(out)


LOCAL_PREFIX = "vx_local_"


def source_head(what, includes):
    out = [f"/* {BANNER}", f" * {what} */"]
    out += [f"#include <{name}>" for name in includes]
    out += ["",
            "/* Every record also has a hidden name.  The library's own tables refer",
            " * to the records by it, so that loading the library binds them inside it",
            " * instead of looking each one up among the exported symbols. */",
            f"#define LOCAL_RECORD(name) extern const cli_cmd_entry_t {LOCAL_PREFIX}##name \\",
            "    __attribute__((alias(#name), visibility(\"hidden\")))",
            f"#define LOCAL_RECORD_DECL(name) extern const cli_cmd_entry_t {LOCAL_PREFIX}##name \\",
            "    __attribute__((visibility(\"hidden\")))",
            "/* A record at its type's own alignment: a compiler may give a 24-byte",
            " * object 16, one record every 32 bytes, and the loader writes every page",
            " * of the records when it relocates their pointers. */",
            "#define RECORD_ALIGN __attribute__((aligned(alignof(cli_cmd_entry_t))))"]
    return out + ["", "extern \"C\" {", ""]


def gen_part(commands, n):
    out = source_head(f"Forwarded handlers and records, part {n} of {SOURCE_SPLIT}.",
                      ["vx-cli/cli_aal.h", "vx-cli/cli_ioctl.h"])
    for c in commands:
        out += [f"cli_err_t {c.handler}{HANDLER_ARGS} noexcept",
                "{",
                f"    return cli_cmd_ioctl(shell, {c_string(c.handler)}, argc, argv);",
                "}",
                f"const cli_cmd_entry_t {c.handler}_cmd RECORD_ALIGN = {{{c.handler},",
                f"    {c_string(c.syntax)},",
                f"    {c_string(c.help)}}};",
                f"LOCAL_RECORD({c.handler}_cmd);",
                ""]
    out += ["} /* extern \"C\" */", ""]
    return "\n".join(out)


def gen_reg(modules, per_module):
    out = source_head("Module entries and registration functions.",
                      ["stddef.h", "vx-cli/cli_aal.h", "vx-cli/cli_builtin.h", "vx-cli/cli_node.h"])
    out += [f"/* The records under their hidden names (see LOCAL_RECORD). */"]
    for m in modules:
        sets, gets = per_module[m.name]
        out += [f"LOCAL_RECORD_DECL({c.handler}_cmd);" for c in sets + gets]
    out += [""]
    for m in modules:
        sets, gets = per_module[m.name]
        entry_help = f"Enter {m.name} Node \n"
        out += [f"cli_err_t cli_node_enter_{m.name}(cli_shell_t *shell, uint32_t, char **) "
                "noexcept",
                "{",
                f"    cli_enter_node(shell, {m.node}, {c_string('-' + m.name)});",
                "    return 0;",
                "}",
                f"const cli_cmd_entry_t cli_cmd_enter_{m.name} RECORD_ALIGN = {{cli_node_enter_{m.name}, "
                f"{c_string(m.name)}, {c_string(entry_help)}}};",
                f"LOCAL_RECORD(cli_cmd_enter_{m.name});",
                ""]
        # One call per record, in order, rather than a table of pointers to
        # them: the table would be relocated at every load of the library.
        body = [f"uint32_t cli_aal_{m.name}_cmd_reg(void) noexcept", "{",
                f"    uint32_t last = cli_install_cmd({AAL_NODE_MACRO}, "
                f"&{LOCAL_PREFIX}cli_cmd_enter_{m.name});"]
        body += [f"    last = cli_install_cmd({m.node}, &{LOCAL_PREFIX}{c.handler}_cmd);"
                 for c in sets + gets]
        body.append("    return last;")
        out += body + ["}", ""]
    out += ["} /* extern \"C\" */", ""]
    return "\n".join(out)


def gen_table_header(params_max):
    return "\n".join([
        f"/* {BANNER}", " *",
        " * The row type of cli_aal_catalogue_table.inc, one row per catalogue",
        " * command (C++):",
        " *",
        " *   #include \"cli_aal_catalogue_table.h\"",
        " *   static const cli_aal_catalogue_row_t rows[] = {",
        " *   #include \"cli_aal_catalogue_table.inc\"",
        " *   };",
        " */",
        "#ifndef VX_CLI_AAL_CATALOGUE_TABLE_H", "#define VX_CLI_AAL_CATALOGUE_TABLE_H", "",
        "#include <stddef.h> /* NULL in the rows */", "#include <stdint.h>", "",
        f"#define CLI_AAL_TABLE_PARAMS_MAX {params_max}",
        f"#define CLI_AAL_TABLE_ROWS {GET_TOTAL + SET_TOTAL}", "",
        "enum cli_aal_cmd_kind {",
        "    CLI_AAL_CMD_GET = 1,       /* show <keyword> <device> <index parameters> */",
        "    CLI_AAL_CMD_WHOLE_SET = 2, /* <keyword> <device> <parameters> */",
        "    CLI_AAL_CMD_FIELD_SET = 3  /* <keyword> <device> <field> <index parameters>"
        " [<array index>] <value> */",
        "};", "",
        "enum cli_aal_value_kind {",
        "    CLI_AAL_VALUE_NONE = 0, /* no field value (get, whole set) */",
        "    CLI_AAL_VALUE_U32 = 1,  /* <0-0xffffffff> */",
        "    CLI_AAL_VALUE_U64 = 2,  /* <0-0xffffffffffffffff> */",
        "    CLI_AAL_VALUE_MAC = 3   /* A:B:C:D:E:F */",
        "};", "",
        "struct cli_aal_catalogue_param {",
        "    const char *name; /* the parameter's help line: its name, or a free text */",
        "    uint8_t kind;     /* cli_aal_value_kind */",
        "};", "",
        "struct cli_aal_catalogue_row {",
        "    const char *handler; /* the name the driver receives */",
        "    const char *module;  /* module (node) name */",
        "    const char *key;     /* register key */",
        "    uint8_t kind;        /* cli_aal_cmd_kind */",
        "    const char *field;   /* field sets: the field as in the handler name; else NULL */",
        "    uint8_t value;       /* field sets: kind of the value; else CLI_AAL_VALUE_NONE */",
        "    uint8_t array_n;     /* array fields: highest array index N; else 0 */",
        "    uint8_t param_count; /* entries used in params */",
        "    /* get and field sets: the register's index parameters; whole sets: the",
        "     * set's parameter list.  The device ID is never listed. */",
        "    struct cli_aal_catalogue_param params[CLI_AAL_TABLE_PARAMS_MAX];",
        "};", "",
        "typedef struct cli_aal_catalogue_row cli_aal_catalogue_row_t;", "",
        "#endif /* VX_CLI_AAL_CATALOGUE_TABLE_H */", ""])


KIND_ROW = {"get": "CLI_AAL_CMD_GET", "whole": "CLI_AAL_CMD_WHOLE_SET",
            "field": "CLI_AAL_CMD_FIELD_SET"}


def gen_table(commands):
    out = [f"/* {BANNER}", " *",
           " * One aggregate initializer per catalogue command, in installation",
           " * order (module by module: set commands, then get commands); include it",
           " * inside the definition of a cli_aal_catalogue_row_t array",
           " * (cli_aal_catalogue_table.h).  Row layout:",
           " *",
           " *   {handler, module, key, kind, field, value, array_n, param_count,",
           " *    {{param name, param kind}, ...}}",
           " *",
           " *   kind     CLI_AAL_CMD_GET, CLI_AAL_CMD_WHOLE_SET or CLI_AAL_CMD_FIELD_SET",
           " *   field    field sets only (spelt as in the handler), NULL otherwise",
           " *   value    the field's value kind (CLI_AAL_VALUE_U32, _U64, _MAC);",
           " *            CLI_AAL_VALUE_NONE for gets and whole sets",
           " *   array_n  the field's highest array index N, 0 when not an array",
           " *   params   gets and field sets: the register's index parameters;",
           " *            whole sets: the set's own parameter list",
           " *",
           " * The driver receives the device ID, then the parameters, then (field",
           " * sets) the array index and the value. */"]
    for c in commands:
        fld = c.field
        params = ", ".join(f"{{{c_string(p.help)}, {KINDS[p.kind][1]}}}" for p in c.params)
        out.append(
            f"{{{c_string(c.handler)}, {c_string(c.module.name)}, {c_string(c.register.key)}, "
            f"{KIND_ROW[c.kind]}, {c_string(fld.name) if fld else 'NULL'}, "
            f"{KINDS[fld.kind][1] if fld else 'CLI_AAL_VALUE_NONE'}, {fld.array_n if fld else 0}, "
            f"{len(c.params)}, {{{params}}}}},")
    return "\n".join(out) + "\n"


def gen_modules(modules, per_module):
    out = [f"/* {BANNER}", " *",
           " * The hardware modules in registration order, one X-macro line each:",
           " *",
           " *   CLI_AAL_MODULE(name, node, get commands, set commands)",
           " *",
           " * Define CLI_AAL_MODULE before including this file. */"]
    for m in modules:
        sets, gets = per_module[m.name]
        out.append(f"CLI_AAL_MODULE({m.name}, {m.node}, {len(gets)}, {len(sets)})")
    return "\n".join(out) + "\n"


def gen_names(modules, commands):
    names = []
    for m in modules:
        names += [f"cli_node_enter_{m.name}", f"cli_cmd_enter_{m.name}",
                  f"cli_aal_{m.name}_cmd_reg"]
    for c in commands:
        names += [c.handler, c.handler + "_cmd"]
    return "\n".join(names) + "\n"


def catalogue_records(modules, commands):
    """The catalogue's records as (handler, syntax, help) by record name."""
    records = {f"{c.handler}_cmd": (c.handler, c.syntax, c.help) for c in commands}
    for m in modules:
        records[f"cli_cmd_enter_{m.name}"] = (f"cli_node_enter_{m.name}", m.name,
                                              f"Enter {m.name} Node \n")
    return records


def write_if_changed(path, text):
    try:
        with open(path, encoding="utf-8") as f:
            if f.read() == text:
                return
    except FileNotFoundError:
        pass
    os.makedirs(os.path.dirname(path), exist_ok=True)
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(tmp, path)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n", 1)[0])
    ap.add_argument("--input", required=True, help="the command list (src/hw/catalogue.txt)")
    ap.add_argument("--outdir", required=True, help="where the generated files go")
    ap.add_argument("--records", nargs="+", default=[],
                    help="the library's sources that define the product's other records")
    args = ap.parse_args()

    modules = parse_list(args.input)
    per_module = {m.name: module_commands(m) for m in modules}
    commands = check(args.input, modules, per_module)

    size = -(-len(commands) // SOURCE_SPLIT)
    header = os.path.join("include", "vx-cli", "cli_aal_catalogue.h")
    files = {header: gen_header(modules, commands),
             "cli_aal_catalogue_reg.cpp": gen_reg(modules, per_module),
             "cli_aal_catalogue_table.h": gen_table_header(max(len(c.params) for c in commands)),
             "cli_aal_catalogue_table.inc": gen_table(commands),
             "cli_aal_catalogue_modules.inc": gen_modules(modules, per_module),
             "cli_aal_catalogue_names.txt": gen_names(modules, commands)}
    for n in range(SOURCE_SPLIT):
        files[f"cli_aal_catalogue_{n}.cpp"] = gen_part(commands[n * size:(n + 1) * size], n + 1)
    files["cli_product_tables.cpp"] = catalogue_prebuilt.emit_tables(
        BANNER, modules, per_module, args.records, catalogue_records(modules, commands))
    for name, text in files.items():
        write_if_changed(os.path.join(args.outdir, name), text)


if __name__ == "__main__":
    main()
