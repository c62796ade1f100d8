// The state of a form's controls, kept apart from any toolkit.
//
// A dialog of this system is a controller that owns one object per control of
// its form (a label, a button, an edit, a progress bar) under the control's
// name, and a view (see Ui.h) that only shows that state and reports what the
// user does. The controller sets the controls; each control tells the one view
// that shows it (OnViewUpdate) after every change of what is shown. The view
// reports a click through TButton::Click and typing through TEdit::SetText.
// Every user action has one entry point on its control (Click, SetChecked,
// CloseUp, Change, SetSelection, KeyPress, DoEnter/DoExit, ContextPopup,
// DblClick); a view calls those and nothing else, and the controller's
// handlers run from them. Setting a property from code runs no handler unless
// the property's comment says so (as the original controls did: a radio
// group's and a check box's click, a calendar's change).
//
// Controls sit in a tree: Parent names the control (group box, panel, tab
// sheet) whose client area holds this one; a control without parent sits on
// the form itself. Texts are Windows-1252; a typed key is a UTF-16 code unit,
// so that a handler can refuse characters beyond the 8-bit range.
//
// Geometry is the form's layout in pixels of its client area, as the form was
// designed; views place the controls there.
//
// TTimer is the form's timer. It fires on the thread that processes messages:
// Ui::ProcessMessages fires every enabled timer whose interval has passed on
// os::CurrentClock() since it was enabled or last fired, so a form's delays run
// in virtual time under a FakeClock. A timer never fires anywhere else.
//
// Threads: everything here belongs to the one thread that processes messages.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "rtl/DateTime.h"
#include "ui/Colors.h"

namespace db {
class TDataSource;
}

namespace ui {

using TNotifyEvent = std::function<void()>;
// Asked for every typed character before the control takes it; setting Key to
// 0 drops the character.
using TKeyPressEvent = std::function<void(char16_t& Key)>;
// Asked before the control's context menu opens; setting Handled opens none.
using TContextPopupEvent = std::function<void(bool& Handled)>;

class TPopupMenu;

// How a modal form was closed.
enum TModalResult : int32_t { mrNone = 0, mrOk = 1, mrCancel = 2 };

enum TAlignment : uint8_t { taLeftJustify, taRightJustify, taCenter };
enum TTextLayout : uint8_t { tlTop, tlCenter, tlBottom };

class TControl {
 public:
  TControl() = default;
  virtual ~TControl() = default;
  TControl(const TControl&) = delete;
  TControl& operator=(const TControl&) = delete;

  // The control's name on its form; views use it to name their widgets.
  std::string Name;
  int32_t Left = 0;
  int32_t Top = 0;
  int32_t Width = 0;
  int32_t Height = 0;
  void SetBounds(int32_t left, int32_t top, int32_t width, int32_t height);

  // Left and Top are within the client area of Parent, or of the form when
  // Parent is null. Not owned; set once when the form is built.
  TControl* Parent = nullptr;

  // A disabled control shows greyed and takes no input; an invisible one is
  // not shown. Both notify the view.
  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool enabled);
  bool Visible() const { return FVisible; }
  void SetVisible(bool visible);

  // Position in the keyboard order among the controls of the same parent (-1:
  // not given; the view keeps its own order).
  int32_t TabOrder = -1;
  bool TabStop = true;

  // Shown on a right click unless OnContextPopup handles the request; null:
  // the toolkit's own menu, if the control has one.
  TPopupMenu* PopupMenu = nullptr;

  // Set by the view that shows the control (and cleared when the view goes).
  TNotifyEvent OnViewUpdate;

  // Handlers the controller sets.
  TNotifyEvent OnEnter;
  TNotifyEvent OnExit;
  TKeyPressEvent OnKeyPress;
  TContextPopupEvent OnContextPopup;

  // --- what the view calls ---
  // The control got (DoEnter) or lost (DoExit) the keyboard focus.
  void DoEnter();
  void DoExit();
  // A typed character: runs OnKeyPress and tells whether the character is kept
  // (Key may have been replaced by another one). Pasted text does not come
  // here: it goes to the control's text as a whole.
  bool KeyPress(char16_t& Key);
  // A right click: true when OnContextPopup handled it (no menu then).
  bool ContextPopup();

 protected:
  void Changed() const;
  // Sets Field to Value and has the view show it, unless Field holds Value
  // already; whether it changed.
  template <class T>
  bool SetAndShow(T& Field, const T& Value) {
    if (Field == Value) return false;
    Field = Value;
    Changed();
    return true;
  }

 private:
  bool FEnabled = true;
  bool FVisible = true;
};

class TLabel : public TControl {
 public:
  const std::string& Caption() const { return FCaption; }
  void SetCaption(const std::string& caption);

  TAlignment Alignment = taLeftJustify;
  TTextLayout Layout = tlTop;
  bool WordWrap = false;

 private:
  std::string FCaption;
};

class TButton : public TControl {
 public:
  const std::string& Caption() const { return FCaption; }
  void SetCaption(const std::string& caption);

