/*
 * Checks the plug-in's settings readers and writers against a registry store set up for each test.
 * With nothing stored, the readers give their defaults and leave the keys they visit created but
 * empty. A value of the wrong type, or a group with one member missing, sends a reader back to its
 * defaults, while an empty type name defaults alone. Paths expand a documents token, and colour
 * text is read in several notations. Writers raise ERegistryException when the store refuses or
 * cannot be reached, while readers keep answering; the last test uses no fixture and installs a
 * file store itself.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "OtaGfgIni.h"
#include "SettingsFixture.h"
#include "rtl/Exception.h"

using namespace valmora;

namespace {

// Gives the fixture's store and key helpers the suite name Settings and adds nothing of its own.
class Settings : public SettingsFixture {};

TEST_F(Settings, EmptyRegistryGivesEveryDefaultAndCreatesTheKeys) {
  EXPECT_EQ(ReadGridStripeColor(), 0xF0FBFF);
  EXPECT_TRUE(ReadGSTInclusive());
  EXPECT_FALSE(ReadAlwaysAddFixedTax());
  EXPECT_TRUE(ReadFixedTaxFirst());
  EXPECT_TRUE(ReadCumulativeTax());
  EXPECT_TRUE(ReadFixedInPercent());
  std::array<std::string, 6> codes, descriptions;
  std::array<rtl::Currency, 6> rates;
  ReadGSTCodes(codes, rates, descriptions);
  EXPECT_EQ(codes, (std::array<std::string, 6>{"S", "E", "N", "Z", "A", "B"}));
  // Rates are fixed-point, with 2.25 held as raw 22500 further down, so raw 100000 is a first rate
  // of 10 and the sixth rate defaults to 0.
  EXPECT_EQ(rates[0].Raw, 100000);
  EXPECT_EQ(rates[5].Raw, 0);
  EXPECT_EQ(descriptions,
            (std::array<std::string, 6>{"Standard", "Exempt", "Non-Taxable", "", "", ""}));
  bool t2 = true, t3 = true, t4 = true;
  ReadAddTaxFlags(t2, t3, t4);
  // Each flag starts true, so a reader that left a flag untouched would fail this check.
  EXPECT_FALSE(t2 || t3 || t4);
  EXPECT_EQ(ReadFixedTax().Raw, 0);
  EXPECT_EQ(ReadLanguage(), 1);  // the product title is not "Le Vantel"
  std::array<std::string, 8> names;
  ReadTypeDescriptions9To16(names);
  EXPECT_EQ(names[0], "Type9");
  EXPECT_EQ(names[7], "Type16");
  EXPECT_EQ(ReadLastAutoGenNo(), 1);
  EXPECT_EQ(ReadMaxNoNights(), 32);
  EXPECT_EQ(ReadDefaultArrival(), 0.0);
  EXPECT_EQ(ReadLanguageFile(), "/home/clerk/Documents/Reservation/Lan/Language.sil");
  EXPECT_EQ(ReadDataDir(), "/home/clerk/Documents/Reservation/Database");
  EXPECT_EQ(ReadDataBaseFileName(), "Reservation.vex");
  EXPECT_EQ(ReadLogIn(), "");
  EXPECT_EQ(ReadVendorID(), "");
  EXPECT_EQ(ReadServiceUrl(), DefaultServiceUrl);
  EXPECT_TRUE(ReadServiceUrl().ends_with("/webinterface.php?dialog=v2"));
  EXPECT_TRUE(ReadServiceUrl().starts_with("https://"));
  EXPECT_EQ(ReadRoomId16(), "");
  EXPECT_EQ(ReadStopSale1(), 0);
  EXPECT_EQ(ReadMaxAllocation(), 0);
  // One sum checks four integer defaults at once; it is 0 here because each of them is expected to
  // be 0.
  EXPECT_EQ(ReadCurrencyCode() + ReadFullFlush() + ReadFlushTime() + ReadAutoCheck(), 0);
  EXPECT_TRUE(ReadRecalcOccupancy());
  EXPECT_TRUE(ReadShowmessage());

  // Reading is expected to create each key it visits without writing any value into it.
  reg::Hive hive = Store->Load();
  for (const char* key : {"ScreenSettings", "GSTSettings", "GSTCode", "GSTLabel", "MainWindow",
                          "Preference", "DataDirectory", "Valmora"}) {
    const reg::Key* k = hive.Find(std::string("Software\\Lodgemark\\") + key);
    ASSERT_NE(k, nullptr) << key;
    EXPECT_TRUE(k->Values.empty()) << key;
  }
}

TEST_F(Settings, OneMissingRateDefaultsTheWholeTaxTable) {
  auto& r = HostKey("GSTCode");
  for (int n = 1; n <= 6; ++n) {
    std::string s = std::to_string(n);
    r.WriteString("GSTCode" + s, "C" + s);
    // GSTRate3 is left out, so the stored table is incomplete.
    if (n != 3) r.WriteFloat("GSTRate" + s, 7.5);
    r.WriteString("GSTDescription" + s, "D" + s);
  }
  std::array<std::string, 6> codes, descriptions;
  std::array<rtl::Currency, 6> rates;
  ReadGSTCodes(codes, rates, descriptions);
  // With one rate absent, none of the stored codes, rates or descriptions is used, and all six
  // entries come from the defaults.
  EXPECT_EQ(codes[0], "S");
  EXPECT_EQ(rates[1].Raw, 0);
  EXPECT_EQ(descriptions[0], "Standard");

  // Once GSTRate3 is present, the stored table is taken whole; 2.25 at four decimal places becomes
  // raw 22500.
  r.WriteFloat("GSTRate3", 2.25);
  ReadGSTCodes(codes, rates, descriptions);
  EXPECT_EQ(codes[0], "C1");
  EXPECT_EQ(rates[2].Raw, 22500);
  EXPECT_EQ(descriptions[5], "D6");
}

TEST_F(Settings, EmptyTypeNamesTakeTheirOwnDefault) {
  auto& r = HostKey("Preference");
  for (int n = 1; n <= 8; ++n)
    r.WriteString("TypeDesc" + std::to_string(n), "Room " + std::to_string(n));
  r.WriteString("TypeDesc5", "");
  std::array<std::string, 8> names;
  ReadTypeDescriptions1To8(names);
  // An empty name defaults on its own: only the fifth entry changes, and the fourth keeps its
  // stored text.
  EXPECT_EQ(names[4], "Type5");
  EXPECT_EQ(names[3], "Room 4");
  // A name stored with another type fails the whole group.
  r.WriteInteger("TypeDesc2", 7);
  // With an integer in TypeDesc2, even the untouched fourth name falls back, here to Type4.
  ReadTypeDescriptions1To8(names);
  EXPECT_EQ(names[3], "Type4");
}

TEST_F(Settings, PathsExpandTheDocumentsTokenAndFallBackOnWrongTypes) {
  auto& r = HostKey("DataDirectory");
  r.WriteString("DataDir", "{userdocs}\\Hotel");
  // The token is replaced by the documents folder, and the rest, backslash included, is kept as
  // stored.
  EXPECT_EQ(ReadDataDir(), "/home/clerk/Documents\\Hotel");
  r.WriteString("DataDir", "C:\\Data");
  EXPECT_EQ(ReadDataDir(), "C:\\Data");
  r.WriteInteger("DataDir", 5);
  // An integer where text is expected gives the default data directory.
  EXPECT_EQ(ReadDataDir(), "/home/clerk/Documents/Reservation/Database");
  EXPECT_EQ(ExpandUserDocs("plain"), "plain");

  ::unsetenv("XDG_DOCUMENTS_DIR");
  // With neither the documents variable nor HOME set, no documents folder can be found.
  const char* home = std::getenv("HOME");
  std::string savedHome = home ? home : "";
  ::unsetenv("HOME");
  try {
    ReadDataDir();
    ADD_FAILURE() << "expected the Documents folder error";
  } catch (const rtl::Exception& e) {
    EXPECT_EQ(e.Message(), "Could not determine My Documents path");
  }
  // Text without the token also throws here, so the folder lookup does not wait for a token to be
  // found.
  EXPECT_THROW(ExpandUserDocs("plain"), rtl::Exception);
  // HOME is put back only if it was set before the test.
  if (home) ::setenv("HOME", savedHome.c_str(), 1);
}

TEST_F(Settings, StripeColourAcceptsNamesNumbersAndSystemColours) {
  auto& r = HostKey("ScreenSettings");
  // Names match regardless of case, a leading $ marks hex and plain digits are decimal. Unknown
  // text, empty text and 4294967295 (all 32 bits set) give the default stripe colour. clRed
  // reading as 0x0000FF shows that red sits in the lowest byte.
  const struct {
    const char* text;
    ui::TColor color;
  } cases[] = {
      {"clRed", 0x0000FF},          {"CLBTNFACE", ui::clBtnFace},
      {"$00FF8000", 0x00FF8000},    {"255", 255},
      {"not a colour", 0xF0FBFF},   {"", 0xF0FBFF},
      {"$FF00000F", ui::clBtnFace}, {"4294967295", 0xF0FBFF},
  };
  for (const auto& c : cases) {
    r.WriteString("GridStripeColor", c.text);
    EXPECT_EQ(ReadGridStripeColor(), c.color) << c.text;
  }
}

TEST_F(Settings, LanguageAndNumbersOfWrongTypeDefault) {
  HostKey("MainWindow").WriteString("Language", "3");
  // A language number stored as text is not converted; only an integer value counts.
  EXPECT_EQ(ReadLanguage(), 1);
  HostKey("MainWindow").WriteInteger("Language", 3);
  EXPECT_EQ(ReadLanguage(), 3);
  HostKey("Preference").WriteFloat("DefaultArrival", 0.625);
  EXPECT_EQ(ReadDefaultArrival(), 0.625);
}

TEST_F(Settings, WritersFailLoudlyWhenTheRegistryRefuses) {
  // While writes fail, both writers raise, yet a reader still returns its default.
  Store->SetFailWrites(true);
  EXPECT_THROW(WriteLogIn("x"), reg::ERegistryException);
  EXPECT_THROW(WriteCorvantaHasError(true), reg::ERegistryException);
  EXPECT_EQ(ReadLogIn(), "");  // readers still answer
  Store->SetFailWrites(false);
  WriteCorvantaHasError(true);
  WriteCorvantaErrorMsg("Login failed");
  // A plain registry object on the same store checks that the writers put their values under the
  // Corvanta key.
  reg::TRegistry r(Store);
  ASSERT_TRUE(r.OpenKey("\\Software\\Lodgemark\\Corvanta", false));
  EXPECT_TRUE(r.ReadBool("CorvantaHasError"));
  EXPECT_EQ(r.ReadString("CorvantaErrorMsg"), "Login failed");
}

TEST_F(Settings, ReadersGiveTheirDefaultsWhenTheFileCannotBeReached) {
  auto dir = std::filesystem::temp_directory_path() /
             ("valmora-unreachable-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // A folder that is a symbolic link to itself cannot be entered, whoever asks.
  std::filesystem::create_directory_symlink(dir / "loop", dir / "loop");
  // The store's file lies inside the looping folder, so opening it fails for reading and writing
  // alike.
  reg::SetCurrentUserStore(std::make_shared<reg::FileStore>((dir / "loop" / "HKCU.reg").string()));
  // Each reader below falls back to its default instead of raising; only the writer raises.
  EXPECT_EQ(ReadMaxNoNights(), 32);
  EXPECT_EQ(ReadLogIn(), "");
  EXPECT_TRUE(ReadShowmessage());
  EXPECT_EQ(ReadDataDir(), "/home/clerk/Documents/Reservation/Database");
  std::array<std::string, 8> names;
  ReadTypeDescriptions1To8(names);
  EXPECT_EQ(names[0], "Type1");
  EXPECT_THROW(WriteLogIn("x"), reg::ERegistryException);
  std::filesystem::remove_all(dir);
}

TEST(SettingsFile, RoomMappingSurvivesAcrossStoreObjects) {
  // A folder named after the process id keeps separate test processes from sharing one settings
  // file.
  auto dir =
      std::filesystem::temp_directory_path() / ("valmora-settings-" + std::to_string(::getpid()));
  std::string path = (dir / "HKCU.reg").string();
  reg::SetCurrentUserStore(std::make_shared<reg::FileStore>(path));
  // Index n holds the writer and reader of room ID n+1, so both arrays must list their functions
  // in the same order.
  void (*writers[16])(const std::string&) = {
      WriteRoomId1,  WriteRoomId2,  WriteRoomId3,  WriteRoomId4,  WriteRoomId5,  WriteRoomId6,
      WriteRoomId7,  WriteRoomId8,  WriteRoomId9,  WriteRoomId10, WriteRoomId11, WriteRoomId12,
      WriteRoomId13, WriteRoomId14, WriteRoomId15, WriteRoomId16};
  std::string (*readers[16])() = {ReadRoomId1,  ReadRoomId2,  ReadRoomId3,  ReadRoomId4,
                                  ReadRoomId5,  ReadRoomId6,  ReadRoomId7,  ReadRoomId8,
                                  ReadRoomId9,  ReadRoomId10, ReadRoomId11, ReadRoomId12,
                                  ReadRoomId13, ReadRoomId14, ReadRoomId15, ReadRoomId16};
  // Each value ends in byte 0xE9, above the ASCII range, so the round trip through the file must
  // keep non-ASCII bytes.
  for (int n = 0; n < 16; ++n) writers[n]("V-" + std::to_string(n + 1) + "-\xE9");
  WriteStopSale16(4);
  // A second store object reads the file as another process would.
  reg::SetCurrentUserStore(std::make_shared<reg::FileStore>(path));
  for (int n = 0; n < 16; ++n) EXPECT_EQ(readers[n](), "V-" + std::to_string(n + 1) + "-\xE9");
  EXPECT_EQ(ReadStopSale16(), 4);
  // Having no fixture, the test clears the current store itself before removing its folder.
  reg::SetCurrentUserStore(nullptr);
  std::filesystem::remove_all(dir);
}

}  // namespace
