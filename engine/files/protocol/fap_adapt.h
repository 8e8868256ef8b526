#pragma once
// Version rules of the file access protocol: the public include/zep/fap_adapt.h.
#include "include/zep/fap_adapt.h"
