/*
 * Builds at compile time a table with one entry for each catalogue number and answers lookups from
 * it by index. Only the numbers with a text of their own are listed; the rest are filled with a
 * common placeholder, so a lookup inside the range does not give null. Callers split an entry into
 * its kind letter and its text and put values in place of the numbered markers.
 */
#include "engine/base/message_catalogue.h"

#include <array>

#include "engine/base/messages.h"

namespace zep::engine {

namespace {

struct CatalogueText {
  // The number callers pass, counted from kRunMessageFirst. The order of the list does not matter,
  // but of two lines with the same number the later would win.
  int number;
  const char* entry;  // kind letter, then the text
};

// Every number not listed here holds "<unused message>".
constexpr CatalogueText kNamedEntries[] = {
    {1, "IYy"},
    {2, "INn"},
    {3, "IZEP Service - Version %1 for %2."},
    {4, "I12.08"},
    {5, "I64-Bit Linux"},  // the platform this build runs on
    {9, "I"},
    {11, "I%1 option not valid."},
    {14, "IUsage:    {{StartService (name [options] [,library1 [,library2]...])}}"},
    {15, "IOptions:  [A=arguments] [B=buffersize] [C=cfgfile1] [D] [F=fillchar] [I] [K]"},
    {16, "I   [L=libname] [M] [Q=mcssym] [S=switches] [T=sortsize] [V] [X=cfgfile2]"},
    {19, "I<unused message 19>"},
    {20, "I<unused message 20>"},
    {21, "IZEP Service %1 %2.  %3%4."},
    {22, "IZEP Service %1 %2 on %3 file %4."},
    {23, "IZEP Service %1 %2 at line %3 in program %4 (%5) compiled %6."},
    {24, "IZEP Service %1 %2 at record number %3 %4."},
    {25, "IError processing library"},
    {26, "IError loading main program"},
    {27, "IError processing configuration"},
    {28, "Iin attached configuration"},
    {29, "Iin overriding configuration file"},
    {30, "Iin supplemental configuration file"},
    {31, "II/O error"},
    {32, "Iinternal error"},
    {33, "Idata reference error"},
    {34, "Iprocedure error"},
    {35, "Itraceback"},
    {36, "Ioperator requested termination"},
    {37, "Isort-merge error"},
    {38, "Imessage control error"},
    {39, "Icomplete"},
    {40, "Iconfiguration error"},
    {41, "I== unused message =="},
    {42, "IZEP Service %1 %2 at line %3 in program %4 (%5)."},
    {43, "P\"%1\" at line %3 in program %4 (%5).  Continue (Y/N)? "},
    {44, "ICommand Error"},
    {45, "IIndex Error"},
    {46, "ILine?"},
    {47, "IZEP Service %1 %2 at line %3 in program %4."},
    {48, "IFIELD CONTAINS NONALPHABETIC CHARACTER(S)"},
    {49, "IFIELD CONTAINS NONNUMERIC CHARACTER(S)"},
    {50, "ITOO MANY SIGNS ENTERED"},
    {51, "ITOO MANY DECIMAL POINTS"},
    {52, "IDATA ENTRY IS REQUIRED"},
    {53, "IFULL FIELD IS REQUIRED"},
    {54, "ITOO MANY INTEGER PLACES"},
    {55, "ITOO MANY DECIMAL PLACES"},
    {56, "IILLEGAL EMBEDDED SIGN"},
    {57, "ITOO MANY DIGITS"},
    {58, "IFIELD DOES NOT PERMIT A SIGN"},
    {59, "ICOBOL EXTERNAL mismatch for %1 %2."},
    {60, "Idata-name"},
    {61, "Ifile-name"},
    {62, "Iindex-name"},
    {63, "IAddress too big"},
    {64, "IQualification ambiguous"},
    {65, "IColon (:) expected"},
    {66, "IDword alignment"},
    {67, "IExtraneous characters"},
    {68, "IIN or OF expected"},
    {69, "ILeft parenthesis expected"},
    {70, "ILength too big"},
    {71, "INonzero integer expected"},
    {72, "IName undefined"},
    {73, "IIdentifier not a data item"},
    {74, "IIdentifier expected"},
    {75, "IProgram not compiled with Y option"},
    {76, "INot enough free memory to continue"},
    {77, "INo such external"},
    {78, "INo such parameter"},
    {79, "IOffset too big"},
    {80, "IRight parenthesis expected"},
    {81, "IIncorrect number of subscripts"},
    {82, "ISubscript value too big"},
    {83, "IQualifier undefined"},
    {85, "I"},
    {86, "I"},
    {87, "I%1,%2"},
    {88, "I%1, Unknown OS error %2"},
    {89, "I%1, File Manager Detected error %2"},
    {90, "I%1, MS-DOS error %2"},
    {91, "I%1, OS/2 error %2"},
    {92, "I%1, UNIX error %2"},
    {93, "I%1, KV/ROS error %2"},
    {94, "I%1, Btrieve error %2"},
    {95, "I%1, Informix error %2"},
    {96, "I%1, Oracle error %2"},
    {97, "I%1, AmigaDos error %2"},
    {98, "I%1, Open File Manager error %2"},
    {99, "I%1, C Library error %2"},
    {100, "I%1, MS-Windows error %2"},
    {101, "I%1, NetWare error %2"},
    {102, "I%1, VMS error %2"},
    {103, "I%1, KV/Pravex Server error %2"},
    {104, "I%1, KV/Pravex Client error %2"},
    {105, "I%1, KV/Pravex TLI error %2"},
    {106, "I%1, KV/Pravex TLISYS error %2"},
    {107, "I%1, KV/Pravex NetBIOS error %2"},
    {108, "I%1, KV/Pravex SPX error %2"},
    {109, "I%1, KV/Pravex WinSock error %2"},
    {110, "I"},
    {111, "I"},
    {113, "INo such based linkage item"},
    {114, "IIndex-name inconsistency"},
    {115, "IPointer inconsistency"},
    {116, "IPointer memory access violation"},
    {117, "IIdentifier refers to constant"},
    {122, "Iin automatic configuration file"},
    {123, "IError loading subprogram"},
    {124, "IError starting application"},
    {125, "IZEP Service %1 %2 (%5).  %3%4."},
    {126, "IZEP Service %1 %2 (%7) at line %3 in program %4 (%5) compiled %6."},
    {127, "IZEP Service %1 %2 (%5) at line %3 in program %4."},
    {128, "IZEP Service %1 %2 starting Quillmere."},
    {131, "Icanceling active program"},
    {132, "Iprogram-name equal spaces"},
    {133, "Icalling library by file-name"},
    {134, "Iprogram not found"},
    {135, "Icalling active program"},
    {136, "Iobject file not valid"},
    {137, "Iinsufficient memory for loading"},
    {138, "Icompilation error in ALTER statement"},
    {139, "Iunaltered GO TO statement"},
    {140, "Icompilation error in GO TO or PERFORM statement"},
    {141, "Igeneral compilation error in source program"},
    {142, "ISORT/MERGE USE procedure error"},
    {143, "Ilibrary not found"},
    {144, "Ilibrary not valid"},
    {145, "Isegmentation error for PERFORM statement"},
    {146, "Imismatched EXTERNAL data item"},
    {147, "Imismatched EXTERNAL file"},
    {148, "Iinsufficient memory for EXTERNAL data item or file"},
    {149, "Iinsufficient memory for USE GLOBAL procedure"},
    {152, "ICALL \"SYSTEM\" load failure"},
    {153, "InonCOBOL library load failure"},
    {155, "IKV/COBOL object header not valid"},
    {156, "Iincorrect program descriptor size"},
    {159, "Ilibrary defines no valid program-names"},
    {160, "Iprogram size is zero"},
    {161, "Ilibrary TOC not valid"},
    {162, "Iunknown load entry type"},
    {163, "Iunsupported object version"},
    {164, "Ino object file found"},
    {181, "Itermcap entry syntax"},
    {182, "Iterminal type name unknown"},
    {183, "Iterminal entry table overflow"},
    {184, "Iduplicate terminal input sequences"},
    {185, "Iterminal does not support positioning"},
    {186, "Iterminal unit undefined"},
    {187, "InonCOBOL dynamic load not supported by OS"},
    {188, "Iinsufficient memory for pattern matching"},
    {229, "Iinstrumentation"},
    {230, "Ioperator requested termination (signal %1)"},
    {232, "Ifatal exception occurred"},
    {233, "I%1, ZEP Service error %2"},
    {234, "IObject symbol table version is not supported by this runtime"},
};

// Works in two passes, the common fill and then the named texts. The order matters, since a fill
// done last would wipe out the named texts.
constexpr std::array<const char*, kRunMessageCount> BuildTable() {
  std::array<const char*, kRunMessageCount> table{};
  for (auto& entry : table) entry = "I<unused message>";
  // With numbers that start at 1, number 31 lands at index 30. Since the table is computed at
  // compile time, a listed number outside the catalogue stops the build instead of writing past
  // the array.
  for (const CatalogueText& named : kNamedEntries) table[named.number - kRunMessageFirst] = named.entry;
  return table;
}

// Holds pointers to string literals, so an entry stays valid for the whole run and is not released
// by its reader. As a constexpr object it is ready before any code runs, whatever the start-up
// order.
constexpr std::array<const char*, kRunMessageCount> kRunMessageTable = BuildTable();

}  // namespace

const char* RunMessageEntry(int number) {
  const int index = number - kRunMessageFirst;
  // The test is made on the signed index: number 0 gives -1 and is refused here, while after the
  // cast to size_t it would be a huge index. OsFindMessage turns the null into kMsgBadNumber.
  if (index < 0 || index >= kRunMessageCount) return nullptr;
  return kRunMessageTable[static_cast<size_t>(index)];
}

}  // namespace zep::engine
