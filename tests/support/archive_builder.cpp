/*
 * Builds archives in memory for the tests by appending little-endian fields and data to one
 * growing byte vector. The member helpers encode and garble the data first, then pass an
 * EntryFields to entry(), which writes the fixed 29-byte header followed by the data. Directories
 * are the exception to plain appending: beginDirectory() remembers where its size field lies, and
 * endDirectory() goes back to fill it in, so the two must be called in matching pairs.
 */
#include "support/archive_builder.h"

#include <stdexcept>

namespace brimle::testing {
namespace {

// Low byte first; bits above the sixteenth are dropped, so 0x12345 is written as 45 23.
void put16(Bytes& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

void put32(Bytes& out, uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

}  // namespace

Bytes toBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

uint16_t referenceCrc16(const Bytes& data) {
  // Starts at 0 and takes the low bit first with the reflected polynomial 0xA001; the single byte
  // 0x01 gives 0xC0C1, and empty data gives 0.
  uint16_t crc = 0;
  for (uint8_t b : data) {
    crc = static_cast<uint16_t>(crc ^ b);
    for (int i = 0; i < 8; ++i) crc = static_cast<uint16_t>((crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1);
  }
  return crc;
}

Bytes garble(const Bytes& data, const std::string& password) {
  // Also keeps the modulo below from dividing by a zero key length.
  if (password.empty()) return data;
  std::string key = password;
  for (char& c : key)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 0x20);
  Bytes out = data;
  // The key starts again at its first byte on each call, and XOR undoes itself, so garbling twice
  // with the same password restores the data.
  for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint8_t>(out[i] ^ static_cast<uint8_t>(key[i % key.size()]));
  return out;
}

uint16_t dosDate(int year, int month, int day) { return static_cast<uint16_t>(((year - 1980) << 9) | (month << 5) | day); }

// Seconds are stored in units of two, so an odd second is rounded down: 12:00:31 reads back as
// 12:00:30.
uint16_t dosTime(int hour, int minute, int second) { return static_cast<uint16_t>((hour << 11) | (minute << 5) | (second / 2)); }

EntryFields fields(uint8_t type, const std::string& name, const Bytes& data, uint16_t crc) {
  EntryFields f;
  f.type = type;
  f.name = name;
  f.data = data;
  f.crc = crc;
  return f;
}

EntryFields storedWith(const std::string& name, const Bytes& data, uint16_t crc, uint32_t size) {
  EntryFields f = fields(2, name, data, crc);
  f.uncompressedSize = size;
  return f;
}

EntryFields storedClaiming(const std::string& name, const Bytes& data, uint32_t claimed, const Bytes& crcOf) {
  return storedWith(name, data, referenceCrc16(crcOf), claimed);
}

EntryFields badCrc(const std::string& name, const Bytes& plain, uint16_t flip) {
  return storedWith(name, plain, static_cast<uint16_t>(referenceCrc16(plain) ^ flip), static_cast<uint32_t>(plain.size()));
}

ArchiveBuilder& ArchiveBuilder::entry(const EntryFields& f) {
  // Checked before the first push, so a rejected entry leaves the archive as it was.
  if (f.name.size() > 13) throw std::invalid_argument("name longer than its field");
  bytes_.push_back(0x1A);
  bytes_.push_back(f.type);
  for (size_t i = 0; i < 13; ++i) bytes_.push_back(i < f.name.size() ? static_cast<uint8_t>(f.name[i]) : 0);
  put32(bytes_, f.compressedSize.value_or(static_cast<uint32_t>(f.data.size())));
  put16(bytes_, f.date);
  put16(bytes_, f.time);
  put16(bytes_, f.crc);
  put32(bytes_, f.uncompressedSize);
  bytes_.insert(bytes_.end(), f.data.begin(), f.data.end());
  return *this;
}

ArchiveBuilder& ArchiveBuilder::member(uint8_t method, const std::string& name, const Bytes& encoded,
                                       const Bytes& plain, const std::string& password) {
  EntryFields f;
  f.type = method;
  f.name = name;
  f.data = garble(encoded, password);
  // CRC and size describe the plain bytes, while the compressed size follows from the encoded
  // data; garbling does not change that length.
  f.crc = referenceCrc16(plain);
  f.uncompressedSize = static_cast<uint32_t>(plain.size());
  return entry(f);
}

ArchiveBuilder& ArchiveBuilder::stored(const std::string& name, const Bytes& plain, const std::string& password) {
  return member(2, name, plain, plain, password);
}

ArchiveBuilder& ArchiveBuilder::runLength(const std::string& name, const Bytes& plain, const std::string& password) {
  return member(3, name, runLengthEncode(plain), plain, password);
}

ArchiveBuilder& ArchiveBuilder::beginDirectory(const std::string& name) {
  EntryFields f;
  f.type = 30;
  f.name = name;
  f.compressedSize = 0;
  entry(f);
  // An offset stays valid when bytes_ reallocates, where a pointer would not. The vector works as
  // a stack, so nested directories close innermost first.
  openDirectories_.push_back(bytes_.size() - 14);  // size field: 14 bytes before the header's end
  return *this;
}

ArchiveBuilder& ArchiveBuilder::endDirectory() {
  bytes_.push_back(0x1A);
  bytes_.push_back(31);
  const size_t field = openDirectories_.back();
  openDirectories_.pop_back();
  // The size counts from the end of the header through the closing entry.
  const uint32_t size = static_cast<uint32_t>(bytes_.size() - (field + 14));
  // Low byte first, as put32 writes it. An empty directory gets size 2, the closing entry alone.
  for (int i = 0; i < 4; ++i) bytes_[field + i] = static_cast<uint8_t>(size >> (8 * i));
  return *this;
}

ArchiveBuilder& ArchiveBuilder::info(uint8_t type, const std::vector<InfoRecord>& records, const std::string& name) {
  EntryFields f;
  f.type = type;
  f.name = name;
  for (const InfoRecord& r : records) {
    // The length word counts itself and the type byte: a text of 5 bytes gives 8.
    put16(f.data, static_cast<uint32_t>(r.text.size() + 3));
    f.data.push_back(r.type);
    f.data.insert(f.data.end(), r.text.begin(), r.text.end());
  }
  return entry(f);
}

ArchiveBuilder& ArchiveBuilder::description(const std::string& text, uint8_t type) {
  // Stored as a C string: the reader shows the text without its last byte.
  Bytes withNul = toBytes(text);
  withNul.push_back(0);
  return info(type, {InfoRecord{0, withNul}});
}

ArchiveBuilder& ArchiveBuilder::raw(const Bytes& bytes) {
  bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
  return *this;
}

ArchiveBuilder& ArchiveBuilder::end() {
  bytes_.push_back(0x1A);
  bytes_.push_back(0);
  return *this;
}

}  // namespace brimle::testing