  bool Default = false;  // Enter presses it
  bool Cancel = false;   // Escape presses it
  // The result a modal form closes with when the button is pressed (mrNone:
  // the form stays open).
  TModalResult ModalResult = mrNone;
  // Set by the controller, called by Click.
  TNotifyEvent OnClick;

  // The user pressed the button: runs OnClick (which may replace OnClick).
  void Click();

 private:
  std::string FCaption;
};

class TEdit : public TControl {
 public:
  const std::string& Text() const { return FText; }
  void SetText(const std::string& text);

  // Shown in place of every character; '\0' shows the text itself.
  char PasswordChar = '\0';
  // The user cannot change the text (the controller still can).
  bool ReadOnly = false;

  // The selection, in characters of Text; setting the text selects nothing.
  int32_t SelStart() const { return FSelStart; }
  int32_t SelLength() const { return FSelLength; }
  // Kept within the text. Also what the view calls when the user selects.
  void SetSelection(int32_t start, int32_t length);
  void SelectAll();

 private:
  std::string FText;
  int32_t FSelStart = 0;
  int32_t FSelLength = 0;
};

class TProgressBar : public TControl {
 public:
  int32_t Min = 0;
  int32_t Max = 100;
  bool Smooth = false;
  int32_t Step = 10;

  int32_t Position() const { return FPosition; }
  // Kept within Min .. Max.
  void SetPosition(int32_t position);

 private:
  int32_t FPosition = 0;
};

class TCheckBox : public TControl {
 public:
  const std::string& Caption() const { return FCaption; }
  void SetCaption(const std::string& caption);

  bool Checked() const { return FChecked; }
  // A change of the state, by the user (the view) or by code, runs OnClick
  // after the new state is in.
  void SetChecked(bool checked);
  TNotifyEvent OnClick;

 private:
  std::string FCaption;
  bool FChecked = false;
};

// Items the user picks one of, and the one picked.
class TItemChoice : public TControl {
 public:
  const std::vector<std::string>& Items() const { return FItems; }
  // Replaces the items; nothing is selected then.
  void SetItems(std::vector<std::string> items);
  // -1: none.
  int32_t ItemIndex() const { return FItemIndex; }

 protected:
  // Selects index, none for an index outside the items; false, and nothing
  // changes, when that is the selection already.
  bool Select(int32_t index);

 private:
  std::vector<std::string> FItems;
  int32_t FItemIndex = -1;
};

// A drop-down list the user picks from (no free text).
class TComboBox : public TItemChoice {
 public:
  // An index outside the items selects none.
  void SetItemIndex(int32_t index) { Select(index); }
  // The selected item's text; empty when none.
  std::string Text() const;
  int32_t DropDownCount = 8;

  // The user closed the drop-down list having picked `index` (-1, or any
  // index outside the items: picked nothing, the selection stays): selects
  // it, then runs OnCloseUp.
  void CloseUp(int32_t index);
  TNotifyEvent OnCloseUp;
};

// A framed group of radio buttons, one per item. SetItems runs no OnClick.
class TRadioGroup : public TItemChoice {
 public:
  const std::string& Caption() const { return FCaption; }
  void SetCaption(const std::string& caption);
  int32_t Columns = 1;

  // Selecting another item, by the user (the view) or by code, runs OnClick
  // after the selection is in; selecting none runs no OnClick, selecting the
  // selected one nothing at all.
  void SetItemIndex(int32_t index);
  TNotifyEvent OnClick;

 private:
  std::string FCaption;
};

class TGroupBox : public TControl {
 public:
  const std::string& Caption() const { return FCaption; }
  void SetCaption(const std::string& caption);

 private:
  std::string FCaption;
};

class TPanel : public TControl {
 public:
  const std::string& Caption() const { return FCaption; }
  void SetCaption(const std::string& caption);

  // clDefault: the toolkit's own colours.
  TColor Color = clDefault;
  TColor FontColor = clDefault;
  bool FontBold = false;
  bool Bevel = true;

 private:
  std::string FCaption;
};

class TTabSheet : public TControl {
 public:
  const std::string& Caption() const { return FCaption; }
  void SetCaption(const std::string& caption);

 private:
  std::string FCaption;
};

// Pages on tabs, one shown at a time. The pages are the sheets whose Parent is
// the page control, in the order of Pages.
class TPageControl : public TControl {
 public:
  // Not owned; set once when the form is built.
  std::vector<TTabSheet*> Pages;

  int32_t ActivePageIndex() const { return FActivePageIndex; }
  // Shows the page from code; OnChange does not run.
  void SetActivePageIndex(int32_t index);
  TTabSheet* ActivePage() const;

  // The user chose the tab of page `index`: shows it, then runs OnChange.
  void Change(int32_t index);
  TNotifyEvent OnChange;

 private:
  int32_t FActivePageIndex = 0;
};

enum TScrollStyle : uint8_t { ssNone, ssHorizontal, ssVertical, ssBoth };

// Lines of text. Text is the lines, each followed by a line feed but the last.
class TMemo : public TControl {
 public:
  const std::vector<std::string>& Lines() const { return FLines; }
  void Clear();
  // Adds `text` as new lines at the end, split at its line breaks (LF, CR LF
  // or CR), so that an entry of several lines becomes several lines.
  void Add(const std::string& text);
  std::string Text() const;
  // What the user typed or pasted: the whole text anew, split into lines.
  void SetText(const std::string& text);

