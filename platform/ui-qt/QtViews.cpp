/*
 * Builds the Qt views of the plug-in's wait form and password dialog from their control parts,
 * with helpers shared by both. Text crosses between the controls' Windows-1252 strings and Qt
 * through ToQString and FromQString. Each widget is placed with Place, shows its control's current
 * state once, and then follows later changes through a ViewHook, while clicks go back to the
 * control's Click. The hooks are destroyed before the widgets they touch, so no update reaches a
 * deleted widget. The wait view is kept by its caller, but the password dialog runs modally inside
 * one call.
 */
#include "ui-qt/QtViews.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <list>
#include <memory>

#include "rtl/CodePage.h"

namespace ui::qt {

// Converting through UTF-8 turns each Windows-1252 byte into its Unicode character.
QString ToQString(const std::string& text) {
  const std::string utf8 = rtl::Win1252ToUtf8(text);
  return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

std::string FromQString(const QString& text) {
  const QByteArray utf8 = text.toUtf8();
  return rtl::Utf8ToWin1252(std::string_view(utf8.constData(), static_cast<size_t>(utf8.size())));
}

// A control holds one OnViewUpdate, so a later hook on the same control replaces this one, and
// destroying either hook clears the control's callback.
ViewHook::ViewHook(TControl& control, TNotifyEvent update) : FControl(control) {
  FControl.OnViewUpdate = std::move(update);
}

ViewHook::~ViewHook() { FControl.OnViewUpdate = nullptr; }

void ApplyForm(QDialog& dialog, const TFormResource& form) {
  dialog.setObjectName(QString::fromStdString(form.Name));
  dialog.setWindowTitle(ToQString(form.Caption));
  // Without border icons, CustomizeWindowHint with only WindowTitleHint keeps the title bar but
  // drops its buttons.
  Qt::WindowFlags flags = Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint;
  if (!form.BorderIcons) flags |= Qt::CustomizeWindowHint | Qt::WindowTitleHint;
  if (form.StayOnTop) flags |= Qt::WindowStaysOnTopHint;
  dialog.setWindowFlags(flags);
  dialog.setFixedSize(form.ClientWidth, form.ClientHeight);
  if (form.HourGlass) dialog.setCursor(Qt::WaitCursor);
}

void CentreOnScreen(QWidget& window) {
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect area = screen->availableGeometry();
    // Moves by the difference of centres: an area centred at (960,520) and a 400×150 window
    // (centre 200,75) give a top-left of (760,445).
    window.move(area.center() - window.rect().center());
  }
}

Qt::Alignment AlignmentOf(const TLabel& label) {
  // Any other alignment falls back to left, and any other layout falls back to top.
  Qt::Alignment horizontal = label.Alignment == taCenter         ? Qt::AlignHCenter
                             : label.Alignment == taRightJustify ? Qt::AlignRight
                                                                 : Qt::AlignLeft;
  Qt::Alignment vertical = label.Layout == tlCenter   ? Qt::AlignVCenter
                           : label.Layout == tlBottom ? Qt::AlignBottom
                                                      : Qt::AlignTop;
  return horizontal | vertical;
}

namespace {

void Place(QWidget& widget, const TControl& control) {
  widget.setObjectName(QString::fromStdString(control.Name));
  widget.setGeometry(control.Left, control.Top, control.Width, control.Height);
}

QLabel* MakeLabel(QWidget& parent, TLabel& label, std::list<ViewHook>& hooks) {
  auto* widget = new QLabel(&parent);
  Place(*widget, label);
  widget->setAlignment(AlignmentOf(label));
  widget->setWordWrap(label.WordWrap);
  // The lambda keeps the widget pointer and a reference to the label, so both must outlive the
  // hook that calls it.
  auto update = [widget, &label] { widget->setText(ToQString(label.Caption())); };
  update();
  hooks.emplace_back(label, update);
  return widget;
}

QPushButton* MakeButton(QWidget& parent, TButton& button, std::list<ViewHook>& hooks) {
  auto* widget = new QPushButton(&parent);
  Place(*widget, button);
  widget->setDefault(button.Default);
  // Only the Default button takes Enter; the other buttons never become default when focused.
  widget->setAutoDefault(button.Default);
  auto update = [widget, &button] { widget->setText(ToQString(button.Caption())); };
  update();
  hooks.emplace_back(button, update);
  return widget;
}

// The wait form: it must not be closed by the user, and Escape presses the
// Cancel button.
class WaitDialog final : public QDialog {
 public:
  explicit WaitDialog(TButton& cancel) : FCancel(cancel) {}

  // Escape arrives here; without the Cancel flag it does nothing and the dialog stays open, since
  // the base reject is never called.
  void reject() override {
    if (FCancel.Cancel) FCancel.Click();
  }

