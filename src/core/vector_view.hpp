// Typed views of the records' pointer vectors: a template's positions, a
// position's items, a node's commands, split strings.  cli_vector_t holds
// void *; a view hands out the pointers as the type they were stored as.
#pragma once

#include <cstdint>

#include "core/prebuilt.hpp"
#include "vx-cli/cli_cmd.h"
#include "vx-cli/cli_node.h"
#include "vx-cli/cli_vector.h"

namespace cli::detail {

template <typename T>
class vector_view {
  public:
    class iterator {
      public:
        explicit iterator(void *const *at) noexcept : at_(at) {}
        T *operator*() const noexcept { return static_cast<T *>(*at_); }
        iterator &operator++() noexcept {
            ++at_;
            return *this;
        }
        bool operator==(const iterator &other) const noexcept { return at_ == other.at_; }
        bool operator!=(const iterator &other) const noexcept { return at_ != other.at_; }

      private:
        void *const *at_;
    };

    explicit vector_view(const cli_vector_t &v) noexcept : data_(v.data), count_(v.count) {}

    uint32_t size() const noexcept { return count_; }
    bool empty() const noexcept { return count_ == 0; }
    T *operator[](uint32_t i) const noexcept { return static_cast<T *>(data_[i]); }
    iterator begin() const noexcept { return iterator(data_); }
    iterator end() const noexcept { return iterator(data_ + count_); }

  private:
    void *const *data_;
    uint32_t count_;
};

inline vector_view<cli_cmd_tag_t> tags_of(const cli_cmd_t *cmd) noexcept {
    return vector_view<cli_cmd_tag_t>(cmd->tags);
}
inline vector_view<cli_cmd_tag_item_t> items_of(const cli_cmd_tag_t *tag) noexcept {
    return vector_view<cli_cmd_tag_item_t>(tag->items);
}
// A node's commands.  Slots borrowed from a pre-built table have their
// records made first, when nothing has read them before.
inline vector_view<cli_cmd_t> cmds_of(const cli_node_t &node) noexcept {
    if (node.cmds.capacity < node.cmds.count && !prebuilt_slots_made(node.cmds.data))
        make_prebuilt_slots(node.cmds.data);
    return vector_view<cli_cmd_t>(node.cmds);
}
inline vector_view<char> strings_of(const cli_vector_t &v) noexcept { return vector_view<char>(v); }

} // namespace cli::detail
