// The Windows API subset the system calls, in its Windows shape. Each part
// has its own header and one POSIX implementation file beside it.
#pragma once

#include "wintypes.h"
#include "winfiles.h"
#include "winpipe.h"
#include "winmapping.h"
#include "winsync.h"
#include "winuser.h"
#include "winversion.h"
#include "winlib.h"
#include "winlocale.h"
