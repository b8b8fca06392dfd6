// A child process that runs until killed (see run_until_killed.h).
#include "support/run_until_killed.h"
