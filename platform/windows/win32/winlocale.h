// winlocale: the real Windows API (see wintypes.h).
#pragma once

#include "wintypes.h"
