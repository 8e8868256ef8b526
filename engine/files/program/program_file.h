#pragma once
// The program-file organisation (organisation 8): a plain file of fixed-size record slots
// addressed by record number, read and written through the block buffer pool in 512-byte
// blocks. Object programs and libraries are read through it. A program file is used by one
// connector exclusively: it is opened WITH LOCK, either for reading or as OUTPUT.
#include <cstdint>
#include <memory>

#include "engine/files/descriptors/file_descriptors.h"
#include "engine/files/protocol/fap_status.h"

namespace zep::engine {

inline constexpr uint32_t kProgramFileBlockSize = 512;

// Statuses of the organisation.
inline constexpr FapStatus kStatusAtEnd = 16;               // 10
inline constexpr FapStatus kStatusNoRecord = 35;            // 23
inline constexpr FapStatus kStatusBadRequest = 144;         // 90
inline constexpr FapStatus kStatusNoPosition = 150;         // 96
inline constexpr FapStatus kStatusRecordZero = 292;         // 24,1
inline constexpr FapStatus kStatusRecordTooShort = 919;     // 97,3
inline constexpr FapStatus kStatusRecordTooLong = 1175;     // 97,4
inline constexpr FapStatus kStatusBadOpenFlags = 8596;      // 94,33
inline constexpr FapStatus kStatusBadRecordSizes = 8852;    // 94,34
inline constexpr FapStatus kStatusBadMaximumRecord = 9108;  // 94,35
inline constexpr FapStatus kStatusBadBlockSizes = 9620;     // 94,37
inline constexpr FapStatus kStatusFileTooLarge = 26516;     // 94,103

// The physical part of a program file.
struct ProgramFilePart : OrganisationPart {
  uint32_t recordSize = 0;
  uint64_t fileSize = 0;
  uint32_t recordCount = 0;
};

// The logical part: record numbers counted from 0.
struct ProgramConnectorPart : OrganisationPart {
  uint32_t currentRecord = 0;
  uint32_t lastRead = 0;
  uint8_t readState = 0;  // 0 no position, 2 a record was read
};

// The request routines (on the current message and the current descriptors).
FapStatus ProgramFileOpen(uint8_t* recordArea);
FapStatus ProgramFileClose(uint8_t* recordArea);
FapStatus ProgramFileReadRandom(uint8_t* recordArea);
FapStatus ProgramFileReadNext(uint8_t* recordArea);
FapStatus ProgramFileRewriteRandom(uint8_t* recordArea);
FapStatus ProgramFileWriteRandom(uint8_t* recordArea);
FapStatus ProgramFileEstablish(uint8_t* recordArea);
FapStatus ProgramFileRelease(uint8_t* recordArea);

// Closes the current connector of a file of numbered record slots (program files, relative
// files with slotSize = record size + 4): releases its locks, writes out its blocks (cutting a
// partial last slot of an unshared file whose write-out failed) and closes the physical file.
FapStatus CloseNumberedFile(uint32_t clsFlg, uint32_t slotSize, uint32_t* recordCount);

// What an organisation of numbered record slots adds to the OPEN that OpenNumberedFile runs.
class NumberedOpenSteps {
 public:
  virtual ~NumberedOpenSteps() = default;
  // The file part the first connector of a physical file makes.
  virtual std::unique_ptr<OrganisationPart> MakeFilePart() = 0;
  // Checks the physical file (its part, its size) before the connector is made.
  virtual FapStatus CheckFile(IoPfdt* pfdt, uint32_t result) = 0;
  virtual std::unique_ptr<OrganisationPart> MakeConnectorPart() = 0;
  // Completes the new connector; *recordNumber is the record number the reply carries.
  virtual FapStatus FinishConnector(IoPfdt* pfdt, IoLfdt* lfdt, uint32_t result, uint32_t* recordNumber) = 0;
  // Fields of the reply that come before the open information.
  virtual void PutReplyFields() {}
};

// The OPEN of program and relative files: the common open, the first connector's file part with
// blocks (and positions) of blockSize bytes, the logical descriptor with its connector part, and
// the reply. A failure after the common open undoes it.
FapStatus OpenNumberedFile(uint8_t org, uint32_t opnFlg, uint32_t recordSize, uint32_t blockSize, uint64_t lockLimit,
                           NumberedOpenSteps& steps);

// Registers the organisation's routines with the local dispatch.
void RegisterProgramFileMethod();

}  // namespace zep::engine
