#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "link/port_path.h"

namespace {

struct PathCase {
  const char* name;
  std::vector<unsigned char> data;
  std::size_t outSize;
  bool built;
  std::string path;
};

std::vector<unsigned char> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

const PathCase kPathCases[] = {
    {"com_name", Bytes(std::string("COM5\0", 5)), 133, true, "\\\\.\\COM5"},
    {"stops_at_first_zero", Bytes(std::string("COM7\0COM8\0", 10)), 133, true, "\\\\.\\COM7"},
    {"no_closing_zero", Bytes("COM12"), 133, true, "\\\\.\\COM12"},
    {"fills_buffer_without_zero", Bytes(std::string(128, 'A')), 133, true, "\\\\.\\" + std::string(128, 'A')},
    {"empty_data", {}, 133, true, "\\\\.\\"},
    {"path_buffer_too_small", Bytes(std::string(128, 'A')), 132, false, ""},
};

class PortPathTest : public ::testing::TestWithParam<PathCase> {};

TEST_P(PortPathTest, BuildsDevicePath) {
  const PathCase& c = GetParam();
  // The data lies at the very end of its allocation, so a read past it is caught by the
  // address sanitizer.
  std::vector<unsigned char> exact(c.data);
  std::vector<char> out(c.outSize, 'x');
  EXPECT_EQ(BuildPortPath(exact.data(), exact.size(), out.data(), out.size()), c.built);
  EXPECT_EQ(std::string(out.data()), c.path);
}

INSTANTIATE_TEST_SUITE_P(RegistryData, PortPathTest, ::testing::ValuesIn(kPathCases),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
