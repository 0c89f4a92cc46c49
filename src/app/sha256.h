#pragma once
// SHA-256 (FIPS 180-4), written out so that the program needs no system hash provider.
#include <array>
#include <cstddef>
#include <cstdint>

using Sha256Digest = std::array<std::uint8_t, 32>;

struct Sha256State {
  std::uint32_t h[8];
  std::uint8_t block[64];
  std::size_t blockUsed;
  std::uint64_t totalBytes;
};

void Sha256Begin(Sha256State& state);
void Sha256Add(Sha256State& state, const void* data, std::size_t size);
Sha256Digest Sha256End(Sha256State& state);
