"""The product configuration already parsed, for tools/gen_catalogue.py.

cli_product_init() builds the 72 nodes of the product: the built-in
commands, the user and mode commands, the register commands in the global
range and the hardware catalogue.  All of it is fixed when the library is
built, so the generator parses it here, as the library's registry would,
and writes the result as constant data (cli_product_tables.cpp): the
templates with identical positions and strings stored once, each node's
command list, its commands with a secret parameter and its candidate
index.  cli_product_init() then only links the nodes to these tables.
The tables hold numbers and offsets rather than pointers, and the
handlers as distances the linker works out, so that the loader relocates
none of them; the library makes the public records from them when a
node's commands are first read (core/prebuilt.cpp).

What the registry does is followed exactly, and a test compares the
tables with a run-time registration of the same product:

- the template parser (core/template.hpp: parse_piece, classify_item, the
  help lines of core/template.cpp);
- the order of registration (init/init.cpp, shell/node_stack.cpp,
  shell/users.cpp, hw/aal.cpp and the generated module functions);
- the candidate index (core/node_index_build.cpp: build_index).

The records of the commands that are not part of the catalogue are read
from their definitions in the library's sources, so that their strings
are written in one place only.
"""
import re

# ---------------------------------------------------------------------------
# The records of the library's own commands, read from their definitions
# "const cli_cmd_entry_t NAME = {HANDLER, "syntax", "help"};" (adjacent
# string literals concatenated).

RECORD_RE = re.compile(r"\bconst cli_cmd_entry_t (?P<name>\w+) = \{")
TOKEN_RE = re.compile(r'\s*(?:(?P<ident>[A-Za-z_]\w*)|(?P<str>"(?:[^"\\\n]|\\.)*")|(?P<punct>[,}]))')
ESCAPES = {"n": "\n", "t": "\t", "\\": "\\", "\"": "\"", "'": "'", "?": "?", "0": "\0"}


def fail(msg):
    raise SystemExit(f"gen_catalogue: {msg}")


def c_literal_value(lit, where):
    body, out, i = lit[1:-1], [], 0
    while i < len(body):
        ch = body[i]
        if ch != "\\":
            out.append(ch)
            i += 1
            continue
        esc = body[i + 1]
        if esc not in ESCAPES or (esc == "0" and body[i + 2:i + 3].isdigit()):
            fail(f"{where}: escape \\{esc} is not read here")
        out.append(ESCAPES[esc])
        i += 2
    return "".join(out)


def read_records(paths):
    """name -> (handler, syntax, help) of every record defined in the files."""
    records = {}
    for path in paths:
        with open(path, encoding="utf-8") as f:
            text = f.read()
        for m in RECORD_RE.finditer(text):
            where = f"{path}: {m.group('name')}"
            pos, fields, strings = m.end(), [], []
            while True:
                t = TOKEN_RE.match(text, pos)
                if not t:
                    fail(f"{where}: cannot read the record at {text[pos:pos + 40]!r}")
                pos = t.end()
                if t.group("str"):
                    strings.append(c_literal_value(t.group("str"), where))
                    continue
                if strings:
                    fields.append("".join(strings))
                    strings = []
                if t.group("ident"):
                    fields.append(t.group("ident"))
                elif t.group("punct") == "}":
                    break
            if len(fields) != 3:
                fail(f"{where}: expected {{handler, syntax, help}}, read {fields!r}")
            if m.group("name") in records:
                fail(f"{where}: defined twice")
            records[m.group("name")] = tuple(fields)
    return records


# ---------------------------------------------------------------------------
# The order of registration of cli_product_init(): (node, privilege, record)
# for every node, in order.

NODES = 72
GLOBAL_RANGE = range(2, NODES - 1)     # cli_global_cmd_node_range(2, 71)
AAL_NODE = 8
PRI_NORMAL, PRI_HIGHEST = 1, 4
ROOT_BUILTINS = ["cli_cmd_history", "cli_cmd_list", "cli_cmd_cli_logout"]
NODE_BUILTINS = ["cli_cmd_node_exit", "cli_cmd_node_end", "cli_cmd_history", "cli_cmd_list",
                 "cli_cmd_cli_logout"]
USER_COMMANDS = ["cli_cmd_user_add", "cli_cmd_user_del", "cli_cmd_user_modify", "cli_cmd_user_debug"]
REGISTER_COMMANDS = ["register_user_read_cmd", "register_user_write_cmd", "register_user_field_cmd"]


