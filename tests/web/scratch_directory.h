#pragma once
#include "tests/support/scratch_directory.h"  // the shared scratch directory, under the web tests' names
namespace zep::web::testing { using zep::test::ReadFile; using zep::test::ScratchDirectory; }
