/*
 * Reads and writes the plug-in's registry settings. Each accessor makes its own registry object on
 * the current user's store, opens its key below kRoot with create-if-missing, and then reads or
 * writes named values. Readers go through ReadOr, which turns any std::exception thrown inside the
 * reader into a fallback. The helpers ReadBoolOr, ReadIntOr and ReadTextOr add defaults for
 * missing or empty values on top of that. Writers go through WriteWith, which adds no handling.
 * Room-type accessors check the type against 1 to 16 before building the value name, and paths
 * from the settings get a leading token replaced by the Documents folder.
 */
#include "OtaGfgIni.h"

#include <functional>

#include "os/Paths.h"
#include "rtl/Exception.h"

namespace valmora {

namespace {

constexpr std::string_view kRoot = "\\Software\\Lodgemark\\";
constexpr std::string_view kUserDocsToken = "{userdocs}";

// Key names are appended to the root as given; the root's trailing backslash is the only
// separator, so "Preference" opens the root followed directly by Preference.
std::string KeyPath(std::string_view key) { return std::string(kRoot) + std::string(key); }

// Runs a reader against one key and gives the default on any failure; the key
// is opened (and so created) first, whatever the reader then finds.
template <class T>
T ReadOr(std::string_view key, const T& fallback, const std::function<T(reg::TRegistry&)>& read) {
  auto registry = CreateSettingsRegistry();
  registry->OpenKey(KeyPath(key), true);
  try {
    // The reader's result is returned as it is; any std::exception from inside the reader yields
    // the fallback instead, while other exception types are not caught here.
    return read(*registry);
  } catch (const std::exception&) {
    return fallback;
  }
}

// Writers let a failure through: an unopened key makes the write raise.
void WriteWith(std::string_view key, const std::function<void(reg::TRegistry&)>& write) {
  auto registry = CreateSettingsRegistry();
  registry->OpenKey(KeyPath(key), true);
  write(*registry);
}

// A number that is not there gives the fallback without the reader's
// exception: some are read for every room checked, and most hosts leave
// them unset.
bool ReadBoolOr(std::string_view key, std::string_view name, bool fallback) {
  return ReadOr<bool>(key, fallback, [&](reg::TRegistry& r) {
    return r.ValueExists(name) ? r.ReadBool(name) : fallback;
  });
}

int32_t ReadIntOr(std::string_view key, std::string_view name, int32_t fallback) {
  return ReadOr<int32_t>(key, fallback, [&](reg::TRegistry& r) {
    return r.ValueExists(name) ? r.ReadInteger(name) : fallback;
  });
}

std::string ReadTextOr(std::string_view key, std::string_view name, const std::string& fallback,
                       bool emptyGivesDefault) {
  return ReadOr<std::string>(key, fallback, [&](reg::TRegistry& r) {
    std::string value = r.ReadString(name);
    // With emptyGivesDefault an empty value becomes the fallback; without it an empty value comes
    // back as read, which is how LogIn, VendorID and the room IDs read back empty.
    return value.empty() && emptyGivesDefault ? fallback : value;
  });
}

constexpr std::string_view kGstSettings = "GSTSettings";
constexpr std::string_view kGstCode = "GSTCode";
constexpr std::string_view kValmora = "Valmora";
constexpr std::string_view kCorvanta = "Corvanta";
constexpr std::string_view kPreference = "Preference";
constexpr std::string_view kDataDirectory = "DataDirectory";

void CheckRoomType(int roomType) {
  // Both ends are inclusive: 1 and 16 pass, while 0 and 17 raise rtl::Exception naming the allowed
  // range.
  if (roomType < 1 || roomType > kRoomTypeCount)
    throw rtl::Exception("Room type " + std::to_string(roomType) + " is out of range 1.." +
                         std::to_string(kRoomTypeCount));
}

void ReadTypeDescriptions(int first, std::array<std::string, 8>& names) {
  std::array<std::string, 8> defaults;
  // For first 9 the defaults run from "Type9" to "Type16", one per slot.
  for (int i = 0; i < 8; ++i) defaults[i] = "Type" + std::to_string(first + i);
  names = ReadOr<std::array<std::string, 8>>(kPreference, defaults, [&](reg::TRegistry& r) {
    std::array<std::string, 8> read;
    for (int i = 0; i < 8; ++i) {
      read[i] = r.ReadString("TypeDesc" + std::to_string(first + i));
      // An empty description is replaced slot by slot; only an exception from a read defaults all
      // eight at once, through ReadOr.
      if (read[i].empty()) read[i] = defaults[i];
    }
    return read;
  });
}

}  // namespace

std::string UnreadableSettingsText() {
  // The loaded content is discarded: all that matters is whether loading the current user's store
  // raises, and its message becomes the returned reason.
  try {
    (void)reg::CurrentUserStore()->Load();
    return std::string();
  } catch (const std::exception& e) {
    return std::string("The settings file cannot be read: ") + e.what();
  }
}

std::string GetMyDocumentsPath() {
  std::string path;
  try {
    path = os::DocumentsFolder();
  } catch (const std::exception&) {
    throw rtl::Exception("Could not determine My Documents path");
  }
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

std::string ExpandUserDocs(const std::string& path) {
  std::string documents = GetMyDocumentsPath();
  // The token must stand at the very start: with documents "/home/u/Documents",
  // "{userdocs}/Lan/x.sil" becomes "/home/u/Documents/Lan/x.sil", while "a{userdocs}" is returned
  // unchanged.
  if (path.starts_with(kUserDocsToken)) return documents + path.substr(kUserDocsToken.size());
  return path;
}

std::unique_ptr<reg::TRegistry> CreateSettingsRegistry() {
  return std::make_unique<reg::TRegistry>(reg::CurrentUserStore());
}

ui::TColor ReadGridStripeColor() {
  return ReadOr<ui::TColor>("ScreenSettings", ui::clCream, [](reg::TRegistry& r) {
    auto color = ui::TryStringToColor(r.ReadString("GridStripeColor"));
    // A text that does not convert raises EConvertError inside the reader, so ReadOr returns the
    // cream default.
    if (!color) throw rtl::EConvertError("not a colour");
    return *color;
  });
}

bool ReadGSTInclusive() { return ReadBoolOr(kGstSettings, "GSTInclusive", true); }
bool ReadAlwaysAddFixedTax() { return ReadBoolOr(kGstSettings, "AlwaysAddFixedTax", false); }
bool ReadFixedTaxFirst() { return ReadBoolOr(kGstSettings, "FixedTaxFirst", true); }
bool ReadCumulativeTax() { return ReadBoolOr(kGstSettings, "CumulativeTax", true); }
bool ReadFixedInPercent() { return ReadBoolOr(kGstSettings, "FixedInPercent", true); }

void ReadGSTCodes(std::array<std::string, 6>& codes, std::array<rtl::Currency, 6>& rates,
                  std::array<std::string, 6>& descriptions) {
  struct Group {
    std::array<std::string, 6> Codes{"S", "E", "N", "Z", "A", "B"};
    // Only the first rate is given, a raw value of ten times Scale, that is 10 whole units for
    // code "S"; the other five are value-initialised as rtl::Currency{}.
    std::array<rtl::Currency, 6> Rates{rtl::Currency::FromRaw(10 * rtl::Currency::Scale)};
    std::array<std::string, 6> Descriptions{"Standard", "Exempt", "Non-Taxable", "", "", ""};
  };
  // One failure anywhere defaults all eighteen values, also those already read.
  Group group = ReadOr<Group>(kGstCode, Group{}, [](reg::TRegistry& r) {
    Group read;
    for (int n = 1; n <= 6; ++n) {
      std::string suffix = std::to_string(n);
      read.Codes[n - 1] = r.ReadString("GSTCode" + suffix);
      // ReadFloat yields a double that FromDouble turns into the fixed-point Currency.
      read.Rates[n - 1] = rtl::Currency::FromDouble(r.ReadFloat("GSTRate" + suffix));
      read.Descriptions[n - 1] = r.ReadString("GSTDescription" + suffix);
    }
    return read;
  });
  codes = group.Codes;
  rates = group.Rates;
  descriptions = group.Descriptions;
}

void ReadAddTaxFlags(bool& addTax2, bool& addTax3, bool& addTax4) {
  // Each flag is read with ReadBool and no existence check, so one flag whose read raises defaults
  // all three to false.
  auto flags = ReadOr<std::array<bool, 3>>(kGstCode, {false, false, false}, [](reg::TRegistry& r) {
    return std::array<bool, 3>{r.ReadBool("AddTax2"), r.ReadBool("AddTax3"), r.ReadBool("AddTax4")};
  });
  addTax2 = flags[0];
  addTax3 = flags[1];
  addTax4 = flags[2];
}

rtl::Currency ReadFixedTax() {
  return ReadOr<rtl::Currency>("GSTLabel", rtl::Currency{}, [](reg::TRegistry& r) {
    return rtl::Currency::FromDouble(r.ReadFloat("FixedTax"));
  });
}

int32_t ReadLanguage() {
  // With this build's ProductTitle the comparison fails, so a missing Language value gives 1.
  int32_t fallback = ProductTitle == "Le Vantel" ? 4 : 1;
  return ReadIntOr("MainWindow", "Language", fallback);
}

void ReadTypeDescriptions1To8(std::array<std::string, 8>& names) { ReadTypeDescriptions(1, names); }
void ReadTypeDescriptions9To16(std::array<std::string, 8>& names) {
  ReadTypeDescriptions(9, names);
}

int32_t ReadLastAutoGenNo() { return ReadIntOr(kPreference, "LastAutoGenNo", 1); }
int32_t ReadMaxNoNights() { return ReadIntOr(kPreference, "MaxNoNights", 32); }

rtl::TDateTime ReadDefaultArrival() {
  return ReadOr<rtl::TDateTime>(kPreference, 0.0,
                                [](reg::TRegistry& r) { return r.ReadFloat("DefaultArrival"); });
}

std::string ReadLanguageFile() {
  // The default is built before the registry is read, so this reader raises when the Documents
  // folder cannot be found, whatever the registry holds.
  std::string fallback = GetMyDocumentsPath() + "/Reservation/Lan/Language.sil";
  // A stored path may start with the token and is expanded after reading; the built default has no
  // token and passes through unchanged.
  return ExpandUserDocs(ReadTextOr(kPreference, "LanguageFile", fallback, true));
}

std::string ReadDataDir() {
  std::string fallback = GetMyDocumentsPath() + "/Reservation/Database";
  return ExpandUserDocs(ReadTextOr(kDataDirectory, "DataDir", fallback, true));
}

// Only the file name is read here; OpenReservationDatabase joins it to ReadDataDir with "/".
std::string ReadDataBaseFileName() {
  return ReadTextOr(kDataDirectory, "DataBaseFileName", "Reservation.vex", true);
}

std::string ReadLogIn() { return ReadTextOr(kValmora, "LogIn", "", false); }
std::string ReadVendorID() { return ReadTextOr(kValmora, "VendorID", "", false); }
std::string ReadServiceUrl() {
  return ReadTextOr(kValmora, "ValmoraAvailReqUlr", std::string(DefaultServiceUrl), true);
}
int32_t ReadMaxAllocation() { return ReadIntOr(kValmora, "MaxAllocation", 0); }
int32_t ReadCurrencyCode() { return ReadIntOr(kValmora, "CurrencyCode", 0); }
int32_t ReadFullFlush() { return ReadIntOr(kValmora, "FullFlush", 0); }
int32_t ReadFlushTime() { return ReadIntOr(kValmora, "FlushTime", 0); }
int32_t ReadAutoCheck() { return ReadIntOr(kValmora, "AutoCheck", 0); }
bool ReadRecalcOccupancy() { return ReadBoolOr(kValmora, "RecalcOccupancy", true); }
bool ReadShowmessage() { return ReadBoolOr(kValmora, "Showmessage", true); }

void WriteLogIn(const std::string& value) {
  WriteWith(kValmora, [&](reg::TRegistry& r) { r.WriteString("LogIn", value); });
}
void WriteVendorID(const std::string& value) {
  WriteWith(kValmora, [&](reg::TRegistry& r) { r.WriteString("VendorID", value); });
}
void WriteServiceUrl(const std::string& value) {
  WriteWith(kValmora, [&](reg::TRegistry& r) { r.WriteString("ValmoraAvailReqUlr", value); });
}

namespace {
// Shared by the integer and boolean writers of the plug-in's key, including the indexed StopSale
// writer below.
void WriteValmoraInt(std::string_view name, int32_t value) {
  WriteWith(kValmora, [&](reg::TRegistry& r) { r.WriteInteger(name, value); });
}
void WriteValmoraBool(std::string_view name, bool value) {
  WriteWith(kValmora, [&](reg::TRegistry& r) { r.WriteBool(name, value); });
}
}  // namespace

void WriteMaxAllocation(int32_t value) { WriteValmoraInt("MaxAllocation", value); }
void WriteCurrencyCode(int32_t value) { WriteValmoraInt("CurrencyCode", value); }
void WriteFullFlush(int32_t value) { WriteValmoraInt("FullFlush", value); }
void WriteFlushTime(int32_t value) { WriteValmoraInt("FlushTime", value); }
void WriteAutoCheck(int32_t value) { WriteValmoraInt("AutoCheck", value); }
void WriteRecalcOccupancy(bool value) { WriteValmoraBool("RecalcOccupancy", value); }
void WriteShowmessage(bool value) { WriteValmoraBool("Showmessage", value); }

std::string ReadRoomId(int roomType) {
  CheckRoomType(roomType);
  // Value names are numbered without padding: room type 3 reads "RoomId3" and type 12 reads
  // "RoomId12".
  return ReadTextOr(kValmora, "RoomId" + std::to_string(roomType), "", false);
}

void WriteRoomId(int roomType, const std::string& value) {
  CheckRoomType(roomType);
  WriteWith(kValmora,
            [&](reg::TRegistry& r) { r.WriteString("RoomId" + std::to_string(roomType), value); });
}

int32_t ReadStopSale(int roomType) {
  CheckRoomType(roomType);
  // A missing stop-sale value gives 0, the same value the dialog shows for a row it did not load.
  return ReadIntOr(kValmora, "StopSale" + std::to_string(roomType), 0);
}

void WriteStopSale(int roomType, int32_t value) {
  CheckRoomType(roomType);
  WriteValmoraInt("StopSale" + std::to_string(roomType), value);
}

void WriteCorvantaHasError(bool value) {
  WriteWith(kCorvanta, [&](reg::TRegistry& r) { r.WriteBool("CorvantaHasError", value); });
}

void WriteCorvantaErrorMsg(const std::string& value) {
  WriteWith(kCorvanta, [&](reg::TRegistry& r) { r.WriteString("CorvantaErrorMsg", value); });
}

}  // namespace valmora