def product_registrations(modules, per_module):
    """The registrations of cli_product_init() in order: (node, privilege,
    record name).  The catalogue's records are named as the generator
    names them."""
    regs = []
    add = lambda node, names, pri=PRI_NORMAL: regs.extend((node, pri, n) for n in names)
    # cli_init(72, 0): the root, enable and config nodes, the user commands,
    # the mode commands.
    add(0, ROOT_BUILTINS)
    add(1, NODE_BUILTINS)
    add(2, NODE_BUILTINS)
    add(2, USER_COMMANDS, PRI_HIGHEST)
    add(0, ["cli_cmd_enter_enable"])
    add(1, ["cli_cmd_enter_config"])
    add(2, ["cli_cmd_error_info", "cli_cmd_ssh_debug"])
    # Nodes 3 to 71 with their built-ins.
    for node in range(3, NODES):
        add(node, NODE_BUILTINS)
    # cli_aal_init(): the aal entry, the register commands in every node of
    # the global range, then each module's entry and commands.
    add(2, ["enter_aal_node_cmd"])
    for name in REGISTER_COMMANDS:
        for node in GLOBAL_RANGE:
            add(node, [name])
    for m in modules:
        sets, gets = per_module[m.name]
        add(AAL_NODE, [f"cli_cmd_enter_{m.name}"])
        add(m.node, [f"{c.handler}_cmd" for c in sets + gets])
    return regs


# ---------------------------------------------------------------------------
# The template parser, as the registry's (core/template.hpp).

TAG_KEYWORD, TAG_VARIABLE, TAG_RANGE, TAG_MAC, TAG_IPV4, TAG_IPV6 = 1, 2, 3, 4, 5, 6
MAX_NESTING = 20
BLANKS = " \t"


def is_upper_text(s):
    return all("A" <= c <= "Z" or c in "_-" for c in s)


def is_keyword_text(s):
    return all("a" <= c <= "z" or "0" <= c <= "9" or c in "_-" for c in s)


def is_digital_text(s):
    if len(s) > 2 and s[0] == "0" and s[1] in "xX":
        return all(c in "0123456789abcdefABCDEF" for c in s[2:])
    return all("0" <= c <= "9" for c in s)


def classify_item(text):
    """(rc, type): rc 1 for a malformed range; type 0 for no item."""
    if text == "A.B.C.D":
        return 0, TAG_IPV4
    if text == "A:B:C:D:E:F":
        return 0, TAG_MAC
    if text == "A::B":
        return 0, TAG_IPV6
    if len(text) >= 2 and text[0] == "<" and text[-1] == ">":
        if "-" not in text:
            return 1, 0
        fields = [f for f in text[1:-1].split("-") if f]
        if len(fields) < 2 or not all(is_digital_text(f) for f in fields[:2]):
            return 1, 0
        return 0, TAG_RANGE
    if is_upper_text(text):
        return 0, TAG_VARIABLE
    if is_keyword_text(text):
        return 0, TAG_KEYWORD
    return 0, 0


def parse_piece(piece):
    """(rc, items) of one trimmed piece: rc 0 accepted, 1 malformed;
    items: (text, type, optional) in written order."""
    START, WORD, INSIDE = 0, 1, 2
    st, stack, optional, span, items = START, [], 0, 0, []

    def complete(end):
        if end > span:
            rc, kind = classify_item(piece[span:end])
            if rc != 0:
                return rc
            if kind != 0:
                items.append((piece[span:end], kind, optional))
        return 0

    for i, ch in enumerate(piece):
        if ch == "[":
            if st != START:
                return 1, []
            st, span, optional = INSIDE, i + 1, 1
        elif ch == "]":
            if st != INSIDE or (i > 0 and piece[i - 1] == "["):
                return 1, []
            rc = complete(i)
            return rc, items if rc == 0 else []
        elif ch == "(":
            if len(stack) == MAX_NESTING:
                return 1, []
            stack.append(st)
            st, span = INSIDE, i + 1
        elif ch == ")":
            if st != INSIDE:
                return 1, []
            if stack:
                st = stack.pop()
            rc = complete(i)
            if rc != 0:
                return rc, []
            span = i + 1
        elif ch == "|":
            rc = complete(i)
            if rc != 0:
                return rc, []
            span = i + 1
        elif st == START:
            st = WORD
    if st == INSIDE:
        return 1, []
    rc = complete(len(piece))
    return rc, items if rc == 0 else []


