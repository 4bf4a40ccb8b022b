// Undoes the password garbling of a member's stored bytes: data byte n of a
// member (counting from 0 at its first data byte) was XORed with character
// n mod L of the key, L being the key's length.  The key stream runs on from
// one call to the next, so any cutting of a member's data gives the same
// bytes; start() begins it again for the next member.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace brimle::decoders {

// Bytes of room for a key, its terminating NUL included (the command line
// that carries the key is far shorter).
inline constexpr size_t kPasswordRoom = 4096;

class Unscramble {
 public:
  Unscramble() = default;
  Unscramble(const Unscramble&) = delete;
  Unscramble& operator=(const Unscramble&) = delete;

  // Takes `key` as the password, byte for byte as given (the caller applies
  // any case rule before), and puts the cursor on its first character.  An
  // empty key means no password.  Gives false, and leaves the key and the
  // cursor unchanged, when the key is longer than kPasswordRoom - 1 bytes.
  bool setPassword(std::span<const uint8_t> key);

  // Begins a member: the cursor goes to the key's first character.
  void start();

  // XORs `bytes` in place with the key stream, continuing where the last
  // call of this member stopped, and moves the cursor past them.  Changes
  // nothing when there is no password.
  void apply(std::span<uint8_t> bytes);

 private:
  std::array<uint8_t, kPasswordRoom> key_{};  // passwordBuffer: the key's characters
  size_t keyLength_ = 0;                      // characters of key_ in use; 0 = no password
  size_t cursor_ = 0;                         // passwordCursor: the character for the next byte, below keyLength_
};

}  // namespace brimle::decoders
