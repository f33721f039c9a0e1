#include "core/template_store.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string_view>

#include "core/alloc.hpp"
#include "core/node.hpp"
#include "core/template.hpp"
#include "core/vector_view.hpp"
#include "core/status.hpp"

using cli::detail::code;
using cli::detail::status;

namespace cli::detail {
namespace {

constexpr std::size_t kBlockSize = 64 * 1024;
constexpr std::size_t kMaxPositions = 64;
constexpr std::size_t kMaxItems = 128;

// Fresh memory is filled in one go rather than one page fault at a time:
// thousands of templates are written into it right away, and on a small
// system each fault costs microseconds.  Where the kernel cannot do that
// the pages simply fault in as they are written.
void populate(char *block, std::size_t size) noexcept {
#ifdef MADV_POPULATE_WRITE
    const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    uintptr_t begin = (reinterpret_cast<uintptr_t>(block) + page - 1) & ~(page - 1);
    uintptr_t end = (reinterpret_cast<uintptr_t>(block) + size) & ~(page - 1);
    if (end > begin)
        madvise(reinterpret_cast<void *>(begin), end - begin, MADV_POPULATE_WRITE);
#else
    (void)block;
    (void)size;
#endif
}

// Bump allocation from large blocks.  The template arena is never
// released; the scratch arena holds what only one batch of registrations
// needs and is released at its end.
struct arena {
    char *cur = nullptr;
    std::size_t left = 0;
    std::size_t total = 0;
    void *blocks = nullptr; // every block starts with a link to the previous one

    void *alloc(std::size_t n, std::size_t align) noexcept {
        std::size_t pad = (align - reinterpret_cast<uintptr_t>(cur) % align) % align;
        if (cur == nullptr || pad + n > left) {
            const std::size_t head = sizeof(void *);
            bool own = n + align + head > kBlockSize / 4; // a large piece gets a block of its own
            std::size_t size = own ? n + align + head : kBlockSize;
            auto *block = static_cast<char *>(mem_malloc(size));
            if (block == nullptr)
                return nullptr;
            populate(block, size);
            std::memcpy(block, &blocks, sizeof(void *));
            blocks = block;
            total += size;
            char *start = block + head;
            pad = (align - reinterpret_cast<uintptr_t>(start) % align) % align;
            if (own)
                return start + pad;
            cur = start;
            left = size - head;
        }
        char *p = cur + pad;
        cur = p + n;
        left -= pad + n;
        return p;
    }

    void release() noexcept {
        while (blocks != nullptr) {
            void *prev;
            std::memcpy(&prev, blocks, sizeof(void *));
            std::free(blocks);
            blocks = prev;
        }
        cur = nullptr;
        left = total = 0;
    }
};

arena g_arena;   // the templates
arena g_scratch; // the parsed pieces of the current batch

uint64_t mix(uint64_t h, uint64_t v) noexcept {
    h ^= v + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
    return h;
}

// A fast hash of a short string, eight bytes at a time.
uint64_t hash_bytes(std::string_view s) noexcept {
    const char *p = s.data();
    std::size_t n = s.size();
    uint64_t h = 0x243f6a8885a308d3ull ^ (n * 0x9e3779b97f4a7c15ull);
    for (; n >= 8; p += 8, n -= 8) {
        uint64_t v;
        std::memcpy(&v, p, 8);
        h = (h ^ v) * 0xff51afd7ed558ccdull;
        h ^= h >> 32;
    }
    uint64_t v = 0;
    if (n >= 4) { // two overlapping loads cover 4 to 7 bytes
        uint32_t a, b;
        std::memcpy(&a, p, 4);
        std::memcpy(&b, p + n - 4, 4);
        v = a | (uint64_t{b} << 32);
    } else if (n > 0) {
        v = static_cast<unsigned char>(p[0]) | (uint64_t{static_cast<unsigned char>(p[n / 2])} << 8) |
            (uint64_t{static_cast<unsigned char>(p[n - 1])} << 16);
    }
    h = (h ^ v) * 0xc4ceb9fe1a85ec53ull;
    return h ^ (h >> 29);
}

// Stored strings carry their length in the two bytes before them.
uint32_t stored_length(const char *stored) noexcept {
    uint16_t len;
    std::memcpy(&len, stored - 2, 2);
    return len;
}

bool same_text(const char *stored, std::string_view s) noexcept {
    return stored_length(stored) == s.size() && std::memcmp(stored, s.data(), s.size()) == 0;
}

// What a batch has stored, found again by hash: a direct-mapped table in
// which a later entry replaces an earlier one of the same slot.  Commands
// are registered register by register, so what repeats (a register's
// keyword, the device parameter, an index's name) was stored recently; an
// entry pushed out is only stored once more.  Small enough to stay in the
// cache while thousands of commands are registered.
struct slot {
    uint64_t hash;
    const void *p;
};

struct pointer_set {
    static constexpr std::size_t kSlots = 8192;
    slot *slots = nullptr;

