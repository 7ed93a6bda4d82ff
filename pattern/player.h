// The pattern player: one command group per frame, the end-of-pattern event, and the group scan
// behind "Count Commands", "Get Position" and "Set Position".
#pragma once

#include "host/records.h"

namespace yx {

void playerStep(SEGPTR run);

}  // namespace yx
