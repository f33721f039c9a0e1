/*
 * Answers get and set commands by handler name from a map of register instances, as text in and
 * text out. Catalogue is built once from the command table and says which arguments select an
 * instance and where each value lies in it. channel() unpacks a request block and calls run(),
 * which takes the mutex and hands over to run_locked(); load() enters run_locked() with the mutex
 * already held and saving off. A changed store goes to the saver as the text of dump_locked(), and
 * load() reads that same text back, so the format and parse functions here must stay in step.
 */
#include "simulator.hpp"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <tuple>
#include <unordered_map>

#include "cli_aal_catalogue_table.h"
#include "vx-cli/cli_match.h"

namespace vx_host {

namespace {

// The catalogue keeps string_views and row pointers into this table, which is possible because it
// has static storage and never changes.
const cli_aal_catalogue_row_t kRows[] = {
#include "cli_aal_catalogue_table.inc"
};

// Device IDs run from 0 to 15. It must not become 0: run_locked() takes a max of 0 to mean that
// the argument's kind sets the limit.
constexpr uint32_t kDeviceMax = 15;
constexpr char kCrLf[] = "\r\n";

struct Param {
    std::string_view name;
    uint8_t kind; // cli_aal_value_kind
};

// Returns -1 for anything but a hex digit, so callers must test the result before shifting it into
// a number.
int hex_digit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// A number as the driver reads it: decimal, or "0x" and hexadecimal digits;
// nothing else, and nothing above max.
bool parse_number(std::string_view s, uint64_t max, uint64_t &value) {
    // The result is built in v and stored at the very end, so a refused text leaves the caller's
    // value as it was.
    uint64_t v = 0;
    // A bare "0x" has size 2, so it goes to the decimal branch and fails there at the "x". Leading
    // zeros do not mean octal: "010" is 10.
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        for (char c : s.substr(2)) {
            int d = hex_digit(c);
            // Tested before the shift: once v needs more than 60 bits, four more would push its
            // top bits out. Leading zeros leave v at 0, so they do not count towards the 16
            // digits.
            if (d < 0 || v > (UINT64_MAX >> 4))
                return false;
            v = (v << 4) | static_cast<uint64_t>(d);
        }
    } else {
        if (s.empty())
            return false;
        for (char c : s) {
            if (c < '0' || c > '9')
                return false;
            auto d = static_cast<uint64_t>(c - '0');
            // The test v * 10 + d <= UINT64_MAX, turned round so that it cannot overflow itself.
            // After 1844674407370955161 a final 5 still fits (18446744073709551615), while a 6
            // lowers the bound to 1844674407370955160 and is refused.
            if (v > (UINT64_MAX - d) / 10)
                return false;
            v = v * 10 + d;
        }
    }
    if (v > max)
        return false;
    value = v;
    return true;
}

// Six groups of two hex digits joined by ":"; the 48 bits in the low bits.
bool parse_mac(std::string_view s, uint64_t &value) {
    // Six pairs and five colons make 17 characters. With the length fixed, the loop needs to check
    // nothing but what stands at each position.
    if (s.size() != 17)
        return false;
    uint64_t v = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // Positions 2, 5, 8, 11 and 14 hold the colons; the others each add four bits, first digit
        // highest. "00:11:22:33:44:55" gives 0x001122334455.
        if (i % 3 == 2) {
            if (s[i] != ':')
                return false;
            continue;
        }
        int d = hex_digit(s[i]);
        if (d < 0)
            return false;
        v = (v << 4) | static_cast<uint64_t>(d);
    }
    value = v;
    return true;
}

// A kind other than U64 and MAC is read as a 32-bit number. expectation() words the error for the
// same three cases, so a new kind needs a case in both.
bool parse_value(uint8_t kind, std::string_view s, uint64_t &value) {
    switch (kind) {
    case CLI_AAL_VALUE_U64:
        return parse_number(s, UINT64_MAX, value);
    case CLI_AAL_VALUE_MAC:
        return parse_mac(s, value);
    default:
        return parse_number(s, UINT32_MAX, value);
    }
}

