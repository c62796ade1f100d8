// Writes the seeds of the engine's fuzz targets into DIR/<target>/: small
// database files (plain and encrypted, tables with indexes, bounds, defaults,
// MEMO and BLOB columns in each compression), rollback journals of a commit
// over such a file, the definition streams of their
// kinds of table, compressed BLOB streams with their descriptors, and values
// and bit arrays in their stream forms.
//
//   FuzzSeeds DIR
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "../../sql/fuzz/FuzzFixture.h"
#include "JournalSeeds.h"
#include "SeedDatabases.h"
#include "foundation/VEXStream.h"
#include "foundation/VEXTypes.h"
#include "foundation/compression/VEXCompressedBLOBStream.h"
#include "foundation/value/VEXVariant.h"
#include "storage/VEXMetaDefCollections.h"

namespace {

namespace fs = std::filesystem;

// Creates the folder on every call, so callers need not, and truncates any seed of the same name
// left by an earlier run.
void WriteSeed(const fs::path& Folder, const std::string& Name, const std::vector<uint8_t>& Bytes) {
  fs::create_directories(Folder);
  std::ofstream out(Folder / Name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(Bytes.data()),
            static_cast<std::streamsize>(Bytes.size()));
}

// Copies the stream's first GetSize() bytes into a vector of its own, so the seed outlives the
// memory stream it was read from.
std::vector<uint8_t> BytesOf(vex::TVEXMemoryStream& Stream) {
  const auto* bytes = static_cast<const uint8_t*>(Stream.Buffer());
  return std::vector<uint8_t>(bytes, bytes + Stream.GetSize());
}

// ---- database files

void DatabaseSeeds(const fs::path& Folder) {
  using seeddb::MakeDatabase;
  fs::create_directories(Folder);
  // With no statements, the file holds no tables at all.
  MakeDatabase(Folder / "empty.vex", false, {});
  MakeDatabase(Folder / "guests.vex", false, seeddb::kGuests);
  MakeDatabase(Folder / "guests-encrypted.vex", true, seeddb::kGuests);
  // One file per algorithm, named notes-NONE.vex, notes-ZLIB.vex, notes-BZIP.vex and
  // notes-PPM.vex.
  for (const char* algorithm : {"NONE", "ZLIB", "BZIP", "PPM"})
    MakeDatabase(Folder / (std::string("notes-") + algorithm + ".vex"), false,
                 seeddb::NoteTable(algorithm));
  // Encryption and compression together, in a single seed.
  MakeDatabase(Folder / "notes-ZLIB-encrypted.vex", true, seeddb::NoteTable("ZLIB"));
  MakeDatabase(Folder / "linked-pages.vex", false, seeddb::LinkedPages());
}

// ---- rollback journals beside the guests' file of the journal fuzz target

void JournalSeeds(const fs::path& Folder) {
  // The guests' file is made in the seed folder only to read its bytes, then removed at once, so
  // only the journals stay behind as seeds.
  fs::create_directories(Folder);
  const fs::path file = Folder / "guests.vex";
  seeddb::MakeDatabase(file, false, seeddb::kGuests);
  const std::vector<uint8_t> bytes = dbwalk::ReadBytes(file.string());
  fs::remove(file);
  for (const int32_t pages : {0, 1, 3, 6})
    WriteSeed(Folder, "journal-" + std::to_string(pages) + ".bin",
              journalseed::JournalFor(bytes, pages));
  // Journals of commits that cut the file's tail: of free pages only, and
  // past the second PFS page (page 7872 with 1024-byte pages), whose image
  // the journal holds.
  const auto pagesEnd = [](int64_t Count) { return 380 + Count * 1024; };
  // Page count from the file size: the 380-byte prologue off, then 1024-byte pages, as
  // MakeDatabase sets them. A file of 380 + 10 * 1024 = 10620 bytes gives 10; a partial page at
  // the end is dropped by the division.
  const int64_t pages = (static_cast<int64_t>(bytes.size()) - 380) / 1024;
  // FileSizeBefore lies 20 pages past the file's end and the journal holds no map-page records, so
  // the cut it names covers free pages only.
  WriteSeed(Folder, "journal-cut-free.bin",
            journalseed::JournalOfCut(bytes, pagesEnd(pages + 20), {}));
  // pagesEnd(7900) is 380 + 7900 * 1024 = 8089980 bytes. The single record, for page 7872, holds
  // the image of the file's first PFS page.
  WriteSeed(Folder, "journal-cut-map.bin",
            journalseed::JournalOfCut(bytes, pagesEnd(7900), {7872}));
}

// ---- definition streams, taken from tables of the seed kinds

void MetadataSeeds(const fs::path& Folder) {
  // Returns the new definition so that a caller can chain a default value or a BLOB block size
  // onto it.
  auto add = [](vex::TVEXFieldDefs& Fields, const char* Name, vex::TVEXAdvancedFieldType Type,
                int32_t Size) {
    vex::TVEXFieldDef* def = Fields.AddCreated();
    def->Name = Name;
    def->SetFieldDefDataType(Type, Size);
    return def;
  };
  {
    vex::TVEXFieldDefs fields;
    vex::TVEXIndexDefs indexes;
    vex::TVEXConstraintDefs constraints;
    add(fields, "ID", vex::aftInteger, 0);
    add(fields, "NAME", vex::aftString, 20)->DefaultValue.SetAsAnsiString("none");
    add(fields, "NIGHTS", vex::aftSmallint, 0)->DefaultValue.SetAsSmallint(1);
    add(fields, "SEEN", vex::aftDateTime, 0);
    add(fields, "NOTE", vex::aftMemo, 0)->BLOBBlockSize = 512;
    add(fields, "WIDE", vex::aftWideString, 8);
    vex::TVEXIndexDef* pk = indexes.AddCreated();
    pk->Name = "PK";
    pk->Primary = true;
    pk->Unique = true;
    pk->SetColumnCount(1);
    pk->GetIndexColumn(0)->FieldName = "ID";
    // Bounds of 1 to 30 on NIGHTS of table Guest, the same bounds kGuests gives in SQL.
    vex::TVEXConstraintDefCheck* check = constraints.AddCheck();
    check->SetNames("NIGHTS", "Guest", "");
    check->MinValue.SetAsInt64(1);
    check->MaxValue.SetAsInt64(30);
    // Offsets are worked out before saving, so the stream carries them for the fields as defined.
    fields.RecalcFieldOffsets();
    // The seed is the three collections back to back: fields, then indexes, then constraints.
    vex::TVEXMemoryStream stream;
    fields.SaveToStream(stream);
    indexes.SaveToStream(stream);
    constraints.SaveToStream(stream);
    WriteSeed(Folder, "guest.bin", BytesOf(stream));
  }
  {
    // The same three collections, each empty: the smallest stream of this form.
    vex::TVEXFieldDefs fields;
    vex::TVEXIndexDefs indexes;
    vex::TVEXConstraintDefs constraints;
    vex::TVEXMemoryStream stream;
    fields.SaveToStream(stream);
    indexes.SaveToStream(stream);
    constraints.SaveToStream(stream);
    WriteSeed(Folder, "empty.bin", BytesOf(stream));
  }
}

// ---- compressed BLOB streams: descriptor, choices, carrying stream

void BlobSeeds(const fs::path& Folder) {
  std::string text;
  // Letters stepping by 7 modulo 26: 'a', 'h', 'o', ... for 700 characters.
  for (int i = 0; i < 700; ++i) text += static_cast<char>('a' + (i * 7) % 26);
  // Counts seeds across both loops: 4 algorithms × 4 lengths gives blob-0 to blob-15.
  int n = 0;
  for (const vex::TVEXCompressionAlgorithm algorithm :
       {vex::acaNone, vex::acaZLIB, vex::acaBZIP, vex::acaPPM}) {
    for (const int32_t length : {0, 5, 256, 700}) {
      vex::TVEXMemoryStream carrier;
      // Three lead bytes, so StartPosition is 3 rather than 0.
      const uint8_t lead[3] = {0xEE, 0xEE, 0xEE};
      carrier.Write(lead, sizeof lead);  // the BLOB starts past other bytes
      vex::TVEXBLOBDescriptor descriptor{};
      descriptor.BlockSize = 256;
      descriptor.StartPosition = sizeof lead;
      descriptor.CompressionAlgorithm = algorithm;
      descriptor.CompressionMode = 1;
      {
        // The block ends the BLOB stream's life before BytesOf reads the carrier. The descriptor
        // is taken back after the write, so the seed carries it as the stream left it.
        vex::TVEXCompressedBLOBStream blob(carrier, descriptor, true, false);
        // Length 0 writes nothing, which leaves an empty BLOB.
        if (length > 0) blob.Write(text.data(), length);
        descriptor = blob.BLOBDescriptor();
      }
      // Seed layout: the raw descriptor, one selector byte, then the carrier's bytes. Because the
      // inner loop has four lengths, n % 4 follows the length's place: n = 5 is ZLIB with length
      // 5, selector 1.
      std::vector<uint8_t> seed(sizeof descriptor + 1);
      std::memcpy(seed.data(), &descriptor, sizeof descriptor);
      seed[sizeof descriptor] = static_cast<uint8_t>(n % 4);
      const std::vector<uint8_t> bytes = BytesOf(carrier);
      seed.insert(seed.end(), bytes.begin(), bytes.end());
      WriteSeed(Folder, "blob-" + std::to_string(n++) + ".bin", seed);
    }
  }
}

// ---- values and bit arrays: one selector byte, then the stream form

void ValueSeeds(const fs::path& Folder) {
  // The first maker leaves the variant as it was constructed; each of the others sets one type.
  std::vector<std::function<void(vex::TVEXVariant&)>> makers = {
      [](vex::TVEXVariant&) {},
      [](vex::TVEXVariant& v) { v.SetAsShortint(-5); },
      [](vex::TVEXVariant& v) { v.SetAsSmallint(300); },
      [](vex::TVEXVariant& v) { v.SetAsInteger(123456); },
      [](vex::TVEXVariant& v) { v.SetAsInt64(-9000000000LL); },
      [](vex::TVEXVariant& v) { v.SetAsByte(200); },
      [](vex::TVEXVariant& v) { v.SetAsWord(60000); },
      [](vex::TVEXVariant& v) { v.SetAsCardinal(4000000000U); },
      [](vex::TVEXVariant& v) { v.SetAsSingle(1.5F); },
      [](vex::TVEXVariant& v) { v.SetAsDouble(-2.25); },
      [](vex::TVEXVariant& v) { v.SetAsCurrency(12.3456); },
      [](vex::TVEXVariant& v) { v.SetAsAnsiString("hotel"); },
      [](vex::TVEXVariant& v) { v.SetAsWideString(u"h\u00f4tel"); },
      [](vex::TVEXVariant& v) { v.SetAsLogical(true); },
      [](vex::TVEXVariant& v) { v.SetAsVEXDate(739000); },
      [](vex::TVEXVariant& v) { v.SetAsVEXTime(3600000); },
      [](vex::TVEXVariant& v) {
        v.SetAsAnsiString("2026-01-02");
        v.Cast(vex::bftDateTime);
      },
      [](vex::TVEXVariant& v) { v.SetData("blob\0bytes", 10, vex::bftBlob, true); },
      [](vex::TVEXVariant& v) { v.SetData("clob text", 9, vex::bftClob, true); },
      [](vex::TVEXVariant& v) {
        v.SetAsDouble(1);
        v.Cast(vex::bftExtended);
      },
  };
  int n = 0;
  for (auto& make : makers) {
    vex::TVEXVariant value;
    make(value);
    vex::TVEXMemoryStream stream;
    value.SaveToStream(stream);
    // Selector byte 0 marks a value seed; the bit-array seeds below start with 1.
    std::vector<uint8_t> seed{0};
    const std::vector<uint8_t> bytes = BytesOf(stream);
    seed.insert(seed.end(), bytes.begin(), bytes.end());
    WriteSeed(Folder, "value-" + std::to_string(n++) + ".bin", seed);
  }
  for (const int32_t size : {0, 1, 9, 64, 300}) {
    vex::TVEXBitsArray bits;
    bits.SetSize(size);
    // Sets every third bit: size 9 sets bits 0, 3 and 6, and size 0 sets none.
    for (int32_t i = 0; i < size; i += 3) bits.SetBit(i, true);
    vex::TVEXMemoryStream stream;
    bits.SaveToStream(stream);
    std::vector<uint8_t> seed{1};
    const std::vector<uint8_t> bytes = BytesOf(stream);
    seed.insert(seed.end(), bytes.begin(), bytes.end());
    WriteSeed(Folder, "bits-" + std::to_string(size) + ".bin", seed);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Exactly one argument is required. Exit code 2 means bad usage, while 1 means a seed could not
  // be made.
  if (argc != 2) {
    std::fprintf(stderr, "usage: FuzzSeeds DIR\n");
    return 2;
  }
  // DIR is made absolute before StartOnce, so it is taken relative to the caller's folder.
  const fs::path out = fs::absolute(argv[1]);
  sqlfuzz::StartOnce();  // works in a folder of its own
  try {
    // The same database seeds serve both the read target and the write target.
    DatabaseSeeds(out / "FuzzDatabaseFile");
    DatabaseSeeds(out / "FuzzDatabaseWrite");
    JournalSeeds(out / "FuzzRollbackJournal");
    MetadataSeeds(out / "FuzzMetadataStream");
    BlobSeeds(out / "FuzzBlobStream");
    ValueSeeds(out / "FuzzValueStream");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "FuzzSeeds: %s\n", e.what());
    return 1;
  }
  return 0;
}
