#pragma once
// What a worker needs from the image it was launched with, copied at launch so that the
// caller's image may be freed while the worker runs.
#include <cstdint>
#include <vector>

#include "dfuse/dfuse_image_data.h"
#include "dfuse/image_prepare.h"
#include "dfuse/memory_layout.h"

struct OperationPlan {
  std::int32_t operation = 0;
  std::uint32_t problem = 0;  // a code to end with before touching the device, or success
  bool hasTarget = false;     // false: no image, the device's current alternate setting
  std::uint8_t alternate = 0;
  std::vector<Sector> eraseSectors;
  std::vector<DfuElement> elements;
  std::vector<bool> readBack;  // UPGRADE: per element, compared with the device after writing
  std::uint32_t leaveAddress = 0;
};

// `image` may be null (DETACH needs none).
OperationPlan MakeOperationPlan(std::int32_t operation, const DfuImageObject* image);
