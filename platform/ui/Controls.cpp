/*
 * Implements the toolkit-free control state. Most setters store a value and notify the view
 * through OnViewUpdate only when the value differs; the user-action entry points then run the
 * controller's handlers, each from a local copy of its std::function. Timers sit in a module-wide
 * doubly linked list in creation order, which TTimer::FireDue scans from the head again after
 * every handler it runs. Modal forms keep their result, turn a result other than mrNone into a
 * close request, and count a loop that ended with mrNone as mrCancel.
 */
#include "ui/Controls.h"

#include <algorithm>
#include <utility>

#include "os/Clock.h"

namespace ui {

namespace {

// Every timer that exists, in creation order: the message pump's list of
// timers. Plain pointers so that it needs no construction at start-up.
TTimer* gFirstTimer = nullptr;
// The tail of the list, so that a new timer is appended without a walk.
TTimer* gLastTimer = nullptr;
// Numbers the FireDue calls. The first call uses 1, so a timer that has never fired (FLastPass 0)
// never matches a pass.
uint64_t gFirePass = 0;

uint64_t Now() { return os::CurrentClock().TickCount(); }

// The selection from start over length characters, kept within a text of
// size characters, into selStart and selLength; false when it was the
// selection already.
bool PlaceSelection(int32_t size, int32_t start, int32_t length, int32_t& selStart,
                    int32_t& selLength) {
  // Example: size 5, start 7, length 3 gives start 5 and length 0. With start 2 and length 9,
  // length is cut to 3.
  start = std::clamp(start, 0, size);
  length = std::clamp(length, 0, size - start);
  if (start == selStart && length == selLength) return false;
  selStart = start;
  selLength = length;
  return true;
}

}  // namespace

void TControl::SetBounds(int32_t left, int32_t top, int32_t width, int32_t height) {
  Left = left;
  Top = top;
  Width = width;
  Height = height;
  // Always notifies, even when the bounds are the same as before.
  Changed();
}

void TControl::Changed() const {
  // Called directly, not through a copy; with no view hooked it does nothing.
  if (OnViewUpdate) OnViewUpdate();
}

void TControl::SetEnabled(bool enabled) { SetAndShow(FEnabled, enabled); }

void TControl::SetVisible(bool visible) { SetAndShow(FVisible, visible); }

void TControl::DoEnter() {
  // A copy keeps the callable alive even if the handler replaces or clears OnEnter while it runs.
  // The same pattern recurs below.
  TNotifyEvent handler = OnEnter;
  if (handler) handler();
}

void TControl::DoExit() {
  TNotifyEvent handler = OnExit;
  if (handler) handler();
}

bool TControl::KeyPress(char16_t& Key) {
  TKeyPressEvent handler = OnKeyPress;
  if (handler) handler(Key);
  // A handler drops the character by setting Key to 0; with no handler every character is kept.
  return Key != 0;
}

bool TControl::ContextPopup() {
  bool handled = false;
  TContextPopupEvent handler = OnContextPopup;
  if (handler) handler(handled);
  return handled;
}

void TLabel::SetCaption(const std::string& caption) { SetAndShow(FCaption, caption); }

void TButton::SetCaption(const std::string& caption) { SetAndShow(FCaption, caption); }

void TButton::Click() {
  // A copy, since the handler may replace itself.
  TNotifyEvent handler = OnClick;
  if (handler) handler();
}

void TEdit::SetText(const std::string& text) {
  if (text == FText) return;
  FText = text;
  // A new text selects nothing. Setting the same text returns above and leaves the selection
  // alone.
  FSelStart = 0;
  FSelLength = 0;
  Changed();
}

void TEdit::SetSelection(int32_t start, int32_t length) {
  // Clamped against FText's byte count, which equals its character count for single-byte
  // Windows-1252 text.
  if (PlaceSelection(static_cast<int32_t>(FText.size()), start, length, FSelStart, FSelLength))
    Changed();
}

void TEdit::SelectAll() { SetSelection(0, static_cast<int32_t>(FText.size())); }

void TCheckBox::SetCaption(const std::string& caption) { SetAndShow(FCaption, caption); }

void TCheckBox::SetChecked(bool checked) {
  // OnClick runs only when the state actually changed.
  if (!SetAndShow(FChecked, checked)) return;
  TNotifyEvent handler = OnClick;
  if (handler) handler();
}

void TItemChoice::SetItems(std::vector<std::string> items) {
  FItems = std::move(items);
  // Always notifies and clears the selection, but runs no handler, not even a radio group's
  // OnClick.
  FItemIndex = -1;
  Changed();
}

bool TItemChoice::Select(int32_t index) {
  // Any out-of-range index, for example 5 with three items, becomes -1 (none).
  if (index < 0 || index >= static_cast<int32_t>(FItems.size())) index = -1;
  return SetAndShow(FItemIndex, index);
}

std::string TComboBox::Text() const {
  return ItemIndex() >= 0 ? Items()[static_cast<size_t>(ItemIndex())] : std::string();
}

void TComboBox::CloseUp(int32_t index) {
  // An invalid index keeps the current selection, but OnCloseUp runs in every case.
  if (index >= 0 && index < static_cast<int32_t>(Items().size())) SetItemIndex(index);
  TNotifyEvent handler = OnCloseUp;
  if (handler) handler();
}

void TRadioGroup::SetCaption(const std::string& caption) { SetAndShow(FCaption, caption); }

void TRadioGroup::SetItemIndex(int32_t index) {
  // Returns without OnClick both when nothing changed and when the new selection is none.
  if (!Select(index) || ItemIndex() < 0) return;
  TNotifyEvent handler = OnClick;
  if (handler) handler();
}

void TGroupBox::SetCaption(const std::string& caption) { SetAndShow(FCaption, caption); }

void TPanel::SetCaption(const std::string& caption) { SetAndShow(FCaption, caption); }

void TTabSheet::SetCaption(const std::string& caption) { SetAndShow(FCaption, caption); }

void TPageControl::SetActivePageIndex(int32_t index) {
  // Out-of-range indexes are ignored, so the active index keeps its old value.
  if (index < 0 || index >= static_cast<int32_t>(Pages.size())) return;
  SetAndShow(FActivePageIndex, index);
}

TTabSheet* TPageControl::ActivePage() const {
  // The index starts at 0, so a page control without pages gives null here.
  if (FActivePageIndex < 0 || FActivePageIndex >= static_cast<int32_t>(Pages.size()))
    return nullptr;
  return Pages[static_cast<size_t>(FActivePageIndex)];
}

void TPageControl::Change(int32_t index) {
  // Choosing the tab already shown runs no OnChange.
  if (index < 0 || index >= static_cast<int32_t>(Pages.size()) || index == FActivePageIndex) return;
  SetActivePageIndex(index);
  TNotifyEvent handler = OnChange;
  if (handler) handler();
}

void TMemo::Clear() {
  // An already empty memo with no selection is not notified again.
  if (FLines.empty() && FSelStart == 0 && FSelLength == 0) return;
  FLines.clear();
  FSelStart = 0;
  FSelLength = 0;
  Changed();
}

void TMemo::Add(const std::string& text) {
  size_t begin = 0;
  while (true) {
    // Example: "a\r\nb" finds the break at 1 and pushes "a". The CR LF pair moves begin to 3, no
    // break follows, and "b" is pushed.
    size_t end = text.find_first_of("\r\n", begin);
    if (end == std::string::npos) {
      FLines.push_back(text.substr(begin));
      break;
    }
    FLines.push_back(text.substr(begin, end - begin));
    begin = end + (text.compare(end, 2, "\r\n") == 0 ? 2 : 1);
    // So "a\n" gives one line, "a\n\n" gives "a" and "", and a lone CR counts as a break too.
    if (begin == text.size()) break;  // a final line break ends the last line
  }
  FSelStart = 0;
  FSelLength = 0;
  Changed();
}

std::string TMemo::Text() const {
  std::string text;
  for (size_t i = 0; i < FLines.size(); ++i) {
    // Lines are joined with LF only, so CR LF input comes back as LF, and selections count in this
    // joined text.
    if (i > 0) text += '\n';
    text += FLines[i];
  }
  return text;
}

void TMemo::SetText(const std::string& text) {
  FLines.clear();
  // An empty text leaves no lines at all; Add("") would push one empty line.
  if (!text.empty()) {
    Add(text);  // notifies
  } else {
    FSelStart = 0;
    FSelLength = 0;
    Changed();
  }
}

void TMemo::SetSelection(int32_t start, int32_t length) {
  // The joined text is rebuilt on every call.
  if (PlaceSelection(static_cast<int32_t>(Text().size()), start, length, FSelStart, FSelLength))
    Changed();
}

void TMemo::SelectAll() { SetSelection(0, static_cast<int32_t>(Text().size())); }

std::string TMemo::SelText() const {
  // Stays within Text, because PlaceSelection clamps the selection and every change of the lines
  // resets it to zero.
  return Text().substr(static_cast<size_t>(FSelStart), static_cast<size_t>(FSelLength));
}

void TMenuItem::SetCaption(const std::string& caption) { SetAndShow(FCaption, caption); }

void TMenuItem::Click() {
  TNotifyEvent handler = OnClick;
  if (handler) handler();
}

int TMonthCalendar::Day() const {
  int y = 0, m = 0, d = 0;
  // Each getter decodes FDate afresh; nothing is cached.
  rtl::DecodeDate(FDate, y, m, d);
  return d;
}

int TMonthCalendar::Month() const {
  int y = 0, m = 0, d = 0;
  rtl::DecodeDate(FDate, y, m, d);
  return m;
}

int TMonthCalendar::Year() const {
  int y = 0, m = 0, d = 0;
  rtl::DecodeDate(FDate, y, m, d);
  return y;
}

void TMonthCalendar::SetDate(rtl::TDateTime date) {
  // Only the day counts, so two times on the same day compare equal and notify nothing.
  date = rtl::DateOf(date);
  if (date == FDate) return;
  FDate = date;
  // The view is notified before OnChange, so the handler runs with the new date already shown.
  Changed();
  TNotifyEvent handler = OnChange;
  if (handler) handler();
}

void TMonthCalendar::DblClick() {
  TNotifyEvent handler = OnDblClick;
  if (handler) handler();
}

void TDBGrid::SetStripeColor(TColor color) {
  if (color == FStripeColor) return;
  FStripeColor = color;
  Changed();
}

void TDBGrid::SetColumns(std::vector<TColumn> columns) {
  // Always notifies, even for identical columns.
  FColumns = std::move(columns);
  Changed();
}

void TDBGrid::SetColumnTitle(size_t index, const std::string& title) {
  // An out-of-range index or an unchanged title does nothing.
  if (index >= FColumns.size() || FColumns[index].Title == title) return;
  FColumns[index].Title = title;
  Changed();
}

void TProgressBar::SetPosition(int32_t position) {
  // std::clamp needs its lower bound no higher than its upper one. With Min 10 and Max 5, every
  // position becomes 10.
  position = std::clamp(position, Min, std::max(Min, Max));
  if (position == FPosition) return;
  FPosition = position;
  Changed();
}

TTimer::TTimer() {
  // Appends the timer at the tail, so the list stays in creation order.
  FPrev = gLastTimer;
  if (gLastTimer != nullptr) {
    gLastTimer->FNext = this;
  } else {
    gFirstTimer = this;
  }
  gLastTimer = this;
}

// Unlinks the timer, repointing the head or tail when it was at either end, so FireDue never
// reaches a freed timer.
TTimer::~TTimer() {
  (FPrev != nullptr ? FPrev->FNext : gFirstTimer) = FNext;
  (FNext != nullptr ? FNext->FPrev : gLastTimer) = FPrev;
}

void TTimer::SetEnabled(bool enabled) {
  if (enabled == FEnabled) return;
  FEnabled = enabled;
  // Disabling leaves FDue as it is; FireDue skips disabled timers anyway.
  if (enabled) FDue = Now() + FInterval;
}

void TTimer::SetInterval(uint32_t ms) {
  FInterval = ms;
  // A disabled timer only records the interval; its start is set when it is enabled.
  if (FEnabled) FDue = Now() + FInterval;
}

void TTimer::FireDue() {
  // One pass number per call lets each timer fire at most once here, however often the scan
  // restarts.
  const uint64_t pass = ++gFirePass;
  // Start over after every handler: it may have freed or armed any timer.
  for (;;) {
    // Read again on every scan, since a handler may process messages and move the clock along.
    const uint64_t now = Now();
    TTimer* due = gFirstTimer;
    // Finds the first timer in creation order that is enabled, has a nonzero interval, has not
    // fired in this pass and is due.
    while (due != nullptr &&
           !(due->FEnabled && due->FInterval > 0 && due->FLastPass != pass && now >= due->FDue)) {
      due = due->FNext;
    }
    if (due == nullptr) return;
    // Marked and rescheduled before its handler runs, so a handler that disables, re-arms or frees
    // it sees a consistent timer.
    due->FLastPass = pass;
    // Counted from now, not from the old FDue, so a late timer fires once rather than catching up
    // on missed intervals.
    due->FDue = now + due->FInterval;
    TNotifyEvent handler = due->OnTimer;  // the handler may free the timer
    if (handler) handler();
  }
}

void TModalForm::SetModalResult(TModalResult result) {
  FModalResult = result;
  // mrNone is stored but asks for no close.
  if (result == mrNone) return;
  TNotifyEvent request = OnCloseRequest;
  if (request) request();
}

TModalResult TModalForm::RunModal(const std::function<TModalResult()>& show) {
  // Cleared first, so a result left from an earlier showing does not carry over.
  FModalResult = mrNone;
  // The loop's return value replaces any result set through SetModalResult while it ran.
  TModalResult result = show ? show() : mrCancel;
  if (result == mrNone) result = mrCancel;
  FModalResult = result;
  return result;
}

}  // namespace ui
