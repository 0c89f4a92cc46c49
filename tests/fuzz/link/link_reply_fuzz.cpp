// Outside input of the link: identification replies, the display identification they yield,
// and the registry data that names a port.
#include <cstddef>
#include <cstdint>
#include <string>

#include "link/identity_reply.h"
#include "link/port_path.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string reply(reinterpret_cast<const char*>(data), size);  // zero-terminated copy

  DeviceIdentity identity{};
  ParseIdentityReply(reply.c_str(), identity);
  TakeDisplayIdReply(reply.c_str(), identity);
  SplitDisplayId(identity);

  // Registry data of up to 128 bytes, with or without a closing zero.
  char path[4 + 128 + 1];
  BuildPortPath(data, size < 128 ? size : 128, path, sizeof path);
  return 0;
}
