// The method rows and the decoder faces they point to.
#include "reader/methods.h"

#include <array>

#include "reader/archive.h"

namespace brimle::reader {

namespace {

// The decoder in a slot of Decoders, made there by start when the slot is
// an empty optional.
template <class D>
D& made(D& d) {
  return d;
}
template <class D>
D& made(std::optional<D>& d) {
  // An engaged slot is kept as it is, so what the decoder carries from one member to the next
  // survives a new start.
  if (!d) d.emplace();
  return *d;
}
template <class D>
D& held(D& d) {
  return d;
}
// Dereferences without a check: run, finish and report come here, so start must have filled the
// slot first.
template <class D>
D& held(std::optional<D>& d) {
  return *d;
}
template <class D>
const D& held(const D& d) {
  return d;
}
template <class D>
const D& held(const std::optional<D>& d) {
  return *d;
}

// Slot is a pointer to a member of Decoders fixed at compile time, so the lambdas capture nothing
// and convert to the plain function pointers of DecoderFace.
template <auto Slot>
constexpr DecoderFace faceOf() {
  using D = std::remove_cvref_t<decltype(held(std::declval<Decoders&>().*Slot))>;
  static_assert(decoders::MemberDecoder<D>, "a member decoder shows the whole face");
  return DecoderFace{
      [](Decoders& d, const decoders::StartParameters& p) { made(d.*Slot).start(p); },
      [](Decoders& d, std::span<const uint8_t> in, bool moreFollows, std::span<uint8_t> out) {
        return held(d.*Slot).run(in, moreFollows, out);
      },
      [](Decoders& d, std::span<uint8_t> out) { return held(d.*Slot).finish(out); },
      [](const Decoders& d) { return held(d.*Slot).report(); },
  };
}

constexpr DecoderFace kRunLength = faceOf<&Decoders::runLength>();
constexpr DecoderFace kLzw = faceOf<&Decoders::lzw>();
constexpr DecoderFace kSliding = faceOf<&Decoders::sliding>();

// The rows that name kLzw drive one shared decoder and differ in the parameters given to start.
// kRunLength serves as decoder in one row and as expand stage in others, on the same slot.
constexpr Method kMethods[] = {
    {kTypeStored, "stored", Flow::inPlace, nullptr, nullptr, {}},
    {kTypeRunLength, "rle", Flow::toOutput, &kRunLength, nullptr, {}},
    {kTypeLzwRunLength, "lzw-rle", Flow::toWork, &kLzw, &kRunLength, {.presetMaxWidth = 0}},
    {kTypeLzw, "lzw13", Flow::toWork, &kLzw, nullptr, {.presetMaxWidth = decoders::kMethod9Width}},
    {kTypeSliding, "slide-rle", Flow::toWork, &kSliding, &kRunLength, {}},
};

constexpr std::array<MethodClass, kHighestKnownType + 1> makeMethodClasses() {
  std::array<MethodClass, kHighestKnownType + 1> t{};
  // Needed because a value-initialized MethodClass is Skip: without this pass an unlisted type
  // would be skipped silently instead of reported as Problem.
  for (auto& c : t) c = MethodClass::Problem;
  // Reader::next relies on this: a type classed Extract has a row here, directories aside, so it
  // uses methodOf's result without a null test.
  for (const Method& m : kMethods) t[m.type] = MethodClass::Extract;
  t[kTypeDirectoryBegin] = MethodClass::Extract;
  t[kTypeDirectoryEnd] = MethodClass::Extract;
  for (unsigned type = kTypeInfoFlush; type <= kTypeInfoLast; ++type) t[type] = MethodClass::Skip;
  t[kTypeEndOfArchive] = MethodClass::Skip;  // never looked up: type 0 ends the archive first
  t[kTypePassedOver] = MethodClass::Skip;
  return t;
}
constexpr auto kMethodClasses = makeMethodClasses();

}  // namespace

std::span<const Method> methods() { return kMethods; }

const Method* methodOf(uint8_t type) {
  for (const Method& m : kMethods)
    if (m.type == type) return &m;
  return nullptr;
}

const char* methodName(uint8_t type) {
  const Method* m = methodOf(type);
  return m != nullptr ? m->name : "?";
}

MethodClass methodClassOf(uint8_t type) {
  // The table has 35 entries, so type 34 reads the last one and 35 gives Problem without indexing.
  return type < kMethodClasses.size() ? kMethodClasses[type] : MethodClass::Problem;
}

}  // namespace brimle::reader
