#pragma once
// The configuration reader: chooses the sources (the C= file, else the host's attached
// configuration; then the X= file), reads their lines through the file manager, joins
// continuation lines, removes comments, splits statements into tokens, parses values and
// reports the first error with its position. The record types and keywords are in
// config_records.h. Runtime thread only; all state is process-wide.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zep::engine {

// Sources, as the error report names them. The attached configuration comes through the
// source that engine/core/attached_configuration.h describes.
inline constexpr int kConfigTypeBuiltin = 0;         // the attached configuration
inline constexpr int kConfigTypeOverrideFile = 1;    // C=
inline constexpr int kConfigTypeSupplementFile = 2;  // X=
inline constexpr int kConfigTypeAutomatic = 3;       // attached, from the automatic-configuration add-on

// Reader statuses (runtime error type 224, shown as 4nn).
inline constexpr uint32_t kCfgBadDelimiter = 736;   // 402
inline constexpr uint32_t kCfgUnknownName = 1248;   // 404
inline constexpr uint32_t kCfgNoMemory = 1504;      // 405
inline constexpr uint32_t kCfgListError = 2016;     // 407
inline constexpr uint32_t kCfgBadValue = 2528;      // 409
inline constexpr uint32_t kCfgFileNotFound = 2784;  // 410
inline constexpr uint32_t kCfgTooLong = 3040;       // 411

inline constexpr size_t kCfgLineMax = 510;
inline constexpr size_t kCfgAttachedLineMax = 509;
inline constexpr size_t kCfgStatementMax = 510;
inline constexpr size_t kCfgTokenMax = 160;

// The result of a failed reading.
struct ConfigurationError {
  uint32_t recordNumber = 0;  // 0: the error came from reading lines
  uint32_t status = 0;
  uint32_t column = 0;
  std::string statement;
  int type = kConfigTypeBuiltin;
};

// Reads every source through the file session, searching the directories of the environment
// variable for configuration files. True when all were read; else *error holds the first.
bool ReadConfiguration(uint32_t session, const char* searchPathVariable, ConfigurationError* error);

// ---- Services of the record handlers and keyword setters ----

// The next token of the statement: its length, 0 when there is none (or it is longer than
// 160 characters). With `wantDelimiter`, '=' and ',' also end an unquoted token. *delimiter is
// the character that ended it (a blank at the end of the statement).
size_t CfgNextToken(char* delimiter, bool wantDelimiter = true);
// The current token as read, its upper-case copy, and whether it was quoted.
std::string_view CfgTokenText();
std::string_view CfgTokenUpper();
bool CfgTokenQuoted();
// True when nothing but blanks is left in the statement.
bool CfgAtStatementEnd();
// Skips the rest of the statement (records that are accepted and ignored).
void CfgSkipStatement();

// Parses the token as a number (decimal, 0x... or ...h hexadecimal).
bool CfgParseNumber(size_t length, uint32_t* value);
// Parses the token as a character: one character, a number below 256 or a control name.
bool CfgParseCharacter(size_t length, uint8_t* character);
// The value of a control-character name (upper case), or -1.
int CfgControlCharacter(std::string_view name);

}  // namespace zep::engine
