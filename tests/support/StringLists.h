// A string list written in place, for the engine calls that take index fields,
// orders and case options as lists.
//
//   def.AssignByNames(List({"Name"}), List({"ASC"}), List({"CASE"}));
#pragma once

#include <initializer_list>

#include "rtl/Lists.h"

namespace testsupport {

inline rtl::TStringList List(std::initializer_list<const char*> items) {
  rtl::TStringList list;
  for (const char* item : items) list.Add(item);
  return list;
}

}  // namespace testsupport
