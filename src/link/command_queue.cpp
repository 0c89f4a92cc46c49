#include "link/command_queue.h"

int QueueOrSend(CommandQueue& queue, const LinkCommand& command, CommandSender send) {
  if (!queue.waiting.empty() || queue.inFlight.kind != CMD_NONE) {
    queue.waiting.push_back(command);
    return 0;
  }
  queue.inFlight = command;
  return send(queue.inFlight);
}

void AdvanceQueue(CommandQueue& queue, CommandSender send) {
  if (queue.waiting.empty()) {
    queue.inFlight.kind = CMD_NONE;
    return;
  }
  queue.inFlight = queue.waiting.front();
  queue.waiting.pop_front();
  send(queue.inFlight);
}

void DropWaiting(CommandQueue& queue) { queue.waiting.clear(); }
