#include "winversion.h"
BOOL GetVersionExA(LPOSVERSIONINFOA) { return FALSE; }
