#include "res/StringTable.h"

#include "res/ResourceIds.h"

namespace res {

const char* LoadResString(int id) {
  switch (id) {
    case IDS_ABOUTBOX: return "&About Plenwick...";
    // Bytes sent, then total bytes; the leading blank is part of the text.
    case IDS_PROGRESS_BYTES: return " %lu of %lu Bytes";
    default: return nullptr;
  }
}

}  // namespace res
