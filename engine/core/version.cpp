#include "engine/core/version.h"
