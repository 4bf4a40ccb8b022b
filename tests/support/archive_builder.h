// Test-archive builder: makes PUX archives byte by byte, with any header
// fields, informational records, directories, skip entries and raw bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/bytes.h"
#include "tests/models/run_length_code.h"

namespace brimle::testing {

Bytes toBytes(const std::string& text);

// CRC-16 of `data`, computed bit by bit (independent of the program's table).
uint16_t referenceCrc16(const Bytes& data);


// Garbles data with a password the way /g unscrambles it (letters a-z taken
// as A-Z); an empty password leaves the data as it is.
Bytes garble(const Bytes& data, const std::string& password);

// DOS date and time words.
uint16_t dosDate(int year, int month, int day);
uint16_t dosTime(int hour, int minute, int second);

// Fields of one entry with a header.  Unset optionals are computed.
struct EntryFields {
  uint8_t type = 2;
  std::string name;               // up to 13 bytes; 13 bytes leave no NUL
  Bytes data;                     // the stored data bytes as they stand in the archive
  std::optional<uint32_t> compressedSize;  // default: data.size()
  uint16_t date = 0x5A21;         // 2025-01-01
  uint16_t time = 0x6000;         // 12:00:00
  uint16_t crc = 0;
  uint32_t uncompressedSize = 0;
};

// The fields of an entry of `type` holding `data` as it stands, with the
// given CRC (the rest as EntryFields sets them).
EntryFields fields(uint8_t type, const std::string& name, const Bytes& data, uint16_t crc = 0);

// A stored (type 2) entry of `data` as it stands whose header states the CRC
// `crc` and the size `size`, whatever the data is.
EntryFields storedWith(const std::string& name, const Bytes& data, uint16_t crc, uint32_t size);

// A stored entry of `data` whose header states the size `claimed` and the
// CRC of `crcOf`.
EntryFields storedClaiming(const std::string& name, const Bytes& data, uint32_t claimed, const Bytes& crcOf);

// A stored entry of `plain` that states its true size and a wrong CRC: the
// CRC of `plain` with the bits of `flip` turned over (`flip` not 0).
EntryFields badCrc(const std::string& name, const Bytes& plain, uint16_t flip = 0x0100);

class ArchiveBuilder {
 public:
  // Any entry with a header, exactly as given.
  ArchiveBuilder& entry(const EntryFields& fields);
  // A stored (method 2) member of `plain`, garbled with `password`.
  ArchiveBuilder& stored(const std::string& name, const Bytes& plain, const std::string& password = "");
  // A run-length (method 3) member of `plain`.
  ArchiveBuilder& runLength(const std::string& name, const Bytes& plain, const std::string& password = "");
  // A member of any method whose encoded data is given; the CRC is that of
  // `plain`.
  ArchiveBuilder& member(uint8_t method, const std::string& name, const Bytes& encoded, const Bytes& plain,
                         const std::string& password = "");
  // A directory begin; its size is filled in by the matching endDirectory.
  ArchiveBuilder& beginDirectory(const std::string& name);
  ArchiveBuilder& endDirectory();
  // An informational entry (type 20 or 21) holding the given records; a
  // record is its type and its text, its length word computed.
  struct InfoRecord {
    uint8_t type;
    Bytes text;
  };
  ArchiveBuilder& info(uint8_t type, const std::vector<InfoRecord>& records, const std::string& name = "");
  // A description record of `text` and its NUL, alone in a type-20 or -21 entry.
  ArchiveBuilder& description(const std::string& text, uint8_t type = 20);
  // Any bytes, as they are.
  ArchiveBuilder& raw(const Bytes& bytes);
  // The end-of-archive entry.
  ArchiveBuilder& end();

  const Bytes& bytes() const { return bytes_; }

 private:
  Bytes bytes_;
  std::vector<size_t> openDirectories_;  // offsets of the size fields
};

}  // namespace brimle::testing
