// The archive format as the reader classes it.  The byte layout itself (the
// marker, the type bytes, the header's fields) is in layouts/archive_layout.h;
// its names are the reader's names too.
#pragma once

#include <cstddef>
#include <cstdint>

#include "layouts/archive_layout.h"

namespace brimle::reader {

using namespace brimle::layouts;

// A header is taken from the buffer only with one more byte behind it.
inline constexpr unsigned kHeaderAndOne = kHeaderSize + 1;

// A description shows at most this many bytes of its text, less one.
inline constexpr unsigned kDescriptionRoom = 60;

// What the reader does with an entry that has a header.
enum class MethodClass : uint8_t { Skip, Extract, Problem };

// Class of every type byte from 0 to 34; types above 34 are Problem.
[[nodiscard]] MethodClass methodClassOf(uint8_t type);

}  // namespace brimle::reader