    template <typename Eq>
    const void *find(uint64_t hash, Eq &&eq) const noexcept {
        if (slots == nullptr)
            return nullptr;
        const slot &s = slots[hash & (kSlots - 1)];
        return s.p != nullptr && s.hash == hash && eq(s.p) ? s.p : nullptr;
    }

    void insert(uint64_t hash, const void *p) noexcept {
        if (slots == nullptr)
            slots = static_cast<slot *>(mem_calloc(kSlots, sizeof(slot)));
        if (slots != nullptr) // without a table nothing is shared
            slots[hash & (kSlots - 1)] = {hash, p};
    }

    void clear() noexcept {
        std::free(slots);
        slots = nullptr;
    }
};

pointer_set g_strings; // const char *, NUL-terminated, in the arena

const char *intern_string(std::string_view s) noexcept {
    if (s.size() > 0xFFFF)
        return nullptr;
    uint64_t h = hash_bytes(s);
    auto *found = static_cast<const char *>(
        g_strings.find(h, [s](const void *p) { return same_text(static_cast<const char *>(p), s); }));
    if (found != nullptr)
        return found;
    auto *raw = static_cast<char *>(g_arena.alloc(s.size() + 3, 1));
    if (raw == nullptr)
        return nullptr;
    const auto len = static_cast<uint16_t>(s.size());
    std::memcpy(raw, &len, 2);
    char *copy = raw + 2;
    std::memcpy(copy, s.data(), s.size());
    copy[s.size()] = '\0';
    // Without room in the table the string is simply not shared.
    g_strings.insert(h, copy);
    return copy;
}

// A parsed piece of a syntax string, kept for the batch: the catalogue's
// commands repeat the same pieces (a register's keyword, "<0-0xf>",
// "<0-0xffffffff>") thousands of times.
struct piece_item {
    const char *text;
    unsigned type;
    uint8_t optional;
};

struct piece_rec {
    const char *piece; // the trimmed piece, the cache's key
    uint32_t rc;       // 0 accepted, else malformed (left out)
    uint8_t is_keyword;
    uint8_t secret;
    uint32_t count;
    piece_item items[1]; // count of them (at least room for one)
};

pointer_set g_pieces; // piece_rec *, in the arena

enum class piece_status { ok, no_memory, too_large };

piece_status parse_new_piece(std::string_view piece, const piece_rec *&out) noexcept {
    piece_item items[kMaxItems];
    uint32_t count = 0;
    piece_status status = piece_status::ok;
    uint8_t secret = 0;
    uint32_t rc = parse_piece(piece, [&](std::string_view span, uint8_t optional) -> uint32_t {
        unsigned type = 0;
        uint32_t c = classify_item(span, type);
        if (c != 0 || type == 0)
            return c;
        if (count == kMaxItems) {
            status = piece_status::too_large;
            return code(status::no_memory);
        }
        const char *text = intern_string(span);
        if (text == nullptr) {
            status = piece_status::no_memory;
            return code(status::no_memory);
        }
        secret |= is_secret_item(text) ? 1 : 0;
        items[count++] = {text, type, static_cast<uint8_t>(optional & 1u)};
        return 0;
    });
    if (status != piece_status::ok)
        return status;
    const char *key = intern_string(piece);
    std::size_t bytes = sizeof(piece_rec) + (count > 0 ? count - 1 : 0) * sizeof(piece_item);
    auto *rec = static_cast<piece_rec *>(g_scratch.alloc(bytes, alignof(piece_rec)));
    if (key == nullptr || rec == nullptr)
        return piece_status::no_memory;
    rec->piece = key;
    rec->rc = rc;
    rec->is_keyword = is_keyword_text(piece) ? 1 : 0;
    rec->secret = secret;
    rec->count = rc == 0 ? count : 0;
    for (uint32_t j = 0; j < rec->count; ++j)
        rec->items[j] = items[j];
    g_pieces.insert(hash_bytes(piece), rec);
    out = rec;
    return piece_status::ok;
}

piece_status piece_of(std::string_view piece, const piece_rec *&out) noexcept {
    auto *found = static_cast<const piece_rec *>(g_pieces.find(hash_bytes(piece), [piece](const void *p) {
        return same_text(static_cast<const piece_rec *>(p)->piece, piece);
    }));
    if (found != nullptr) {
        out = found;
        return piece_status::ok;
    }
    return parse_new_piece(piece, out);
}

// A position of a template being built: its parsed piece and, for each of
// the piece's items, its help line, if one was left for it.
struct raw_position {
    const piece_rec *rec;
    const std::string_view *helps; // rec->count of them
    const bool *has_help;
};

// A stored position found again by its piece and help lines.
struct tag_entry {
    const piece_rec *rec;
    cli_cmd_tag_t *tag;
};

pointer_set g_positions; // tag_entry *, in the scratch arena

uint64_t hash_position(const raw_position &pos) noexcept {
    uint64_t h = mix(0x51ed27ull, reinterpret_cast<uintptr_t>(pos.rec));
    for (uint32_t j = 0; j < pos.rec->count; ++j)
        h = mix(h, pos.has_help[j] ? hash_bytes(pos.helps[j]) : 0x6e6f6e65ull);
    return h;
}

bool same_position(const tag_entry *e, const raw_position &pos) noexcept {
    if (e->rec != pos.rec)
        return false;
    for (uint32_t j = 0; j < pos.rec->count; ++j) {
        const char *help = items_of(e->tag)[j]->help;
        if ((help != nullptr) != pos.has_help[j] || (help != nullptr && !same_text(help, pos.helps[j])))
            return false;
    }
    return true;
}

// Copies a help line into the store, with its length in front.
const char *store_help(std::string_view s) noexcept {
    if (s.size() > 0xFFFF)
        return nullptr;
    auto *raw = static_cast<char *>(g_arena.alloc(s.size() + 3, 1));
    if (raw == nullptr)
        return nullptr;
    const auto len = static_cast<uint16_t>(s.size());
    std::memcpy(raw, &len, 2);
    std::memcpy(raw + 2, s.data(), s.size());
    raw[2 + s.size()] = '\0';
    return raw + 2;
}

// The stored position equal to this one, made when there is none yet: the
// tag, its item pointers and its items in one piece.
cli_cmd_tag_t *new_position(const raw_position &pos) noexcept {
    const uint32_t count = pos.rec->count;
    std::size_t bytes = sizeof(cli_cmd_tag_t) + count * (sizeof(void *) + sizeof(cli_cmd_tag_item_t));
    auto *raw = static_cast<char *>(g_arena.alloc(bytes, alignof(void *)));
    if (raw == nullptr)
        return nullptr;
    auto *tag = reinterpret_cast<cli_cmd_tag_t *>(raw);
    auto **slots = reinterpret_cast<void **>(raw + sizeof(cli_cmd_tag_t));
    auto *stored =
        reinterpret_cast<cli_cmd_tag_item_t *>(raw + sizeof(cli_cmd_tag_t) + count * sizeof(void *));
    tag->is_keyword = pos.rec->is_keyword;
    tag->items.data = count > 0 ? slots : nullptr;
    tag->items.capacity = count;
    tag->items.count = count;
    for (uint32_t j = 0; j < count; ++j) {
        const piece_item &it = pos.rec->items[j];
        stored[j].text = const_cast<char *>(it.text);
        stored[j].help = nullptr;
        if (pos.has_help[j]) {
            // A help line equal to the item's own text (a field's value
            // named after the field) shares it.
            stored[j].help = same_text(it.text, pos.helps[j]) ? const_cast<char *>(it.text)
                                                              : const_cast<char *>(store_help(pos.helps[j]));
            if (stored[j].help == nullptr)
                return nullptr;
        }
        stored[j].type = it.type;
        stored[j].optional = it.optional;
        slots[j] = &stored[j];
    }
    return tag;
}

// What the previous template had at each piece and position: commands are
// registered register by register, and consecutive ones repeat most of
// their pieces and positions, which are then found without a hash.
struct previous {
    const piece_rec *piece[kMaxPositions];
    tag_entry position[kMaxPositions];
} g_previous;

cli_cmd_tag_t *position_of(std::size_t index, const raw_position &pos) noexcept {
    tag_entry &last = g_previous.position[index];
    if (last.tag != nullptr && same_position(&last, pos))
        return last.tag;
    uint64_t h = hash_position(pos);
    auto *found = static_cast<const tag_entry *>(
        g_positions.find(h, [&](const void *p) { return same_position(static_cast<const tag_entry *>(p), pos); }));
    cli_cmd_tag_t *tag = found != nullptr ? found->tag : new_position(pos);
    if (tag == nullptr)
        return nullptr;
    if (found == nullptr) {
        auto *entry = static_cast<tag_entry *>(g_scratch.alloc(sizeof(tag_entry), alignof(tag_entry)));
        if (entry != nullptr) {
            *entry = {pos.rec, tag};
            g_positions.insert(h, entry);
        }
    }
    last = {pos.rec, tag};
    return tag;
}

} // namespace

store_result store_cmd_new(uint8_t privilege, cli_handler_fn handler, const char *syntax,
                           const char *help, cli_cmd_t **out, bool *secret) noexcept {
    raw_position positions[kMaxPositions];
    std::string_view helps[kMaxItems];
    bool has_help[kMaxItems];
    std::size_t npos = 0;
    std::size_t nitems = 0;
    std::size_t npiece = 0;
    bool too_large = false;
    bool no_memory = false;
    bool has_secret = false;

    // The pieces of the syntax, parsed as cli_cmd_new() parses them.
    for_each_field(syntax, " ", [&](std::string_view field) {
        if (too_large || no_memory)
            return;
        std::string_view piece = trim_blanks(field);
        const piece_rec *rec = npiece < kMaxPositions ? g_previous.piece[npiece] : nullptr;
        if (rec == nullptr || !same_text(rec->piece, piece)) {
            piece_status status = piece_of(piece, rec);
            if (status != piece_status::ok) {
                too_large = status == piece_status::too_large;
                no_memory = status == piece_status::no_memory;
                return;
            }
            if (npiece < kMaxPositions)
                g_previous.piece[npiece] = rec;
        }
        ++npiece;
        if (rec->rc != 0)
            return; // a malformed piece is left out
        if (npos == kMaxPositions || nitems + rec->count > kMaxItems) {
            too_large = true;
            return;
        }
        positions[npos++] = {rec, helps + nitems, has_help + nitems};
        for (uint32_t j = 0; j < rec->count; ++j)
            has_help[nitems + j] = false;
        nitems += rec->count;
        has_secret = has_secret || rec->secret;
    });
    if (too_large)
        return store_result::too_large;
    if (no_memory)
        return store_result::no_memory;
    if (secret != nullptr)
        *secret = has_secret;

    // One help line per item, in order; positions without items take none.
    std::size_t next = 0;
    for_each_field(help, "\n", [&](std::string_view line) {
        if (next < nitems) {
            helps[next] = trim_blanks(line);
            has_help[next++] = true;
        }
    });

    auto *cmd = static_cast<cli_cmd_t *>(
        g_arena.alloc(sizeof(cli_cmd_t) + npos * sizeof(void *), alignof(cli_cmd_t)));
    if (cmd == nullptr)
        return store_result::no_memory;
    auto **tags = reinterpret_cast<void **>(reinterpret_cast<char *>(cmd) + sizeof(cli_cmd_t));
    for (std::size_t i = 0; i < npos; ++i) {
        tags[i] = position_of(i, positions[i]);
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
    g_positions.clear();
    g_pieces.clear();
    g_scratch.release();
    g_previous = {};
}

std::size_t store_bytes() noexcept {
    return g_arena.total;
}

} // namespace cli::detail
