#include "DateTimeFix.h"

#include "rtl/FormatSettings.h"

namespace valmora {

// The settings are read through a locale object of their own (newlocale), so
// the host's setlocale/uselocale state is never touched.
void DateTimeFix() { rtl::CreateFormatSettings(); }

}  // namespace valmora
