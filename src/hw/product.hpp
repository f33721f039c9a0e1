// The product configuration's nodes as the generator wrote them
// (cli_product_tables.cpp, from the catalogue and the library's own
// records): what cli_product_init() links instead of registering.
#pragma once

#include <cstdint>

#include "core/prebuilt.hpp"

namespace cli::detail {

// The tables of nodes 0 to count - 1.
const prebuilt_node *product_nodes(uint32_t &count) noexcept;

} // namespace cli::detail
