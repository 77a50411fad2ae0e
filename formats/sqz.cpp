// SQZ: reader not written yet; recognises nothing.
#include "frame/format.h"

namespace bf {
namespace {

constinit tFormatInfo kRow = {.Tag = "SQZ"};

i32 BF_CALL Detect(void**, const char*, i32, u32) { return 0; }
i32 BF_CALL GetItem(void*, tArcItem*, u32) { return NoMoreItems; }
i32 BF_CALL Close(void**) { return 0; }

}  // namespace

BF_FORMAT(Sqz, kRow, Detect, GetItem, Close);

}  // namespace bf
