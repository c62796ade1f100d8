/*
 * Builds Qt widgets for a form's controls and keeps each widget in step with its control in both
 * directions. Add picks a maker by the control's type. Each maker creates the widget under the
 * widget of the control's parent (the form if that parent has none yet) and registers, through
 * Follow, an update that copies bounds, visibility, enabled state and the control's own properties
 * into the widget. It then connects the widget's user signals back to the control's setters, under
 * signal blockers so the copies do not echo back. State also filters watched widgets' events,
 * turning focus into DoEnter or DoExit, typing into OnKeyPress calls, and right clicks into the
 * control's popup. ApplyTabOrders chains the widgets once the controls are added.
 */
#include "ui-qt/FormWidgets.h"

#include <QButtonGroup>
#include <QCalendarWidget>
#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QFocusEvent>
#include <QGroupBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QStylePainter>
#include <QTabWidget>
#include <QTableView>
#include <QTextCursor>
#include <algorithm>
#include <list>
#include <map>
#include <vector>

#include "rtl/DateTime.h"
#include "ui-qt/DataSourceModel.h"
#include "ui-qt/QtViews.h"

namespace ui::qt {

namespace {

// Red comes from the low byte of ColorToRGB's value, green from the next, blue from bits 16 to 23.
// For example, 0x00FF8000 gives red 0, green 128, blue 255.
QColor ToQColor(TColor color) {
  const uint32_t rgb = ColorToRGB(color);
  return QColor(static_cast<int>(rgb & 0xFF), static_cast<int>((rgb >> 8) & 0xFF),
                static_cast<int>((rgb >> 16) & 0xFF));
}

QDate ToQDate(rtl::TDateTime date) {
  int year = 0, month = 0, day = 0;
  rtl::DecodeDate(date, year, month, day);
  return QDate(year, month, day);
}

rtl::TDateTime FromQDate(QDate date) {
  return rtl::EncodeDate(date.year(), date.month(), date.day());
}

// A printable character, as a key handler is asked about it (control
// characters such as Ctrl+V's are editing commands, never asked).
bool Printable(QChar c) { return c.unicode() >= 0x20 && c.unicode() != 0x7F; }

// The widget's selection as (start, length); no selection is the caret.
std::pair<int32_t, int32_t> SelectionOf(const QLineEdit& edit) {
  // With no selection this gives the caret as a zero-length selection, e.g. (5, 0); the length
  // counts UTF-16 units.
  if (!edit.hasSelectedText()) return {edit.cursorPosition(), 0};
  return {edit.selectionStart(), static_cast<int32_t>(edit.selectedText().size())};
}

std::pair<int32_t, int32_t> SelectionOf(const QPlainTextEdit& memo) {
  const QTextCursor cursor = memo.textCursor();
  // selectionStart never exceeds selectionEnd, so the length is never negative; with no selection
  // this is (position, 0).
  return {cursor.selectionStart(), cursor.selectionEnd() - cursor.selectionStart()};
}

// A list whose shown item ends in "…" when it is wider than the box: a cut
// word would read as another word. The open list is as wide as its items.
class ElidingComboBox final : public QComboBox {
 public:
  using QComboBox::QComboBox;

