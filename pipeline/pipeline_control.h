#pragma once
// How the controller serialises the starts and stops of its pipeline.

#include "pipeline/commands.h"
#include "platform/wait_list.h"

#include <optional>

namespace px {

// One request at a time stops and starts children ("busy"); a request made meanwhile only
// records what it wants and folds into the one in progress, which then acts on the latest
// wish and the latest selection before it lets go.
struct PipelineControl {
    bool want_running = false;             // what the latest request asked for
    bool busy = false;                     // a request is stopping or starting children
    std::optional<Selection> started_with; // the selection of the tracked pair
    WaitList settled;                      // woken whenever busy ends
};

} // namespace px
