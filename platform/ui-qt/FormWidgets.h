// The Qt widgets of a form's controls (Controls.h), one widget kind per control
// kind, for the views of the plug-in's dialogs.
//
// FormWidgets builds, on a form's top-level widget, the widget of each control
// it is given: named after the control (the object name), placed at the
// control's bounds within its parent's widget, enabled and visible as the
// control says, and following every later change of the control (ViewHook).
// What the user does goes to the control's entry points and nothing else:
// clicks to Click, SetChecked, SetItemIndex, CloseUp, Change, SetDate and
// DblClick; typing to KeyPress, then SetText; focus to DoEnter and DoExit;
// selections to SetSelection; a right click to ContextPopup, then the
// control's popup menu. Key handlers are asked per typed character (and for
// backspace) before the widget takes it; pasted text is not asked and reaches
// SetText whole.
//
// Texts never show cut: a label's caption (unless it wraps) and a list's shown
// item that are wider than their widget end in "…" (the label's tip holds the
// whole caption); an edit given a text by the controller shows its start; a
// grid's column is as wide as its title needs, and the grid scrolls to the
// columns beyond its width. A control that reaches the far edge of its tab
// sheet as designed reaches the edge of the page as the tab widget sizes it.
//
// The popup menu is a QMenu named after the TPopupMenu, made when it opens,
// with one action per item (named after the item; a separator for "-").
//
// A FormWidgets unhooks itself from every control when it goes; the widgets
// belong to the form's widget.
#pragma once

#include <QWidget>
#include <functional>
#include <memory>

#include "ui/Controls.h"

namespace ui::qt {

class FormWidgets {
 public:
  // `form` is the form's client area; it must outlive this object.
  explicit FormWidgets(QWidget& form);
  ~FormWidgets();
  FormWidgets(const FormWidgets&) = delete;
  FormWidgets& operator=(const FormWidgets&) = delete;

  // Builds the widget of `control` under the widget of its Parent (which must
  // have been added before) or under the form. A tab sheet becomes a page of
  // its page control; a popup menu or menu item makes no widget (null).
  QWidget* Add(TControl& control);
  // Null when the control has no widget here.
  QWidget* WidgetOf(const TControl& control) const;

  // Pressing a button whose ModalResult is not mrNone reports that result
  // here, after the button's Click.
  std::function<void(TModalResult)> OnModalResult;

  // Chains the keyboard order of every parent's children by their TabOrder
  // (controls without one keep their place after those with one).
  void ApplyTabOrders();

 private:
  struct State;
  std::unique_ptr<State> F;
};

}  // namespace ui::qt
