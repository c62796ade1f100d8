// The settings-and-send dialog: the plug-in's main dialog, as a controller.
//
// Every exported call makes one (the constructor is the form's creation: it
// opens the host database of the settings, activates its tables, loads the
// language file, fills the shared message texts and loads the settings into
// the controls); only the dialog export shows it (ShowModal). The user enters
// the service login, vendor ID and address, maps up to sixteen room types to
// the service's room IDs, sets stop-sale levels, the maximum allocation and the
// rates, picks one of the three requests and a date range and sends it; the
// Result page then shows the exchanged documents, the Latest reservation page
// the plug-in's latest bookings.
//
// The controls are public members under their form names; the sixteen rows of
// room types are arrays whose element N - 1 is the form's control N (lblType[0]
// is lblType1). The handlers are public methods, hooked to their controls by
// the constructor: a view, or a test, acts on the controls (Controls.h) and
// the handlers run from there; tests may also call a handler directly.
//
// Messages go to the user through the task message port (title rsError, one
// button rsClose); a failure that leaves a handler through a control's action
// (a stop-sale edit that holds no integer, a rate that does not parse) is shown
// by the application's standard error message (ui::Ui::ShowErrorMessage) and
// the dialog stays open.
//
// "Today" and "now" are those of the rtl clock (rtl::Now, rtl::Date).
//
// Threads: the host's calling thread only.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ValmoraTranslator.h"
#include "rtl/Component.h"
#include "rtl/DateTime.h"
#include "ui/Controls.h"
#include "ui/Ui.h"

namespace valmora {

// The version numbers of a library file.
struct TFileVersion {
  uint16_t Major = 0;
  uint16_t Minor = 0;
  uint16_t Release = 0;
  uint16_t Build = 0;
  friend bool operator==(const TFileVersion&, const TFileVersion&) = default;
};

// The version of the plug-in as its build gave it (the project's version);
// nothing when the build gave none.
std::optional<TFileVersion> GetFileVersion();
// The full path of the loaded file that holds the plug-in's code (the shared
// library, or the program it is linked into); empty when it cannot be told.
std::string GetLibraryFileName();
// What the caption shows after "Valmoar": " - V1.00 R03" for 1.0.3.x, " Ver ?"
// without a version.
std::string VersionCaptionText(const std::optional<TFileVersion>& version);

// The text's lines (broken at its line feeds), each longer than `width`
// characters broken again at its last blank within the width (or at the
// width when it has none there).
std::vector<std::string> WrapLines(const std::string& text, size_t width);

// The dialog's forty texts (see DialogTextIdentifiers), by index.
enum TDialogText : int32_t {
  dtBookingRetrival,
  dtAvailabilityUpdate,
  dtRateUpdate,
  dtDontCheck,
  dtDontUpdate,
  dtEveryDay,
  dtMinutes,
  dtHours,
  dtToday,
  dtday,
  dtdays,
  dtClose,
  dtError,
  dtInformation,
  dtNoreservation,
  dtNoNewReservation,
  dtNewReservation,
  dtNewReservRecorded,
  dtType,
  dtCode,
  dtBookingNo,
  dtWrongDates,
  dtFromAfterTo,
  dtNoDays,
  dtDontSelectMore,
  dtCompany,
  dtEnterCompany,
  dtRoomType,
  dtPleaseEnterRoomType,
  dtRateCode,
  dtPleaseEnterRateCode,
  dtErrorSendingMessage,
  dtExist,
  dtCancelled,
  dtGuestCode,
  dtGuestID,
  dtBookingDate,
  dtArrivalDate,
  dtRoomNo,
  dtTravelAgent,
};

class TdlgValmora : public rtl::TComponent, public ui::TModalForm {
 public:
  static constexpr int kRows = 16;

  // Builds the form, fills the built-in texts (DialogTexts and the shared
  // message texts) and runs FormCreate. A database that does not open ends
  // FormCreate there: its failure is shown once through the application's
  // error message and the dialog is made all the same, with the built-in
  // texts but without the language file's, settings or lists. Needs the
  // call's data module (ModuleState().DM); without one FormCreate fails the
  // same way.
  explicit TdlgValmora(rtl::TComponent* AOwner);
  ~TdlgValmora() override;

  // Shows the dialog modally through the dialog views in force (DialogViews.h)
  // and runs FormClose when it has closed; without views it closes at once
  // with mrCancel (FormClose run all the same). A dialog whose creation
  // failed (its database did not open; the failure has been shown) is not
  // shown: empty, it would only ask for what the settings hold. A settings
  // file that cannot be read is shown first, naming its line and key.
  ui::TModalResult ShowModal();

  // --- the form ---
  ui::TFormResource Form;
  ui::TPageControl PageControl;
  ui::TTabSheet tsCompanyInfo;
  ui::TTabSheet tsResult;
  ui::TTabSheet tsLatestReservation;
  ui::TPanel pnlEdit;
  ui::TButton btnSend;
  ui::TButton btnCancel;

