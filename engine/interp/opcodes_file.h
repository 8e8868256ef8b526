#pragma once
// File statement opcodes: selecting the current file of the program's file table, the
// statement options and values, the verb through the file statement layer, the FILE STATUS
// item, the AT END / INVALID KEY result, the failure road (USE procedure, continuing, or the
// I/O error report), LINAGE page arithmetic and WRITE ADVANCING, and the selection of the
// communication descriptions that share the file table.
#include <cstdint>
#include <string>

#include "engine/files/statements/file_verbs.h"
#include "engine/interp/loader/program.h"

namespace zep::engine {

struct OpcodeTables;

// Index of the operation names of the I/O error report ("Close" ... "DeleteFile").
enum class FileOperation : int8_t {
  kNone = -1,
  kClose = 0,
  kCloseUnit,
  kDeleteRandom,
  kDelete,
  kOpen,
  kReadRandom,
  kReadNext,
  kRewriteRandom,
  kRewrite,
  kStart,
  kUnlock,
  kWriteRandom,
  kWrite,
  kReadPrevious,
  kCloseStructure,
  kDeleteFile,
};
const char* FileOperationName(FileOperation operation);

// The last file operation of the run, kept by every file statement (read by the built-in
// routines): its operation, where it ran, its status, the file's name as the performing
// program declares it and the name the file was last opened under.
struct LastFileOperation {
  bool recorded = false;
  FileOperation operation = FileOperation::kNone;
  uint32_t line = 0;  // line number: the program's line base plus the statement's line
  uint16_t statement = 0;
  FapStatus status = 0;
  std::string declaredName;  // the bytes of the file-name item
  std::string openedName;    // "" when the file was never opened
};
const LastFileOperation& TheLastFileOperation();
void ForgetLastFileOperation();

// The interpreter's file registers.
struct FileStatementRegisters {
  FileTableRow* currentRow = nullptr;   // the row the statement works on
  uint8_t* currentFile = nullptr;       // its control block
  FileTableRow* declaredRow = nullptr;  // the row the instruction names
  uint8_t* declaredFile = nullptr;
  FileOperation operation = FileOperation::kNone;
  bool beforeFooting = false;      // LINAGE line before the footing area
  FileTableRow* ccdRow = nullptr;  // the selected communication description
  uint8_t* ccd = nullptr;
  uint8_t* ccdData = nullptr;  // connector word 1 of the description
};
FileStatementRegisters& TheFileStatementRegisters();

// Row n of the file table of the executing program's nest; a row beyond the table is
// internal error 10.
FileTableRow* GetFileTableEntry(uint32_t n);

// The file statement layer's connector of a row (created on first use).
FileConnector& ConnectorOfRow(FileTableRow* row);

// Targets of opcodes 94-96 and values of opcode 118 that belong to the current file.
bool ApplyFileItemValue(unsigned subCode, uint32_t value, bool ok);
bool LoadFileRuntimeValue(unsigned subCode, int32_t* value);

// Binds the rows of a program's declaratives table into its files' control blocks.
void BindUseDeclaratives(ProgramEntry* entry);
// Closes the open files of a program whose image is freed, and forgets their connectors.
void CloseProgramFiles(ProgramEntry* entry);
// End of the run: closes every EXTERNAL file still open and forgets the files' shared rows.
void CloseExternalFiles();

// Control-block byte 31 bit 0x20: the sort-merge file, or a file a SORT or MERGE has open.
inline constexpr uint8_t kLockSortFile = 0x20;

// The file operations of SORT and MERGE on rows of the file table (USING, GIVING and the
// sort-merge file). Each makes the row the current file as a file statement does, updates its
// FILE STATUS item and answers its status word.
// OPEN (options 0: INPUT, 0x84: OUTPUT WITH LOCK), binding the items as OPEN does; 577 when
// the file is open already. A file that opens carries the sort's mark (the program's own
// statements on it are sort-merge error 301) until the sort closes it.
FapStatus SortOpenFile(uint32_t row, uint8_t options);
// Any other verb; after CLOSE the file's buffers are freed and the sort's mark removed. A user
// break pending after the verb ends the run, unless `checkBreak` is false (the statement's
// clean-up). A WRITE of a LINAGE file advances one line, starting a new page when the page is
// full.
FapStatus SortFileVerb(uint32_t row, uint8_t verb, uint8_t options, bool checkBreak = true);
// Makes the row current and answers its control block and connector.
uint8_t* SortSelectFile(uint32_t row, FileConnector** connector);
// The USE procedure of the row's failed operation: false when it has none; else it has been
// performed (its end returns to the sort's declarative-end hook) and the interpreter runs it
// from the InstructionPointer.
bool SortPerformUseProcedure(uint32_t row);
// Stores the record number into the RELATIVE KEY item of a relative file's row (control-block
// bytes 96-97 name the item; 0: none).
void SortStoreRelativeKey(uint32_t row, uint32_t recordNumber);
// Ends the run with the I/O error of the row, with `status` as its status word.
[[noreturn]] void SortReportFileError(uint32_t row, FapStatus status);

void InstallFileOpcodes(OpcodeTables& tables);

}  // namespace zep::engine