  bool ReadOnly = false;
  bool WordWrap = true;
  TScrollStyle ScrollBars = ssNone;

  // The selection, in characters of Text; changing the lines selects nothing.
  int32_t SelStart() const { return FSelStart; }
  int32_t SelLength() const { return FSelLength; }
  // Kept within the text. Also what the view calls when the user selects.
  void SetSelection(int32_t start, int32_t length);
  void SelectAll();
  std::string SelText() const;

 private:
  std::vector<std::string> FLines;
  int32_t FSelStart = 0;
  int32_t FSelLength = 0;
};

// One entry of a popup menu. The caption "-" makes it a separator line.
class TMenuItem : public TControl {
 public:
  const std::string& Caption() const { return FCaption; }
  void SetCaption(const std::string& caption);
  bool IsSeparator() const { return FCaption == "-"; }

  // The user chose the entry: runs OnClick.
  void Click();
  TNotifyEvent OnClick;

 private:
  std::string FCaption;
};

class TPopupMenu : public TControl {
 public:
  // Not owned; in the order shown.
  std::vector<TMenuItem*> Items;
};

// A month calendar grid; its date has no time of day.
class TMonthCalendar : public TControl {
 public:
  rtl::TDateTime Date() const { return FDate; }
  int Day() const;
  int Month() const;
  int Year() const;
  // Takes the day of `date` (the time of day is dropped). A change, by the
  // user (the view) or by code, runs OnChange after the new date is in.
  void SetDate(rtl::TDateTime date);
  TNotifyEvent OnChange;

  // 0 = Sunday ... 6 = Saturday.
  int32_t StartOfWeek = 0;

  // The user double-clicked a day (after the click has set the date).
  void DblClick();
  TNotifyEvent OnDblClick;

 private:
  rtl::TDateTime FDate = 0;
};

enum TDBGridOption : uint32_t {
  dgTitles = 1u << 0,
  dgIndicator = 1u << 1,
  dgColLines = 1u << 2,
  dgRowLines = 1u << 3,
  dgRowSelect = 1u << 4,
  dgEditing = 1u << 5,
};

struct TColumn {
  std::string FieldName;
  std::string Title;
  int32_t Width = 64;
};

// A grid over a dataset: one row per record of DataSource's dataset, the
// columns given (every field of the dataset when there are none). The view
// reads the records through the data source and follows it itself; the model
// only holds what the form decides.
class TDBGrid : public TControl {
 public:
  db::TDataSource* DataSource = nullptr;  // not owned
  uint32_t Options = dgTitles | dgIndicator | dgColLines | dgRowLines | dgEditing;
  // Every second row drawn in this colour; clNone: no stripes.
  TColor StripeColor() const { return FStripeColor; }
  void SetStripeColor(TColor color);

  const std::vector<TColumn>& Columns() const { return FColumns; }
  void SetColumns(std::vector<TColumn> columns);
  // Nothing when `index` names no column.
  void SetColumnTitle(size_t index, const std::string& title);

 private:
  std::vector<TColumn> FColumns;
  TColor FStripeColor = clNone;
};

// What a modally shown form keeps besides its controls: how it closed, the
// view's request to close it, and the control that has the focus.
class TModalForm {
 public:
  // How the form closed, or mrNone while it is open. Setting a result other
  // than mrNone asks the view to close the form (OnCloseRequest).
  TModalResult ModalResult() const { return FModalResult; }
  void SetModalResult(TModalResult result);
  TNotifyEvent OnCloseRequest;  // set by the view
  // The control that has the keyboard focus when the form shows.
  TControl* ActiveControl = nullptr;

 protected:
  // Runs the view's modal loop (`show`, null for a form without view, which
  // closes at once) and keeps how it ended; mrNone counts as mrCancel.
  TModalResult RunModal(const std::function<TModalResult()>& show);

 private:
  TModalResult FModalResult = mrNone;
};

class TTimer {
 public:
  TTimer();
  ~TTimer();
  TTimer(const TTimer&) = delete;
  TTimer& operator=(const TTimer&) = delete;

  bool Enabled() const { return FEnabled; }
  // Enabling a disabled timer starts its interval now; enabling an enabled one
  // changes nothing.
  void SetEnabled(bool enabled);
  uint32_t Interval() const { return FInterval; }
  // Restarts the interval of an enabled timer. An interval of 0 never fires.
  void SetInterval(uint32_t ms);

  // May disable, re-enable or free the timer, and process messages.
  TNotifyEvent OnTimer;

  // Fires every timer that is due, each at most once per call. A timer enabled
  // or freed by another's OnTimer is seen as it is then.
  static void FireDue();

 private:
  bool FEnabled = false;
  uint32_t FInterval = 1000;
  uint64_t FDue = 0;       // tick at which it fires next
  uint64_t FLastPass = 0;  // the FireDue call that fired it last
  TTimer* FPrev = nullptr;
  TTimer* FNext = nullptr;
};

}  // namespace ui
