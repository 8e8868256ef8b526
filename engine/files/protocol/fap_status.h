#pragma once
// The completion status of every file request: its type and the statuses of the protocol and
// session layers are the public include/zep/fap_status.h, which the access methods share.
#include "include/zep/fap_status.h"
