#pragma once
// The check that ends a write pass: the data written into the sectors that the erase pass
// erased is read back with UPLOAD and compared with the image, so that a byte the flash did
// not take, or a block stored at the wrong place while the device answered OK, fails the
// pass instead of passing for an update.
#include <cstddef>
#include <cstdint>
#include <functional>

#include "dfuse/dfu_session.h"
#include "dfuse/operation_plan.h"
#include "dfuse/worker_control.h"

// The bytes of the plan that the check reads back.
std::uint64_t ReadBackBytes(const OperationPlan& plan);

// Where `got` first differs from `expected`; `length` when it does not.
std::size_t FirstDifference(const std::uint8_t* expected, const std::uint8_t* got, std::size_t length);

// Reads back and compares every element the plan marks, from and back to dfuIDLE, calling
// `compared` with the length of each piece that matched. A device that cannot be read (no
// upload bit in its functional descriptor, or a refusal of the first UPLOAD with whatever
// status) is not checked and is no failure; the record's kit-owned block says which (see
// DfuOperation_GetReadBack). A refusal of a later UPLOAD ends with DFUSE_OP_DFU_ERROR, a
// difference with DFUSE_OP_VERIFY and the record's current address at the first differing
// byte.
std::uint32_t ReadBack(DfuSession& session, WorkerControl& control, const OperationPlan& plan,
                       const std::function<void(std::uint32_t)>& compared);
