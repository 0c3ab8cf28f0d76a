#pragma once
// The kinds of data a unit takes, in the order a worker sends them.
#include <cstdint>

enum class UpdateKind : std::uint8_t { DB = 0, VOICE = 1, IMAGE = 2, DEMO = 3, FW = 4 };

inline constexpr int UPDATE_KIND_COUNT = 5;

inline constexpr UpdateKind UPDATE_KINDS[UPDATE_KIND_COUNT] = {UpdateKind::DB, UpdateKind::VOICE, UpdateKind::IMAGE,
                                                               UpdateKind::DEMO, UpdateKind::FW};

// "DB", "VOICE", "IMAGE", "DEMO", "FW": the kind's name as the window shows it.
const char* UpdateKindName(UpdateKind kind);