const char *expectation(uint8_t kind) {
    switch (kind) {
    case CLI_AAL_VALUE_U64:
        return "a 64-bit number";
    case CLI_AAL_VALUE_MAC:
        return "a MAC address xx:xx:xx:xx:xx:xx";
    default:
        return "a 32-bit number";
    }
}

std::string format_mac(uint64_t v) {
    // Room for the 17 characters and the zero byte.
    char buf[18];
    std::snprintf(buf, sizeof(buf), "%02x:%02x:%02x:%02x:%02x:%02x",
                  static_cast<unsigned>(v >> 40 & 0xff), static_cast<unsigned>(v >> 32 & 0xff),
                  static_cast<unsigned>(v >> 24 & 0xff), static_cast<unsigned>(v >> 16 & 0xff),
                  static_cast<unsigned>(v >> 8 & 0xff), static_cast<unsigned>(v & 0xff));
    return buf;
}

// A value as a get shows it: fixed-width hexadecimal and decimal.
std::string format_value(uint8_t kind, uint64_t v) {
    if (kind == CLI_AAL_VALUE_MAC)
        return format_mac(v);
    // The longest text is the 64-bit form: 18 characters of hexadecimal, up to 20 decimal digits,
    // the blank, the two brackets and the zero byte, 42 in all. A 32-bit 255 shows as "0x000000ff
    // (255)".
    char buf[48];
    if (kind == CLI_AAL_VALUE_U64)
        std::snprintf(buf, sizeof(buf), "0x%016" PRIx64 " (%" PRIu64 ")", v, v);
    else
        std::snprintf(buf, sizeof(buf), "0x%08" PRIx64 " (%" PRIu64 ")", v, v);
    return buf;
}

// An argument as a driver takes it: decimal for an index, hexadecimal for
// a value, MAC addresses as such.
std::string format_argument(uint8_t kind, uint64_t v, bool is_value) {
    if (kind == CLI_AAL_VALUE_MAC)
        return format_mac(v);
    char buf[24];
    // Both formats take one 64-bit argument, so the choice between them is free. parse_number()
    // accepts either form, which lets load() read what dump_locked() writes; a value of 0 becomes
    // "0x0".
    std::snprintf(buf, sizeof(buf), is_value ? "0x%" PRIx64 : "%" PRIu64, v);
    return buf;
}

} // namespace

// ---------------------------------------------------------------------------
// The catalogue as the simulator sees it.

struct Simulator::Catalogue {
    // A stored value of a register: a field, or a whole set's value
    // parameter; `count` elements (array fields: N + 1).
    struct Slot {
        std::string_view name;
        uint8_t kind;
        uint32_t count;
        // An instance keeps its values in one flat vector. Element e of a slot is at offset + e,
        // so a field of 8 elements after one single value takes places 1 to 8.
        uint32_t offset;           // of its first element in the instance's values
        const char *set = nullptr; // field sets: the handler that sets it
    };
    struct Register {
        std::string_view key;
        std::vector<Param> index; // the get's parameters
        // How many leading parameters select the instance: all of the get's,
        // or, when the whole set takes nothing but the get's parameters, all
        // but its last, which is then the value (the get's last argument
        // is where the driver answers, and is not read).
        std::size_t selectors = 0;
        std::vector<Slot> slots;
        uint32_t values = 0;          // elements of all slots
        // Decides the form of the dump: one line with all the values when set, otherwise a line
        // for each nonzero element through its slot's own handler.
        const char *whole = nullptr;  // the whole set's handler, if any
        std::size_t label_width = 0;  // the longest "name" or "name[i]"
    };
    // Refers to its register by number, not by pointer, because the registers vector still grows
    // and moves while the gets are being entered.
    struct Command {
        const cli_aal_catalogue_row_t *row;
        uint32_t reg;
        uint32_t slot; // field sets
    };

