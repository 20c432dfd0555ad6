// The look-up key hash of the asset table, shared by the packer (which lays the table out at build
// time) and the host (which probes it). Changing it changes the generated table's layout.
#pragma once

#include <cstdint>
#include <string_view>

namespace sorvanel {

// FNV-1a, 64 bit.
constexpr std::uint64_t asset_key_hash(std::string_view key) {
  std::uint64_t h = 14695981039346656037ull;
  for (char c : key) {
    h ^= static_cast<unsigned char>(c);
    h *= 1099511628211ull;
  }
  return h;
}

// Open addressing with linear probing over a power-of-two slot count at most half full;
// a slot holds the entry's index plus one, 0 marks an empty slot.
constexpr std::size_t asset_slot_count(std::size_t entries) {
  std::size_t n = 1;
  while (n < entries * 2) n <<= 1;
  return n;
}

}  // namespace sorvanel
