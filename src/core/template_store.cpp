#include "detail/template_store.hpp"

#include <cstdlib>
#include <cstring>
#include <string_view>

#include "detail/alloc.hpp"
#include "detail/template.hpp"

namespace cli::detail {
namespace {

constexpr std::size_t kBlockSize = 64 * 1024;
constexpr std::size_t kMaxPositions = 64;
constexpr std::size_t kMaxItems = 128;

// Bump allocation from large blocks that are never released.
struct arena {
    char *cur = nullptr;
    std::size_t left = 0;
    std::size_t total = 0;

    void *alloc(std::size_t n, std::size_t align) noexcept {
        std::size_t pad = (align - reinterpret_cast<uintptr_t>(cur) % align) % align;
        if (cur == nullptr || pad + n > left) {
            std::size_t size = n + align > kBlockSize / 4 ? n + align : kBlockSize;
            auto *block = static_cast<char *>(mem_malloc(size));
            if (block == nullptr)
                return nullptr;
            total += size;
            if (size != kBlockSize) // a large piece gets a block of its own
                return block;
            cur = block;
            left = size;
            pad = 0;
        }
        char *p = cur + pad;
        cur = p + n;
        left -= pad + n;
        return p;
    }
} g_arena;

uint64_t mix(uint64_t h, uint64_t v) noexcept {
    h ^= v + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
    return h;
}

uint64_t hash_bytes(std::string_view s) noexcept {
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : s) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

// An open-addressing set of pointers with their hashes; grows at half
// load.  Only lives for one batch of registrations.
struct slot {
    uint64_t hash;
    const void *p;
};

struct pointer_set {
    slot *slots = nullptr;
    std::size_t cap = 0;
    std::size_t used = 0;

    template <typename Eq>
    const void *find(uint64_t hash, Eq &&eq) const noexcept {
        if (cap == 0)
            return nullptr;
        for (std::size_t i = hash & (cap - 1);; i = (i + 1) & (cap - 1)) {
            if (slots[i].p == nullptr)
                return nullptr;
            if (slots[i].hash == hash && eq(slots[i].p))
                return slots[i].p;
        }
    }

    bool insert(uint64_t hash, const void *p) noexcept {
        if ((used + 1) * 2 > cap && !grow())
            return false;
        std::size_t i = hash & (cap - 1);
        while (slots[i].p != nullptr)
            i = (i + 1) & (cap - 1);
        slots[i] = {hash, p};
        ++used;
        return true;
    }

    bool grow() noexcept {
        std::size_t ncap = cap == 0 ? 1024 : cap * 2;
        auto *fresh = static_cast<slot *>(mem_calloc(ncap, sizeof(slot)));
        if (fresh == nullptr)
            return false;
        for (std::size_t k = 0; k < cap; ++k) {
            if (slots[k].p == nullptr)
                continue;
            std::size_t i = slots[k].hash & (ncap - 1);
            while (fresh[i].p != nullptr)
                i = (i + 1) & (ncap - 1);
            fresh[i] = slots[k];
        }
        std::free(slots);
        slots = fresh;
        cap = ncap;
        return true;
    }