    std::vector<Register> registers;
    std::unordered_map<std::string_view, Command> commands;

    Catalogue();
    // A value's name in a get: "name", or "name[i]" for an array element.
    static std::string label(const Slot &slot, uint32_t element);
    // Built on the first call and shared by all simulators. The language makes this initialisation
    // run once even when threads race for it, and nothing changes the catalogue afterwards, so it
    // is read without a lock of its own.
    static const Catalogue &get() {
        static const Catalogue catalogue;
        return catalogue;
    }
};

Simulator::Catalogue::Catalogue() {
    std::unordered_map<std::string_view, uint32_t> by_key;
    // The gets first: they give every register its index parameters.
    for (const cli_aal_catalogue_row_t &row : kRows) {
        if (row.kind != CLI_AAL_CMD_GET)
            continue;
        Register reg;
        reg.key = row.key;
        for (uint8_t i = 0; i < row.param_count; ++i)
            reg.index.push_back({row.params[i].name, row.params[i].kind});
        reg.selectors = reg.index.size();
        // The number a register gets here is also the first part of InstanceKey, so the order of
        // the gets in the table is the order of registers in a dump.
        by_key.emplace(reg.key, static_cast<uint32_t>(registers.size()));
        commands.emplace(row.handler, Command{&row, static_cast<uint32_t>(registers.size()), 0});
        registers.push_back(std::move(reg));
    }
    // The sets in their order, which is the order of the fields.
    for (const cli_aal_catalogue_row_t &row : kRows) {
        if (row.kind == CLI_AAL_CMD_GET)
            continue;
        // at() throws when a set's key has no get, so the table must hold a get for every key that
        // a set names.
        uint32_t at = by_key.at(row.key);
        // This reference stays valid because the registers vector no longer grows in this pass.
        Register &reg = registers[at];
        // The slot number is that of the slot pushed next. run_locked() uses it for field sets
        // alone; a whole set writes all its values at once.
        Command cmd{&row, at, static_cast<uint32_t>(reg.slots.size())};
        if (row.kind == CLI_AAL_CMD_FIELD_SET) {
            // array_n is the highest index, not the count: 7 means elements 0 to 7, thus 8 values,
            // and 0 means a single value.
            reg.slots.push_back({row.field, row.value, row.array_n + 1u, reg.values, row.handler});
            reg.values += row.array_n + 1u;
        } else {
            reg.whole = row.handler;
            // At least one parameter must remain as a value. A get with (a, b) and a set with (a,
            // b, x, y) give min(2, 3) = 2 selectors and the values x and y; a get and a set that
            // both take (a, x) give min(2, 1) = 1, and x is the value.
            reg.selectors = std::min<std::size_t>(reg.index.size(), row.param_count - 1u);
            for (std::size_t i = reg.selectors; i < row.param_count; ++i) {
                reg.slots.push_back({row.params[i].name, row.params[i].kind, 1, reg.values});
                reg.values += 1;
            }
        }
        commands.emplace(row.handler, cmd);
    }
    // The last element has the highest index and so the longest label of its slot. This has to
    // wait until all slots are known.
    for (Register &reg : registers)
        for (const Slot &slot : reg.slots)
            reg.label_width = std::max(reg.label_width, label(slot, slot.count - 1).size());
}

std::string Simulator::Catalogue::label(const Slot &slot, uint32_t element) {
    std::string text(slot.name);
    if (slot.count > 1) {
        text += '[';
        text += std::to_string(element);
        text += ']';
    }
    return text;
}

bool Simulator::InstanceKey::operator<(const InstanceKey &o) const {
    // The map sorts by this, and dump_locked() walks the map, so changing the order changes the
    // order of the saved lines.
    return std::tie(reg, device, index) < std::tie(o.reg, o.device, o.index);
}

// ---------------------------------------------------------------------------

Simulator::Simulator() : catalogue_(Catalogue::get()) {}
Simulator::~Simulator() = default;

