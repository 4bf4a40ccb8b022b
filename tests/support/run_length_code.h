// The run-length coder of the tests lives with the other test models.
#pragma once

#include "tests/models/run_length_code.h"
