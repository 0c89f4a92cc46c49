// The command in flight and the queue behind it, on the real link.
#include "link/commands.h"

#include "link/command_dispatch.h"
#include "link/command_queue.h"
#include "link/link.h"
#include "link/link_io.h"

namespace {

CommandQueue g_commandQueue;
char CommandText[1024];

const LinkOutput kLinkOutput{LinkIsOpen, SendText, SendBlock};

int SendThroughLink(const LinkCommand& command) { return SendCommand(command); }

}  // namespace

int SendCommand(const LinkCommand& command) {
  return DispatchCommand(command, CommandText, sizeof CommandText, kLinkOutput);
}

int SubmitCommand(const LinkCommand& command) { return QueueOrSend(g_commandQueue, command, SendThroughLink); }

void SendNextCommand() { AdvanceQueue(g_commandQueue, SendThroughLink); }

void ClearCommandQueue() { DropWaiting(g_commandQueue); }

LinkCommand InFlightCommand() { return g_commandQueue.inFlight; }

void ResetInFlightCommand() { g_commandQueue.inFlight = LinkCommand{}; }
