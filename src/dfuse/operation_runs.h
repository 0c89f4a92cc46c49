#pragma once
// The body of each kit operation, run on its worker thread.
#include <cstdint>

#include "dfuse/dfu_session.h"
#include "dfuse/operation_plan.h"
#include "dfuse/worker_control.h"

// The percent shown while a pass is under way: never 100, which means the pass has ended.
std::uint8_t RunningPercent(std::uint64_t done, std::uint64_t total);

// Runs the plan on the device at `path`. On success the record's percent becomes 100; on a
// failure its error code is set and the percent stays where it was; a stop request ends
// the run with neither.
void RunOperation(WorkerControl& control, const OperationPlan& plan, const char* path, const SessionTimings& timings);
