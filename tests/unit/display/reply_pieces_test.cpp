// Gathering the pieces of a reply on a duplex link until it is whole.
#include <gtest/gtest.h>

#include <string>

#include "display/reply_pieces.h"
#include "link/link_command.h"

namespace {

TEST(ReplyPieces, AReplyIsWholeByItsKind) {
  const std::string ff("\xFF\xFF\xFF", 3);
  struct Case {
    std::int32_t kind;
    std::string bytes;
    bool whole;
  };
  // The end of a reply depends on the command. The passthrough and mode commands wait for a
  // carriage return, CMD_HMI_CONNECT for three 0xFF bytes (two are not enough), and for the others
  // here one byte will do. With no bytes at all, CMD_RAW_DATA is not whole.
  const Case cases[] = {
      {CMD_LCD_PASSTHROUGH, "O", false},
      {CMD_LCD_PASSTHROUGH, "OK\r", true},
      {CMD_LCD_PASSTHROUGH, "ERR\r", true},
      {CMD_QUERY_MODE, "6", false},
      {CMD_QUERY_MODE, "6\r", true},
      {CMD_SET_MODE, "OK", false},
      {CMD_HMI_CONNECT, "comok ORD", false},
      {CMD_HMI_CONNECT, "comok ORDSP43A/r14" + ff.substr(0, 2), false},
      {CMD_HMI_CONNECT, "comok ORDSP43A/r14" + ff, true},
      {CMD_HMI_CONNECT, "\x1A" + ff, true},
      {CMD_HMI_UPLOAD, "\x05", true},
      {CMD_RAW_DATA, "\x06", true},
      {CMD_HMI_RESET, "\x9A", true},
      {CMD_RAW_DATA, "", false},
      {CMD_NONE, "x", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReplyIsWhole(c.kind, c.bytes.data(), c.bytes.size()), c.whole) << c.kind << " " << c.bytes;
  }
}

TEST(ReplyPieces, PiecesAreGatheredAndCutAtTheCapacity) {
  ReplyPieces pieces;
  pieces.Add("co");
  // A null piece adds nothing and leaves the gathered text as it was.
  pieces.Add(nullptr);
  pieces.Add("mok");
  EXPECT_STREQ(pieces.Text(), "comok");
  EXPECT_EQ(pieces.Size(), 5u);
  pieces.Clear();
  EXPECT_STREQ(pieces.Text(), "");
  // One letter more than fits, since one place of the capacity is for the zero.
  const std::string big(ReplyPieces::kCapacity, 'x');
  pieces.Add(big.c_str());
  pieces.Add("y");
  EXPECT_EQ(pieces.Size(), ReplyPieces::kCapacity - 1);
  // The letters are all alike, so substr(1) just stands for one letter fewer; the "y" added to the
  // full buffer is dropped.
  EXPECT_EQ(std::string(pieces.Text()), big.substr(1));
}

}  // namespace
