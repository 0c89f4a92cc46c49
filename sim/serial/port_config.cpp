/*
 * Turns one comma-separated port argument into a PortConfig and holds the help text that describes
 * its keys. ParseSpec splits the argument into key=value items and passes each to Assign, which
 * stores it through Unescaped, Count or Number where the key calls for it. Once the items are
 * read, ParseSpec settles what depends on several keys together, checks the series and mode, and
 * fills in texts still empty. The configuration is written in place, so after a failure it holds
 * whatever was assigned before the refused item.
 */
#include "port_config.h"

#include <cstdlib>
#include <sstream>

namespace sim {

// The keys and defaults described here are set elsewhere, in Assign, ParseSpec and the
// initializers of PortConfig, so a change there needs the same change in this text. In a raw
// string the backslashes print as typed, and the text ends at the first closing parenthesis
// directly followed by a double quote, so that pair must not occur inside it.
const char kUsage[] = R"(usage: instrument-sim [--ready FILE] --port SPEC [--port SPEC ...]

Opens one pseudo-terminal per --port and plays an ORSEL instrument on it. For each port the
slave path is printed as "port N: PATH"; with --ready FILE the same lines are written to FILE
once every port is up (a script waits for it). Stop with SIGINT or SIGTERM.

SPEC is a comma-separated list of key=value:
  link=PATH       create a symlink PATH -> the pty slave (e.g. $WINEPREFIX/dosdevices/com5)
  log=PATH        append every byte received on this port to PATH (truncated at start)
  upload=PATH     write the bytes of the last display upload (after "whmi-wri") to PATH
  events=PATH     one line per command or block understood: "<seconds> <who> <what>", e.g.
                  "2.518 instrument ;SET:FWLCDON", "5.021 display whmi-wri 4097,115200,a",
                  "5.400 block 1 4096", "9.013 display rest", "9.500 gone"
  series=5|7|8    the instrument's series (default 5)
  script=lat|cyr  product word in Latin or Cyrillic letters (Windows-1251 bytes; default lat)
  model=TEXT      model text (default ORSEL-5310, ORSEL-7100 or ORSEL-8120, or its Cyrillic form)
  serial=TEXT     serial number (default 051234)
  version=TEXT    control-unit version: 5xxx/8xxx as shown (default 2.05), 7xxx as bare
                  digits (default 123, which the loader shows as 1.23)
  display=TEXT    reply to "*IDLCD\r" without its carriage return (default ordsp43a_R<s>M_lcd(V1.2A))
  mode=normal     answer everything
  mode=silent     never answer
  mode=noword     answer "*IDN?\r" without any product word
  mode=garbage    answer every command with bytes that mean nothing
  split-ms=N      send every reply in two pieces with N ms between them
  pieces-ms=N     send every reply of the instrument and of the display controller in
                  pieces, as a USB serial port forwards a line: its first byte, then pieces
                  of at most 8 bytes, N ms apart (keep N well below the loader's pauses:
                  100 ms polls while it identifies, 500 ms in the display handshake)
  delay-ms=N      answer N ms after the command arrived (a slow instrument)
  pace=F          the display controller's line runs F times faster than its baud rate
                  (default 1: real time; 0: the line takes no time)
  stall-after=N   the port takes N bytes, then no more: the simulator stops reading and
                  stops the line (as a device that no longer takes data), so every further
                  write to the port stalls at once; without the stop a pty nobody reads
                  takes some 11.5 KiB first, and again after every purge of the port (the
                  loader purges before each exchange); N=0: the port never takes a byte
  stall-noise-ms=N  once the port has stalled, its line is not quiet: a byte of noise (never
                  0x05) comes back every N ms for 8 s, as from a device that hung in the
                  middle of a block; so a reply is on its way while the loader's write fails
Faults of the display update (TEXT may hold \r, \n, \\ and \xHH, e.g. \x2C for a comma;
N counts from 1; "always" never gives in):
  mode-reply=TEXT         reply to ";SYST:MODE?\r" instead of the mode number and \r
  passthrough-wrong=N|always  answer ";SET:FWLCDON\r" wrongly N times before "OK\r"
  passthrough-reply=TEXT  the wrong reply (default "ERR\r"); alone: every time
  connect-wrong=N|always  the display controller answers "connect" wrongly N times
  connect-reply=TEXT      the wrong reply (default 0x1A FF FF FF); alone: every time
  upload-reply=TEXT       its reply to "whmi-wri ..."+FF FF FF instead of 0x05
  bad-block=N             block N is answered with 0x06 instead of 0x05
  garbage-block=N         block N is answered with bytes that mean nothing
  silent-block=N          block N is not answered, nor anything after it
  gone-block=N            block N is answered, then the instrument goes away (its pty closes
                          and the link disappears)
  work-ms=N               the display controller works N ms on each command and block before
                          it answers (default 5); what arrives meanwhile is dropped as early data
  late-block=N            block N is answered late-ms after it was taken
  late-ms=N               how late (default 6500, beyond the loader's 5000 ms)
  repeat-ack=N            block N's 0x05 comes twice, repeat-gap-ms apart
  repeat-gap-ms=N         the gap (default 20)
  early-ack=N             block N is answered with 0x05 once half of it has arrived (the
                          controller goes on reading) and again at its end
  reset-reply=TEXT        its reply to "rest"+FF FF FF

Replies: 5xxx and 8xxx "*IDN?\r" -> "<model>,V<version>,SN<serial>\r"; 7xxx -> "<model>,<serial>,
VERSION<digits>\r"; "*IDLCD\r" -> "<display>\r"; "*IDHW\r" -> "HW1.0\r"; ";SYST:MODE n\r" -> "OK\r";
";SYST:MODE?\r" -> "<n>\r"; ";SET:FWLCDON\r" -> "OK\r" and from then on the display controller
answers at 115200 baud: "connect"+FF FF FF -> "comok ..."+FF FF FF; "whmi-wri size,baud,a"+FF FF FF
-> 0x05, and the line runs at the announced baud; then 0x05 after every 4096 bytes of data
and after the last; "rest"+FF FF FF -> 0x9A FF FF FF (the controller restarts and the
instrument leaves pass-through). Anything else -> "ERR\r". The display controller is strict:
a byte that reaches it before it has answered the previous command or block is dropped and
logged as "early data N" (see the rules in display_controller.cpp).

Example (one Cyrillic 7xxx instrument for Wine's COM5):
  instrument-sim --port link=$WINEPREFIX/dosdevices/com5,series=7,script=cyr,log=/tmp/com5.rx
)";

// Works in one pass, copying plain characters and replacing each escape by its byte: "OK\r" typed
// as five characters with a doubled backslash before the r gives a backslash and an r, while a
// single backslash gives the byte 0x0D. ParseSpec has already split at commas by the time this
// runs, so a comma inside a reply has to be written as \x2C.
std::string Unescaped(const std::string& text) {
  std::string bytes;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A backslash at the very end has nothing to escape and is kept as a plain character.
    if (text[i] != '\\' || i + 1 == text.size()) {
      bytes.push_back(text[i]);
      continue;
    }
    // The index moves on to the character after the backslash, so the conditions below count from
    // there. With \x4 at the end of the text there are not two characters left after the x, and
    // the last branch yields the plain characters x and 4. That branch also turns a doubled
    // backslash into one and drops the backslash before an unknown letter.
    const char kind = text[++i];
    if (kind == 'r') bytes.push_back('\r');
    else if (kind == 'n') bytes.push_back('\n');
    else if (kind == 'x' && i + 2 < text.size()) {
      // Exactly two characters are handed to strtol, so in \x2C5 the 5 remains ordinary text. A
      // pair without hex digits gives a zero byte.
      bytes.push_back(static_cast<char>(std::strtol(text.substr(i + 1, 2).c_str(), nullptr, 16)));
      i += 2;
    } else bytes.push_back(kind);
  }
  return bytes;
}

namespace {

// Only the word "always" can produce kAlways: it is -1, and a typed -1 fails the sign test below.
bool Count(const std::string& value, long& count) {
  if (value == "always") {
    count = kAlways;
    return true;
  }
  char* end = nullptr;
  count = std::strtol(value.c_str(), &end, 10);
  // For an empty value strtol leaves end on the terminator, which looks like a complete parse, so
  // emptiness is tested separately. In "3x" end stops at the x and the value is refused.
  return !value.empty() && *end == '\0' && count >= 0;
}

// Takes a whole decimal number from 0 up, as Count does but without the word "always". The output
// is written even when the result is false; ParseSpec then gives up on the whole argument.
bool Number(const std::string& value, long& number) {
  char* end = nullptr;
  number = std::strtol(value.c_str(), &end, 10);
  return !value.empty() && *end == '\0' && number >= 0;
}

// False means an unknown key or a value that its parser refused. The two flags report that a count
// was given for the pass-through or connect fault, which ParseSpec needs after the last item. For
// script, any value but "cyr" selects Latin.
bool Assign(PortConfig& c, const std::string& key, const std::string& value, bool& passThroughCount,
            bool& connectCount) {
  if (key == "link") c.link = value;
  else if (key == "log") c.log = value;
  else if (key == "upload") c.upload = value;
  else if (key == "events") c.events = value;
  else if (key == "series") c.series = std::atoi(value.c_str());
  else if (key == "script") c.cyrillic = value == "cyr";
  else if (key == "model") c.model = value;
  else if (key == "serial") c.serial = value;
  else if (key == "version") c.version = value;
  else if (key == "display") c.display = value;
  else if (key == "mode") c.mode = value;
  else if (key == "split-ms") c.splitMs = std::atoi(value.c_str());
  else if (key == "delay-ms") c.delayMs = std::atoi(value.c_str());
  else if (key == "pieces-ms") c.piecesMs = std::atoi(value.c_str());
  else if (key == "work-ms") return Number(value, c.workMs);
  else if (key == "pace") {
    char* end = nullptr;
    c.pace = std::strtod(value.c_str(), &end);
    // The comparison is false for a NaN, so "nan" is refused along with negative factors.
    return *end == '\0' && c.pace >= 0;
  } else if (key == "mode-reply") c.modeReply = Unescaped(value);
  else if (key == "passthrough-reply") c.passThroughReply = Unescaped(value);
  else if (key == "passthrough-wrong") return passThroughCount = Count(value, c.passThroughWrong);
  else if (key == "connect-reply") c.connectReply = Unescaped(value);
  else if (key == "connect-wrong") return connectCount = Count(value, c.connectWrong);
  else if (key == "upload-reply") c.uploadReply = Unescaped(value);
  else if (key == "reset-reply") c.resetReply = Unescaped(value);
  else if (key == "stall-after") return Number(value, c.stallAfter);
  else if (key == "stall-noise-ms") return Number(value, c.stallNoiseMs);
  else if (key == "bad-block") return Number(value, c.badBlock);
  else if (key == "garbage-block") return Number(value, c.garbageBlock);
  else if (key == "silent-block") return Number(value, c.silentBlock);
  else if (key == "gone-block") return Number(value, c.goneBlock);
  else if (key == "late-block") return Number(value, c.lateBlock);
  else if (key == "late-ms") return Number(value, c.lateMs);
  else if (key == "repeat-ack") return Number(value, c.repeatAckBlock);
  else if (key == "repeat-gap-ms") return Number(value, c.repeatGapMs);
  else if (key == "early-ack") return Number(value, c.earlyAckBlock);
  else return false;
  return true;
}

}  // namespace

// An empty argument has no items and leaves the defaults in force. When a key is repeated, the
// later value replaces the earlier one.
bool ParseSpec(const std::string& spec, PortConfig& c, std::string& error) {
  std::stringstream items(spec);
  std::string item;
  // These flags put off the decision about wrong replies until every item is read, so the order of
  // the text and count keys does not matter.
  bool passThroughCount = false, connectCount = false, passThroughText = false, connectText = false;
  while (std::getline(items, item, ',')) {
    // The first equals sign separates key from value, so a value may contain more of them. An
    // empty item between two commas has none and is refused.
    const auto eq = item.find('=');
    if (eq == std::string::npos) {
      error = "expected key=value, got \"" + item + "\"";
      return false;
    }
    const std::string key = item.substr(0, eq);
    passThroughText = passThroughText || key == "passthrough-reply";
    connectText = connectText || key == "connect-reply";
    if (!Assign(c, key, item.substr(eq + 1), passThroughCount, connectCount)) {
      error = "cannot use \"" + item + "\"";
      return false;
    }
  }
  // A wrong reply given without a count is given every time.
  if (passThroughText && !passThroughCount) c.passThroughWrong = kAlways;
  // connect-reply alone therefore sets kAlways, while together with connect-wrong=2 the count
  // stays 2, whichever comes first.
  if (connectText && !connectCount) c.connectWrong = kAlways;
  // A series that atoi could not read has become 0 and is refused here too.
  if (c.series != 5 && c.series != 7 && c.series != 8) {
    error = "series must be 5, 7 or 8";
    return false;
  }
  if (c.mode != "normal" && c.mode != "silent" && c.mode != "noword" && c.mode != "garbage") {
    error = "unknown mode \"" + c.mode + "\"";
    return false;
  }
  // The defaults wait until now because they depend on series and script, which may follow in any
  // order. An empty "model=" counts as not given.
  if (c.model.empty()) {
    const char* number = c.series == 7 ? "-7100" : c.series == 8 ? "-8120" : "-5310";
    c.model = std::string(c.cyrillic ? "\xCE\xD0\xD1\xC5\xCB" : "ORSEL") + number;  // "ОРСЕЛ" in Windows-1251
  }
  if (c.version.empty()) c.version = c.series == 7 ? "123" : "2.05";
  // Series 7 gives ordsp43a_R7M_lcd(V1.2A).
  if (c.display.empty()) c.display = "ordsp43a_R" + std::to_string(c.series) + "M_lcd(V1.2A)";
  // An explicit empty reset-reply also ends up as this default, whereas an empty upload-reply
  // stays empty.
  if (c.resetReply.empty()) c.resetReply = "\x9A\xFF\xFF\xFF";
  return true;
}

}  // namespace sim
