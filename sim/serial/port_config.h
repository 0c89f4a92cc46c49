#pragma once
// What one simulated port plays: the instrument, its display controller and their faults,
// from a --port argument of key=value pairs.
#include <string>

namespace sim {

// How many times a command is answered wrongly before it is answered right.
constexpr long kAlways = -1;

struct PortConfig {
  std::string link;    // symlink to the pty slave
  std::string log;     // every byte received
  std::string upload;  // the bytes of a display upload, as the display controller took them
  std::string events;  // one line per command or block understood, with its time
  int series = 5;
  bool cyrillic = false;
  std::string model;
  std::string serial = "051234";
  std::string version;
  std::string display;
  std::string mode = "normal";  // normal, silent, noword, garbage
  int splitMs = 0;
  int piecesMs = 0;  // every reply in pieces this many ms apart; 0: whole
  int delayMs = 0;
  double pace = 1.0;  // the display line's speed-up; 0: no line time at all
  long stallAfter = -1;  // the port takes this many bytes, then no more; -1: no limit
  long stallNoiseMs = 0;  // once the port has stalled, a byte of noise this many ms apart; 0: quiet
  // Faults of the display update.
  std::string modeReply;                 // empty: the mode number and a carriage return
  std::string passThroughReply = "ERR\r";  // a wrong reply to ";SET:FWLCDON\r"
  long passThroughWrong = 0;             // wrong replies before "OK\r"; kAlways
  std::string connectReply = std::string("\x1A\xFF\xFF\xFF", 4);  // a wrong reply to "connect"
  long connectWrong = 0;
  std::string uploadReply = std::string(1, '\x05');  // the reply to "whmi-wri"
  std::string resetReply;
  long badBlock = 0;      // answered with 0x06
  long garbageBlock = 0;  // answered with bytes that mean nothing
  long silentBlock = 0;   // not answered; the display controller falls silent
  long goneBlock = 0;     // answered, then the instrument goes away
  long workMs = 5;        // the display controller's work on a command or block before it answers
  long lateBlock = 0;     // answered lateMs after it was taken
  long lateMs = 6500;
  long repeatAckBlock = 0;   // answered twice, repeatGapMs apart
  long repeatGapMs = 20;
  long earlyAckBlock = 0;    // answered once half of it has arrived, and again at its end
};

extern const char kUsage[];

// Fills c from such an argument; false with a reason when it is not understood.
bool ParseSpec(const std::string& spec, PortConfig& c, std::string& error);

// Reply texts on the command line: \r, \n, \\ and \xHH stand for their bytes.
std::string Unescaped(const std::string& text);

}  // namespace sim
