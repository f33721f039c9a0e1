// The output filters' cost: a show of the largest register through the chip
// simulator, unfiltered and filtered (filter.cpp).
#pragma once

namespace vxb {

// Fills the figures filter.* and a note with their ratios; quick: fewer
// rounds.
void measure_filters(bool quick);

} // namespace vxb
