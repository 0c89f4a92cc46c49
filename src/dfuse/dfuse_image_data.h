#pragma once
// What a DfuSe image holds: the target it is meant for and its elements of data.
#include <cstdint>
#include <string>
#include <vector>

struct DfuElement {
  std::uint32_t address = 0;
  std::vector<std::uint8_t> data;
};

struct DfuImageData {
  std::uint8_t alternate = 0;
  bool named = false;
  std::string name;  // at most 255 characters
  std::vector<DfuElement> elements;
};