    void clear() noexcept {
        std::free(slots);
        slots = nullptr;
        cap = used = 0;
    }
};

pointer_set g_strings; // const char *, NUL-terminated, in the arena
pointer_set g_tags;    // cli_cmd_tag_t *, in the arena

const char *intern_string(std::string_view s) noexcept {
    uint64_t h = hash_bytes(s);
    auto *found = static_cast<const char *>(g_strings.find(h, [s](const void *p) {
        auto *c = static_cast<const char *>(p);
        return std::strncmp(c, s.data(), s.size()) == 0 && c[s.size()] == '\0';
    }));
    if (found != nullptr)
        return found;
    auto *copy = static_cast<char *>(g_arena.alloc(s.size() + 1, 1));
    if (copy == nullptr)
        return nullptr;
    std::memcpy(copy, s.data(), s.size());
    copy[s.size()] = '\0';
    // Without room in the table the string is simply not shared.
    g_strings.insert(h, copy);
    return copy;
}

// One item while a template is being built.
struct raw_item {
    const char *text;
    const char *help;
    unsigned type;
    uint8_t optional;
};

struct raw_position {
    uint8_t is_keyword;
    std::size_t first; // index of its first item
    std::size_t count;
};

uint64_t hash_position(const raw_position &pos, const raw_item *items) noexcept {
    uint64_t h = mix(0x51ed27ull, pos.is_keyword);
    for (std::size_t j = 0; j < pos.count; ++j) {
        const raw_item &it = items[pos.first + j];
        h = mix(h, reinterpret_cast<uintptr_t>(it.text));
        h = mix(h, reinterpret_cast<uintptr_t>(it.help));
        h = mix(h, (it.type << 1) | it.optional);
    }
    return mix(h, pos.count);
}

bool same_position(const cli_cmd_tag_t *tag, const raw_position &pos, const raw_item *items) noexcept {
    if (tag->is_keyword != pos.is_keyword || tag->items.count != pos.count)
        return false;
    for (std::size_t j = 0; j < pos.count; ++j) {
        auto *item = static_cast<const cli_cmd_tag_item_t *>(tag->items.data[j]);
        const raw_item &it = items[pos.first + j];
        if (item->text != it.text || item->help != it.help || item->type != it.type ||
            item->optional != it.optional)
            return false;
    }
    return true;
}

// The stored position equal to this one, made when there is none yet: the
// tag, its item pointers and its items in one piece.
cli_cmd_tag_t *intern_position(const raw_position &pos, const raw_item *items) noexcept {
    uint64_t h = hash_position(pos, items);
    auto *found = static_cast<const cli_cmd_tag_t *>(g_tags.find(h, [&](const void *p) {
        return same_position(static_cast<const cli_cmd_tag_t *>(p), pos, items);
    }));
    if (found != nullptr)
        return const_cast<cli_cmd_tag_t *>(found);

    std::size_t bytes = sizeof(cli_cmd_tag_t) + pos.count * (sizeof(void *) + sizeof(cli_cmd_tag_item_t));
    auto *raw = static_cast<char *>(g_arena.alloc(bytes, alignof(void *)));
    if (raw == nullptr)
        return nullptr;
    std::memset(raw, 0, bytes);
    auto *tag = reinterpret_cast<cli_cmd_tag_t *>(raw);
    auto **slots = reinterpret_cast<void **>(raw + sizeof(cli_cmd_tag_t));
    auto *stored = reinterpret_cast<cli_cmd_tag_item_t *>(raw + sizeof(cli_cmd_tag_t) +
                                                          pos.count * sizeof(void *));
    tag->is_keyword = pos.is_keyword;
    tag->items.data = pos.count > 0 ? slots : nullptr;
    tag->items.capacity = static_cast<uint32_t>(pos.count);
    tag->items.count = static_cast<uint32_t>(pos.count);
    for (std::size_t j = 0; j < pos.count; ++j) {
        const raw_item &it = items[pos.first + j];
        stored[j].text = const_cast<char *>(it.text);
        stored[j].help = const_cast<char *>(it.help);
        stored[j].type = it.type;
        stored[j].optional = it.optional;
        slots[j] = &stored[j];
    }
    g_tags.insert(h, tag);
    return tag;
}

} // namespace

store_result store_cmd_new(uint8_t privilege, cli_handler_fn handler, const char *syntax,
                           const char *help, cli_cmd_t **out) noexcept {
    raw_position positions[kMaxPositions];
    raw_item items[kMaxItems];
    std::size_t npos = 0;
    std::size_t nitems = 0;
    bool too_large = false;
    bool no_memory = false;

    // The pieces of the syntax, parsed as cli_cmd_new() parses them.
    for_each_field(syntax, " ", [&](std::string_view field) {
        if (too_large || no_memory)
            return;
        std::string_view piece = trim_blanks(field);
        std::size_t first = nitems;
        uint32_t rc = parse_piece(piece, [&](std::string_view span, uint8_t optional) -> uint32_t {
            unsigned type = 0;
            uint32_t c = classify_item(span, type);
            if (c != 0 || type == 0)
                return c;
            if (nitems == kMaxItems) {
                too_large = true;
                return 2;
            }
            const char *text = intern_string(span);
            if (text == nullptr) {
                no_memory = true;
                return 2;
            }
            items[nitems++] = {text, nullptr, type, static_cast<uint8_t>(optional & 1u)};
            return 0;
        });
        if (rc != 0) {
            nitems = first; // a malformed piece is left out
            return;
        }
        if (npos == kMaxPositions) {
            too_large = true;
            return;
        }
        positions[npos++] = {static_cast<uint8_t>(is_keyword_text(piece) ? 1 : 0), first,
                             nitems - first};
    });
    if (too_large)
        return store_result::too_large;
    if (no_memory)
        return store_result::no_memory;

    // One help line per item, in order.
    std::size_t next = 0;
    for_each_field(help, "\n", [&](std::string_view line) {
        if (next >= nitems || no_memory)
            return;
        items[next].help = intern_string(trim_blanks(line));
        if (items[next].help == nullptr)
            no_memory = true;
        ++next;
    });
    if (no_memory)
        return store_result::no_memory;

    auto *cmd = static_cast<cli_cmd_t *>(
        g_arena.alloc(sizeof(cli_cmd_t) + npos * sizeof(void *), alignof(cli_cmd_t)));
    if (cmd == nullptr)
        return store_result::no_memory;
    auto **tags = reinterpret_cast<void **>(reinterpret_cast<char *>(cmd) + sizeof(cli_cmd_t));
    for (std::size_t i = 0; i < npos; ++i) {
        tags[i] = intern_position(positions[i], items);
        if (tags[i] == nullptr)
            return store_result::no_memory;
    }
    cmd->privilege = privilege;
    cmd->handler = handler;
    cmd->tags.data = npos > 0 ? tags : nullptr;
    cmd->tags.capacity = static_cast<uint32_t>(npos);
    cmd->tags.count = static_cast<uint32_t>(npos);
    *out = cmd;
    return store_result::ok;
}

void store_end_batch() noexcept {
    g_strings.clear();
    g_tags.clear();
}

std::size_t store_bytes() noexcept {
    return g_arena.total;
}

} // namespace cli::detail