  void showPopup() override {
    // The popup is at least as wide as its widest item plus both frame edges and 4 pixels; a
    // setMinimumWidth never makes it narrower than the box.
    view()->setMinimumWidth(view()->sizeHintForColumn(0) + 2 * view()->frameWidth() + 4);
    QComboBox::showPopup();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    // Draws the frame first, then swaps the current text for its elided form, sized to the edit
    // field's rectangle, before drawing the label over it.
    QStylePainter painter(this);
    QStyleOptionComboBox option;
    initStyleOption(&option);
    painter.drawComplexControl(QStyle::CC_ComboBox, option);
    const QRect text =
        style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this);
    option.currentText = fontMetrics().elidedText(option.currentText, Qt::ElideRight, text.width());
    painter.drawControl(QStyle::CE_ComboBoxLabel, option);
  }
};

// Where a widget of `control` goes in its parent `parent`. A control that
// reaches the far edge of its tab sheet as designed reaches the edge of the
// page as the tab widget sizes it, which the tab bar's height and the frame
// make differ from the design: a memo or grid filling the page keeps its
// scroll bars in sight.
QRect PlaceOf(const TControl& control, const QWidget* parent) {
  // Example: a sheet designed 400 wide holds a control with Left 10 and Width 390, which reaches
  // the edge (10 + 390 >= 400). If the page is sized to 380, the width becomes 370. Until the page
  // has been resized at least once (WA_Resized), the designed bounds are used. Width and height
  // never drop below 1.
  QRect rect(control.Left, control.Top, control.Width, control.Height);
  const auto* sheet = dynamic_cast<const TTabSheet*>(control.Parent);
  if (sheet == nullptr || parent == nullptr || !parent->testAttribute(Qt::WA_Resized)) return rect;
  if (control.Left + control.Width >= sheet->Width)
    rect.setWidth(std::max(1, parent->width() - control.Left));
  if (control.Top + control.Height >= sheet->Height)
    rect.setHeight(std::max(1, parent->height() - control.Top));
  return rect;
}

}  // namespace

// A QObject so that it can act as the event filter of every watched widget.
struct FormWidgets::State final : QObject {
  State(QWidget& form, FormWidgets& owner) : Form(form), Owner(owner) {}

  QWidget& Form;
  FormWidgets& Owner;
  // Holds one update per followed control; FormWidgets' destructor clears the list before anything
  // else.
  std::list<ViewHook> Hooks;
  std::map<const TControl*, QWidget*> Widgets;
  // Widgets whose focus, typing and right clicks go to a control.
  std::map<QObject*, TControl*> Watched;
  // Controls in the order Follow saw them; ApplyTabOrders' stable sort keeps this order among
  // equal TabOrder values.
  std::vector<TControl*> Added;
  // A key event re-sent with the character a key handler put in its place.
  bool Forwarding = false;

  void Watch(QWidget& widget, TControl& control) {
    // A widget watched again takes the later control. A memo's viewport is watched along with the
    // memo itself.
    Watched[&widget] = &control;
    widget.installEventFilter(this);
  }

  QWidget& ParentOf(const TControl& control) {
    // A control whose parent has no widget yet, or that has no parent, goes on the form itself.
    if (control.Parent != nullptr) {
      auto found = Widgets.find(control.Parent);
      if (found != Widgets.end()) return *found->second;
    }
    return Form;
  }

