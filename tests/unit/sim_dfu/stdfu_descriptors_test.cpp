// Reading the DFU parts out of descriptors that a device sends: malformed input must give
// "not found", never a read past the end.
#include <gtest/gtest.h>

#include <vector>

#include "stdfu/dfu_descriptors.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using namespace stdfu;

// The total length in bytes 2 and 3 stays 0, yet the cases below are found: the walk goes by the
// size of the data, not by this field.
const Bytes kConfigHead = {9, 2, 0, 0, 1, 1, 0, 0xC0, 50};
// The defaults, class 0xFE and subclass 1, mark a DFU interface; other values make an interface
// that the search must pass over. The last byte, the string index, is 4 + alt, so alternates
// differ there too.
Bytes Interface(std::uint8_t number, std::uint8_t alt, std::uint8_t cls = 0xFE, std::uint8_t sub = 1) {
  return {9, 4, number, alt, 0, cls, sub, 2, static_cast<std::uint8_t>(4 + alt)};
}
// Fields are low byte first: attributes 0x0B, detach timeout 255 ms, transfer size 0x0800 = 2048
// and DFU version 0x011A.
const Bytes kFunctional = {9, 0x21, 0x0B, 0xFF, 0, 0x00, 0x08, 0x1A, 0x01};

Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(StdfuDescriptors, FindsTheDfuInterfaceItsAlternatesAndFunctionalDescriptor) {
  struct Case {
    const char* name;
    Bytes configuration;
    bool found;
    std::uint8_t interfaceNumber;
    std::uint32_t alternates;
  };
  // The functional descriptor counts only when it comes whole and after a DFU interface; one that
  // stands before it is not picked up. A descriptor of length 0 must stop the walk, since stepping
  // by its length would never move on. A length of 200 with three bytes left has to stop it too.
  const Case cases[] = {
      {"two alternates", Join({kConfigHead, Interface(0, 0), Interface(0, 1), kFunctional}), true, 0, 2},
      {"DFU after another interface",
       Join({kConfigHead, Interface(0, 0, 0x02, 0x02), {7, 5, 0x81, 3, 8, 0, 10}, Interface(1, 0), kFunctional}), true,
       1, 1},
      {"no functional descriptor", Join({kConfigHead, Interface(0, 0)}), false, 0, 0},
      {"functional before any DFU interface", Join({kConfigHead, kFunctional, Interface(0, 0)}), false, 0, 0},
      {"no DFU interface", Join({kConfigHead, Interface(0, 0, 0x08, 0x06), kFunctional}), false, 0, 0},
      {"functional cut short", Join({kConfigHead, Interface(0, 0), Bytes(kFunctional.begin(), kFunctional.end() - 1)}),
       false, 0, 0},
      {"functional with bLength 7", Join({kConfigHead, Interface(0, 0), {7, 0x21, 0x0B, 0xFF, 0, 0, 8}}), false, 0, 0},
      {"zero length stops the walk", Join({kConfigHead, {0, 4}, Interface(0, 0), kFunctional}), false, 0, 0},
      {"length past the end", Join({kConfigHead, Interface(0, 0), {200, 0x21, 0x0B}}), false, 0, 0},
      {"empty", {}, false, 0, 0},
      {"one byte", {9}, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto dfu = FindDfuInterface(c.configuration);
    ASSERT_EQ(dfu.has_value(), c.found);
    // A row that expects nothing ends here, because dfu holds no value to look into.
    if (!c.found) continue;
    EXPECT_EQ(dfu->interfaceNumber, c.interfaceNumber);
    EXPECT_EQ(dfu->alternates, c.alternates);
    EXPECT_EQ(Bytes(dfu->functional.begin(), dfu->functional.end()), kFunctional);
  }
}

TEST(StdfuDescriptors, InterfaceDescriptorByNumberAndAlternate) {
  // Number and alternate must both match. The result is that one 9-byte descriptor, without the
  // alternate or the functional descriptor that follows it.
  const Bytes c = Join({kConfigHead, Interface(0, 0), Interface(0, 1), kFunctional});
  auto second = FindInterfaceDescriptor(c, 0, 1);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(Bytes(second->begin(), second->end()), Interface(0, 1));
  EXPECT_FALSE(FindInterfaceDescriptor(c, 0, 2).has_value());
  EXPECT_FALSE(FindInterfaceDescriptor(c, 1, 0).has_value());
}

TEST(StdfuDescriptors, StringTextFromUtf16) {
  // The optional keeps two outcomes apart: an empty string is a valid descriptor without
  // characters, while nullopt means the bytes are no string descriptor.
  struct Case {
    Bytes descriptor;
    std::optional<std::string> text;
  };
  // The text length is the smaller of bLength and the bytes that came, less the 2-byte head, in
  // whole 16-bit units: 8 gives (8 - 2) / 2 = 3 characters, 7 gives 2. A unit that fits no single
  // byte, such as 0x0441, becomes '?'.
  const Case cases[] = {
      {{8, 3, '@', 0, 'A', 0, ' ', 0}, std::string("@A ")},
      {{6, 3, 0x41, 0x04, 0xE9, 0x00}, std::string("?\xE9")},  // U+0441 has no byte; U+00E9 does
      {{2, 3}, std::string()},
      {{7, 3, 'a', 0, 'b', 0, 'c'}, std::string("ab")},           // odd length: the half unit is dropped
      {{10, 3, 'a', 0}, std::string("a")},                       // bLength past the data: only what came
      {{4, 2, 'a', 0}, std::nullopt},                            // not a string descriptor
      {{1, 3}, std::nullopt},
      {{3}, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(StringDescriptorText(c.descriptor), c.text);
}

}  // namespace
