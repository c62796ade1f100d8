/*
 * Builds the exchange dialog in code and runs it against the call's data module and module state.
 * Construction lays out the form and words it with built-in texts. FormCreate then opens the
 * database, loads the language file, and fills the controls from the settings and the RoomType
 * table; a failure there leaves FCreated false, and ShowModal returns at once. Send validates the
 * page, writes every setting back, runs one of three requests with DialogSending set, and lists
 * the exchange files on the Result page. Rates, update ticks and translated texts reach the
 * requests through the module state.
 */
#include "ValmoraDlg.h"

#include <dlfcn.h>

#include <algorithm>
#include <exception>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "DialogViews.h"
#include "OtaCalendarDlg.h"
#include "OtaDataCheck.h"
#include "OtaDataModule.h"
#include "OtaGfgIni.h"
#include "OtaOpenTables.h"
#include "OtaQueryText.h"
#include "OtaTaxHelpers.h"
#include "ValmoraMessages.h"
#include "ValmoraProtocol.h"
#include "ValmoraRequests.h"
#include "components/VEXQuery.h"
#include "components/VEXTable.h"
#include "db/Fields.h"
#include "net/XmlDocument.h"
#include "rtl/CodePage.h"
#include "rtl/DateText.h"
#include "rtl/FormatSettings.h"
#include "rtl/NumberText.h"
#include "ui/Ui.h"

