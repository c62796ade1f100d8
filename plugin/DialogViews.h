// The door through which the plug-in's dialogs are shown.
//
// The dialogs are controllers (ValmoraDlg.h, OtaCalendarDlg.h): they hold
// their controls' state and run their handlers, and know no toolkit. Showing
// one modally is asked of the DialogViews in force, which the toolkit's views
// fill when a toolkit is in use; without any (headless, silent calls, tests
// that do not script one) a dialog closes at once with mrCancel, as if the
// user had cancelled it without touching anything.
//
// Threads: the host's calling thread only, as all module state; setting the
// views is not synchronised with their use.
#pragma once

#include "ui/Controls.h"

namespace valmora {

class TdlgValmora;
class TdlgOtaCalendar;

class DialogViews {
 public:
  virtual ~DialogViews() = default;
  // Shows the dialog modally and returns when it closes, with how it closed.
  // The user's actions reach the dialog through its controls (Controls.h); a
  // dialog asks to be closed through its SetModalResult.
  virtual ui::TModalResult ShowModal(TdlgValmora& dialog) = 0;
  virtual ui::TModalResult ShowModal(TdlgOtaCalendar& picker) = 0;
};

// The views in force; null (the default): dialogs close at once with mrCancel.
// `views` must outlive its time in force.
void SetDialogViews(DialogViews* views);
DialogViews* CurrentDialogViews();

// Puts `views` in force for its lifetime and the previous ones back after.
class ScopedDialogViews {
 public:
  explicit ScopedDialogViews(DialogViews& views);
  ~ScopedDialogViews();
  ScopedDialogViews(const ScopedDialogViews&) = delete;
  ScopedDialogViews& operator=(const ScopedDialogViews&) = delete;

 private:
  DialogViews* FPrevious;
};

}  // namespace valmora
