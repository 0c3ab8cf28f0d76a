#pragma once
// The texts the station shows the operator, kept exactly (UTF-8).
#include "engine/UpdateKind.h"

#include <cstdint>
#include <string>

namespace texts {

inline constexpr const char* DEVICE_NOT_CONNECTED = "장치가 연결되어 있지 않습니다 ! \n\nDevice is not connected ! ";
inline constexpr const char* SELECT_MODEL_FIRST =
    "먼저 상단의 모델을 선택하십시요 ! \n\nAt first, you have to select model ! ";
inline constexpr const char* CHECK_FILE_SELECTION = "Error : Please check file selection.";
inline constexpr const char* BATCH_STILL_RUNNING = "Error : A batch is still running.";

inline constexpr const char* UNIT_IN_RESET_MODE = "Error : Now, the Unit is Reset mode.";
inline constexpr const char* FILE_OPEN_ERROR = "Error - Db File Open Error";
inline constexpr const char* BOOT_LOAD_TX_FAIL = "Error - BOOT LOAD TX FAIL";
inline constexpr const char* BOOT_LOAD_RX_FAIL = "Error - BOOT LOAD RX FAIL";
inline constexpr const char* DATA_READ_FAIL = "Error : Packet TX[Data] Read";
inline constexpr const char* DATA_TX_FAIL = "Error : Packet TX[Data]";
// A unit held by another worker or station, or marked busy by its presenter;
// told once per batch however many units it concerns.
inline constexpr const char* UNIT_IN_USE = "Error : The unit is in use by another station.";
// A unit held by a system driver: no station can take it until the driver lets go.
inline constexpr const char* UNIT_HELD_BY_DRIVER = "Error : The unit is held by a system driver.";
// A unit this user may not open (its USB device node, or a unit folder's
// pipes, without read and write for it): the row's text, and what the
// operator is told once per batch to do about it.
inline constexpr const char* NO_ACCESS = "Error - No access";
inline constexpr const char* NO_ACCESS_HELP =
    "Error : This user may not open the unit. Install the station's udev rule (70-plenwick.rules) and plug the unit "
    "again: it gives the units to the user logged in at the machine's seat and to the group plugdev (join it, then "
    "log in again). A unit folder's pipes must be readable and writable by this user.";
// The unit under the row's device path is not the one Batch Update bound the
// row to (it was pulled and another plugged in its place): it is left alone.
inline constexpr const char* UNIT_REPLACED = "Error : Another unit is plugged in its place.";
// What the unit took is not what the file held at Batch Update: the file was
// rewritten meanwhile.
inline constexpr const char* FILE_CHANGED = "Error : The file changed while it was sent.";
// A row's failure text when the reset probe got no reply: such a unit is
// usually wedged mid-file and needs to be plugged again.
inline constexpr const char* NO_ANSWER = "Error - No answer";
// A row's kind text after a failure that has no message of its own.
inline constexpr const char* ROW_ERROR = "Error";

// The result a unit record keeps for work the operator stopped, and for a
// record whose station ended without finishing it.
inline constexpr const char* INTERRUPTED = "interrupted";
// Followed by the record store's path: the launch, or a worker, refused
// because its unit's record could not be written.
inline constexpr const char* RECORDS_NOT_WRITTEN = "Error : The unit records cannot be written: ";
// The row of a worker refused that way; the path, too long for a row, is in
// the operator's message.
inline constexpr const char* NO_RECORD = "Error - No record";
// Every failure text a row's kind text can show; the window makes each one fit its label.
inline constexpr const char* ROW_FAILURE_TEXTS[] = {
    FILE_OPEN_ERROR, BOOT_LOAD_TX_FAIL, BOOT_LOAD_RX_FAIL,   DATA_READ_FAIL, DATA_TX_FAIL, ROW_ERROR, NO_ANSWER,
    UNIT_IN_USE,     NO_RECORD,         UNIT_HELD_BY_DRIVER, UNIT_REPLACED,  FILE_CHANGED, NO_ACCESS};

inline constexpr const char* WAITING = "wait..";
inline constexpr const char* COMPLETE = "Complete";

// "Updating DB....", "Updating Voice....", "Updating Image...." (IMAGE and DEMO), "Updating FW....".
const char* UpdatingText(UpdateKind kind);

// "No 1." .. "No 8.": the row label of a slot, as the window shows it beside the row.
std::string RowName(std::uint8_t slot);

// The launch's notice when more units are connected than it serves.
std::string OnlyFirstUnitsServed(int served, int connected);
// With rows pinned to sockets (rows=): the launch's refusal when no unit sits
// in a socket it names, and its notice of units in sockets it does not name.
inline constexpr const char* NO_UNIT_IN_ROWS = "Error : No unit sits in a socket that rows= names.";
std::string UnitsNotInRows(int count);
// The launch's refusal of a file whose size the start command cannot announce.
std::string FileTooLarge(UpdateKind kind);
// What of a chosen file will not reach the units: a data file's bytes after
// its last whole 64-byte block, a firmware file's bytes after its 65,536-byte
// image. The operator decides at the launch whether it goes out so.
std::string UnsentBytes(UpdateKind kind, const std::string& path, std::uint64_t size, std::uint64_t unsent);
// The window's question after the texts of such files.
inline constexpr const char* SEND_ANYWAY_QUESTION = "Update anyway?";

// What the operator is told of a line's shared record store, each once: that
// records wait in the station's spool (the store, as messages name it, and
// why), and that all of them have gone through.
std::string RecordsWaiting(const std::string& store, const std::string& cause, const std::string& spool);
std::string RecordsThrough(const std::string& store);

}  // namespace texts
