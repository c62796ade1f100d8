// Dialog views for tests: instead of showing a dialog, each ShowModal runs the
// next scripted step on the controller (clicking, typing, choosing, as a user
// would through the controls) and closes with the result the step gives, or,
// when the step asked to close (SetModalResult), with that result. Without a
// step left, a dialog closes at once with mrCancel, as without views.
#pragma once

#include <deque>
#include <functional>

#include "DialogViews.h"
#include "OtaCalendarDlg.h"
#include "ValmoraDlg.h"

class ScriptedDialogViews : public valmora::DialogViews {
 public:
  using DialogStep = std::function<ui::TModalResult(valmora::TdlgValmora&)>;
  using PickerStep = std::function<ui::TModalResult(valmora::TdlgOtaCalendar&)>;

  std::deque<DialogStep> DialogSteps;
  std::deque<PickerStep> PickerSteps;
  int PickersShown = 0;

  // A picker step that picks `day` on the calendar and presses Select.
  static PickerStep Pick(rtl::TDateTime day) {
    return [day](valmora::TdlgOtaCalendar& picker) {
      picker.Calendar.SetDate(day);
      picker.btnSelect.Click();
      return ui::mrNone;
    };
  }

  ui::TModalResult ShowModal(valmora::TdlgValmora& dialog) override {
    return Run(dialog, DialogSteps);
  }
  ui::TModalResult ShowModal(valmora::TdlgOtaCalendar& picker) override {
    ++PickersShown;
    return Run(picker, PickerSteps);
  }

 private:
  template <class Form, class Step>
  static ui::TModalResult Run(Form& form, std::deque<Step>& steps) {
    if (steps.empty()) return ui::mrCancel;
    Step step = std::move(steps.front());
    steps.pop_front();
    ui::TModalResult result = step(form);
    if (result == ui::mrNone) result = form.ModalResult();
    return result == ui::mrNone ? ui::mrCancel : result;
  }
};
