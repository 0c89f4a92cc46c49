#include "link/command_dispatch.h"

#include "link/command_encoding.h"

int DispatchCommand(const LinkCommand& command, char* commandText, std::size_t commandTextSize,
                    const LinkOutput& output) {
  commandText[0] = '\0';
  if (command.kind == CMD_RAW_DATA) {
    if (!output.portOpen()) {
      return ERR_PORT_CLOSED;
    }
    if (command.param2 < 0 || static_cast<std::uint32_t>(command.param2) > LINK_BUFFER_SIZE) {
      return ERR_BAD_COMMAND;
    }
    return output.sendBlock(reinterpret_cast<const void*>(command.param1),
                            static_cast<std::uint32_t>(command.param2));
  }
  if (command.kind < CMD_IDN || command.kind > CMD_HMI_RESET) {
    return ERR_BAD_COMMAND;
  }
  if (EncodeCommandText(command, commandText, commandTextSize) == 0) {
    return ERR_BAD_COMMAND;
  }
  return output.sendText(commandText);
}