namespace valmora {

std::optional<TFileVersion> GetFileVersion() {
#if defined(VALMORA_VERSION_MAJOR)
  // The version comes from build-time macros; a build without them reports no version, which the
  // caption shows as " Ver ?".
  return TFileVersion{VALMORA_VERSION_MAJOR, VALMORA_VERSION_MINOR, VALMORA_VERSION_PATCH,
                      VALMORA_VERSION_TWEAK};
#else
  return std::nullopt;
#endif
}

std::string GetLibraryFileName() {
  Dl_info info{};
  // dladdr on the address of this very function names the shared object that contains it, that is,
  // the plug-in's own file rather than the host executable.
  if (::dladdr(reinterpret_cast<void*>(&GetLibraryFileName), &info) == 0 ||
      info.dli_fname == nullptr) {
    // An address dladdr cannot place, or a null file name, gives the empty text.
    return std::string();
  }
  return info.dli_fname;
}

std::string VersionCaptionText(const std::optional<TFileVersion>& version) {
  if (!version) return " Ver ?";
  auto twoDigits = [](uint16_t n) {
    std::string text = std::to_string(n);
    return text.size() < 2 ? "0" + text : text;
  };
  // Minor and release are padded to two digits and major is not: 2.5 release 3 gives " - V2.05
  // R03", and 10.12 release 0 gives " - V10.12 R00".
  return " - V" + std::to_string(version->Major) + "." + twoDigits(version->Minor) + " R" +
         twoDigits(version->Release);
}

namespace {

// The days each item of cbNumberDays stands for.
constexpr std::array<int32_t, 6> kPeriodDays{0, 1, 7, 14, 21, 30};

// The system's 3-D light colour, the stripe colour when the setting's colour
// is dark.
constexpr ui::TColor cl3DLight = ui::clSystemColor | 22;

// The dialog's own data module: the call's, which must be there.
TDM& CallDM() {
  TDM* dm = ModuleState().DM;
  // Raised as rtl::Exception, which Guarded shows as a message when it comes from a user action.
  if (dm == nullptr) throw rtl::Exception("The dialog needs the data module of the call");
  return *dm;
}

// Only ASCII digits pass, so the key filters reject digits of other scripts.
bool IsDigit(char16_t key) { return key >= u'0' && key <= u'9'; }
constexpr char16_t kBackspace = 8;

// Control names count rows from 1: row 0 is "edtType1" and row 15 is "edtType16".
std::string RowName(const char* prefix, int row) { return prefix + std::to_string(row + 1); }

std::string ReadWholeFile(const std::string& path, bool& found) {
  std::ifstream in(path, std::ios::binary);
  // found tells a file that cannot be opened apart from an empty one, which reads as the empty
  // text with found true.
  found = static_cast<bool>(in);
  if (!found) return std::string();
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

template <class F>
void TdlgValmora::Guarded(F&& handler) {
  try {
    handler();
  } catch (const std::exception& e) {
    ui::CurrentUi().ShowErrorMessage(e.what());
  }
}

TdlgValmora::TdlgValmora(rtl::TComponent* AOwner) : rtl::TComponent(AOwner) {
  BuildForm();
  // The built-in texts first: a creation that fails part-way (a database
  // that does not open) still leaves every message and button worded.
  UpdateStrings();
  // Creation failures are shown rather than thrown, so the object always exists; FCreated then
  // stays false and ShowModal returns mrCancel.
  Guarded([this] { FormCreate(); });
}

TdlgValmora::~TdlgValmora() = default;

namespace {

// Places are in pixels of the parent's client area.
void Place(ui::TControl& control, const std::string& name, ui::TControl* parent, int32_t left,
           int32_t top, int32_t width, int32_t height) {
  control.Name = name;
  control.Parent = parent;
  control.SetBounds(left, top, width, height);
}

void Label(ui::TLabel& control, const std::string& name, ui::TControl* parent,
           const std::string& caption, int32_t left, int32_t top, int32_t width) {
  Place(control, name, parent, left, top, width, 14);
  control.SetCaption(caption);
}

}  // namespace

// The form as it was designed: names, captions, places and the handlers'
// hooks, a page at a time.
void TdlgValmora::BuildForm() {
  Form.Name = "dlgValmora";
  Form.Caption = "Valmoar";
  Form.ClientWidth = 648;
  Form.ClientHeight = 600;
  Form.BorderIcons = false;

  // The page control takes the top 556 pixels and the button panel the bottom 44 of the 600-pixel
  // client height.
  Place(PageControl, "PageControl", nullptr, 0, 0, 648, 556);
  const std::pair<ui::TTabSheet*, const char*> sheets[] = {
      {&tsCompanyInfo, "tsCompanyInfo"},
      {&tsResult, "tsResult"},
      {&tsLatestReservation, "tsLatestReservation"}};
  // Pages are added in this order, which fixes their indices: 0 is company info, 1 is the result
  // and 2 is the latest reservations, as PageControlChange and btnSendClick expect.
  for (const auto& [sheet, name] : sheets) {
    Place(*sheet, name, &PageControl, 4, 24, 640, 528);
    PageControl.Pages.push_back(sheet);
  }
  tsCompanyInfo.SetCaption("Company info");
  tsResult.SetCaption("Result");
  tsLatestReservation.SetCaption("Latest reservation");

  Place(pnlEdit, "pnlEdit", nullptr, 0, 556, 648, 44);
  Place(btnSend, "btnSend", &pnlEdit, 476, 10, 75, 25);
  btnSend.SetCaption("Send");
  btnSend.Default = true;
  Place(btnCancel, "btnCancel", &pnlEdit, 561, 10, 75, 25);
  btnCancel.SetCaption("Cancel");
  // Send is the default button and Cancel the cancel button, so Enter and Escape reach them;
  // Cancel also ends the modal loop with mrCancel.
  btnCancel.Cancel = true;
  btnCancel.ModalResult = ui::mrCancel;

  BuildCompanyPage();
  BuildResultPage();
  BuildLatestPage();
  HookHandlers();
}

// Page 0: the settings of the exchange and the room rows.
void TdlgValmora::BuildCompanyPage() {
  ui::TControl* page = &tsCompanyInfo;
  Place(cbCompanyInfo, "cbCompanyInfo", page, 8, 4, 304, 104);
  cbCompanyInfo.SetCaption("Company information");
  Label(lblLogIn, "lblLogIn", &cbCompanyInfo, "Login", 8, 20, 88);
  Place(edtLogIn, "edtLogIn", &cbCompanyInfo, 100, 16, 196, 21);
  Label(lblVendorID, "lblVendorID", &cbCompanyInfo, "Vendor ID", 8, 48, 88);
  Place(edtVendorID, "edtVendorID", &cbCompanyInfo, 100, 44, 196, 21);
  Label(lblCorvantaUrl, "lblCorvantaUrl", &cbCompanyInfo, "Valmora Url", 8, 76, 88);
  Place(edtUrl, "edtUrl", &cbCompanyInfo, 100, 72, 196, 21);

  Place(cbSelectDates, "cbSelectDates", page, 8, 112, 304, 76);
  cbSelectDates.SetCaption("Select dates");
  Label(lblFromDate, "lblFromDate", &cbSelectDates, "From", 8, 22, 50);
  Place(edtFromDate, "edtFromDate", &cbSelectDates, 60, 18, 150, 21);
  // The date edits are read-only, so dates change only through the picker buttons, which keep
  // SelectedFromDate and SelectedToDate in step with the text.
  edtFromDate.ReadOnly = true;
  Place(btnFromDate, "btnFromDate", &cbSelectDates, 214, 18, 24, 21);
  btnFromDate.SetCaption("...");
  Label(lblToDate, "lblToDate", &cbSelectDates, "To", 8, 48, 50);
  Place(edtToDate, "edtToDate", &cbSelectDates, 60, 44, 150, 21);
  edtToDate.ReadOnly = true;
  Place(btnToDate, "btnToDate", &cbSelectDates, 214, 44, 24, 21);
  btnToDate.SetCaption("...");

  Place(rgAction, "rgAction", page, 8, 192, 304, 84);
  rgAction.SetCaption("Action");

  Place(gbBookingLimit, "gbBookingLimit", page, 8, 280, 304, 76);
  gbBookingLimit.SetCaption("Booking limits / Codes");
  Label(lblMaxAllocation, "lblMaxAllocation", &gbBookingLimit, "Max room allocation", 8, 22, 140);
  Place(edtMaxAllocation, "edtMaxAllocation", &gbBookingLimit, 150, 18, 60, 21);
  Label(lblCurrencyCode, "lblCurrencyCode", &gbBookingLimit, "Currency code", 8, 48, 140);
  Place(cbCurrencyCode, "cbCurrencyCode", &gbBookingLimit, 150, 44, 146, 21);
  cbCurrencyCode.DropDownCount = 9;

  Place(gbAutoCheck, "gbAutoCheck", page, 8, 360, 304, 160);
  gbAutoCheck.SetCaption("Auto check reservation");
  Label(lblAutoCheck, "lblAutoCheck", &gbAutoCheck, "Auto check for new reservation every", 8, 18,
        288);
  // Wide enough for the first item in the languages the host ships.
  Place(cbAutoCheck, "cbAutoCheck", &gbAutoCheck, 8, 34, 180, 21);
  Label(lblFullFlush, "lblFullFlush", &gbAutoCheck, "Perform a full flush updates", 8, 62, 186);
  Place(cbFullFlush, "cbFullFlush", &gbAutoCheck, 8, 78, 180, 21);
  Label(lblFlushTime, "lblFlushTime", &gbAutoCheck, "at", 196, 62, 100);
  Place(cbFlushTime, "cbFlushTime", &gbAutoCheck, 196, 78, 100, 21);
  cbFlushTime.DropDownCount = 12;
  Place(cbRecalcOccupancy, "cbRecalcOccupancy", &gbAutoCheck, 8, 108, 288, 17);
  cbRecalcOccupancy.SetCaption("Recalculate occupany level prior to update");
  Place(cbShowmessage, "cbShowmessage", &gbAutoCheck, 8, 132, 288, 17);
  cbShowmessage.SetCaption("Show message");

  BuildRoomRows();
}

// The room ID, rate, stop-sale and update of every room type.
void TdlgValmora::BuildRoomRows() {
  ui::TControl* page = &tsCompanyInfo;
  Place(gbRoomTypeID, "gbRoomTypeID", page, 320, 4, 312, 516);
  gbRoomTypeID.SetCaption("Room ID and rates");
  // The column titles stand two lines high on one bottom line, so that "Stop
  // sale" wraps over its narrow column and leaves room for "Update".
  auto title = [this](ui::TLabel& control, const std::string& name, const std::string& caption,
                      int32_t left, int32_t width) {
    Label(control, name, &gbRoomTypeID, caption, left, 20, width);
    // Label gave the one-line height 14; the title is then made 28 high so that a wrapped caption
    // fits, with its text held to the bottom.
    control.SetBounds(left, 20, width, 28);
    control.Layout = ui::tlBottom;
    control.WordWrap = true;
  };
  title(lblRoomType, "lblRoomType", "Room ID", 92, 60);
  title(lblRate, "lblRate", "Rate", 156, 68);
  title(lblStopSale, "lblStopSale", "Stop sale", 226, 34);
  title(lblUpdate, "lblUpdate", "Update", 262, 46);
  lblUpdate.Alignment = ui::taCenter;
  for (int i = 0; i < kRows; ++i) {
    // Rows start at 50 and are 29 pixels apart: the last, row 15, starts at 485 and ends at 506,
    // inside the group's 516-pixel height.
    const int32_t top = 50 + i * 29;
    Label(lblType[i], RowName("lblType", i), &gbRoomTypeID, "", 8, top + 4, 80);
    Place(edtType[i], RowName("edtType", i), &gbRoomTypeID, 92, top, 60, 21);
    Place(edtRate[i], RowName("edtRate", i), &gbRoomTypeID, 156, top, 68, 21);
    Place(edtStop[i], RowName("edtStop", i), &gbRoomTypeID, 228, top, 30, 21);
    Place(cbUpdate[i], RowName("cbUpdate", i), &gbRoomTypeID, 277, top + 2, 17, 17);
  }
}

namespace {

// The characters of a line that the Result page's memo shows whole.
constexpr size_t kResultLineWidth = 84;

}  // namespace

std::vector<std::string> WrapLines(const std::string& text, size_t width) {
  std::vector<std::string> lines;
  size_t start = 0;
  // The test includes start == size, so an empty text yields one empty line and a text ending in a
  // newline yields a final empty line.
  while (start <= text.size()) {
    const size_t end = std::min(text.find('\n', start), text.size());
    std::string rest = text.substr(start, end - start);
    // With width 10, "aaaa bbbb cccc" is cut at the space at 9 into "aaaa bbbb" and "cccc".
    while (rest.size() > width) {
      size_t cut = rest.rfind(' ', width);
      // The cut goes at the last space at or before width; a piece with no such space, or one only
      // at position 0, is cut hard at width.
      if (cut == std::string::npos || cut == 0) cut = width;
      lines.push_back(rest.substr(0, cut));
      rest.erase(0, cut);
      // Only one space is dropped after a cut; any further spaces stay at the start of the next
      // line.
      if (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
    }
    lines.push_back(rest);
    start = end + 1;
  }
  return lines;
}

// Page 1: the exchange files.
void TdlgValmora::BuildResultPage() {
  Place(Memo1, "Memo1", &tsResult, 0, 0, 640, 528);
  Memo1.ScrollBars = ui::ssBoth;
  Memo1.WordWrap = false;
  Memo1.PopupMenu = &pmuMemo;
  pmuMemo.Name = "pmuMemo";
  pmuCopy.Name = "pmuCopy";
  pmuCopy.SetCaption("Copy");
  pmuSeparator.Name = "pmuSeparator";
  pmuSeparator.SetCaption("-");
  pmuSelectAll.Name = "pmuSelectAll";
  pmuSelectAll.SetCaption("Select All");
  pmuMemo.Items = {&pmuCopy, &pmuSeparator, &pmuSelectAll};
}

// Page 2: the latest reservations.
void TdlgValmora::BuildLatestPage() {
  Place(pnlLatest, "pnlLatest", &tsLatestReservation, 0, 0, 640, 40);
  Label(lblNumberDays, "lblNumberDays", &pnlLatest, "Show lastest reservation for", 8, 13, 180);
  Place(cbNumberDays, "cbNumberDays", &pnlLatest, 192, 9, 146, 21);
  Place(dbgGuest, "dbgGuest", &tsLatestReservation, 0, 40, 640, 488);
  // Row select with the indicator shows reservations as whole rows; no editing option is set, so
  // the grid only displays.
  dbgGuest.Options =
      ui::dgTitles | ui::dgIndicator | ui::dgColLines | ui::dgRowLines | ui::dgRowSelect;
  // Columns are bound by field name, and UpdateStrings later finds them by these names to set
  // translated titles.
  dbgGuest.SetColumns({{"GuestID", "GuestID", 86},
                       {"GuestCode", "GuestCode", 86},
                       {"BookingDate", "BookingDate", 86},
                       {"ArrivalDate", "ArrivalDate", 86},
                       {"RoomNumber", "RoomNumber", 86},
                       {"TravelBookingNo", "TravelBookingNo", 180},
                       {"TravelAgent", "TravelAgent", 180}});
}

// A failure leaving a user's action is shown as the application shows any
// failure, and the dialog stays.
void TdlgValmora::HookHandlers() {
  btnSend.OnClick = [this] { Guarded([this] { btnSendClick(); }); };
  // Cancel only sets the modal result and needs no guard.
  btnCancel.OnClick = [this] { SetModalResult(ui::mrCancel); };
  rgAction.OnClick = [this] { Guarded([this] { rgActionClick(); }); };
  btnFromDate.OnClick = [this] { Guarded([this] { btnFromDateClick(); }); };
  btnToDate.OnClick = [this] { Guarded([this] { btnToDateClick(); }); };
  for (int i = 0; i < kRows; ++i) {
    ui::TEdit* rate = &edtRate[i];
    // Each row's handlers capture that row's edit, so one handler body serves all sixteen rate
    // edits.
    rate->OnEnter = [this, rate] { Guarded([this, rate] { edtRate1Enter(*rate); }); };
    rate->OnExit = [this, rate] { Guarded([this, rate] { edtRate1Exit(*rate); }); };
    // The key filters are unguarded because they only change Key, setting it to 0 to drop the
    // keystroke.
    rate->OnKeyPress = [this](char16_t& Key) { edtRate1KeyPress(Key); };
    edtStop[i].OnKeyPress = [this](char16_t& Key) { edtStop1KeyPress(Key); };
  }
  edtMaxAllocation.OnKeyPress = [this](char16_t& Key) { edtMaxAllocationKeyPress(Key); };
  PageControl.OnChange = [this] { Guarded([this] { PageControlChange(); }); };
  cbNumberDays.OnCloseUp = [this] { Guarded([this] { cbNumberDaysCloseUp(); }); };
  pmuCopy.OnClick = [this] { Guarded([this] { pmuCopyClick(); }); };
  pmuSelectAll.OnClick = [this] { pmuSelectAllClick(); };
  siLang1.OnChangeLanguage = [this] { siLang1ChangeLanguage(); };
}

ui::TModalResult TdlgValmora::ShowModal() {
  // Unreadable settings also explain a database that did not open: its
  // place comes from them.
  if (!FSettingsProblem.empty()) ShowError(DialogTexts[dtError], FSettingsProblem);
  // A failed creation shows no dialog; the caller gets mrCancel.
  if (!FCreated) return ui::mrCancel;
  DialogViews* views = CurrentDialogViews();
  const ui::TModalResult result =
      views != nullptr ? RunModal([&] { return views->ShowModal(*this); }) : RunModal(nullptr);
  // FormClose runs after every shown dialog, whatever its result, and its failures are shown
  // rather than thrown.
  Guarded([this] { FormClose(); });
  return result;
}

void TdlgValmora::FormCreate() {
  // The settings check comes first, so FSettingsProblem is set even when opening the database
  // below raises.
  FSettingsProblem = UnreadableSettingsText();
  TDM& dm = CallDM();
  // The database must be open before the tables are activated and before the grid and the room
  // rows read from it.
  OpenReservationDatabase(dm);
  SetTablesActive(dm, true);
  dbgGuest.DataSource = dm.dsGuestDQuery;

  siLang1.Clear();
  const std::string languageFile = ReadLanguageFile();
  std::error_code ec;
  // The error_code overload keeps a missing or unreachable file from raising; without a regular
  // file the built-in texts stay.
  if (!languageFile.empty() && std::filesystem::is_regular_file(languageFile, ec)) {
    // A broken file leaves the built-in texts; the dialog and the call go on.
    try {
      siLang1.LoadFromFile(languageFile);
    } catch (const ELanguageFileError& e) {
      ui::CurrentUi().ShowErrorMessage(e.what());
    }
  }
  // The language number comes from the settings whether or not a file was loaded.
  siLang1.SetActiveLanguage(ReadLanguage());

  // Run again so that the loaded language's texts replace the built-in ones in DialogTexts and the
  // module state before the combos below are filled from them.
  UpdateStrings();

  SetTabOrders();
  // LoadRoomTypeRates must come before LoadSettings, which fills room IDs only into the rows it
  // enabled.
  LoadRoomTypeRates();
  LoadSettings();
  FillActions();
  FillCurrencyCodes();
  FillNumberDays();
  FillAutoCheckCombos();
  LoadTypeLabels();

  Memo1.Clear();
  PageControl.SetActivePageIndex(0);

  Form.Caption += VersionCaptionText(GetFileVersion());
  // Set last, so that any exception above leaves it false and ShowModal then shows nothing.
  FCreated = true;
}

void TdlgValmora::UpdateStrings() {
  // DialogTexts is indexed by TDialogText, and DialogTextIdentifiers gives each entry's key in the
  // language component.
  for (size_t i = 0; i < DialogTextCount; ++i)
    DialogTexts[i] = siLang1.Text(DialogTextIdentifiers[i]);

  TModuleState& state = ModuleState();
  // These copies let code outside the dialog word its messages in the dialog's language.
  state.rsClose = DialogTexts[dtClose];
  state.rsError = DialogTexts[dtError];
  state.rsInformation = DialogTexts[dtInformation];
  state.rsNoreservation = DialogTexts[dtNoreservation];
  state.rsNoNewReservation = DialogTexts[dtNoNewReservation];
  state.rsNewReservation = DialogTexts[dtNewReservation];
  state.rsNewReservRecorded = DialogTexts[dtNewReservRecorded];
  state.rsType = DialogTexts[dtType];
  state.rsCode = DialogTexts[dtCode];
  state.rsBookingNo = DialogTexts[dtBookingNo];
  state.rsExist = DialogTexts[dtExist];
  state.rsCancelled = DialogTexts[dtCancelled];

  const std::pair<const char*, TDialogText> titles[] = {
      {"GuestID", dtGuestID},         {"GuestCode", dtGuestCode}, {"BookingDate", dtBookingDate},
      {"ArrivalDate", dtArrivalDate}, {"RoomNumber", dtRoomNo},   {"TravelBookingNo", dtBookingNo},
      {"TravelAgent", dtTravelAgent}};
  const std::vector<ui::TColumn>& columns = dbgGuest.Columns();
  // Titles are matched by field name, not by position, so reordering columns keeps them right;
  // TravelBookingNo takes the booking-number text.
  for (size_t c = 0; c < columns.size(); ++c) {
    for (const auto& [field, text] : titles) {
      if (columns[c].FieldName == field) dbgGuest.SetColumnTitle(c, DialogTexts[text]);
    }
  }
}

void TdlgValmora::siLang1ChangeLanguage() { UpdateStrings(); }

void TdlgValmora::SetTabOrders() {
  // Tab orders count from 0 within each parent: first the group boxes on the page, then the
  // controls inside each group.
  int32_t order = 0;
  for (ui::TControl* group : std::initializer_list<ui::TControl*>{
           &cbCompanyInfo, &cbSelectDates, &rgAction, &gbBookingLimit, &gbAutoCheck, &gbRoomTypeID})
    group->TabOrder = order++;
  order = 0;
  for (ui::TControl* control : {&edtLogIn, &edtVendorID, &edtUrl}) control->TabOrder = order++;
  order = 0;
  for (ui::TControl* control :
       std::initializer_list<ui::TControl*>{&edtFromDate, &btnFromDate, &edtToDate, &btnToDate})
    control->TabOrder = order++;
  order = 0;
  for (ui::TControl* control :
       std::initializer_list<ui::TControl*>{&edtMaxAllocation, &cbCurrencyCode})
    control->TabOrder = order++;
  order = 0;
  for (ui::TControl* control : std::initializer_list<ui::TControl*>{
           &cbAutoCheck, &cbFullFlush, &cbFlushTime, &cbRecalcOccupancy, &cbShowmessage})
    control->TabOrder = order++;
  order = 0;
  // Row i's four controls get 4i to 4i+3, so Tab runs across a row before moving down; row 2
  // starts at 8.
  for (int i = 0; i < kRows; ++i) {
    edtType[i].TabOrder = order++;
    edtRate[i].TabOrder = order++;
    edtStop[i].TabOrder = order++;
    cbUpdate[i].TabOrder = order++;
  }
  btnSend.TabOrder = 0;
  btnCancel.TabOrder = 1;
}

void TdlgValmora::LoadRoomTypeRates() {
  for (int i = 0; i < kRows; ++i) {
    // Every row starts disabled, with rate and stop sale "0"; only the room types found below are
    // enabled again.
    edtRate[i].SetText("0");
    edtStop[i].SetText("0");
    cbUpdate[i].SetEnabled(false);
    cbUpdate[i].SetChecked(false);
    lblType[i].SetEnabled(false);
    edtType[i].SetEnabled(false);
    edtRate[i].SetEnabled(false);
    edtStop[i].SetEnabled(false);
    edtType[i].SetText("");
  }

  TDM& dm = CallDM();
  vex::TVEXQuery& query = *dm.qryRoomType;
  // Rows marked "N" are left out, as when counting rooms for occupancy.
  SetQueryText(query, {"Select distinct RoomType, DoubleRate from RoomType",
                       "Where (CalOccupancy <> :ANo) ", "Order by RoomType"});
  query.ParamByName("ANo")->SetAsString("N");
  query.Open();
  QueryCloser closer(query);

  int32_t maxAllocation = ReadMaxAllocation();
  // A stored 0 means unset, and the query's row count is shown instead.
  if (maxAllocation == 0) maxAllocation = query.RecordCount();
  edtMaxAllocation.SetText(rtl::IntToStr(maxAllocation));

  bool havePrevious = false;
  bool previousNull = false;
  int32_t previous = 0;
  for (query.First(); !query.Eof(); query.Next()) {
    db::TField& typeField = *query.FieldByName("RoomType");
    const bool isNull = typeField.IsNull();
    const int32_t type = isNull ? 0 : typeField.AsInteger();
    // The query is distinct over type and rate, so a type with two rates comes twice in a row;
    // only its first row is used.
    if (havePrevious && isNull == previousNull && type == previous) continue;
    havePrevious = true;
    previousNull = isNull;
    previous = type;
    // Null types and types outside 1 to 16 have no row on the page and are skipped after being
    // remembered.
    if (isNull || type < 1 || type > kRows) continue;

    db::TField& rateField = *query.FieldByName("DoubleRate");
    const rtl::Currency rate =
        rateField.IsNull() ? rtl::Currency{} : PriceWithTax(rateField.AsCurrency());
    const int i = type - 1;
    edtRate[i].SetText(FormatCurrencyText(rate));
    cbUpdate[i].SetEnabled(true);
    cbUpdate[i].SetChecked(true);
    lblType[i].SetEnabled(true);
    edtType[i].SetEnabled(true);
    edtRate[i].SetEnabled(true);
    edtStop[i].SetEnabled(true);
    // The stop sale comes from the settings by type, not from the table.
    edtStop[i].SetText(rtl::IntToStr(ReadStopSale(type)));
  }
}

void TdlgValmora::ShowDates() {
  edtFromDate.SetText(rtl::DateToStr(SelectedFromDate));
  edtToDate.SetText(rtl::DateToStr(SelectedToDate));
}

void TdlgValmora::LoadSettings() {
  edtLogIn.SetText(ReadLogIn());
  edtVendorID.SetText(ReadVendorID());
  for (int i = 0; i < kRows; ++i) {
    // Disabled rows keep their empty room ID, so a type without rooms on the page never shows a
    // stored ID.
    if (edtType[i].Enabled()) edtType[i].SetText(ReadRoomId(i + 1));
  }
  edtUrl.SetText(ReadServiceUrl());
  // Dates start as today to tomorrow each time the dialog opens; they are not stored.
  SelectedFromDate = rtl::Date();
  SelectedToDate = rtl::Date() + 1;
  ShowDates();
  cbRecalcOccupancy.SetChecked(ReadRecalcOccupancy());
  cbShowmessage.SetChecked(ReadShowmessage());
}

void TdlgValmora::FillActions() {
  rgAction.SetItems({"Booking retrival", "Availbility update", "Rate update"});
  rgAction.SetItemIndex(0);
}

void TdlgValmora::FillCurrencyCodes() {
  cbCurrencyCode.SetItems({"EUR - Euro", "USD - US Dollar", "GBP - British pound",
                           "AUD - Australia Dollar", "CAD - Canadian Dollar",
                           "NZD - New Zealand Dollar", "THB - Thailand Baht",
                           "SGD - Singapore Dollar", "MYR - Malaysia Ringgit"});
  // The stored number is the item index, and an unset value gives 0, the first currency in this
  // list.
  cbCurrencyCode.SetItemIndex(ReadCurrencyCode());
}

void TdlgValmora::FillNumberDays() {
  const ui::TColor stripe = ReadGridStripeColor();
  // Only a light stripe colour is used; a dark one gives way to the system's 3-D light colour.
  dbgGuest.SetStripeColor(IsLightColor(stripe) ? stripe : cl3DLight);
  const std::string& day = DialogTexts[dtday];
  const std::string& days = DialogTexts[dtdays];
  cbNumberDays.SetItems(
      {DialogTexts[dtToday], "1 " + day, "7 " + days, "14 " + days, "21 " + days, "30 " + days});
  cbNumberDays.SetItemIndex(0);
}

void TdlgValmora::FillAutoCheckCombos() {
  const std::string& minutes = DialogTexts[dtMinutes];
  const std::string& hours = DialogTexts[dtHours];
  cbAutoCheck.SetItems({DialogTexts[dtDontCheck], "10 " + minutes, "30 " + minutes, "60 " + minutes,
                        "3 " + hours, "6 " + hours});
  cbFullFlush.SetItems({DialogTexts[dtDontUpdate], DialogTexts[dtEveryDay]});
  std::vector<std::string> hoursOfDay;
  for (int half = 0; half < 2; ++half) {
    // Items run from 12:00 am at index 0 to 11:00 pm at index 23, so index n is hour n of the day;
    // index 13 reads "1:00 pm".
    for (int h = 0; h < 12; ++h)
      hoursOfDay.push_back(std::to_string(h == 0 ? 12 : h) + ":00 " + (half == 0 ? "am" : "pm"));
  }
  cbFlushTime.SetItems(std::move(hoursOfDay));
  cbAutoCheck.SetItemIndex(ReadAutoCheck());
  cbFullFlush.SetItemIndex(ReadFullFlush());
  cbFlushTime.SetItemIndex(ReadFlushTime());
}

void TdlgValmora::LoadTypeLabels() {
  std::array<std::string, 8> first, second;
  ReadTypeDescriptions1To8(first);
  ReadTypeDescriptions9To16(second);
  for (int i = 0; i < 8; ++i) {
    lblType[i].SetCaption(first[i]);
    // Rows 8 to 15 take the descriptions of types 9 to 16.
    lblType[i + 8].SetCaption(second[i]);
  }
}

void TdlgValmora::rgActionClick() {
  for (ui::TControl* control :
       std::initializer_list<ui::TControl*>{&lblFromDate, &lblToDate, &btnFromDate, &btnToDate})
    control->SetEnabled(true);
  // Every change of action enables the date pickers and hides the update column; only the rate
  // update shows it again.
  for (ui::TCheckBox& box : cbUpdate) box.SetVisible(false);
  lblUpdate.SetVisible(false);
  const rtl::TDateTime today = rtl::Date();
  // Choosing an action resets the dates: a retrieval runs today to tomorrow, and both updates run
  // today plus 30 days.
  switch (rgAction.ItemIndex()) {
    case 0:
      SelectedFromDate = today;
      SelectedToDate = today + 1;
      break;
    case 1:
      SelectedFromDate = today;
      SelectedToDate = today + 30;
      break;
    case 2:
      SelectedFromDate = today;
      SelectedToDate = today + 30;
      for (ui::TCheckBox& box : cbUpdate) box.SetVisible(true);
      lblUpdate.SetVisible(true);
      break;
    default:
      break;
  }
  ShowDates();
}

void TdlgValmora::btnFromDateClick() {
  TdlgOtaCalendar picker(nullptr);
  SelectedFromDate = picker.SelectReportDate(SelectedFromDate);
  // Updates cannot start in the past; a retrieval may look back.
  const rtl::TDateTime now = rtl::Now();
  // The clamp uses Now, so the from date becomes today at the current time; a retrieval (action 0)
  // keeps a past date.
  if (rgAction.ItemIndex() != 0 && CompareCalendarDays(SelectedFromDate, now) < 0)
    SelectedFromDate = now;
  ShowDates();
}

void TdlgValmora::btnToDateClick() {
  TdlgOtaCalendar picker(nullptr);
  SelectedToDate = picker.SelectReportDate(SelectedToDate);
  const rtl::TDateTime now = rtl::Now();
  // A to date on or before today becomes this time tomorrow, so picking yesterday gives Now + 1.
  if (CompareCalendarDays(SelectedToDate, now) <= 0) SelectedToDate = now + 1;
  ShowDates();
}

void TdlgValmora::ShowError(const std::string& instruction, const std::string& content) {
  ShowTaskDialog(DialogTexts[dtError], ui::tiError, instruction, content);
}

bool TdlgValmora::ValidateCompany() {
  // All three company fields are required before anything is written to the settings.
  if (edtLogIn.Text().empty() || edtVendorID.Text().empty() || edtUrl.Text().empty()) {
    ShowError(DialogTexts[dtCompany], DialogTexts[dtEnterCompany]);
    return false;
  }
  return true;
}

bool TdlgValmora::ValidateRoomIds() {
  for (int i = 0; i < kRows; ++i) {
    // Only rows ticked for update need a room ID, whatever the action; unticked rows may stay
    // empty.
    if (cbUpdate[i].Checked() && edtType[i].Text().empty()) {
      ShowError(DialogTexts[dtRoomType], DialogTexts[dtPleaseEnterRoomType]);
      return false;
    }
  }
  return true;
}

bool TdlgValmora::ValidateDateRange() {
  try {
    // Dates are compared by calendar day, so a from date later in the day than a same-day to date
    // still passes.
    if (CompareCalendarDays(SelectedFromDate, SelectedToDate) > 0) {
      ShowError(DialogTexts[dtWrongDates], DialogTexts[dtFromAfterTo]);
      return false;
    }
    // A range more than 365 days long is refused; exactly 365 passes.
    if (rtl::DaysBetween(SelectedFromDate, SelectedToDate) > 365) {
      ShowError(DialogTexts[dtNoDays], DialogTexts[dtDontSelectMore]);
      return false;
    }
    return true;
  } catch (const std::exception&) {
    // An exception from the checks refuses the range without a message.
    return false;
  }
}

void TdlgValmora::ShowExchangeFile(const std::string& name) {
  // A copy that is missing or no XML shows nothing under its tag.
  bool found = false;
  const std::string text = ReadWholeFile(GetMyDocumentsPath() + "/Reservation/Temp/" + name, found);
  if (!found) return;
  net::XmlDocument doc;
  if (!doc.LoadXML(text)) return;
  // The document is reformatted and converted from UTF-8 to Windows-1252 for the memo.
  Memo1.Add(rtl::Utf8ToWin1252(doc.FormattedXml()));
}

void TdlgValmora::btnSendClick() {
  // The memo is cleared before validation, so a refused Send leaves the Result page empty.
  Memo1.Clear();
  bool failed = false;

  if (!ValidateCompany()) return;
  if (!ValidateRoomIds()) return;

  TModuleState& state = ModuleState();
  // The ticks go into the module state, where UpdateRate tells the rate request which types take
  // part.
  for (int i = 0; i < kRows; ++i) state.UpdateRate[i] = cbUpdate[i].Checked();

  // Every setting is written back trimmed before the request runs; disabled rows write an empty
  // room ID and a stop sale of 0.
  WriteLogIn(TrimText(edtLogIn.Text()));
  WriteVendorID(TrimText(edtVendorID.Text()));
  WriteServiceUrl(TrimText(edtUrl.Text()));
  for (int i = 0; i < kRows; ++i) WriteRoomId(i + 1, TrimText(edtType[i].Text()));
  for (int i = 0; i < kRows; ++i) WriteStopSale(i + 1, rtl::StrToInt(TrimText(edtStop[i].Text())));
  WriteMaxAllocation(rtl::StrToInt(TrimText(edtMaxAllocation.Text())));
  WriteCurrencyCode(cbCurrencyCode.ItemIndex());
  WriteAutoCheck(cbAutoCheck.ItemIndex());
  WriteFullFlush(cbFullFlush.ItemIndex());
  WriteFlushTime(cbFlushTime.ItemIndex());
  WriteRecalcOccupancy(cbRecalcOccupancy.Checked());
  WriteShowmessage(cbShowmessage.Checked());

  // Each block is a tag line, a blank line and the formatted file; leadingBreak adds a blank line
  // before the tag of every block after the first.
  auto block = [this](const std::string& tag, const std::string& file, bool leadingBreak) {
    if (leadingBreak) Memo1.Add("");
    Memo1.Add(tag);
    Memo1.Add("");
    ShowExchangeFile(file);
  };
  // A failed exchange heads the page with its cause, so that nothing below
  // passes for a reply that came (the request has removed the old copy).
  auto markFailure = [this, &state, &failed] {
    if (!failed) return;
    // The memo does not wrap (its documents keep their lines): the cause is
    // broken into lines that fit its width.
    for (const std::string& line :
         WrapLines(DialogTexts[dtErrorSendingMessage] + " " + state.LastExchangeFailure,
                   kResultLineWidth))
      Memo1.Add(line);
    Memo1.Add("");
  };
  // The request's failure is shown here, once, with the dialog's wording.
  struct SendingScope {
    TModuleState& State;
    explicit SendingScope(TModuleState& s) : State(s) { State.DialogSending = true; }
    // The destructor clears DialogSending even when Send raises, so the flag never outlives the
    // request.
    ~SendingScope() { State.DialogSending = false; }
  };
  // Sends one request (Send answers 1 when it went through), then heads the
  // page with the failure if there was one.
  auto send = [&state, &failed, &markFailure](auto Send) {
    {
      SendingScope sending(state);
      // Send's answer is only compared with 1; any other value marks the exchange failed.
      if (Send() != 1) failed = true;
    }
    // markFailure runs before any block is added, so the cause heads the page above the file
    // listings.
    markFailure();
  };

  switch (rgAction.ItemIndex()) {
    case 0: {
      if (!ValidateDateRange()) return;
      send([&] { return SendBookingRetrieval(false, SelectedFromDate, SelectedToDate); });
      block("<--ReadRQ-->", "ReadRQ.xml", false);
      block("<--RetriveRS-->", "ResRetriveRS.xml", true);
      // The outcome rows are an earlier import's when this one failed.
      const int32_t replies = failed ? 0 : CallDM().tblOtaResponse->RecordCount();
      // One notification pair is listed per outcome row, numbered from 1: three rows list
      // NotifReportRQ1.xml through NotifReportRS3.xml.
      for (int32_t i = 1; i <= replies; ++i) {
        const std::string n = std::to_string(i);
        block("<--NotifReportRQ-" + n + "-->", "NotifReportRQ" + n + ".xml", true);
        block("<--NotifReportRS-" + n + "-->", "NotifReportRS" + n + ".xml", true);
      }
      break;
    }
    case 1:
      if (!ValidateDateRange()) return;
      send([&] { return SendAvailabilityUpdate(false, SelectedFromDate, SelectedToDate); });
      block("<--AvailNotifRQ-->", "AvailNotifRQ.xml", false);
      block("<--AvailNotifRS-->", "AvailNotifRS.xml", true);
      break;
    case 2:
      if (!ValidateDateRange()) return;
      for (int i = 0; i < kRows; ++i)
        state.Rates[i] = ParseCurrencyText(TrimText(edtRate[i].Text()));
      send([&] { return SendRateUpdate(SelectedFromDate, SelectedToDate); });
      block("<--RateAmountNotifRQ-->", "RateAmountNotifRQ.xml", false);
      block("<--RateAmountNotifRS-->", "RateAmountNotifRS.xml", true);
      break;
    default:
      break;
  }

  if (failed) {
    // The error dialog adds the cause after a blank line when the request recorded one.
    ShowError(DialogTexts[dtError],
              state.LastExchangeFailure.empty()
                  ? DialogTexts[dtErrorSendingMessage]
                  : DialogTexts[dtErrorSendingMessage] + "\n\n" + state.LastExchangeFailure);
  } else {
    // Only a success renames Cancel to the close text.
    btnCancel.SetCaption(DialogTexts[dtClose]);
  }
  // Both outcomes show the Result page; the returns on failed validation above never get here.
  PageControl.SetActivePageIndex(1);
}

void TdlgValmora::edtRate1Enter(ui::TEdit& Sender) {
  if (!Sender.Text().empty()) {
    const rtl::Currency value = ParseCurrencyText(Sender.Text());
    // FloatToStr drops the currency formatting, so the key filter accepts the text while it is
    // edited.
    Sender.SetText(rtl::FloatToStr(value.ToLongDouble()));
  }
  Sender.SelectAll();
}

void TdlgValmora::edtRate1Exit(ui::TEdit& Sender) {
  // An emptied edit becomes 0; the text is parsed with the current format settings and shown again
  // formatted as currency.
  if (Sender.Text().empty()) Sender.SetText("0");
  const long double number = rtl::StrToFloat(Sender.Text(), rtl::FormatSettings());
  Sender.SetText(FormatCurrencyText(rtl::Currency::FromDouble(static_cast<double>(number))));
}

void TdlgValmora::edtRate1KeyPress(char16_t& Key) {
  const auto separator =
      static_cast<char16_t>(static_cast<unsigned char>(rtl::FormatSettings().DecimalSeparator));
  // The locale's decimal separator is let through with digits and backspace; every other key is
  // dropped by setting it to 0.
  if (!IsDigit(Key) && Key != kBackspace && Key != separator) Key = 0;
}

void TdlgValmora::edtStop1KeyPress(char16_t& Key) {
  if (!IsDigit(Key) && Key != kBackspace) Key = 0;
}

void TdlgValmora::edtMaxAllocationKeyPress(char16_t& Key) {
  if (!IsDigit(Key) && Key != kBackspace) Key = 0;
}

void TdlgValmora::ShowLatestReservations() {
  const int32_t index = cbNumberDays.ItemIndex();
  // An index outside the list, such as -1 with nothing selected, falls back to 0 days, that is,
  // today only.
  const int32_t days =
      index >= 0 && index < static_cast<int32_t>(kPeriodDays.size()) ? kPeriodDays[index] : 0;
  vex::TVEXQuery& query = *CallDM().qryGuestData;
  // Every GuestData row is distinct already (GuestID); asking for distinct
  // rows would make the engine compare the memo fields, which it refuses.
  SetQueryText(query, {"Select * from GuestData", "where ((BookingDate >= :ADate) ",
                       "and ( Gurantee = :Gurantee))", "And (Cancelled is NOT TRUE ",
                       "Or Cancelled is NULL ) ", "Order by BookingDate DESC;"});
  query.Prepare();
  query.ParamByName("Gurantee")->SetAsInteger(9);
  // The cutoff is today minus the chosen days, so 7 lists bookings dated a week before today or
  // later.
  query.ParamByName("ADate")->SetAsDate(rtl::Date() - days);
  query.Open();
}

void TdlgValmora::PageControlChange() {
  // Only the latest-reservations page, index 2, reruns the query when it is shown.
  if (PageControl.ActivePageIndex() == 2) ShowLatestReservations();
}

void TdlgValmora::cbNumberDaysCloseUp() { ShowLatestReservations(); }

// Only the selected text is copied, so Select All must come first to copy the whole memo.
void TdlgValmora::pmuCopyClick() { ui::CurrentUi().SetClipboardText(Memo1.SelText()); }

void TdlgValmora::pmuSelectAllClick() { Memo1.SelectAll(); }

void TdlgValmora::FormClose() {
  // Daily logs one to three weeks old; the week before stays for reading.
  const rtl::TDateTime today = rtl::Date();
  // Logs of the days 7 to 21 before today are removed, 15 days in all; the error_code overload
  // ignores a file that is not there.
  for (int k = 7; k <= 21; ++k) {
    std::error_code ec;
    std::filesystem::remove(ExchangeLogPath(today - k), ec);
  }
  // The tables are closed only while the call still has a data module.
  if (TDM* dm = ModuleState().DM) SetTablesActive(*dm, false);
}

}  // namespace valmora
