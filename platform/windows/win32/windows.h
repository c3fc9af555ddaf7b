// The Windows API that the system calls: the real one (see wintypes.h).
#pragma once

#include "wintypes.h"
#include "winfiles.h"
#include "winlib.h"
#include "winpipe.h"
