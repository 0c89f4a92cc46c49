#pragma once
// The CRC of a DfuSe file's suffix: CRC-32 with the reflected polynomial 0xEDB88320, the
// register started at 0xFFFFFFFF and no final inversion.
#include <cstddef>
#include <cstdint>

std::uint32_t DfuSeCrc(const std::uint8_t* data, std::size_t size);
