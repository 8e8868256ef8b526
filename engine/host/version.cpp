#include "engine/host/version.h"