 protected:
  // Ignoring the close means the title bar's close never hides the wait form.
  void closeEvent(QCloseEvent* event) override { event->ignore(); }

 private:
  TButton& FCancel;
};

class WaitFormView final : public QtFormView {
 public:
  explicit WaitFormView(WaitFormParts& parts) : FDialog(new WaitDialog(parts.btnCancel)) {
    ApplyForm(*FDialog, parts.Form);
    MakeLabel(*FDialog, parts.lMessage, FHooks);
    QPushButton* cancel = MakeButton(*FDialog, parts.btnCancel, FHooks);
    QObject::connect(cancel, &QPushButton::clicked,
                     [&button = parts.btnCancel] { button.Click(); });
    auto* bar = new QProgressBar(FDialog.get());
    Place(*bar, parts.pb);
    bar->setTextVisible(false);
    auto updateBar = [bar, &pb = parts.pb] {
      bar->setRange(pb.Min, pb.Max);
      bar->setValue(pb.Position());
    };
    updateBar();
    FHooks.emplace_back(parts.pb, updateBar);
    QPushButton* background = MakeButton(*FDialog, parts.btnBgMode, FHooks);
    QObject::connect(background, &QPushButton::clicked,
                     [&button = parts.btnBgMode] { button.Click(); });
    // The label is left out, so SetActiveControl on it focuses nothing.
    FWidgets = {{&parts.btnCancel, cancel}, {&parts.btnBgMode, background}, {&parts.pb, bar}};
  }

  ~WaitFormView() override {
    // Clearing hooks first stops control updates from reaching widgets during teardown.
    FHooks.clear();
    FDialog->hide();
  }

  void SetVisible(bool visible) override {
    // The form is centred only on its first showing, and later showings keep the position it had.
    if (visible && !FPlaced) {
      CentreOnScreen(*FDialog);
      FPlaced = true;
    }
    FDialog->setVisible(visible);
  }

  void SetActiveControl(const TControl& control) override {
    for (const auto& [state, widget] : FWidgets) {
      if (state == &control) widget->setFocus();
    }
  }

  QWidget* Widget() const override { return FDialog.get(); }

 private:
  std::unique_ptr<WaitDialog> FDialog;
  std::list<ViewHook> FHooks;
  std::vector<std::pair<const TControl*, QWidget*>> FWidgets;
  bool FPlaced = false;
};

}  // namespace

std::unique_ptr<QtFormView> CreateWaitFormView(WaitFormParts& parts) {
  return std::make_unique<WaitFormView>(parts);
}

TModalResult RunPasswordDialog(PasswordDialogParts& parts) {
  QDialog dialog;
  ApplyForm(dialog, parts.Form);
  dialog.setWindowModality(Qt::ApplicationModal);
  std::list<ViewHook> hooks;
  MakeLabel(dialog, parts.Label1, hooks);
  MakeLabel(dialog, parts.lbName, hooks);

  auto* edit = new QLineEdit(&dialog);
  Place(*edit, parts.Pass);
  // With a PasswordChar of '\0' the edit shows its text plainly. The style sheet takes the
  // character's code point, so '*' gives 42.
  if (parts.Pass.PasswordChar != '\0') {
    edit->setEchoMode(QLineEdit::Password);
    edit->setStyleSheet(QString("QLineEdit { lineedit-password-character: %1; }")
                            .arg(static_cast<int>(rtl::Win1252ToChar16(parts.Pass.PasswordChar))));
  }
  auto updateEdit = [edit, &pass = parts.Pass] {
    // The check skips setText when the text already matches, as happens after the user's own
    // typing, so the cursor is not reset.
    if (FromQString(edit->text()) != pass.Text()) edit->setText(ToQString(pass.Text()));
  };
  updateEdit();
  hooks.emplace_back(parts.Pass, updateEdit);
  // textEdited fires only for user edits and not for setText, so updateEdit never feeds back into
  // SetText.
  QObject::connect(edit, &QLineEdit::textEdited,
                   [&pass = parts.Pass](const QString& text) { pass.SetText(FromQString(text)); });

  for (TButton* button : {&parts.cbOk, &parts.cbCancel}) {
    QPushButton* widget = MakeButton(dialog, *button, hooks);
    QObject::connect(widget, &QPushButton::clicked, [&dialog, button] {
      button->Click();
      // done closes exec with the button's result, after the button's Click has run.
      if (button->ModalResult != mrNone) dialog.done(button->ModalResult);
    });
  }

  CentreOnScreen(dialog);
  edit->setFocus();
  const int result = dialog.exec();
  // Escape or closing the window gives mrCancel, as does any result other than mrOk.
  return result == mrOk ? mrOk : mrCancel;
}

}  // namespace ui::qt
