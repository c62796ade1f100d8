// The platform's wide-text functions in the shape the engine binds them.
#include "foundation/value/VEXWideText.h"

#include <span>

#include "foundation/VEXStartup.h"
#include "text/Text.h"

namespace vex {

namespace {

// The characters of a zero-terminated text read at most Count far (Count < 0:
// no limit).
size_t BoundedCount(const char16_t* Text, int32_t Count) {
  // Counts up to the first terminator, stopping at Count when Count is not negative: for u"abc", a
  // Count of 2 gives 2 and a Count of -1 gives 3.
  size_t n = 0;
  while ((Count < 0 || n < static_cast<size_t>(Count)) && Text[n] != 0) ++n;
  return n;
}

int32_t PlatformCompareStringW(uint32_t /*Locale*/, uint32_t Flags, const char16_t* String1,
                               int32_t Count1, const char16_t* String2, int32_t Count2) {
  try {
    const bool ignoreCase = (Flags & NORM_IGNORECASE) != 0;
    // Only ignore-case together with ignore-nonspace takes the primary-level comparison, on views
    // cut at a terminator by BoundedCount. Every other flag combination passes the raw counts and
    // the ignore-case bit to CompareWide. SORT_STRINGSORT is never read here.
    const text::Order order =
        ignoreCase && (Flags & NORM_IGNORENONSPACE) != 0
            ? text::ComparePrimary(std::u16string_view(String1, BoundedCount(String1, Count1)),
                                   std::u16string_view(String2, BoundedCount(String2, Count2)))
            : text::CompareWide(String1, Count1, String2, Count2, ignoreCase);
    // Less, Equal and Greater become 1, 2 and 3, so 0 stays free to mean failure.
    switch (order) {
      case text::Order::Less:
        return 1;
      case text::Order::Equal:
        return 2;
      case text::Order::Greater:
        return 3;
    }
  } catch (const text::TextError&) {
    // The platform reports a failed comparison by 0; the caller raises.
  }
  // Reached after a caught TextError, or for an order outside the three listed cases.
  return 0;
}

uint32_t PlatformCharUpperBuffW(char16_t* Text, uint32_t Length) {
  text::UpperCaseInPlace(std::span<char16_t>(Text, Length));
  return Length;
}

uint32_t PlatformCharLowerBuffW(char16_t* Text, uint32_t Length) {
  text::LowerCaseInPlace(std::span<char16_t>(Text, Length));
  return Length;
}

// Bound by the engine's start-up, before anything compares or cases text.
constinit TVEXTextFunctions gBoundTextFunctions = {nullptr, nullptr, nullptr};

std::u16string CaseWideText(std::u16string_view S, uint32_t (*Function)(char16_t*, uint32_t)) {
  std::u16string result(S);
  // An empty text is returned without a call, so the case function never gets a zero length.
  if (!result.empty()) Function(result.data(), static_cast<uint32_t>(result.size()));
  return result;
}

}  // namespace

const TVEXTextFunctions& BoundTextFunctions() {
  // Only the comparison pointer is tested. A table replaced with a null comparison raises here
  // even when its case functions are set.
  if (gBoundTextFunctions.CompareStringW == nullptr)
    RaiseEngineNotStarted("The wide-text functions");
  return gBoundTextFunctions;
}

void BindTextFunctions() {
  gBoundTextFunctions = {PlatformCompareStringW, PlatformCharUpperBuffW, PlatformCharLowerBuffW};
}

void UnbindTextFunctions() noexcept { gBoundTextFunctions = {nullptr, nullptr, nullptr}; }

TVEXTextFunctions ReplaceBoundTextFunctions(const TVEXTextFunctions& Functions) {
  // Returning the old table lets a test restore it by passing it back.
  const TVEXTextFunctions previous = gBoundTextFunctions;
  gBoundTextFunctions = Functions;
  return previous;
}

std::u16string UpperCaseWideText(std::u16string_view S) {
  return CaseWideText(S, BoundTextFunctions().CharUpperBuffW);
}

std::u16string LowerCaseWideText(std::u16string_view S) {
  return CaseWideText(S, BoundTextFunctions().CharLowerBuffW);
}

}  // namespace vex