void Simulator::set_saver(Saver saver) {
    // The lock keeps a saver from being exchanged while a set in another session is calling it.
    std::lock_guard<std::mutex> lock(mutex_);
    saver_ = std::move(saver);
}

int32_t Simulator::channel(cli_ioctl_req_t *req, void *ctx) noexcept {
    if (req == nullptr)
        return 0;
    try {
        auto *sim = static_cast<Simulator *>(ctx);
        // strnlen bounds the name by its array, so a name that fills it without a zero byte is not
        // read past the end. The views point into the request block, which stays in place until
        // run() has returned.
        std::string_view name(req->cmd_name, strnlen(req->cmd_name, sizeof(req->cmd_name)));
        // This answer stands when argc is above the limit; argv is then not touched, since the
        // loop would run off its end.
        Reply reply{CLI_ERR_INVALID_PARAM, "more arguments than the request block holds\r\n"};
        if (req->argc <= CLI_IOCTL_ARGS_MAX) {
            std::vector<std::string_view> args;
            for (uint32_t i = 0; i < req->argc; ++i)
                args.emplace_back(req->argv[i], strnlen(req->argv[i], sizeof(req->argv[i])));
            reply = sim->run(name, args);
        }
        // A get's text always fits (the tests show it for every register);
        // should one not, it is cut at a line end.
        std::string &text = reply.text;
        if (text.size() > kTextMax) {
            // The search starts at kTextMax - 2 because the two characters of the line end must
            // fit as well: the cut text is end + 2 long, at most kTextMax. Without a line end in
            // reach the text becomes empty.
            std::size_t end = text.rfind(kCrLf, kTextMax - 2);
            text.resize(end == std::string::npos ? 0 : end + 2);
        }
        req->ret_code = reply.code;
        // The length includes the zero byte, which has its place in out_buf since the text is at
        // most kTextMax long.
        std::memcpy(req->out_buf, text.c_str(), text.size() + 1);
    } catch (...) {
        // An exception, such as a failed allocation, must not leave a noexcept function, which
        // would end the program; it becomes an error code with an empty text.
        req->ret_code = CLI_ERR_NO_RESOURCE;
        req->out_buf[0] = '\0';
    }
    return 0;
}

Simulator::Reply Simulator::run(std::string_view name, const std::vector<std::string_view> &args) {
    std::lock_guard<std::mutex> lock(mutex_);
    return run_locked(name, args, true);
}