def parse_template(syntax, help_text):
    """The positions of a template: (is_keyword, ((text, help or None, type,
    optional), ...)) in order."""
    positions = []
    for field in (f for f in syntax.split(" ") if f):
        piece = field.strip(BLANKS)
        rc, items = parse_piece(piece)
        if rc == 0:  # a malformed piece is left out
            positions.append([1 if is_keyword_text(piece) else 0, items])
    lines = [line.strip(BLANKS) for line in help_text.split("\n") if line]
    out, next_line = [], 0
    for is_keyword, items in positions:
        stored = []
        for text, kind, optional in items:
            help_line = lines[next_line] if next_line < len(lines) else None
            next_line += 1
            stored.append((text, help_line, kind, optional))
        out.append((is_keyword, tuple(stored)))
    return tuple(out)


def is_secret(template):
    return any(item[0] == "PASSWORD" for _, items in template for item in items)


# ---------------------------------------------------------------------------
# The candidate index of a node, as core/node_index_build.cpp builds it.

SECOND_TABLE_MIN = 16
SECOND_POSITION_MAX = 8
INDEX_PRIVILEGES = 8


def keywords_only(position):
    items = position[1]
    return bool(items) and all(item[2] == TAG_KEYWORD for item in items)


def build_index(cmds):
    """cmds: (privilege, template) per command of the node, where equal
    positions are the same position.  Returns the index's parts with
    keywords as strings."""
    first, others = [], []
    for i, (_, t) in enumerate(cmds):
        if t and keywords_only(t[0]):
            first += [(i, item[0]) for item in t[0][1]]
        else:
            others.append(i)
    first.sort(key=lambda e: (e[1].encode(), e[0]))
    visible = [sum(1 for p, _ in cmds if p <= v) for v in range(INDEX_PRIVILEGES)]
    max_privilege = max((p for p, _ in cmds), default=0)
    members = [(len(cmds[c][1]), cmds[c][0]) for c, _ in first]
    runs, seconds = [], []
    i = 0
    while i < len(first):
        j = i + 1
        while j < len(first) and first[j][1] == first[i][1]:
            j += 1
        run_cmds = [cmds[c][1] for c, _ in first[i:j]]
        shared = len(run_cmds[0])
        for t in run_cmds[1:]:
            if shared == 0:
                break
            k = 0
            while k < shared and k < len(t) and t[k] == run_cmds[0][k]:
                k += 1
            shared = k
        unique = all(first[k][0] != first[k - 1][0] for k in range(i + 1, j))
        position, second, second_count = 0, 0, 0
        if j - i >= SECOND_TABLE_MIN:
            for p in range(1, SECOND_POSITION_MAX + 1):
                if all(len(t) > p and keywords_only(t[p]) for t in run_cmds):
                    position = p
                    break
            if position:
                table = [(c, item[0]) for c, _ in first[i:j] for item in cmds[c][1][position][1]]
                table.sort(key=lambda e: (e[1].encode(), e[0]))
                second, second_count = len(seconds), len(table)
                seconds += table
        runs.append((i, j, position, second, second_count, shared, unique))
        i = j
    return {"cmd_count": len(cmds), "visible": visible, "max_privilege": max_privilege,
            "first": first, "members": members, "others": others, "runs": runs,
            "seconds": seconds}


# ---------------------------------------------------------------------------
# The tables.

def c_string(s):
    """A C string literal of the UTF-8 bytes of s."""
    out = []
    for b in s.encode():
        ch = chr(b)
        if ch in "\\\"":
            out.append("\\" + ch)
        elif ch == "\n":
            out.append("\\n")
        elif ch == "?":
            out.append("\\?")  # no trigraph can form
        elif " " <= ch <= "~":
            out.append(ch)
        else:
            out.append("\\%03o" % b)
    return '"' + "".join(out) + '"'


class Text:
    """NUL-terminated strings end to end, each stored once."""

    def __init__(self):
        self.offsets, self.parts, self.size = {}, [], 0

    def add(self, s):
        if s not in self.offsets:
            self.offsets[s] = self.size
            self.parts.append(s)
            self.size += len(s.encode()) + 1
        return self.offsets[s]

    def emit(self, name):
        """The strings, then eight more zero bytes (as the index's keyword
        text has them, so that keywords may be read eight bytes at a time)."""
        lines = [f"constexpr char {name}[{self.size + 9}] ="]
        lines += [f"    {c_string(s)} \"\\0\"" for s in self.parts]
        lines.append('    "\\0\\0\\0\\0\\0\\0\\0\\0";')
        return lines


