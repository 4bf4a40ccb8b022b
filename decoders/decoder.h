// The face every member decoder of this folder shows the reader:
//
//   start(parameters)         begins a member
//   run(in, moreFollows, out) decodes a span of the member's data (status.h)
//   finish(out)               after the last run, hands on what the decoder
//                             still holds; the default holds nothing
//   report()                  what the data held that the format does not
//                             allow; the default finds nothing
//
// A decoder takes DecoderDefaults as a base for the parts it has no use of.
#pragma once

#include <concepts>
#include <cstdint>
#include <span>

#include "decoders/status.h"

namespace brimle::decoders {

// What a decoder is told when a member begins, as the member's method gives it.
struct StartParameters {
  uint16_t presetMaxWidth = 0;  // LZW: the maximum code width, 0 = from the first data byte
};

// What a member's data held that the format does not allow.
struct Faults {
  bool badCode = false;   // LZW: a code above the next free code, or that code with no previous code
  bool badWidth = false;  // LZW: the maximum width was outside 9 to 13; nothing was decoded
  [[nodiscard]] constexpr bool any() const { return badCode || badWidth; }
};

// The face's parts a decoder without them takes as they are here.
class DecoderDefaults {
 public:
  // Nothing is held: gives end, with nothing consumed or produced.
  [[nodiscard]] Step finish(std::span<uint8_t>) { return {Status::end, 0, 0}; }
  // Nothing is found.
  [[nodiscard]] Faults report() const { return {}; }
};

template <class D>
concept MemberDecoder = requires(D& d, const D& c, const StartParameters& p, std::span<const uint8_t> in,
                                 bool moreFollows, std::span<uint8_t> out) {
  d.start(p);
  { d.run(in, moreFollows, out) } -> std::same_as<Step>;
  { d.finish(out) } -> std::same_as<Step>;
  { c.report() } -> std::same_as<Faults>;
};

}  // namespace brimle::decoders
