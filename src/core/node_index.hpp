// The per-node index that makes collecting the candidates of a typed line
// independent of the size of the node: its layout, its build, and the
// search over it, for the callers that use all three.
#pragma once

#include "core/candidate_search.hpp"
#include "core/node_index_build.hpp"
#include "core/node_index_layout.hpp"
