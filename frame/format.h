// What a reader file hands to registration: its descriptor row and its
// three entry points. Reader files include this and frame/text.h.
#pragma once
#include "frame/records.h"
#include "frame/text.h"

namespace bf {

struct FormatEntry {
  tFormatInfo* Info;
  DetectFn Detect;
  GetItemFn GetItem;
  CloseFn Close;
};

}  // namespace bf

// Declares the format's entry for the registration order (frame/register.cpp).
#define BF_FORMAT(Id, row, detect, getItem, close) \
  constinit ::bf::FormatEntry kFormat##Id = {&row, detect, getItem, close}