// The caller holds mutex_. The arguments are all checked before the store is touched, so a refused
// command changes nothing.
Simulator::Reply Simulator::run_locked(std::string_view name,
                                       const std::vector<std::string_view> &args, bool save) {
    auto found = catalogue_.commands.find(name);
    if (found == catalogue_.commands.end())
        return {CLI_ERR_NO_KERNEL_HANDLE, ""};
    const Catalogue::Command &cmd = found->second;
    const cli_aal_catalogue_row_t &row = *cmd.row;
    const Catalogue::Register &reg = catalogue_.registers[cmd.reg];

    // What each argument is: the device ID, the row's parameters, then for
    // a field set the array index (array fields) and the value.
    struct Expected {
        // A string of its own, since the label of an array index is put together here and has no
        // storage elsewhere.
        std::string label;
        uint8_t kind;
        uint64_t max; // for the device ID and the array index
    };
    // The device ID is always expected, so v has at least one element and v[0] below exists.
    std::vector<Expected> expected{{"device ID", CLI_AAL_VALUE_U32, kDeviceMax}};
    for (uint8_t i = 0; i < row.param_count; ++i)
        expected.push_back({row.params[i].name, row.params[i].kind, 0});
    if (row.kind == CLI_AAL_CMD_FIELD_SET) {
        // A field set with one selector on an array field thus takes device, selector, element and
        // value. A field with array_n 0 takes no element argument.
        if (row.array_n != 0)
            expected.push_back({std::string("index for ") + row.field, CLI_AAL_VALUE_U32,
                                row.array_n});
        expected.push_back({row.field, row.value, 0});
    }
    if (args.size() != expected.size())
        return {CLI_ERR_INVALID_PARAM, std::string(name) + ": wrong number of arguments (" +
                                           std::to_string(args.size()) + ", expected " +
                                           std::to_string(expected.size()) + ")" + kCrLf};
    std::vector<uint64_t> v(args.size());
    for (std::size_t i = 0; i < args.size(); ++i) {
        const Expected &e = expected[i];
        // A nonzero max marks the device ID and the array index, which have their own upper limit;
        // for the others the kind decides.
        bool ok = e.max != 0 ? parse_number(args[i], e.max, v[i])
                             : parse_value(e.kind, args[i], v[i]);
        if (!ok) {
            std::string what = e.max != 0 ? "0 to " + std::to_string(e.max) : expectation(e.kind);
            return {CLI_ERR_INVALID_PARAM,
                    e.label + " '" + std::string(args[i]) + "' is not " + what + kCrLf};
        }
    }

    // Takes the arguments right after the device ID, so the rows of a register must list its
    // selectors first and in the same order. A get's parameter beyond the selectors was parsed
    // above but is not part of the key.
    InstanceKey key{cmd.reg, static_cast<uint32_t>(v[0]),
                    std::vector<uint64_t>(v.begin() + 1, v.begin() + 1 + reg.selectors)};
    if (row.kind == CLI_AAL_CMD_GET) {
        std::string text(reg.key);
        text += ": device " + std::to_string(v[0]);
        for (std::size_t i = 0; i < reg.selectors; ++i)
            text += ", " + std::string(reg.index[i].name) + " " +
                    format_argument(reg.index[i].kind, v[1 + i], false);
        text += kCrLf;
        if (reg.slots.empty())
            return {0, text + "  no simulated fields: the register has no set command\r\n"};
        // find() and not operator[], so that reading an instance never set does not create it; its
        // values print as 0.
        auto stored = store_.find(key);
        for (const Catalogue::Slot &slot : reg.slots) {
            for (uint32_t e = 0; e < slot.count; ++e) {
                std::string label = Catalogue::label(slot, e);
                // Pads with blanks so that the "=" signs line up. It never cuts, because
                // label_width is the longest label of the register.
                label.resize(reg.label_width, ' ');
                uint64_t value = stored != store_.end() ? stored->second[slot.offset + e] : 0;
                text += "  " + label + " = " + format_value(slot.kind, value) + kCrLf;
            }
        }
        return {0, text};
    }

    // A new instance starts with all its values 0. An existing one is left as it is, and created
    // tells the two apart for the undo below.
    auto [slot_at, created] = store_.try_emplace(key, reg.values, 0);
    Values &values = slot_at->second;
    const Values before = values;
    if (row.kind == CLI_AAL_CMD_FIELD_SET) {
        const Catalogue::Slot &slot = reg.slots[cmd.slot];
        // The element is the argument before the value, and was checked above to be at most
        // array_n, so it stays inside the slot.
        uint32_t element = row.array_n != 0 ? static_cast<uint32_t>(v[v.size() - 2]) : 0;
        values[slot.offset + element] = v.back();
    } else {
        // The values go to the front of the vector, which relies on the slots of a whole set being
        // the first of its register.
        std::copy(v.begin() + 1 + static_cast<std::ptrdiff_t>(reg.selectors), v.end(),
                  values.begin());
    }
    // A set that changes nothing does not call the saver, so repeating a command causes no write.
    if (values == before) {
        if (created) // a new instance set to 0 reads as before
            store_.erase(slot_at);
        return {0, ""};
    }
    std::string error;
    // The saver runs with mutex_ held and the new value already in the store. It must not call
    // run(), dump(), load() or set_saver() of this simulator: the mutex is not recursive.
    if (!save || !saver_ || saver_(dump_locked(), error))
        return {0, ""};
    // Undo: an instance made by this set goes away, an older one gets its former values back, so
    // store and saved state agree again.
    if (created)
        store_.erase(slot_at);
    else
        values = before;
    return {CLI_ERR_NO_RESOURCE, "state not saved: " + error + kCrLf};
}

