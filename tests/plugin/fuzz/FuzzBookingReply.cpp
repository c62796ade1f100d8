// Fuzzes the reading of a retrieval's reply, which comes from the network: the
// document is loaded as the import loads it and every booking item is read
// into the working records, as the import reads each before it stores it. A
// reply the XML parser refuses, or an item whose texts do not convert, must
// end in the platform's own exceptions: never a crash, a sanitizer report, a
// leak or a hang.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "OtaDataModule.h"
#include "ValmoraLibrary.h"
#include "ValmoraMessages.h"
#include "net/XmlDocument.h"
#include "rtl/Exception.h"

// The engine and the plug-in's state are started as the library's load
// starts them, once for the whole run.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  valmora::LibraryLoad();
  valmora::ResetModuleState();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  net::XmlDocument doc;
  if (!doc.LoadXML(std::string_view(reinterpret_cast<const char*>(Data), Size))) return 0;
  for (const net::XmlNode& item : doc.GetElementsByTagName("item")) {
    valmora::ClearGuestRecords();
    try {
      valmora::ParseBookingNode(item.ChildNodes());
    } catch (const rtl::Exception&) {
    }
  }
  return 0;
}