  // Name, bounds, enabled and visible, as every widget follows them.
  void Follow(QWidget& widget, TControl& control, std::function<void()> own, bool placed = true) {
    // The update runs once at once, so the widget starts out matching the control, and is then
    // kept as a hook. The QPointer makes the update do nothing once the widget is deleted. With
    // placed false (tab sheets) geometry and visibility are left to the tab widget. The geometry
    // is set before own runs, so own sees the new size.
    widget.setObjectName(QString::fromStdString(control.Name));
    QPointer<QWidget> guard(&widget);
    auto update = [guard, &control, own = std::move(own), placed] {
      if (!guard) return;
      if (placed) {
        guard->setGeometry(PlaceOf(control, guard->parentWidget()));
        guard->setVisible(control.Visible());
      }
      guard->setEnabled(control.Enabled());
      if (own) own();
    };
    update();
    Hooks.emplace_back(control, update);
    Widgets[&control] = &widget;
    Added.push_back(&control);
    Watch(widget, control);
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    // Objects not in Watched pass through. Every case returns false, letting the widget handle the
    // event too, except keys the filter drops or replaces and context menus the control handled.
    auto found = Watched.find(watched);
    if (found == Watched.end()) return false;
    TControl& control = *found->second;
    switch (event->type()) {
      case QEvent::Resize:
        // The tab widget has sized a page: its children follow its edges.
        if (dynamic_cast<TTabSheet*>(&control) != nullptr) {
          for (const auto& [child, widget] : Widgets)
            if (child->Parent == &control)
              widget->setGeometry(PlaceOf(*child, widget->parentWidget()));
        }
        return false;
      case QEvent::FocusIn: {
        // Another window coming and going is no entry into the control.
        const auto reason = static_cast<QFocusEvent*>(event)->reason();
        // Only focus changes within the window enter or leave the control.
        if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason)
          control.DoEnter();
        return false;
      }
      case QEvent::FocusOut: {
        const auto reason = static_cast<QFocusEvent*>(event)->reason();
        if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason)
          control.DoExit();
        return false;
      }
      case QEvent::KeyPress:
        // Keys are filtered only when the control has OnKeyPress set. The re-sent replacement is
        // let through, so it is not asked about a second time.
        return !Forwarding && control.OnKeyPress &&
               FilterKey(control, *static_cast<QWidget*>(watched), *static_cast<QKeyEvent*>(event));
      case QEvent::ContextMenu: {
        // A control with neither a handler nor a menu leaves the widget's own menu. ContextPopup
        // returning true means the handler dealt with the click. Otherwise a PopupMenu opens, and
        // with neither the widget's own menu shows.
        if (!control.PopupMenu && !control.OnContextPopup) return false;
        if (control.ContextPopup()) return true;
        if (control.PopupMenu != nullptr) {
          ShowMenu(*control.PopupMenu, *static_cast<QWidget*>(watched),
                   static_cast<QContextMenuEvent*>(event)->globalPos());
          return true;
        }
        return false;
      }
      default:
        return false;
    }
  }

  // True when the key is dropped (or re-sent as the character the handler
  // chose); false lets the widget take it.
  bool FilterKey(TControl& control, QWidget& widget, QKeyEvent& event) {
    if (event.key() == Qt::Key_Backspace) {
      // Backspace is asked as character 8 and dropped when KeyPress returns false; a character the
      // handler puts in its place is not used.
      char16_t key = 8;
      return !control.KeyPress(key);
    }
    // Ctrl with a key is a command (Ctrl+V pastes), whatever text the
    // platform attaches to it; Ctrl+Alt is AltGr on some keyboards.
    const Qt::KeyboardModifiers mods = event.modifiers();
    if ((mods & (Qt::ControlModifier | Qt::MetaModifier)) && !(mods & Qt::AltModifier))
      return false;
    const QString text = event.text();
    // Only text made wholly of printable characters is asked about; Enter, Tab and the like reach
    // the widget as they are.
    if (text.isEmpty() || !std::all_of(text.begin(), text.end(), Printable)) return false;
    QString kept;
    // Each character is asked in turn; KeyPress may change it through the reference or refuse it.
    // Example: a handler that upper-cases turns "a" into kept "A", which is re-sent as a
    // Key_unknown event carrying "A". A handler refusing every character leaves kept empty, so the
    // key is simply dropped.
    for (QChar c : text) {
      char16_t key = c.unicode();
      if (control.KeyPress(key)) kept.append(QChar(key));
    }
    // Unchanged text lets the widget take the original event with its real key code.
    if (kept == text) return false;
    if (!kept.isEmpty()) {
      QKeyEvent replaced(QEvent::KeyPress, Qt::Key_unknown, event.modifiers(), kept);
      Forwarding = true;
      QCoreApplication::sendEvent(&widget, &replaced);
      Forwarding = false;
    }
    return true;
  }

  void ShowMenu(TPopupMenu& popup, QWidget& owner, QPoint at) {
    // The menu belongs to the widget that was clicked and deletes itself on close. Hidden items
    // are skipped, and popup returns at once without waiting for a choice.
    auto* menu = new QMenu(&owner);
    menu->setObjectName(QString::fromStdString(popup.Name));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    for (TMenuItem* item : popup.Items) {
      if (!item->Visible()) continue;
      if (item->IsSeparator()) {
        menu->addSeparator();
        continue;
      }
      QAction* action = menu->addAction(ToQString(item->Caption()));
      action->setObjectName(QString::fromStdString(item->Name));
      action->setEnabled(item->Enabled());
      QObject::connect(action, &QAction::triggered, [item] { item->Click(); });
    }
    menu->popup(at);
  }

  QWidget* MakeLabel(TLabel& label) {
    auto* widget = new QLabel(&ParentOf(label));
    Follow(*widget, label, [widget, &label] {
      // A caption wider than its label ends in "…" and shows whole as the
      // label's tip; a cut word would read as another word.
      const QString caption = ToQString(label.Caption());
      // The text is elided to the label's current contents width; a wrapping label shows the full
      // caption and has no tip.
      const QString shown = label.WordWrap
                                ? caption
                                : widget->fontMetrics().elidedText(caption, Qt::ElideRight,
                                                                   widget->contentsRect().width());
      widget->setText(shown);
      widget->setToolTip(shown != caption ? caption : QString());
      widget->setAlignment(AlignmentOf(label));
      widget->setWordWrap(label.WordWrap);
    });
    return widget;
  }

  QWidget* MakeButton(TButton& button) {
    auto* widget = new QPushButton(&ParentOf(button));
    Follow(*widget, button, [widget, &button] {
      widget->setText(ToQString(button.Caption()));
      widget->setDefault(button.Default);
    });
    // The control's click handler runs first; then a non-none ModalResult goes to the owner's
    // OnModalResult when one is set.
    QObject::connect(widget, &QPushButton::clicked, [this, &button] {
      button.Click();
      if (button.ModalResult != mrNone && Owner.OnModalResult)
        Owner.OnModalResult(button.ModalResult);
    });
    return widget;
  }

  QWidget* MakeEdit(TEdit& edit) {
    auto* widget = new QLineEdit(&ParentOf(edit));
    Follow(*widget, edit, [widget, &edit] {
      // The blocker keeps these programmatic changes from raising selection signals back into the
      // control. The text is set only when it differs, so the caret is left alone otherwise.
      const QSignalBlocker quiet(widget);
      if (FromQString(widget->text()) != edit.Text()) {
        widget->setText(ToQString(edit.Text()));
        // A text longer than the edit shows its start (an address its host),
        // unless the user is at work in it.
        if (!widget->hasFocus()) widget->setCursorPosition(0);
      }
      widget->setReadOnly(edit.ReadOnly);
      widget->setEchoMode(edit.PasswordChar != '\0' ? QLineEdit::Password : QLineEdit::Normal);
      // The controller's selection, unless it is the caret wherever it is.
      const auto shown = SelectionOf(*widget);
      // Example: the controller holds (3, 4) while the widget shows the caret (0, 0), so the
      // widget selects 3 to 7. A controller length of 0 leaves the caret where the user put it,
      // and only a visible selection is cleared.
      if (edit.SelLength() > 0 && shown != std::make_pair(edit.SelStart(), edit.SelLength())) {
        widget->setSelection(edit.SelStart(), edit.SelLength());
      } else if (edit.SelLength() == 0 && widget->hasSelectedText()) {
        widget->deselect();
      }
    });
    // textEdited comes from user edits only. The text is pushed before the selection, so the
    // selection refers to the new text.
    QObject::connect(widget, &QLineEdit::textEdited, [widget, &edit](const QString& text) {
      edit.SetText(FromQString(text));
      const auto [start, length] = SelectionOf(*widget);
      edit.SetSelection(start, length);
    });
    auto selected = [widget, &edit] {
      const auto [start, length] = SelectionOf(*widget);
      edit.SetSelection(start, length);
    };
    // Both signals, because moving the caret without a selection raises only
    // cursorPositionChanged.
    QObject::connect(widget, &QLineEdit::selectionChanged, selected);
    QObject::connect(widget, &QLineEdit::cursorPositionChanged, selected);
    return widget;
  }

  QWidget* MakeCheckBox(TCheckBox& box) {
    auto* widget = new QCheckBox(&ParentOf(box));
    Follow(*widget, box, [widget, &box] {
      // Blocked while copying, so only a user's click, through clicked, reaches SetChecked.
      const QSignalBlocker quiet(widget);
      widget->setText(ToQString(box.Caption()));
      widget->setChecked(box.Checked());
    });
    QObject::connect(widget, &QCheckBox::clicked,
                     [&box](bool checked) { box.SetChecked(checked); });
    return widget;
  }

  QWidget* MakeComboBox(TComboBox& combo) {
    auto* widget = new ElidingComboBox(&ParentOf(combo));
    Follow(*widget, combo, [widget, &combo] {
      const QSignalBlocker quiet(widget);
      QStringList items;
      for (const std::string& item : combo.Items()) items.push_back(ToQString(item));
      QStringList shown;
      for (int i = 0; i < widget->count(); ++i) shown.push_back(widget->itemText(i));
      // The items are rebuilt only when they differ, since clearing the list would also reset the
      // current index. ItemIndex -1 shows no current item.
      if (shown != items) {
        widget->clear();
        widget->addItems(items);
      }
      widget->setCurrentIndex(combo.ItemIndex());
      widget->setMaxVisibleItems(combo.DropDownCount);
    });
    // activated comes from the user's choice only; CloseUp gets the chosen index.
    QObject::connect(widget, &QComboBox::activated, [&combo](int index) { combo.CloseUp(index); });
    return widget;
  }

  QWidget* MakeRadioGroup(TRadioGroup& group) {
    auto* widget = new QGroupBox(&ParentOf(group));
    auto* buttons = new QButtonGroup(widget);
    Follow(*widget, group, [widget, buttons, &group] {
      const QSignalBlocker quiet(buttons);
      widget->setTitle(ToQString(group.Caption()));
      const auto count = static_cast<int>(group.Items().size());
      QList<QAbstractButton*> radios = buttons->buttons();
      // Radios are recreated only when the number of items changes; deleting a button removes it
      // from the group. Ids run 0 to count - 1 in item order.
      if (radios.size() != count) {
        for (QAbstractButton* radio : radios) delete radio;
        for (int i = 0; i < count; ++i) {
          auto* radio = new QRadioButton(widget);
          radio->setObjectName(QString::fromStdString(group.Name) + QString("Item%1").arg(i));
          buttons->addButton(radio, i);
          radio->show();
        }
      }
      // Evenly spread below the caption, column by column, as the form shows them.
      const int columns = std::max(1, static_cast<int>(group.Columns));
      // Example: 5 items in 2 columns give 3 rows. With Height 100 the row step is (100 - 16 - 4)
      // / 3 = 26, each radio at most 20 high. With Width 200 each column is 95 wide. Item 3 lands
      // in column 1, row 0, at x 103, y 16.
      const int rows = std::max(1, (count + columns - 1) / columns);
      const int top = 16, height = std::max(1, (group.Height - top - 4) / rows);
      const int width = std::max(1, (group.Width - 10) / columns);
      for (int i = 0; i < count; ++i) {
        QAbstractButton* radio = buttons->button(i);
        radio->setText(ToQString(group.Items()[static_cast<size_t>(i)]));
        radio->setGeometry(8 + (i / rows) * width, top + (i % rows) * height, width - 4,
                           std::min(height, 20));
      }
      // An exclusive group cannot uncheck its last checked button, so exclusivity is lifted while
      // all are set, letting ItemIndex -1 leave none checked.
      buttons->setExclusive(false);
      for (QAbstractButton* radio : buttons->buttons())
        radio->setChecked(buttons->id(radio) == group.ItemIndex());
      buttons->setExclusive(true);
    });
    // idClicked comes from user clicks only; the id is the item's index.
    QObject::connect(buttons, &QButtonGroup::idClicked,
                     [&group](int id) { group.SetItemIndex(id); });
    return widget;
  }

  QWidget* MakeGroupBox(TGroupBox& box) {
    auto* widget = new QGroupBox(&ParentOf(box));
    Follow(*widget, box, [widget, &box] { widget->setTitle(ToQString(box.Caption())); });
    return widget;
  }

  QWidget* MakePanel(TPanel& panel) {
    auto* widget = new QLabel(&ParentOf(panel));
    widget->setAlignment(Qt::AlignCenter);
    Follow(*widget, panel, [widget, &panel] {
      widget->setText(ToQString(panel.Caption()));
      widget->setFrameStyle(panel.Bevel ? QFrame::Panel | QFrame::Raised : QFrame::NoFrame);
      // Starts from the parent's palette so default colours match their surroundings. The
      // background is filled only when the panel has a colour of its own.
      QPalette palette = widget->parentWidget()->palette();
      if (panel.Color != clDefault) palette.setColor(QPalette::Window, ToQColor(panel.Color));
      if (panel.FontColor != clDefault)
        palette.setColor(QPalette::WindowText, ToQColor(panel.FontColor));
      widget->setPalette(palette);
      widget->setAutoFillBackground(panel.Color != clDefault);
      QFont font = widget->font();
      font.setBold(panel.FontBold);
      widget->setFont(font);
    });
    return widget;
  }

  QWidget* MakePageControl(TPageControl& pages) {
    auto* widget = new QTabWidget(&ParentOf(pages));
    Follow(*widget, pages, [widget, &pages] {
      const QSignalBlocker quiet(widget);
      // Tab sheets are added after their page control, so the active index may not have a tab yet.
      // Each new sheet calls OnViewUpdate so the selection is applied once its tab exists.
      if (pages.ActivePageIndex() < widget->count())
        widget->setCurrentIndex(pages.ActivePageIndex());
    });
    QObject::connect(widget, &QTabWidget::currentChanged,
                     [&pages](int index) { pages.Change(index); });
    return widget;
  }

  QWidget* MakeTabSheet(TTabSheet& sheet) {
    // Without its page control's tab widget a sheet gets no widget, and Add returns null for it.
    auto* pages = dynamic_cast<TPageControl*>(sheet.Parent);
    auto* tabs = pages != nullptr ? qobject_cast<QTabWidget*>(Widgets[pages]) : nullptr;
    if (tabs == nullptr) return nullptr;
    auto* widget = new QWidget;
    // Inserted at the sheet's place in Pages, so tabs keep that order whatever order sheets are
    // added in. The blocker keeps the insertion from reaching pages.Change.
    const auto at =
        std::find(pages->Pages.begin(), pages->Pages.end(), &sheet) - pages->Pages.begin();
    {
      const QSignalBlocker quiet(tabs);
      tabs->insertTab(static_cast<int>(at), widget, QString());
    }
    // The stack shows and places its pages itself.
    Follow(
        *widget, sheet,
        [tabs, widget, &sheet] {
          // The tab's index is looked up each time, since later sheets inserted before it shift
          // it.
          tabs->setTabText(tabs->indexOf(widget), ToQString(sheet.Caption()));
        },
        false);
    pages->OnViewUpdate();  // the page to show may be this one
    return widget;
  }

  QWidget* MakeMemo(TMemo& memo) {
    auto* widget = new QPlainTextEdit(&ParentOf(memo));
    Follow(*widget, memo, [widget, &memo] {
      // textChanged fires for programmatic changes as well, so the blocker is what stops this copy
      // from echoing into memo.SetText.
      const QSignalBlocker quiet(widget);
      const std::string text = memo.Text();
      if (FromQString(widget->toPlainText()) != text) widget->setPlainText(ToQString(text));
      widget->setReadOnly(memo.ReadOnly);
      widget->setLineWrapMode(memo.WordWrap ? QPlainTextEdit::WidgetWidth : QPlainTextEdit::NoWrap);
      const bool vertical = memo.ScrollBars == ssVertical || memo.ScrollBars == ssBoth;
      const bool horizontal = memo.ScrollBars == ssHorizontal || memo.ScrollBars == ssBoth;
      widget->setVerticalScrollBarPolicy(vertical ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
      widget->setHorizontalScrollBarPolicy(horizontal ? Qt::ScrollBarAlwaysOn
                                                      : Qt::ScrollBarAlwaysOff);
      const auto shown = SelectionOf(*widget);
      if (memo.SelLength() > 0 && shown != std::make_pair(memo.SelStart(), memo.SelLength())) {
        QTextCursor cursor = widget->textCursor();
        // The anchor goes to the start and the position to the end, selecting SelLength characters
        // from SelStart.
        cursor.setPosition(memo.SelStart());
        cursor.setPosition(memo.SelStart() + memo.SelLength(), QTextCursor::KeepAnchor);
        widget->setTextCursor(cursor);
      } else if (memo.SelLength() == 0 && shown.second > 0) {
        QTextCursor cursor = widget->textCursor();
        cursor.clearSelection();
        widget->setTextCursor(cursor);
      }
    });
    QObject::connect(widget, &QPlainTextEdit::textChanged,
                     [widget, &memo] { memo.SetText(FromQString(widget->toPlainText())); });
    QObject::connect(widget, &QPlainTextEdit::selectionChanged, [widget, &memo] {
      const auto [start, length] = SelectionOf(*widget);
      memo.SetSelection(start, length);
    });
    // Right clicks land on the text area inside the frame.
    Watch(*widget->viewport(), memo);
    return widget;
  }

  QWidget* MakeCalendar(TMonthCalendar& calendar) {
    auto* widget = new QCalendarWidget(&ParentOf(calendar));
    widget->setNavigationBarVisible(false);
    widget->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
    widget->setHorizontalHeaderFormat(QCalendarWidget::ShortDayNames);
    Follow(*widget, calendar, [widget, &calendar] {
      const QSignalBlocker quiet(widget);
      // StartOfWeek 0 means Sunday, which Qt numbers 7; values 1 to 6 cast straight to Monday
      // through Saturday.
      widget->setFirstDayOfWeek(calendar.StartOfWeek == 0
                                    ? Qt::Sunday
                                    : static_cast<Qt::DayOfWeek>(calendar.StartOfWeek));
      const QDate date = ToQDate(calendar.Date());
      widget->setSelectedDate(date);
      // The navigation bar is hidden, so the shown month is whatever the control's date sets.
      widget->setCurrentPage(date.year(), date.month());
    });
    QObject::connect(widget, &QCalendarWidget::selectionChanged,
                     [widget, &calendar] { calendar.SetDate(FromQDate(widget->selectedDate())); });
    // On a double click or Enter the date is set before DblClick runs, so the handler sees the
    // chosen day.
    QObject::connect(widget, &QCalendarWidget::activated, [&calendar](QDate date) {
      calendar.SetDate(FromQDate(date));
      calendar.DblClick();
    });
    return widget;
  }

  // The widths the form gives, or wider where a column's title needs more;
  // columns beyond the grid's width are reached by its scroll bar.
  static void SetColumnWidths(QTableView& widget, const TDBGrid& grid) {
    // Only the grid's own columns are sized; a width never drops below what the header's title
    // asks for.
    const QHeaderView& header = *widget.horizontalHeader();
    for (size_t i = 0; i < grid.Columns().size(); ++i) {
      const int column = static_cast<int>(i);
      widget.setColumnWidth(column,
                            std::max(grid.Columns()[i].Width, header.sectionSizeHint(column)));
    }
  }

  QWidget* MakeGrid(TDBGrid& grid) {
    auto* widget = new QTableView(&ParentOf(grid));
    // The model is a child of the view and is deleted with it.
    auto* model = new DataSourceModel(widget);
    widget->setModel(model);
    widget->setEditTriggers(QAbstractItemView::NoEditTriggers);
    widget->setSelectionMode(QAbstractItemView::SingleSelection);
    widget->verticalHeader()->setDefaultSectionSize(18);
    widget->verticalHeader()->setFixedWidth(12);
    widget->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    Follow(*widget, grid, [widget, model, &grid] {
      std::vector<DataSourceModel::Column> columns;
      for (const TColumn& column : grid.Columns())
        columns.push_back({column.FieldName, column.Title});
      // SetColumns and SetDataSource each re-read the whole result, so both are skipped when the
      // source and the columns are unchanged.
      const bool same = model->DataSource() == grid.DataSource &&
                        model->Columns().size() == columns.size() &&
                        std::equal(columns.begin(), columns.end(), model->Columns().begin(),
                                   [](const auto& a, const auto& b) {
                                     return a.FieldName == b.FieldName && a.Title == b.Title;
                                   });
      if (!same) {
        model->SetColumns(std::move(columns));
        model->SetDataSource(grid.DataSource);
      }
      SetColumnWidths(*widget, grid);
      // Each option bit maps to one view setting: titles to the column header, the indicator to
      // the row header, either kind of line to the grid lines, row select to whole-row selection.
      widget->horizontalHeader()->setVisible((grid.Options & dgTitles) != 0);
      widget->verticalHeader()->setVisible((grid.Options & dgIndicator) != 0);
      widget->setShowGrid((grid.Options & (dgColLines | dgRowLines)) != 0);
      widget->setSelectionBehavior((grid.Options & dgRowSelect) != 0
                                       ? QAbstractItemView::SelectRows
                                       : QAbstractItemView::SelectItems);
      const bool striped = grid.StripeColor() != clNone;
      // With clNone there are no stripes, and the palette keeps whatever alternate colour it had.
      widget->setAlternatingRowColors(striped);
      if (striped) {
        QPalette palette = widget->palette();
        palette.setColor(QPalette::AlternateBase, ToQColor(grid.StripeColor()));
        widget->setPalette(palette);
      }
    });
    // The grid's rows follow the dataset, whose reload resets the model: keep
    // the widths the form gives.
    QObject::connect(model, &QAbstractItemModel::modelReset, widget,
                     [widget, &grid] { SetColumnWidths(*widget, grid); });
    return widget;
  }

  QWidget* MakeProgressBar(TProgressBar& bar) {
    auto* widget = new QProgressBar(&ParentOf(bar));
    widget->setTextVisible(false);
    Follow(*widget, bar, [widget, &bar] {
      widget->setRange(bar.Min, bar.Max);
      widget->setValue(bar.Position());
    });
    return widget;
  }
};

