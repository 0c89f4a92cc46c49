#pragma once
// Progress phases and the decisions of the progress report, apart from the controls.

constexpr int PHASE_DETACH = 0;  // the DfuSe kit's other operations: no caption of their own
constexpr int PHASE_RETURN = 1;
constexpr int PHASE_UPLOAD = 2;
constexpr int PHASE_ERASE_CU = 3;
constexpr int PHASE_WRITE_CU = 4;
constexpr int PHASE_WRITE_LCD = 5;

// What one report does to the caption, the bar and the workflow.
struct ProgressStep {
  int barPosition;          // set first, always
  bool endsPhase;           // 100 % or more: pause, bar back to 0, caption emptied
  const char* caption;      // a caption to write now, or nullptr to leave it as it is
  bool postDfuDone;         // the control-unit write finished: DfuActive 0 and WM_DFU_DONE
  int nextLastPhase;        // the phase remembered for the next report
};

ProgressStep DecideProgress(int lastPhase, int phase, int percent);
