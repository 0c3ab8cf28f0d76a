#pragma once
// Numbers of the window's controls as the other layers address them.

namespace res::id {

// About box
inline constexpr int Ok = 1;

// Model radios, in template order.
inline constexpr int ModelKtA1 = 1071;
inline constexpr int ModelKtB2 = 1024;
inline constexpr int ModelKtC3C4 = 1023;
inline constexpr int ModelKtD5 = 1070;
inline constexpr int ModelKtE6 = 1072;
inline constexpr int ModelRadio[5] = {ModelKtA1, ModelKtB2, ModelKtC3C4, ModelKtD5, ModelKtE6};

// Kind groups: UPDATE box, path edit, FILE SELECT button.
inline constexpr int DbUpdateBox = 1008;
inline constexpr int DbPath = 1009;
inline constexpr int DbFileSelect = 1010;
inline constexpr int VoiceUpdateBox = 1016;
inline constexpr int VoicePath = 1017;
inline constexpr int VoiceFileSelect = 1018;
inline constexpr int ImageUpdateBox = 1025;
inline constexpr int ImagePath = 1026;
inline constexpr int ImageFileSelect = 1027;
inline constexpr int DemoUpdateBox = 1028;
inline constexpr int DemoPath = 1029;
inline constexpr int DemoFileSelect = 1030;
inline constexpr int FwUpdateBox = 1031;
inline constexpr int FwPath = 1032;
inline constexpr int FwFileSelect = 1033;
// Indexed by kind: DB, VOICE, IMAGE, DEMO, FW.
inline constexpr int UpdateBox[5] = {DbUpdateBox, VoiceUpdateBox, ImageUpdateBox, DemoUpdateBox, FwUpdateBox};
inline constexpr int PathEdit[5] = {DbPath, VoicePath, ImagePath, DemoPath, FwPath};
inline constexpr int FileSelect[5] = {DbFileSelect, VoiceFileSelect, ImageFileSelect, DemoFileSelect, FwFileSelect};

inline constexpr int UsbStatusBox = 1011;
inline constexpr int BatchUpdate = 1014;

// Status rows, indexed by unit slot (row n is slot n - 1).
inline constexpr int RowLabel[8] = {1012, 1013, 1037, 1043, 1049, 1055, 1061, 1067};
inline constexpr int LampPlaceholder[8] = {1006, 1007, 1036, 1042, 1048, 1054, 1060, 1066};
inline constexpr int ProgressBar[8] = {1004, 1005, 1034, 1040, 1046, 1052, 1058, 1064};
inline constexpr int KindText[8] = {1021, 1022, 1039, 1045, 1051, 1057, 1063, 1069};
inline constexpr int SizeText[8] = {1015, 1019, 1038, 1044, 1050, 1056, 1062, 1068};

}  // namespace res::id
