// Strips a copy of a program, as a release of the extractor is shipped.
#pragma once

#include <string>

#include "support/run.h"

namespace brimle::testing {

// Writes `from` without its symbols and debug sections to `to`; gives the
// exit status of objcopy.
inline int stripCopy(const std::string& from, const std::string& to) {
  RunOptions options;
  options.program = "/usr/bin/env";
  options.args = {"objcopy", "--strip-all", from, to};
  return run(options).status;
}

}  // namespace brimle::testing
