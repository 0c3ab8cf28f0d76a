#pragma once
// The window's string table.

namespace res {

// The text of string id (IDS_... in ResourceIds.h), nullptr for an unknown id.
const char* LoadResString(int id);

}  // namespace res
