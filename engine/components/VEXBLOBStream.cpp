/*
 * Presents one BLOB field of a TVEXDataSet as a stream by forwarding reads, writes, seeks and size
 * changes to an engine BLOB stream opened through the dataset. The constructor attaches this
 * object to the engine stream, and detaching happens in one of two ways: the destructor closes the
 * BLOB, or the engine closes it and calls EngineStreamClosed. After either, or when no engine
 * stream was opened, every operation returns 0 or an empty span. A change is reported to the field
 * and dataset when the stream closes modified.
 */
#include "components/VEXBLOBStream.h"

#include <utility>

#include "components/VEXDataSet.h"
#include "db/Fields.h"
#include "foundation/VEXExcept.h"
#include "foundation/VEXGuards.h"
#include "foundation/compression/VEXCompressedBLOBStream.h"
#include "storage/VEXSeams.h"

namespace vex {

TVEXBLOBStream::TVEXBLOBStream(db::TBlobField* Field, db::TBlobStreamMode Mode) {
  auto* dataSet = dynamic_cast<TVEXDataSet*>(Field->DataSet());
  // Only fields belonging to a TVEXDataSet can be opened.
  if (dataSet == nullptr) RaiseNilPointer(10108);
  if (Mode != db::bmRead && dataSet->ReadOnly())
    throw EVEXException(10106, "Dataset is in read only mode");
  // The engine stream is opened for the dataset's field of that name, while FField keeps the field
  // that was passed in.
  auto* field = static_cast<db::TBlobField*>(dataSet->FieldByName(Field->FieldName()));
  auto* engine = static_cast<TVEXLocalBLOBStream*>(dataSet->OpenEngineBLOBStream(field, Mode));
  // Without an engine stream the object stays unattached and every later call returns 0 or an
  // empty span.
  if (engine == nullptr) return;
  FBLOBStream = engine;
  SetBlockSize(engine->BlockSize());
  FField = Field;
  FDataSet = dataSet;
  // Attached only once nothing can fail any more: a stream that is never
  // built must not be told anything later.
  if (Mode == db::bmWrite) Truncate();
  engine->SetUserBLOBStream(this);
}

TVEXBLOBStream::~TVEXBLOBStream() {
  // The pointer is cleared first, so any call made while closing finds the stream detached.
  TVEXLocalBLOBStream* engine = std::exchange(FBLOBStream, nullptr);
  if (engine == nullptr) return;
  // Read before detaching, while the engine stream is still reachable.
  const bool modified = engine->Modified();
  engine->SetUserBLOBStream(nullptr);
  try {
    FDataSet->CloseBlob(FField);
  } catch (const std::exception& e) {
    // A destructor must not throw, so a fault in closing is reported instead.
    ReportReleaseFault(e);
  }
  if (modified) NotifyFieldChanged();
}

void TVEXBLOBStream::EngineStreamClosed(bool Modified) noexcept {
  // The engine has closed the stream itself, so the destructor later has nothing to close.
  FBLOBStream = nullptr;
  if (Modified) NotifyFieldChanged();
}

void TVEXBLOBStream::NotifyFieldChanged() noexcept {
  try {
    FField->SetModified(true);
    FDataSet->DataEvent(db::deFieldChange, *FField);
  } catch (const std::exception&) {
    try {
      FDataSet->InternalHandleException();
    } catch (const std::exception& e) {
      ReportReleaseFault(e);
    }
  } catch (...) {
    // Nothing but std::exception is thrown by the system; a foreign one is
    // dropped rather than let out of a destructor.
  }
}

int64_t TVEXBLOBStream::CompressedSize() {
  if (FBLOBStream == nullptr) return 0;
  return CompressedBLOBStreamOf(FBLOBStream->TemporaryStream(), 10108).CompressedSize();
}

void TVEXBLOBStream::Truncate() { SetSize(Seek(0, rtl::soFromCurrent)); }

int32_t TVEXBLOBStream::Read(void* Buffer, int32_t Count) {
  return FBLOBStream != nullptr ? FBLOBStream->Read(Buffer, Count) : 0;
}

int32_t TVEXBLOBStream::Write(const void* Buffer, int32_t Count) {
  if (FBLOBStream == nullptr) return 0;
  const int32_t written = FBLOBStream->Write(Buffer, Count);
  // Only a write that stored bytes marks the BLOB modified.
  if (written > 0) FBLOBStream->SetModified(true);
  return written;
}

int64_t TVEXBLOBStream::Seek(int64_t Offset, rtl::TSeekOrigin Origin) {
  return FBLOBStream != nullptr ? FBLOBStream->Seek(Offset, Origin) : 0;
}

std::span<const uint8_t> TVEXBLOBStream::HeldBytes(int64_t From, int64_t Count) {
  if (FBLOBStream == nullptr) return {};
  return FBLOBStream->HeldBytes(From, Count);
}

int64_t TVEXBLOBStream::GetSize() { return FBLOBStream != nullptr ? FBLOBStream->GetSize() : 0; }

void TVEXBLOBStream::SetSize(int64_t NewSize) {
  if (FBLOBStream == nullptr) return;
  FBLOBStream->SetSize(NewSize);
  // Marked modified only when the engine stream actually took the new size.
  if (FBLOBStream->GetSize() == NewSize) FBLOBStream->SetModified(true);
}

}  // namespace vex