def emit_tables(banner, modules, per_module, record_sources, catalogue_records):
    records = read_records(record_sources)
    records.update(catalogue_records)
    regs = product_registrations(modules, per_module)

    templates = {}   # (record, privilege) -> template
    nodes = [[] for _ in range(NODES)]
    for node, pri, name in regs:
        if name not in records:
            fail(f"the record {name} of node {node} is not defined in the sources read")
        key = (name, pri)
        if key not in templates:
            handler, syntax, help_text = records[name]
            templates[key] = (handler, parse_template(syntax, help_text))
        nodes[node].append(key)

    # Positions, then commands, each stored once.
    text = Text()
    positions = {}   # position -> its number
    cmd_ids = {}
    for node in nodes:
        for key in node:
            if key in cmd_ids:
                continue
            cmd_ids[key] = len(cmd_ids)
            for pos in templates[key][1]:
                if pos not in positions:
                    positions[pos] = len(positions)
                    for item in pos[1]:
                        text.add(item[0])
                        if item[1] is not None:
                            text.add(item[1])

    out = [f"// {banner}", "//",
           "// The product configuration already parsed: the templates of every",
           "// node of cli_product_init(), their positions and strings stored once,",
           "// each node's command list, its commands with a secret parameter and its",
           "// candidate index.  They refer to each other by number, to their",
           "// strings by offset and to their handlers by distance: the loader",
           "// relocates nothing of them (the few pointers to whole arrays aside),",
           "// and their pages stay shared.  The public records are made from them in the zero-filled",
           "// storage below when a node's commands are first read (core/prebuilt.cpp).",
           "#include <cstdint>", "",
           '#include "core/node_index.hpp"', '#include "core/prebuilt.hpp"',
           '#include "hw/product.hpp"', '#include "vx-cli/cli.h"', "",
           "namespace cli::detail {", "namespace {", ""]
    out += text.emit("kText") + [""]

    pos_order = sorted(positions, key=positions.get)
    items, pos_rows = [], []
    for pos in pos_order:
        pos_rows.append(f"    {{{len(items)}, {len(pos[1])}, {pos[0]}}},")
        for t, h, kind, optional in pos[1]:
            help_ref = str(text.offsets[h]) if h is not None else "kNoHelp"
            items.append(f"    {{{text.offsets[t]}, {help_ref}, {kind}, {optional}}},")
    out.append(f"constexpr packed_item kItems[{max(len(items), 1)}] = {{")
    out += items or ["    {},"]
    out += ["};", ""]
    out.append(f"constexpr packed_position kPositions[{max(len(pos_rows), 1)}] = {{")
    out += pos_rows or ["    {},"]
    out += ["};", ""]

    # The commands' position lists, their handlers, then the commands.
    cmd_order = sorted(cmd_ids, key=cmd_ids.get)
    tag_offset, tags = {}, []
    for key in cmd_order:
        tag_offset[key] = len(tags)
        tags += [positions[pos] for pos in templates[key][1]]
    handlers = {}
    for key in cmd_order:
        handlers.setdefault(templates[key][0], len(handlers))
    out.append(f"constexpr uint32_t kCmdTags[{max(len(tags), 1)}] = {{")
    out += [f"    {', '.join(map(str, tags[i:i + 16]))}," for i in range(0, len(tags), 16)] or ["    0,"]
    out += ["};", ""]
    # The handlers as their distance from their own entry, which the linker
    # works out: a table of pointers would be relocated at every load.
    # They are C names (extern "C"), the symbols themselves; the library
    # binds its references to its own functions (-Bsymbolic-functions).
    out += ["} // namespace", "} // namespace cli::detail", "",
            'extern "C" __attribute__((visibility("hidden"))) const int32_t vx_prebuilt_handler_offsets[];',
            "asm(\".pushsection .rodata\\n\"", "    \".balign 4\\n\"",
            "    \".globl vx_prebuilt_handler_offsets\\n\"",
            "    \".hidden vx_prebuilt_handler_offsets\\n\"",
            "    \"vx_prebuilt_handler_offsets:\\n\""]
    out += [f"    \"    .4byte {h} - .\\n\"" for h in sorted(handlers, key=handlers.get)]
    out += ["    \".popsection\\n\");", "", "namespace cli::detail {", "namespace {", ""]
    out.append(f"constexpr packed_cmd kCmds[{max(len(cmd_order), 1)}] = {{")
    for key in cmd_order:
        handler, template = templates[key]
        out.append(f"    {{{tag_offset[key]}, {handlers[handler]}, {len(template)}, {key[1]}}},")
    out += ["};", ""]

    # Each node's command numbers, and the slots of its list (a mark before
    # each node's slots).
    node_cmds, node_first, node_slot = [], [], []
    slots = 0
    for node in nodes:
        node_first.append(len(node_cmds))
        node_cmds += [cmd_ids[key] for key in node]
        node_slot.append(slots + 1)
        slots += len(node) + 1
    out.append(f"constexpr uint32_t kNodeCmds[{max(len(node_cmds), 1)}] = {{")
    out += [f"    {', '.join(map(str, node_cmds[i:i + 16]))}," for i in range(0, len(node_cmds), 16)] or ["    0,"]
    out += ["};", ""]

    n_items, n_pos, n_tags, n_cmds = max(len(items), 1), max(len(pos_rows), 1), max(len(tags), 1), max(len(cmd_order), 1)
    out += [f"cli_cmd_tag_item_t g_item_records[{n_items}];",
            f"void *g_item_slots[{n_items}];",
            f"cli_cmd_tag_t g_position_records[{n_pos}];",
            f"uint8_t g_position_made[{n_pos}];",
            f"void *g_tag_slots[{n_tags}];",
            f"cli_cmd_t g_cmd_records[{n_cmds}];",
            f"uint8_t g_cmd_made[{n_cmds}];",
            f"void *g_node_slots[{slots}];", "",
            "constinit const prebuilt_store kStore = {",
            "    kText, kItems, kPositions, kCmdTags, kCmds, vx_prebuilt_handler_offsets, kNodeCmds,",
            "    g_item_records, g_item_slots, g_position_records, g_position_made,",
            "    g_tag_slots, g_cmd_records, g_cmd_made,",
            "};", ""]

    secrets, secret_at = [], []
    for node in nodes:
        mine = [i for i, key in enumerate(node) if is_secret(templates[key][1])]
        secret_at.append((len(secrets), len(mine)))
        secrets += mine
    out.append(f"constexpr uint32_t kSecrets[{max(len(secrets), 1)}] = {{"
               + (", ".join(map(str, secrets)) or "0") + "};")
    out.append("")

    first, members, others, runs, seconds, index_at = [], [], [], [], [], []
    for node in nodes:
        ix = build_index([(key[1], templates[key][1]) for key in node])
        index_at.append((len(first), len(others), len(runs), len(seconds), ix))
        first += ix["first"]
        members += ix["members"]
        others += ix["others"]
        runs += ix["runs"]
        seconds += ix["seconds"]
    # The keywords are item texts: the index refers to them in kText.
    entry = lambda e: f"{{{e[0]}, {text.offsets[e[1]]}}}"
    rows = lambda items: [f"    {line}," for line in items] or ["    {},"]
    out.append(f"constexpr index_entry kByFirst[{max(len(first), 1)}] = {{")
    out += rows(entry(e) for e in first) + ["};"]
    out.append(f"constexpr index_entry kSeconds[{max(len(seconds), 1)}] = {{")
    out += rows(entry(e) for e in seconds) + ["};"]
    out.append(f"constexpr index_member kMembers[{max(len(members), 1)}] = {{")
    out += rows(f"{{{p}, {pri}}}" for p, pri in members) + ["};"]
    out.append(f"constexpr uint32_t kOthers[{max(len(others), 1)}] = {{"
               + (", ".join(map(str, others)) or "0") + "};")
    out.append(f"constexpr index_run kRuns[{max(len(runs), 1)}] = {{")
    out += rows(f"{{{b}, {e}, {p}, {s}, {sc}, {sh}, {'true' if u else 'false'}}}"
                for b, e, p, s, sc, sh, u in runs) + ["};", ""]

    out.append(f"constinit const node_index kIndexes[{NODES}] = {{")
    for f0, o0, r0, s0, ix in index_at:
        visible = ", ".join(map(str, ix["visible"]))
        out.append(f"    {{{ix['cmd_count']}, {{{visible}}}, {ix['max_privilege']}, kText, "
                   f"kByFirst + {f0}, {len(ix['first'])}, kMembers + {f0}, kOthers + {o0}, "
                   f"{len(ix['others'])}, kRuns + {r0}, {len(ix['runs'])}, kSeconds + {s0}, nullptr}},")
    out += ["};", ""]

    out.append(f"constinit const prebuilt_node kNodes[{NODES}] = {{")
    for node_id, node in enumerate(nodes):
        at, count = secret_at[node_id]
        secret_ref = f"kSecrets + {at}" if count else "nullptr"
        out.append(f"    {{g_node_slots + {node_slot[node_id]}, {node_first[node_id]}, {len(node)}, "
                   f"{secret_ref}, {count}, &kIndexes[{node_id}], &kStore}},")
    out += ["};", "", "} // namespace", "",
            "const prebuilt_node *product_nodes(uint32_t &count) noexcept {",
            "    count = sizeof kNodes / sizeof kNodes[0];",
            "    return kNodes;", "}", "", "} // namespace cli::detail", ""]
    return "\n".join(out)