// State gets a reference back to its owner so button clicks can reach OnModalResult.
FormWidgets::FormWidgets(QWidget& form) : F(std::make_unique<State>(form, *this)) {}

FormWidgets::~FormWidgets() {
  // Hooks are cleared first so no update runs into widgets while the form is taken down; the event
  // filters go next.
  F->Hooks.clear();
  for (const auto& [watched, control] : F->Watched) watched->removeEventFilter(F.get());
}

QWidget* FormWidgets::Add(TControl& control) {
  // The first type that matches wins, so a control type derived from one listed earlier gets that
  // earlier type's widget.
  if (auto* c = dynamic_cast<TLabel*>(&control)) return F->MakeLabel(*c);
  if (auto* c = dynamic_cast<TButton*>(&control)) return F->MakeButton(*c);
  if (auto* c = dynamic_cast<TEdit*>(&control)) return F->MakeEdit(*c);
  if (auto* c = dynamic_cast<TCheckBox*>(&control)) return F->MakeCheckBox(*c);
  if (auto* c = dynamic_cast<TComboBox*>(&control)) return F->MakeComboBox(*c);
  if (auto* c = dynamic_cast<TRadioGroup*>(&control)) return F->MakeRadioGroup(*c);
  if (auto* c = dynamic_cast<TGroupBox*>(&control)) return F->MakeGroupBox(*c);
  if (auto* c = dynamic_cast<TPanel*>(&control)) return F->MakePanel(*c);
  if (auto* c = dynamic_cast<TPageControl*>(&control)) return F->MakePageControl(*c);
  if (auto* c = dynamic_cast<TTabSheet*>(&control)) return F->MakeTabSheet(*c);
  if (auto* c = dynamic_cast<TMemo*>(&control)) return F->MakeMemo(*c);
  if (auto* c = dynamic_cast<TMonthCalendar*>(&control)) return F->MakeCalendar(*c);
  if (auto* c = dynamic_cast<TDBGrid*>(&control)) return F->MakeGrid(*c);
  if (auto* c = dynamic_cast<TProgressBar*>(&control)) return F->MakeProgressBar(*c);
  return nullptr;  // menus open on request; nothing else has a widget
}

QWidget* FormWidgets::WidgetOf(const TControl& control) const {
  auto found = F->Widgets.find(&control);
  return found == F->Widgets.end() ? nullptr : found->second;
}

void FormWidgets::ApplyTabOrders() {
  std::map<const TControl*, std::vector<TControl*>> byParent;
  // Only controls with a widget and a TabOrder of 0 or more take part, grouped by parent.
  for (TControl* control : F->Added)
    if (control->TabOrder >= 0 && F->Widgets.count(control))
      byParent[control->Parent].push_back(control);
  for (auto& [parent, children] : byParent) {
    std::stable_sort(children.begin(), children.end(), [](const TControl* a, const TControl* b) {
      return a->TabOrder < b->TabOrder;
    });
    // Example: siblings with TabOrder 2, 0 and 1 are chained 0 to 1 to 2. Chains never cross from
    // one parent to another.
    for (size_t i = 1; i < children.size(); ++i)
      QWidget::setTabOrder(F->Widgets[children[i - 1]], F->Widgets[children[i]]);
  }
}

}  // namespace ui::qt
