// The pattern recorder: one command group per frame describing the pattern object's move and
// turn since the frame before.
#pragma once

#include "host/records.h"

namespace yx {

void recorderStep(SEGPTR run);

}  // namespace yx