std::string Simulator::dump() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return dump_locked();
}

// The caller holds mutex_.
std::string Simulator::dump_locked() const {
    // A command line: words joined by blanks.
    auto add = [](std::string &line, std::string_view word) {
        if (!line.empty())
            line += ' ';
        line += word;
    };
    std::string out;
    for (const auto &[key, values] : store_) {
        const Catalogue::Register &reg = catalogue_.registers[key.reg];
        std::string instance = std::to_string(key.device);
        for (std::size_t i = 0; i < key.index.size(); ++i)
            add(instance, format_argument(reg.index[i].kind, key.index[i], false));
        if (reg.whole != nullptr) {
            // An instance set back to 0 stays in the store but needs no line, as an absent one
            // reads the same.
            if (std::all_of(values.begin(), values.end(), [](uint64_t x) { return x == 0; }))
                continue;
            std::string line = reg.whole;
            add(line, instance);
            // Zeros are written here too: the handler takes its values by position, and leaving
            // one out would shift the others and fail the argument count.
            for (std::size_t i = 0; i < reg.slots.size(); ++i)
                add(line, format_argument(reg.slots[i].kind, values[i], true));
            out += line + "\n";
            continue;
        }
        for (const Catalogue::Slot &slot : reg.slots) {
            for (uint32_t e = 0; e < slot.count; ++e) {
                uint64_t value = values[slot.offset + e];
                if (value == 0)
                    continue;
                std::string line = slot.set;
                add(line, instance);
                // Same order as run_locked() expects. Device 0, selector 2, element 3 and value 31
                // give the handler name followed by "0 2 3 0x1f".
                if (slot.count > 1)
                    add(line, std::to_string(e));
                add(line, format_argument(slot.kind, value, true));
                out += line + "\n";
            }
        }
    }
    return out;
}

bool Simulator::load(std::string_view text, std::string &error) {
    std::lock_guard<std::mutex> lock(mutex_);
    unsigned number = 0;
    while (!text.empty()) {
        // Without a final newline find() gives npos, and min() turns that into the end of the
        // text; the same bound below keeps remove_prefix() inside it.
        std::size_t end = std::min(text.find('\n'), text.size());
        std::string_view line = text.substr(0, end);
        text.remove_prefix(std::min(end + 1, text.size()));
        // Counted before blank lines and comments are skipped, so the number in an error is that
        // of the line in the text.
        ++number;
        std::vector<std::string_view> words;
        for (std::size_t at = 0; at < line.size();) {
            // "\r" counts as a blank, so text with CRLF line ends loads as well.
            std::size_t start = line.find_first_not_of(" \t\r", at);
            if (start == std::string_view::npos)
                break;
            std::size_t stop = std::min(line.find_first_of(" \t\r", start), line.size());
            words.push_back(line.substr(start, stop - start));
            at = stop;
        }
        if (words.empty() || words[0][0] == '#')
            continue;
        auto found = catalogue_.commands.find(words[0]);
        // A get is refused although run_locked() would answer it: it would have no effect on the
        // store.
        if (found == catalogue_.commands.end() || found->second.row->kind == CLI_AAL_CMD_GET) {
            error = "line " + std::to_string(number) + ": '" + std::string(words[0]) +
                    "' is not a set command";
            return false;
        }
        // Calls run_locked() because the mutex is already held and run() would lock it again.
        // Saving is off, so loading does not write the state once per line.
        Reply reply = run_locked(words[0], {words.begin() + 1, words.end()}, false);
        if (reply.code != 0) {
            // The reply ends with a line end that has no place inside the error text.
            std::string why = reply.text.substr(0, reply.text.find(kCrLf));
            error = "line " + std::to_string(number) + ": " + why;
            return false;
        }
    }
    return true;
}

} // namespace vx_host
