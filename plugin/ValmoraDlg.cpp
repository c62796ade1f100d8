#include "ValmoraDlg.h"

#include <dlfcn.h>

#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "DialogViews.h"
#include "OtaDataModule.h"
#include "ui/Ui.h"

namespace valmora {

std::optional<TFileVersion> GetFileVersion() {
#if defined(VALMORA_VERSION_MAJOR)
  return TFileVersion{VALMORA_VERSION_MAJOR, VALMORA_VERSION_MINOR, VALMORA_VERSION_PATCH,
                      VALMORA_VERSION_TWEAK};
#else
  return std::nullopt;
#endif
}

std::string GetLibraryFileName() {
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void*>(&GetLibraryFileName), &info) == 0 ||
      info.dli_fname == nullptr) {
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
  return " - V" + std::to_string(version->Major) + "." + twoDigits(version->Minor) + " R" +
         twoDigits(version->Release);
}

TdlgValmora::TdlgValmora(rtl::TComponent* AOwner) : rtl::TComponent(AOwner) {
  BuildForm();
  Guarded([this] { FormCreate(); });
}

TdlgValmora::~TdlgValmora() = default;

template <class F>
void TdlgValmora::Guarded(F&& handler) {
  try {
    handler();
  } catch (const std::exception& e) {
    ui::CurrentUi().ShowErrorMessage(e.what());
  }
}

void TdlgValmora::BuildForm() {}

ui::TModalResult TdlgValmora::ShowModal() {
  FModalResult = ui::mrNone;
  DialogViews* views = CurrentDialogViews();
  ui::TModalResult result = views != nullptr ? views->ShowModal(*this) : ui::mrCancel;
  if (result == ui::mrNone) result = ui::mrCancel;
  FModalResult = result;
  FormClose();
  return result;
}

void TdlgValmora::SetModalResult(ui::TModalResult result) {
  FModalResult = result;
  if (result == ui::mrNone) return;
  ui::TNotifyEvent request = OnCloseRequest;
  if (request) request();
}

void TdlgValmora::FormCreate() {}
void TdlgValmora::FormClose() {}
void TdlgValmora::btnSendClick() {}
void TdlgValmora::rgActionClick() {}
void TdlgValmora::btnFromDateClick() {}
void TdlgValmora::btnToDateClick() {}
void TdlgValmora::edtRate1Enter(ui::TEdit&) {}
void TdlgValmora::edtRate1Exit(ui::TEdit&) {}
void TdlgValmora::edtRate1KeyPress(char16_t&) {}
void TdlgValmora::edtStop1KeyPress(char16_t&) {}
void TdlgValmora::edtMaxAllocationKeyPress(char16_t&) {}
void TdlgValmora::PageControlChange() {}
void TdlgValmora::cbNumberDaysCloseUp() {}
void TdlgValmora::pmuCopyClick() {}
void TdlgValmora::pmuSelectAllClick() {}
void TdlgValmora::siLang1ChangeLanguage() {}
void TdlgValmora::UpdateStrings() {}
bool TdlgValmora::ValidateDateRange() { return false; }
bool TdlgValmora::ValidateCompany() { return false; }
bool TdlgValmora::ValidateRoomIds() { return false; }
void TdlgValmora::SetTabOrders() {}
void TdlgValmora::LoadRoomTypeRates() {}
void TdlgValmora::LoadSettings() {}
void TdlgValmora::FillActions() {}
void TdlgValmora::FillCurrencyCodes() {}
void TdlgValmora::FillNumberDays() {}
void TdlgValmora::FillAutoCheckCombos() {}
void TdlgValmora::LoadTypeLabels() {}
void TdlgValmora::ShowLatestReservations() {}
void TdlgValmora::ShowDates() {}
void TdlgValmora::ShowError(const std::string&, const std::string&) {}
void TdlgValmora::ShowExchangeFile(const std::string&) {}

}  // namespace valmora
