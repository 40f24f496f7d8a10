#pragma once
// The engine of this machine: povray run directly, as many at a time as
// there are slots, each frame into a temporary image in the scratch folder.

#include <memory>

#include "render/engine.h"
#include "render/round.h"

namespace meridex {

/// The pool for a round, with its slots: -j, or one per core.
std::unique_ptr<Engine> local_pool(Round& round, unsigned slots);

/// Whether povray's command line can carry a root name as it is.
bool plain_name(const std::string& name);

}  // namespace meridex
