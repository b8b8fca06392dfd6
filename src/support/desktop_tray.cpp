#include "support/desktop_tray.h"

// The port has no code of its own; its meta-object is compiled with this file.
