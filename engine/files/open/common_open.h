#pragma once
// The open and close steps every local access method shares: find or open the physical file
// under the open mode and sharing slot the OPEN asks for, join a file the run unit already has
// open (checking the sharing rules between its connectors), create the logical descriptor,
// answer the OPEN, and on CLOSE keep the physical file while other connectors use it, moving
// its sharing slot to the mode that remains. A shared open that changes the mode keeps its
// descriptor: reopening would drop its locks and let another process in.
// The OPEN request must be the current parsed message. Runtime thread only.
#include <cstdint>
#include <string>

#include "engine/files/descriptors/file_descriptors.h"
#include "engine/files/protocol/fap_message.h"
#include "engine/files/protocol/fap_status.h"

namespace zep::engine {

// Statuses of the common open.
inline constexpr FapStatus kStatusMustExist = 53;           // 35
inline constexpr FapStatus kStatusCannotOpen = 311;         // 37,1
inline constexpr FapStatus kStatusOutputOfOpenFile = 1424;  // 90,5
inline constexpr FapStatus kStatusCreateExisting = 1683;    // 93,6
inline constexpr FapStatus kStatusNoRights = 1936;          // 90,7
inline constexpr FapStatus kStatusNotPermitted = 400;       // 90,1
inline constexpr FapStatus kStatusOpenEnded24 = 24980;      // 94,97
inline constexpr FapStatus kStatusConsole = 26004;          // 94,101
inline constexpr FapStatus kStatusLocksFailed = 27028;      // 94,105
inline constexpr FapStatus kStatusDetailOverflow = 8352;

// OpnFlg and ClsFlg bits: engine/files/protocol/fap_message.h.

// Open result flags.
inline constexpr uint32_t kOpenFinishShared = 0x04;
inline constexpr uint32_t kOpenLogicalExists = 0x08;
inline constexpr uint32_t kOpenPhysicalCreated = 0x20;
inline constexpr uint32_t kOpenOsOpened = 0x40;
inline constexpr uint32_t kOpenDevice = 0x200;
inline constexpr uint32_t kOpenExisted = 0x400;
inline constexpr uint32_t kOpenWriteThrough = 0x800;

// ClosePhysicalFile flags.
inline constexpr uint32_t kClosePhysicalKeepOpen = 0x01;
inline constexpr uint32_t kClosePhysicalDelete = 0x02;

// The open mode code of OpnFlg: sharing part (0x10, 0x20, 0x40) and access part (0, 1, 2).
uint8_t OpenModeOf(uint32_t opnFlg);
// The logical descriptor rights of an OPEN on a physical file of the given open mode.
uint32_t LogicalRightsOf(uint32_t opnFlg, uint8_t physicalMode);

// Opens or joins the physical file named by the request (or by *name when `givenName`); on
// success the physical descriptor is current and *name is its complete name. A failure
// leaves no descriptor and removes a file this OPEN created.
FapStatus OpenFileCommon(std::string* name, uint8_t organisation, uint32_t extraSize, uint32_t opnFlg,
                         uint32_t recordLength, bool givenName, uint32_t* resultFlags, uint64_t lockLimit);
// Creates the logical descriptor of the OPEN on the current physical descriptor.
FapStatus CreateLogicalDescriptor(uint32_t opnFlg, uint32_t keyLength, uint32_t recordLength, uint32_t segmentCount,
                                  uint32_t extra);
// Reopens the current file shared when the OPEN needed a stricter mode.
FapStatus FinishSharedOpen();
// The OpnInfo word of the current OPEN.
uint32_t OpenInfoOf(const IoLfdt* lfdt, uint32_t opnFlg, uint32_t resultFlags);
// Adds Org and OpnInfo of the current pair to the response.
bool PutOpenInfo(uint32_t opnFlg, uint32_t resultFlags);
// Answers the OPEN: Err (a status byte 0x24 becomes 24980), Info, and CompFile = name.
FapStatus ReplyOpenStatus(const std::string& name, FapStatus status, FapStatus info);
// Closes the current physical file once its logical descriptor is gone (see the flags).
FapStatus ClosePhysicalFile(uint32_t flags);
// The release of a session: closes every file of one organisation still open in it. A physical
// file left without connectors is closed here; each connector is closed by `closeConnector`,
// told whether its file was opened under a complete name (such files are deleted with it).
void CloseOpenFilesOfSession(uint8_t organisation, void (*closeConnector)(IoPfdt* pfdt, bool completeName));
// Undoes a failed OPEN after OpenFileCommon succeeded: frees the logical descriptor when one
// was made and closes the physical file, deleting it when this OPEN created it.
void UndoOpen(uint32_t resultFlags);
// Adds n (at most 15) to the detail of a status; 8352 when the detail's low half is not 0.
FapStatus AddStatusDetail(FapStatus status, uint32_t n);
// True when byte-range locks can be relied on where the file lies (always on this platform).
bool IsNtfsVolume(const OsFileParms& file);

}  // namespace zep::engine