  // Page 0: company info.
  ui::TGroupBox cbCompanyInfo;
  ui::TLabel lblLogIn;
  ui::TEdit edtLogIn;
  ui::TLabel lblVendorID;
  ui::TEdit edtVendorID;
  ui::TLabel lblCorvantaUrl;
  ui::TEdit edtUrl;

  ui::TGroupBox cbSelectDates;
  ui::TLabel lblFromDate;
  ui::TEdit edtFromDate;
  ui::TButton btnFromDate;
  ui::TLabel lblToDate;
  ui::TEdit edtToDate;
  ui::TButton btnToDate;

  ui::TRadioGroup rgAction;

  ui::TGroupBox gbRoomTypeID;
  ui::TLabel lblRoomType;
  ui::TLabel lblRate;
  ui::TLabel lblStopSale;
  ui::TLabel lblUpdate;
  std::array<ui::TLabel, kRows> lblType;
  std::array<ui::TEdit, kRows> edtType;
  std::array<ui::TEdit, kRows> edtRate;
  std::array<ui::TEdit, kRows> edtStop;
  std::array<ui::TCheckBox, kRows> cbUpdate;

  ui::TGroupBox gbBookingLimit;
  ui::TLabel lblMaxAllocation;
  ui::TEdit edtMaxAllocation;
  ui::TLabel lblCurrencyCode;
  ui::TComboBox cbCurrencyCode;

  ui::TGroupBox gbAutoCheck;
  ui::TLabel lblAutoCheck;
  ui::TComboBox cbAutoCheck;
  ui::TLabel lblFullFlush;
  ui::TComboBox cbFullFlush;
  ui::TLabel lblFlushTime;
  ui::TComboBox cbFlushTime;
  ui::TCheckBox cbRecalcOccupancy;
  ui::TCheckBox cbShowmessage;

  // Page 1: the exchanged documents.
  ui::TMemo Memo1;
  ui::TPopupMenu pmuMemo;
  ui::TMenuItem pmuCopy;
  ui::TMenuItem pmuSeparator;
  ui::TMenuItem pmuSelectAll;

  // Page 2: the latest reservations.
  ui::TPanel pnlLatest;
  ui::TLabel lblNumberDays;
  ui::TComboBox cbNumberDays;
  ui::TDBGrid dbgGuest;

  // The translation component: languages and texts of the language file.
  Translator siLang1;

  // --- state of the dialog ---
  // The chosen range; the two date edits show it in the short date format.
  rtl::TDateTime SelectedFromDate = 0;
  rtl::TDateTime SelectedToDate = 0;
  // Filled by UpdateStrings, by TDialogText.
  std::array<std::string, DialogTextCount> DialogTexts;

  // --- handlers ---
  void FormCreate();
  void FormClose();
  void btnSendClick();
  void rgActionClick();
  void btnFromDateClick();
  void btnToDateClick();
  // Shared by the sixteen rate edits; `Sender` is the edit.
  void edtRate1Enter(ui::TEdit& Sender);
  void edtRate1Exit(ui::TEdit& Sender);
  void edtRate1KeyPress(char16_t& Key);
  // Shared by the sixteen stop-sale edits.
  void edtStop1KeyPress(char16_t& Key);
  void edtMaxAllocationKeyPress(char16_t& Key);
  void PageControlChange();
  void cbNumberDaysCloseUp();
  void pmuCopyClick();
  void pmuSelectAllClick();
  void siLang1ChangeLanguage();

  // Fills DialogTexts from siLang1, copies the shared ones into the module
  // state and titles the grid's columns; runs again when the language changes.
  void UpdateStrings();

  // --- routines of the form ---
  bool ValidateDateRange();
  bool ValidateCompany();
  bool ValidateRoomIds();
  void SetTabOrders();
  void LoadRoomTypeRates();
  void LoadSettings();
  void FillActions();
  void FillCurrencyCodes();
  void FillNumberDays();
  void FillAutoCheckCombos();
  void LoadTypeLabels();
  void ShowLatestReservations();

 private:
  void BuildForm();
  void BuildCompanyPage();
  void BuildRoomRows();
  void BuildResultPage();
  void BuildLatestPage();
  void HookHandlers();
  void ShowDates();
  // A task message titled rsError with one rsClose button.
  void ShowError(const std::string& instruction, const std::string& content);
  // Runs `handler` as a control's action does: a failure leaving it goes to
  // the application's error message.
  template <class F>
  void Guarded(F&& handler);
  void ShowExchangeFile(const std::string& name);

  // FormCreate ran to its end.
  bool FCreated = false;
  // Why the settings could not be read when the dialog was made; empty when
  // they could.
  std::string FSettingsProblem;
};

}  // namespace valmora
