/*
 * Copies out of a prepared image what one operation needs, or sets the code that ends the run
 * before the device is touched.
 */
#include "dfuse/operation_plan.h"

#include "dfuse/dfu_operation_record.h"

OperationPlan MakeOperationPlan(std::int32_t operation, const DfuImageObject* image) {
  OperationPlan plan;
  plan.operation = operation;
  plan.problem = DFUSE_NOERROR;
  if (image == nullptr) {
    if (operation != DFU_OP_DETACH) plan.problem = DFUSE_OP_BAD_PARAMETER;
    return plan;
  }
  // A mismatch reports the image's own prepare error if it has one; hasTarget stays false here.
  if (image->preparedFor != operation) {
    plan.problem = image->prepareResult != DFUSE_NOERROR ? image->prepareResult : DFUSE_IMAGE_NOT_PREPARED;
    return plan;
  }
  plan.hasTarget = true;
  plan.alternate = image->data.alternate;
  if (operation == DFU_OP_ERASE) plan.eraseSectors = image->eraseSectors;
  if (operation == DFU_OP_UPGRADE) {
    plan.elements = image->data.elements;
    plan.readBack = image->readBack;
  }
  plan.leaveAddress = image->leaveAddress;
  return plan;
}
