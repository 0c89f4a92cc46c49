/*
 * Turns the command line into an Options value for either the server or the client. ParseOptions
 * picks the side by the first argument and walks the rest; on the server side it passes words it
 * does not know to ParseDeviceOption with the device described last, so the order of options
 * matters. The helpers signal a bad argument by throwing Refused, which ParseOptions catches and
 * stores as the error text. A caller must look at help and error before using the rest, since
 * parsing stops where they arise.
 */
#include "sim_options.h"

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

namespace dfu_loopback {
namespace {

struct Refused : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Takes decimal, hexadecimal with 0x and octal with a leading 0, as base 0 of strtoull does: 0x10
// is 16, 010 is 8, and 08 is refused because parsing stops at the 8. A leading sign is refused up
// front, since strtoull would accept -1 and return a huge value.
std::uint64_t Number(const std::string& text, std::uint64_t max) {
  if (text.empty() || text[0] == '-' || text[0] == '+') throw Refused("not a number: " + text);
  // strtoull sets errno on overflow but does not clear it, so an old value would look like a
  // failure.
  errno = 0;
  char* end = nullptr;
  const unsigned long long v = std::strtoull(text.c_str(), &end, 0);
  if (errno != 0 || *end != '\0' || v > max) throw Refused("bad number: " + text);
  return v;
}

// The cast loses nothing as long as max fits in T, which each caller has to see to; a limit may
// also be tighter, such as 15 for a status.
template <typename T>
T NumberOf(const std::string& text, std::uint64_t max) {
  return static_cast<T>(Number(text, max));
}

// "A:B" split at the first colon.
std::pair<std::string, std::string> Pair(const std::string& text) {
  // The second part may hold more colons. --preload splits 0:0x400000:C:\old.bin twice, into 0,
  // 0x400000 and C:\old.bin, so a drive letter survives.
  const std::size_t colon = text.find(':');
  if (colon == std::string::npos) throw Refused("expected A:B, got " + text);
  return {text.substr(0, colon), text.substr(colon + 1)};
}

dfu_sim::RequestTrigger Trigger(const std::string& text) {
  static const std::pair<const char*, std::uint8_t> names[] = {
      {"detach", dfu_sim::kDetach},       {"dnload", dfu_sim::kDnload},     {"upload", dfu_sim::kUpload},
      {"getstatus", dfu_sim::kGetStatus}, {"clrstatus", dfu_sim::kClrStatus}, {"getstate", dfu_sim::kGetState},
      {"abort", dfu_sim::kAbort}};
  auto [name, count] = Pair(text);
  dfu_sim::RequestTrigger t;
  t.occurrence = NumberOf<std::uint32_t>(count, 0xFFFFFFFF);
  // This request needs the standard flag because its code, 6, is also that of the class request
  // abort. dnload:3 goes through the table instead and gives code 1, occurrence 3.
  if (name == "getdescriptor") {
    t.bRequest = dfu_sim::kGetDescriptor;
    t.standard = true;
    return t;
  }
  for (const auto& [n, code] : names)
    if (name == n) {
      t.bRequest = code;
      return t;
    }
  throw Refused("unknown request: " + name);
}

// When an option is given twice, the later value replaces the earlier, except for --layout and
// --preload, which add up.
void ParseDeviceOption(const std::string& opt, const std::string& value, DeviceOptions& d) {
  dfu_sim::Config& c = d.config;
  dfu_sim::Faults& f = c.faults;
  // Collected apart from the config, whose default layouts ParseOptions replaces once all
  // arguments are read; pushing into the config would add to them instead.
  if (opt == "--layout") d.layouts.push_back(value);
  else if (opt == "--vid") c.idVendor = NumberOf<std::uint16_t>(value, 0xFFFF);
  else if (opt == "--pid") c.idProduct = NumberOf<std::uint16_t>(value, 0xFFFF);
  else if (opt == "--bcd-device") c.bcdDevice = NumberOf<std::uint16_t>(value, 0xFFFF);
  else if (opt == "--bcd-dfu") c.bcdDFU = NumberOf<std::uint16_t>(value, 0xFFFF);
  else if (opt == "--attributes") c.attributes = NumberOf<std::uint8_t>(value, 0xFF);
  else if (opt == "--transfer-size") c.transferSize = NumberOf<std::uint16_t>(value, 0xFFFF);
  else if (opt == "--advertised-transfer-size") c.advertisedTransferSize = NumberOf<std::uint16_t>(value, 0xFFFF);
  else if (opt == "--fill") c.initialFill = NumberOf<std::uint8_t>(value, 0xFF);
  else if (opt == "--timing") {
    // Either word replaces the whole timing, including single times set earlier, so
    // --erase-us-per-kib and its like belong after --timing.
    if (value == "realistic") c.timing = dfu_sim::Timing::Realistic();
    else if (value == "zero") c.timing = dfu_sim::Timing{};
    else throw Refused("--timing takes realistic or zero");
  } else if (opt == "--erase-us-per-kib") c.timing.eraseUsPerKiB = NumberOf<std::uint32_t>(value, 0xFFFFFFFF);
  else if (opt == "--program-us-per-kib") c.timing.programUsPerKiB = NumberOf<std::uint32_t>(value, 0xFFFFFFFF);
  else if (opt == "--manifest-ms") c.timing.manifestMs = NumberOf<std::uint32_t>(value, 0xFFFFFF);
  else if (opt == "--reenumerate-ms") c.timing.reenumerateMs = NumberOf<std::uint32_t>(value, 0xFFFFFFFF);
  else if (opt == "--write-error") {
    auto [block, status] = Pair(value);
    f.writeError = dfu_sim::Faults::BlockError{NumberOf<std::uint16_t>(block, 0xFFFF), NumberOf<std::uint8_t>(status, 15)};
  } else if (opt == "--erase-error") f.eraseErrorAddress = NumberOf<std::uint32_t>(value, 0xFFFFFFFF);
  else if (opt == "--stall") f.stall = Trigger(value);
  else if (opt == "--unplug") f.unplug = Trigger(value);
  else if (opt == "--replug-after-ms") f.replugAfterMs = NumberOf<std::uint32_t>(value, 0xFFFFFFFF);
  else if (opt == "--poll-report-percent") f.pollReportPercent = NumberOf<std::uint32_t>(value, 100000);
  else if (opt == "--reported-poll-ms") f.reportedPollMs = NumberOf<std::uint32_t>(value, 0xFFFFFF);
  else if (opt == "--corrupt-byte") f.corruptAddress = NumberOf<std::uint32_t>(value, 0xFFFFFFFF);
  else if (opt == "--power-on-error") c.powerOnError = NumberOf<std::uint8_t>(value, 15);
  else if (opt == "--preload") {
    // ALT:ADDRESS:FILE
    auto [alt, rest] = Pair(value);
    auto [address, file] = Pair(rest);
    d.preloads.push_back(Preload{NumberOf<std::uint8_t>(alt, 0xFF), NumberOf<std::uint32_t>(address, 0xFFFFFFFF), file});
  } else throw Refused("unknown option: " + opt);
}

// Options may come before or after the action, but a second action is refused.
void ParseClient(const std::vector<std::string>& args, std::size_t i, ClientOptions& c) {
  for (; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto next = [&]() -> const std::string& {
      if (i + 1 >= args.size()) throw Refused(a + " needs a value");
      return args[++i];
    };
    if (a == "--port") c.port = NumberOf<std::uint16_t>(next(), 0xFFFF);
    else if (a == "--path") c.path = next();
    else if (a == "--alternate") c.alternate = NumberOf<std::uint8_t>(next(), 0xFF);
    else if (!c.action.empty()) throw Refused("unexpected argument: " + a);
    else if (a == "info" || a == "unplug" || a == "plug" || a == "shutdown") c.action = a;
    else if (a == "read" || a == "expect") {
      c.action = a;
      const std::size_t needed = a == "read" ? 3 : 2;
      // With client --port 5000 read 0x400000 16 out.bin there are 7 arguments and read is at
      // index 3: 3 + 3 is 6, still inside. Without the file name there are 6, and 6 >= 6 is
      // refused.
      if (i + needed >= args.size()) throw Refused(a + " needs " + std::to_string(needed) + " arguments");
      c.address = NumberOf<std::uint32_t>(args[++i], 0xFFFFFFFF);
      if (a == "read") c.length = NumberOf<std::uint32_t>(args[++i], 0xFFFFFFFF);
      c.file = args[++i];
    } else throw Refused("unknown client argument: " + a);
  }
  // Port 0 counts as not given, so an explicit --port 0 is refused too; the client needs a real
  // port to connect to.
  if (c.port == 0) throw Refused("client: --port is required");
  if (c.action.empty()) throw Refused("client: no action");
}

}  // namespace

Options ParseOptions(const std::vector<std::string>& args) {
  Options o;
  try {
    if (!args.empty() && args[0] == "client") {
      o.client = true;
      ParseClient(args, 1, o.clientOptions);
      return o;
    }
    ServeOptions& s = o.serve;
    // One device exists from the start, so options before the first --device have something to
    // apply to, and a command line without --device still serves one.
    s.devices.emplace_back();
    bool named = false;  // whether the first device got its path from --device
    for (std::size_t i = 0; i < args.size(); ++i) {
      const std::string& a = args[i];
      if (a == "--help" || a == "-h") {
        // Returns at once, so arguments after --help are not looked at, while a bad one before it
        // has already been refused.
        o.help = true;
        return o;
      }
      // The three switches without a value come before the line that takes the next argument as
      // one.
      if (a == "--drop-on-manifest") {
        s.devices.back().config.faults.dropOnManifestStatus = true;
        continue;
      }
      if (a == "--stall-upload") {
        s.devices.back().config.faults.stallUpload = true;
        continue;
      }
      if (a == "--busy-holds-standard") {
        s.devices.back().config.faults.holdStandardWhileBusy = true;
        continue;
      }
      if (i + 1 >= args.size()) throw Refused(a + " needs a value");
      const std::string& v = args[++i];
      if (a == "--port") s.port = NumberOf<std::uint16_t>(v, 0xFFFF);
      else if (a == "--port-file") s.portFile = v;
      else if (a == "--lifetime") s.lifetimeSeconds = NumberOf<std::uint32_t>(v, 86400);
      else if (a == "--device") {
        // The first --device names the device that is already there; later ones add a device with
        // default settings. In --fill 0 --device A --device B, A has fill 0 and B the default, as
        // nothing is inherited.
        if (named) s.devices.emplace_back();
        s.devices.back().path = v;
        named = true;
      } else ParseDeviceOption(a, v, s.devices.back());
    }
    if (s.lifetimeSeconds == 0) throw Refused("--lifetime must be at least 1 second");
    // Given layouts replace the default set as a whole; a device without --layout keeps it.
    for (DeviceOptions& d : s.devices)
      if (!d.layouts.empty()) d.config.layouts = d.layouts;
  } catch (const Refused& e) {
    o.error = e.what();
  }
  return o;
}

// The raw string literal lets the backslashes of the device path stand unescaped and lives as long
// as the program, so the pointer stays valid.
const char* Usage() {
  return R"(dfu-sim: simulated DfuSe boot loaders served on 127.0.0.1 for the test build of STDFU.dll

Serve:  dfu-sim [--port N] [--port-file FILE] [--lifetime SECONDS] [DEVICE OPTIONS] [--device PATH [DEVICE OPTIONS]]...
  --port N                  TCP port on 127.0.0.1 (0 or absent: a free one)
  --port-file FILE          write the port number there once listening
  --lifetime SECONDS        stop by itself after this long (default 600)
  --device PATH             serve a device under this interface path; the options after it
                            apply to it (before any --device: to the default device
                            \\?\usb#vid_1d5a&pid_7c31#simulated0#{3fe809ab-fb91-4cb5-a643-69670d52366e})
Device options:
  --layout STRING           a memory target, once per alternate setting, in order
                            (default: program flash 4x8K,3x32K,4x256K at 0x00400000 and an option area)
  --vid N  --pid N  --bcd-device N
  --bcd-dfu N               DFU version in the functional descriptor (default 0x011A)
  --attributes N            bmAttributes (default 0x0B; 0x03 refuses to leave DFU mode)
  --transfer-size N         largest DNLOAD/UPLOAD the device takes (default 2048)
  --advertised-transfer-size N   what the functional descriptor claims instead
  --fill N                  flash content at power-on (default 0xFF)
  --preload ALT:ADDRESS:FILE     put a file's bytes in place (old firmware)
  --timing realistic|zero   erase/program times (default zero)
  --erase-us-per-kib N  --program-us-per-kib N  --manifest-ms N  --reenumerate-ms N
  --write-error BLOCK:STATUS     the first data block BLOCK ends in dfuERROR with STATUS (3 errWRITE, 6 errPROG)
  --erase-error ADDRESS     erasing the sector that holds ADDRESS ends in errERASE
  --stall REQUEST:N         the N-th REQUEST stalls (detach, dnload, upload, getstatus,
                            clrstatus, getstate, abort, getdescriptor)
  --unplug REQUEST:N        the device drops off the bus at the N-th REQUEST
  --replug-after-ms N       ...and comes back in DFU mode N ms later
  --poll-report-percent N   report bwPollTimeout as N % of the real work time
  --reported-poll-ms N      every busy answer asks for N ms (up to 0xFFFFFF), whatever the work takes
  --power-on-error STATUS   every power-on in DFU mode finds the device in dfuERROR with this
                            status (10 errFIRMWARE: application judged corrupt; 3 errWRITE)
  --drop-on-manifest        the manifestation GETSTATUS fails as the device drops off
  --corrupt-byte ADDRESS    the byte programmed at ADDRESS is stored with a bit flipped, answered OK
  --stall-upload            every UPLOAD stalls (a read-protected boot loader)
  --busy-holds-standard     no standard request (a descriptor read) is answered while the
                            flash work is under way: it waits until the work is done

Inspect: dfu-sim client --port N [--path PATH] [--alternate A] ACTION
  read ADDRESS LENGTH FILE  write the device's memory to FILE
  expect ADDRESS FILE       compare the memory at ADDRESS with FILE; exit 1 on a difference
  info                      mode, DFU state and status, leaves, erased sectors
  unplug | plug             take the device off the bus / put it back in DFU mode
  shutdown                  stop the server
)";
}

}  // namespace dfu_loopback
