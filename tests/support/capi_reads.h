// Reading through the C API in the library's tests.  Header only: the
// support library links nothing of the program, so what calls the C API
// lives with the tests that link it.
#pragma once

#include <cstdint>

#include "brimle.h"
#include "support/bytes.h"

namespace brimle::testing {

// Reads the current member of `archive` to its end with brimle_read_data in
// pieces of 4096 bytes; gives the bytes, and in `last` the last value the
// read gave (0 at a good end, a negative status at a failure).
inline Bytes readMember(brimle_archive* archive, long& last) {
  Bytes got;
  uint8_t buffer[4096];
  while ((last = brimle_read_data(archive, buffer, sizeof buffer)) > 0) got.insert(got.end(), buffer, buffer + last);
  return got;
}

}  // namespace brimle::testing
