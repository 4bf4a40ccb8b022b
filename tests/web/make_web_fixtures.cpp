// Writes the archives the WebAssembly package's tests read, each NAME.pux
// with NAME.json beside it: the options to open it with and what each
// entry must give.  The archives come from the test-archive builder and
// the tests' own encoders (tests/models), and the expected bytes are the
// plain bytes those encoders were given, so nothing here comes from the
// library under test.  Usage: brimle-web-fixtures DIR
#include <cstdio>
#include <fstream>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "models/generated_data.h"
#include "models/lzw_encoder.h"
#include "models/m10_encoder.h"
#include "models/run_length_code.h"
#include "support/archive_builder.h"

namespace {

using brimle::testing::ArchiveBuilder;
using brimle::testing::Bytes;

// One entry as the package must list it, and how its bytes must come out.
struct Expect {
  Expect(std::string k, std::string p, std::string m, Bytes b, std::string s = "ok",
         std::string t = "2025-01-01T12:00:00")
      : kind(std::move(k)), path(std::move(p)), method(std::move(m)), plain(std::move(b)), status(std::move(s)),
        time(std::move(t)) {}
  std::string kind;  // member, directory
  std::string path;
  std::string method;  // the method's short name; "" for a directory
  Bytes plain;         // a member's decoded bytes ("ok" members: exactly)
  std::string status;  // the verdict word; "*" for any but "ok"
  std::string time;
  std::string description;  // "" for none
  unsigned depth = 0;
  std::optional<uint16_t> storedCrc;  // the header's CRC when it is not that of `plain`
};

struct Skip {
  uint64_t offset;
  uint64_t length;
  bool stub;
};

struct Case {
  std::string name;
  Bytes archive;
  std::vector<Expect> entries;
  std::string password;
  bool scan = false;
  bool complete = true;  // the walk reaches the end-of-archive entry
  std::vector<Skip> skipped;
  std::string note;
};

std::string jsonText(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string hex(const Bytes& b) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(b.size() * 2);
  for (uint8_t c : b) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

bool write(const std::string& dir, const Case& c) {
  std::ofstream pux(dir + "/" + c.name + ".pux", std::ios::binary);
  pux.write(reinterpret_cast<const char*>(c.archive.data()), static_cast<std::streamsize>(c.archive.size()));
  std::string j;
  // Appends each piece in turn.
  auto put = [&j](std::initializer_list<std::string> pieces) {
    for (const std::string& p : pieces) j.append(p);
  };
  const auto flag = [](bool b) { return std::string(b ? "true" : "false"); };
  put({"{\"note\":", jsonText(c.note), ",\"password\":", jsonText(c.password), ",\"scan\":", flag(c.scan),
       ",\"complete\":", flag(c.complete), ",\"skipped\":["});
  for (size_t i = 0; i < c.skipped.size(); ++i) {
    put({i ? "," : "", "{\"offset\":", std::to_string(c.skipped[i].offset), ",\"length\":",
         std::to_string(c.skipped[i].length), ",\"stub\":", flag(c.skipped[i].stub), "}"});
  }
  put({"],\"entries\":["});
  for (size_t i = 0; i < c.entries.size(); ++i) {
    const Expect& e = c.entries[i];
    char crc[5];
    std::snprintf(crc, sizeof crc, "%04X", e.kind != "member" ? 0 : e.storedCrc ? *e.storedCrc : brimle::testing::referenceCrc16(e.plain));
    put({i ? ",\n" : "\n", "{\"kind\":", jsonText(e.kind), ",\"path\":", jsonText(e.path), ",\"method\":",
         e.method.empty() ? "null" : jsonText(e.method), ",\"status\":", jsonText(e.status), ",\"time\":",
         jsonText(e.time), ",\"depth\":", std::to_string(e.depth), ",\"description\":",
         e.description.empty() ? "null" : jsonText(e.description), ",\"unpacked\":", std::to_string(e.plain.size()),
         ",\"crc\":\"", crc, "\",\"hex\":\"", hex(e.plain), "\"}"});
  }
  put({"]}\n"});
  std::ofstream json(dir + "/" + c.name + ".json");
  json << j;
  return pux.good() && json.good();
}

Bytes method8(const Bytes& plain, uint8_t width) {
  return brimle::testing::withWidthByte(
      width, brimle::testing::lzwEncodeStream(brimle::testing::runLengthEncode(plain), width));
}
Bytes method9(const Bytes& plain) { return brimle::testing::lzwEncodeStream(plain, 13); }
Bytes method10(const Bytes& plain) { return brimle::testing::method10::packMember(plain); }

std::vector<Case> cases() {
  using brimle::testing::concat;
  using brimle::testing::makeBinary;
  using brimle::testing::makeText;
  using brimle::testing::toBytes;
  std::vector<Case> all;
  const Bytes text = makeText(6000, 1);
  const Bytes binary = makeBinary(5000, 2);
  const Bytes runs = concat(Bytes(700, ' '), concat(toBytes("end of the runs\n"), Bytes(300, 0)));

  {  // Every method at the top level, and a member of its own date.
    Case c{"methods", {}, {}, "", false, true, {}, "one member of every method"};
    ArchiveBuilder b;
    b.stored("STORED.TXT", text).runLength("RUNS.BIN", runs);
    b.member(8, "LZW8.BIN", method8(binary, 12), binary).member(9, "LZW9.TXT", method9(text), text);
    b.member(10, "SLIDE.TXT", method10(text), text).member(10, "SLIDE.BIN", method10(binary), binary);
    auto f = brimle::testing::fields(2, "OLD.TXT", toBytes("dated\n"), brimle::testing::referenceCrc16(toBytes("dated\n")));
    f.uncompressedSize = 6;
    f.date = brimle::testing::dosDate(1994, 7, 15);
    f.time = brimle::testing::dosTime(23, 59, 58);
    b.entry(f).stored("EMPTY.TXT", {}).end();
    c.archive = b.bytes();
    c.entries = {{"member", "STORED.TXT", "stored", text}, {"member", "RUNS.BIN", "rle", runs},
                 {"member", "LZW8.BIN", "lzw-rle", binary}, {"member", "LZW9.TXT", "lzw13", text},
                 {"member", "SLIDE.TXT", "slide-rle", text}, {"member", "SLIDE.BIN", "slide-rle", binary},
                 {"member", "OLD.TXT", "stored", toBytes("dated\n"), "ok", "1994-07-15T23:59:58"},
                 {"member", "EMPTY.TXT", "stored", {}}};
    all.push_back(c);
  }
  {  // Nested directories, descriptions, and names and text that look like markup.
    Case c{"tree", {}, {}, "", false, true, {}, "directories, descriptions, markup in names and text"};
    ArchiveBuilder b;
    b.description("<img src=x onerror=alert(1)>");
    b.stored("<b>X</b>", toBytes("bold?\n"));
    b.beginDirectory("A").stored("IN_A.TXT", toBytes("in a\n")).beginDirectory("B");
    b.member(9, "DEEP.TXT", method9(text), text).endDirectory().stored("AFTER_B.TXT", toBytes("after b\n"));
    b.endDirectory().stored("TOP.TXT", toBytes("top\n")).end();
    c.archive = b.bytes();
    Expect first{"member", "<b>X</b>", "stored", toBytes("bold?\n")};
    first.description = "<img src=x onerror=alert(1)>";
    Expect a{"directory", "A", "", {}};
    Expect inA{"member", "A/IN_A.TXT", "stored", toBytes("in a\n")};
    inA.depth = 1;
    Expect dirB{"directory", "A/B", "", {}};
    dirB.depth = 1;
    Expect deep{"member", "A/B/DEEP.TXT", "lzw13", text};
    deep.depth = 2;
    Expect afterB{"member", "A/AFTER_B.TXT", "stored", toBytes("after b\n")};
    afterB.depth = 1;
    c.entries = {first, a, inA, dirB, deep, afterB, {"member", "TOP.TXT", "stored", toBytes("top\n")}};
    all.push_back(c);
  }
  {  // Garbled members: right with the password.
    Case c{"password", {}, {}, "Secret", false, true, {}, "members garbled with the password Secret"};
    ArchiveBuilder b;
    // The password holds for every member of the archive.
    b.stored("HIDDEN.TXT", text, "Secret").runLength("RUNS.BIN", runs, "Secret").end();
    c.archive = b.bytes();
    c.entries = {{"member", "HIDDEN.TXT", "stored", text}, {"member", "RUNS.BIN", "rle", runs}};
    all.push_back(c);
    // The same without it: the stored member's garbled bytes fail the CRC.
    Case n{"password-missing", b.bytes(), {}, "", false, true, {}, "the garbled archive opened without its password"};
    Expect hidden{"member", "HIDDEN.TXT", "stored", text, "crc-mismatch"};
    n.entries = {hidden, {"member", "RUNS.BIN", "rle", runs, "*"}};
    all.push_back(n);
  }
  {  // A changed byte in a stored member in the middle.
    Case c{"damaged-member", {}, {}, "", false, true, {}, "a byte of the middle member changed"};
    ArchiveBuilder b;
    b.stored("BEFORE.TXT", toBytes("before\n"));
    const size_t at = b.bytes().size();
    b.stored("MIDDLE.TXT", text).member(10, "AFTER.TXT", method10(text), text).end();
    // A header: marker, type, 13 name bytes, a four-byte size, date, time,
    // CRC, a four-byte size; the byte changed lies well inside the data.
    const size_t header = 2 + 13 + 4 + 2 + 2 + 2 + 4, flip = 1000;
    Bytes bytes = b.bytes();
    bytes[at + header + flip] ^= 0x20;
    c.archive = bytes;
    Bytes changed = text;
    changed[flip] ^= 0x20;
    Expect middle{"member", "MIDDLE.TXT", "stored", changed, "crc-mismatch"};
    middle.storedCrc = brimle::testing::referenceCrc16(text);
    c.entries = {{"member", "BEFORE.TXT", "stored", toBytes("before\n")}, middle,
                 {"member", "AFTER.TXT", "slide-rle", text}};
    all.push_back(c);
  }
  {  // Junk between two members: the walk stops there; the scan goes on behind it.
    ArchiveBuilder b;
    b.stored("FIRST.TXT", toBytes("first\n"));
    const size_t at = b.bytes().size();
    b.raw(Bytes(37, 0x55));
    b.member(9, "SECOND.TXT", method9(text), text).end();
    Case stop{"junk", b.bytes(), {{"member", "FIRST.TXT", "stored", toBytes("first\n")}}, "", false, false, {},
              "37 junk bytes between the members"};
    all.push_back(stop);
    Case scan{"junk-scan", b.bytes(), {}, "", true, true, {{at, 37, false}}, "the same, scanned"};
    scan.entries = {{"member", "FIRST.TXT", "stored", toBytes("first\n")}, {"member", "SECOND.TXT", "lzw13", text}};
    all.push_back(scan);
  }
  {  // Cut inside the last member's data.
    ArchiveBuilder b;
    b.stored("WHOLE.TXT", toBytes("whole\n")).stored("CUT.TXT", text).end();
    Bytes bytes = b.bytes();
    bytes.resize(bytes.size() - 2 - 3000);  // the end entry and half the member
    Case c{"cut", bytes, {}, "", false, false, {}, "the archive ends inside the last member"};
    c.entries = {{"member", "WHOLE.TXT", "stored", toBytes("whole\n")}, {"member", "CUT.TXT", "stored", text, "cut-short"}};
    all.push_back(c);
  }
  {  // Ten thousand small members, for the page's listing time.
    ArchiveBuilder b;
    Case c{"many", {}, {}, "", false, true, {}, "10000 members in 100 directories"};
    for (int d = 0; d < 100; ++d) {
      char dirName[8];
      std::snprintf(dirName, sizeof dirName, "D%d", d);
      const std::string dir = dirName;
      b.beginDirectory(dir);
      c.entries.push_back({"directory", dir, "", {}});
      for (int i = 0; i < 100; ++i) {
        char fileName[16];
        std::snprintf(fileName, sizeof fileName, "F%d.TXT", i);
        const std::string name = fileName;
        const Bytes plain = toBytes(dir + "/" + name + "\n");
        b.stored(name, plain);
        Expect e{"member", dir + "/" + name, "stored", plain};
        e.depth = 1;
        c.entries.push_back(e);
      }
      b.endDirectory();
    }
    b.end();
    c.archive = b.bytes();
    all.push_back(c);
  }
  return all;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: brimle-web-fixtures DIR\n");
    return 2;
  }
  for (const Case& c : cases()) {
    if (!write(argv[1], c)) {
      std::fprintf(stderr, "brimle-web-fixtures: cannot write %s in %s\n", c.name.c_str(), argv[1]);
      return 1;
    }
  }
  return 0;
}
