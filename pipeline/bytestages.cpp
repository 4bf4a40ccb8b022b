// The stages that handle plain bytes: password unscrambling, the copies
// between buffers, the CRC-16 and the write to the output file.
#include <bit>
#include <cstring>

#include "driver/driver.h"
#include "driver/messages.h"
#include "host/host.h"
#include "pipeline/pipeline.h"

namespace brimle::pipeline {

char passwordBuffer[kPasswordRoom] = {};
uint16_t entryCrc = 0;
int outputHandle = -1;

namespace {

// The character that garbles the next data byte of the current member.
unsigned passwordCursor = 0;

// CRC-16 with the reflected polynomial 0xA001.  Row 0 is the classic table:
// entry i is i after eight steps of "shift right one bit, XOR 0xA001 when the
// bit shifted out was 1".  Row k gives the CRC contribution of a byte that
// is followed by k more bytes, so eight bytes are folded in per step.
constexpr uint16_t kCrcPolynomial = 0xA001;
constexpr unsigned kCrcSlices = 16;

constexpr std::array<std::array<uint16_t, 256>, kCrcSlices> makeCrcTables() {
  std::array<std::array<uint16_t, 256>, kCrcSlices> t{};
  for (unsigned i = 0; i < 256; ++i) {
    uint16_t v = static_cast<uint16_t>(i);
    for (int bit = 0; bit < 8; ++bit)
      v = static_cast<uint16_t>((v & 1) ? (v >> 1) ^ kCrcPolynomial : v >> 1);
    t[0][i] = v;
  }
  for (unsigned k = 1; k < kCrcSlices; ++k)
    for (unsigned i = 0; i < 256; ++i)
      t[k][i] = static_cast<uint16_t>((t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF]);
  return t;
}

constexpr auto kCrcTables = makeCrcTables();
static_assert(kCrcTables[0][1] == 0xC0C1 && kCrcTables[0][128] == 0xA001 &&
              kCrcTables[0][255] == 0x4040);

uint64_t load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  return v;
}

}  // namespace

uint16_t crc16(uint16_t crc, const uint8_t* data, uint32_t size) {
  const auto& t = kCrcTables;
  while (size >= kCrcSlices) {
    // The CRC register is 16 bits wide, so only the first two bytes mix with
    // it; the other fourteen enter the tables on their own.
    const uint64_t a = load64(data) ^ crc;
    const uint64_t b = load64(data + 8);
    unsigned r = 0;
    for (unsigned k = 0; k < 8; ++k) r ^= t[15 - k][(a >> (8 * k)) & 0xFF];
    for (unsigned k = 0; k < 8; ++k) r ^= t[7 - k][(b >> (8 * k)) & 0xFF];
    crc = static_cast<uint16_t>(r);
    data += kCrcSlices;
    size -= kCrcSlices;
  }
  while (size-- > 0) crc = static_cast<uint16_t>((crc >> 8) ^ t[0][(crc ^ *data++) & 0xFF]);
  return crc;
}

void unscrambleStart() {
  passwordCursor = 0;
  callStage(kStartDecode);
}

void unscrambleRun() {
  const unsigned spanEnd = input.readPos + runSpanLength();
  unsigned from = input.readPos > input.unscrambleMark ? input.readPos : input.unscrambleMark;
  if (passwordBuffer[0] != '\0' && from < spanEnd) {
    uint8_t* bytes = input.storage;
    unsigned cursor = passwordCursor;
    for (; from < spanEnd; ++from) {
      if (passwordBuffer[cursor] == '\0') cursor = 0;
      bytes[from] = static_cast<uint8_t>(bytes[from] ^ static_cast<uint8_t>(passwordBuffer[cursor]));
      ++cursor;
    }
    passwordCursor = cursor;
  }
  callStage(kRunDecode);
}

void storedCopy() {
  const unsigned total = runSpanLength();
  unsigned done = 0;
  while (done < total) {
    unsigned n = total - done;
    const unsigned room = output.capacity - output.fill;
    if (n > room) n = room;
    std::memcpy(output.storage + output.fill, input.storage + input.readPos + done, n);
    output.fill = static_cast<uint16_t>(output.fill + n);
    done += n;
    callStage(kRunExpand);
  }
}

void copyToWork() {
  const unsigned total = runSpanLength();
  unsigned done = 0;
  while (done < total) {
    unsigned n = total - done;
    if (n > work.capacity) n = work.capacity;
    std::memcpy(work.storage, input.storage + input.readPos + done, n);
    work.fill = static_cast<uint16_t>(n);
    done += n;
    callStage(kRunExpand);
  }
}

void workToOutput() {
  unsigned moved = 0;
  while (moved < work.fill) {
    unsigned n = work.fill - moved;
    const unsigned room = output.capacity - output.fill;
    if (n > room) n = room;
    std::memcpy(output.storage + output.fill, work.storage + moved, n);
    output.fill = static_cast<uint16_t>(output.fill + n);
    moved += n;
    callStage(kRunChecksum);
  }
  work.fill = 0;
}

void checksumStart() {
  entryCrc = 0;
  callStage(kStartEmit);
}

void checksumRun() {
  entryCrc = crc16(entryCrc, output.storage, output.fill);
  callStage(kRunEmit);
}

void emitBlock() {
  const unsigned n = output.fill;
  if (n > 0) {
    const long written = host::writeFile(outputHandle, output.storage, n);
    if (written != static_cast<long>(n)) driver::failRun(driver::text::kCannotWrite);
  }
  output.fill = 0;
}

void resetPipeline() {
  setupBuffers(kInputCapacityLarge, kOutputCapacityLarge);
  activeSet = StageSet{};
  passwordBuffer[0] = '\0';
  passwordCursor = 0;
  entryCrc = 0;
  outputHandle = -1;
  archiveHandle = -1;
}

}  // namespace brimle::pipeline
