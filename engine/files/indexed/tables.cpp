/*
 * Turns the OPEN's collating and code-set fields into lookup tables and relates them to those an
 * indexed file holds. ReadRequestedTables comes first, since the later steps rely on its length
 * checks. For a new file its result goes to the kit through ApplyTo and to the connector through
 * ApplyConnectorTables. For an existing file LoadStoredTables fills the IndexedOpenFile from table
 * blocks or the built-in EBCDIC table, and CheckRequestedTables then sets the connector's
 * translation and compares the code set.
 */
#include "engine/files/indexed/tables.h"

#include <algorithm>
#include <cstring>

#include "engine/base/charsets.h"
#include "engine/files/indexed/attributes.h"
#include "engine/files/pool/block_pool.h"
#include "engine/files/protocol/fap_message.h"

namespace zep::engine {

namespace {

// Added to n, not to the whole table's length. The 6 bytes before the table and its 287 + n bytes
// come to n + 293, so the test asks for 30 more than that: with n = 255, a 542-byte table is kept
// whole only from 578 usable bytes.
constexpr uint32_t kOneBlockExtra = 323;  // a table fits one block when usable >= length + 323

// The field is tested rather than collatingKind, which is 0, the program-table value, also when
// the OPEN names no sequence.
bool IsProgramTable(const NewFileTables& t) { return t.hasCollating && t.collatingField.size() > 1; }

// Choice 3 is folded into 2, so callers test only 0, 2 and 4. The field must not be empty.
uint8_t OneByteChoice(const std::vector<uint8_t>& field) {
  uint8_t value = field[0];
  return value == 3 ? 2 : value;
}

// The 512-entry translation of a program table image (287 + n bytes) and its highest value.
void TranslationOfImage(const std::vector<uint8_t>& image, std::vector<uint8_t>* translation, uint32_t* highest) {
  // An image shorter than 287 bytes would make this subtraction wrap, so callers check the length
  // first.
  const uint32_t n = static_cast<uint32_t>(image.size()) - kShortestCollatingTable;
  translation->assign(512, 0);
  std::memcpy(translation->data(), image.data() + kTableHead, 256);
  // Entries of the second half above n stay 0. A 300-byte image has n = 13, and its 14 bytes from
  // byte 286 fill entries 256 to 269.
  std::memcpy(translation->data() + 256, image.data() + kTableHead + 256, n + 1);
  *highest = n;
}

std::vector<uint8_t> EbcdicTranslation() {
  const uint8_t* table = BuiltInEbcdicTable();
  return std::vector<uint8_t>(table, table + 512);
}
std::vector<uint8_t> EbcdicHalf(bool toAscii) {
  const uint8_t* table = BuiltInEbcdicTable() + (toAscii ? 256 : 0);
  return std::vector<uint8_t>(table, table + 256);
}

// Returns false, with `out` untouched, when the request lacks the field. The bytes are copied out
// of the message.
bool FieldOf(uint8_t tag, std::vector<uint8_t>* out) {
  FapFieldValue field;
  if (!FapGetField(tag, &field)) return false;
  out->assign(field.value, field.value + field.length);
  return true;
}

// Reads a table block of the current file: its type checked, its bytes from byte 6.
FapStatus FetchTableBlock(uint32_t number, uint8_t type, uint32_t failureDetail, uint8_t** block) {
  // The bound comes from the current part's kit, while the loaders take the block number from the
  // file they are given, so that file must be the current one.
  const IoKit& kit = CurrentIndexedPart()->kit;
  // The 98 status is made (and logged) only when a check fails.
  if (number == 0 || number >= kit.numberOfBlocks) return ZEP_IX98(failureDetail);
  if (FapStatus status = FetchBlock(number, block)) return status;
  // A block of the wrong type is released here; on success the caller must release it.
  if (BlockType(*block) != type) {
    ReleaseBuffer(*block);
    return ZEP_IX98(failureDetail);
  }
  return 0;
}

FapStatus LoadCollating(IndexedOpenFile* file) {
  const IoKit& kit = file->kit;
  // Block 0 means no stored table, and the kind alone decides. The program-table kind is accepted
  // here because a new file whose OPEN names no sequence keeps that kind; storedCollating then
  // stays empty.
  if (kit.collatingTableBlock == 0) {
    if (kit.collatingKind != kCollatingProgramTable && kit.collatingKind != kCollatingNative &&
        kit.collatingKind != kCollatingEbcdic)
      return ZEP_IX98(Ix98::kBadCollatingKind);
    if (kit.collatingKind == kCollatingEbcdic) {
      file->storedCollating = EbcdicTranslation();
      file->storedHighestValid = 255;
    }
    return 0;
  }
  const uint32_t n = kit.collatingLength;
  const uint32_t length = kShortestCollatingTable + n;
  const uint32_t usable = kit.UsableBlockSize();
  std::vector<uint8_t> image;
  uint8_t* block = nullptr;
  if (FapStatus status = FetchTableBlock(kit.collatingTableBlock, kBlockCollating, Ix98::kBadCollatingTable, &block))
    return status;
  const uint32_t next = BlockChainPointer(block);
  // The split is worked out from the block size alone, and the chain pointer must agree with it: 0
  // for a whole table, a second block otherwise.
  if (usable >= n + kOneBlockExtra) {
    if (next != 0) {
      ReleaseBuffer(block);
      return ZEP_IX98(Ix98::kBadCollatingTable);
    }
    image.assign(block + kTableBlockStart, block + kTableBlockStart + length);
    ReleaseBuffer(block);
  } else {
    if (next == 0 || usable < kTableBlockStart + kCollatingFirstPart) {
      ReleaseBuffer(block);
      return ZEP_IX98(Ix98::kBadCollatingTable);
    }
    image.assign(block + kTableBlockStart, block + kTableBlockStart + kCollatingFirstPart);
    ReleaseBuffer(block);
    if (FapStatus status = FetchTableBlock(next, kBlockCollating, Ix98::kBadCollatingTable, &block)) return status;
    // The first part ends with the program-to-file table, so the second block holds just the n + 1
    // file-to-program entries, 1 to 256 bytes.
    const uint32_t rest = length - kCollatingFirstPart;
    if (BlockChainPointer(block) != 0 || usable < kTableBlockStart + rest) {
      ReleaseBuffer(block);
      return ZEP_IX98(Ix98::kBadCollatingTable);
    }
    image.insert(image.end(), block + kTableBlockStart, block + kTableBlockStart + rest);
    ReleaseBuffer(block);
  }
  // The image keeps its head, so CheckRequestedTables can compare it with a program's field at the
  // same offsets.
  file->storedCollatingImage = image;
  TranslationOfImage(image, &file->storedCollating, &file->storedHighestValid);
  return 0;
}

FapStatus LoadCodeSet(IndexedOpenFile* file) {
  const IoKit& kit = file->kit;
  switch (kit.codeSetKind) {
    case kCodeSetNone:
      return 0;
    case kCodeSetEbcdicToAscii:
      file->storedCodeSet = EbcdicHalf(true);
      return 0;
    case kCodeSetAsciiToEbcdic:
      file->storedCodeSet = EbcdicHalf(false);
      return 0;
    case kCodeSetStoredTable: {
      uint8_t* block = nullptr;
      if (FapStatus status = FetchTableBlock(kit.codeSetTableBlock, kBlockCodeSet, Ix98::kBadCodeSetTable, &block))
        return status;
      if (BlockChainPointer(block) != 0 || kit.UsableBlockSize() < kTableBlockStart + kCodeSetTableLength) {
        ReleaseBuffer(block);
        return ZEP_IX98(Ix98::kBadCodeSetTable);
      }
      file->storedCodeSetImage.assign(block + kTableBlockStart, block + kTableBlockStart + kCodeSetTableLength);
      ReleaseBuffer(block);
      file->storedCodeSet.assign(file->storedCodeSetImage.begin() + kTableHead, file->storedCodeSetImage.end());
      return 0;
    }
    default:
      return ZEP_IX98(Ix98::kBadCodeSetKind);
  }
}

}  // namespace

void NewFileTables::ApplyTo(IoKit* kit) const {
  kit->collatingKind = collatingKind;
  kit->collatingLength = collatingLength;
  kit->codeSetKind = codeSetKind;
  kit->tableFormat = tableFormat;
  // FetchTableBlock refuses block 0, so a file with a stored code set needs its block number set
  // after this call.
  kit->collatingTableBlock = kit->codeSetTableBlock = 0;
}

FapStatus ReadRequestedTables(NewFileTables* t) {
  t->hasCollating = FieldOf(FapField::CollSeq, &t->collatingField);
  t->hasCodeSet = FieldOf(FapField::CodeSet, &t->codeSetField);
  if (t->hasCollating) {
    const size_t length = t->collatingField.size();
    if (length == 1) {
      uint8_t value = OneByteChoice(t->collatingField);
      if (value == 0 || value == 2) {
        t->collatingKind = kCollatingNative;
      } else if (value == 4) {
        t->collatingKind = kCollatingEbcdic;
        t->translation = EbcdicTranslation();
      } else {
        return kStatusInxBadCollating;
      }
    } else if (length >= kShortestCollatingTable && length <= kLongestCollatingTable) {
      t->tableFormat = kTableFormatStored;
      t->collatingKind = kCollatingProgramTable;
      // The accepted lengths 287 to 542 give 0 to 255, which just fits the byte.
      t->collatingLength = static_cast<uint8_t>(length - kShortestCollatingTable);
      t->collatingImage = t->collatingField;
      TranslationOfImage(t->collatingImage, &t->translation, &t->highestValid);
    } else {
      return kStatusInxBadCollating;
    }
  }
  if (t->hasCodeSet) {
    const size_t length = t->codeSetField.size();
    // The one-byte code sets depend on the collating kind, so the collating field has to be
    // settled first.
    const bool ebcdic = t->collatingKind == kCollatingEbcdic;
    if (length == 1) {
      uint8_t value = OneByteChoice(t->codeSetField);
      if (value == 2) {
        if (ebcdic) {
          t->codeSetKind = kCodeSetEbcdicToAscii;
          t->codeSet = EbcdicHalf(true);
        } else if (IsProgramTable(*t)) {
          return kStatusInxBadCodeSet;
        }
      } else if (value == 4) {
        // With EBCDIC collating, choice 4 needs no conversion and the kind stays kCodeSetNone, as
        // it does for choice 2 with native collating.
        if (!ebcdic) {
          if (IsProgramTable(*t)) return kStatusInxBadCodeSet;
          t->codeSetKind = kCodeSetAsciiToEbcdic;
          t->codeSet = EbcdicHalf(false);
        }
      } else if (value != 0) {
        return kStatusInxBadCodeSet;
      }
    } else if (length == kCodeSetTableLength) {
      t->codeSetKind = kCodeSetStoredTable;
      t->tableFormat = kTableFormatStored;
      t->codeSetImage = t->codeSetField;
      t->codeSet.assign(t->codeSetField.begin() + kTableHead, t->codeSetField.end());
    } else {
      return kStatusInxBadCodeSet;
    }
  }
  return 0;
}

FapStatus ApplyConnectorTables(const NewFileTables& t, IndexedConnectorPart* connector) {
  connector->translation = t.translation;
  connector->highestValidCharacter = t.highestValid;
  return 0;
}

FapStatus LoadStoredTables(IndexedOpenFile* file) {
  if (FapStatus status = LoadCollating(file)) return status;
  return LoadCodeSet(file);
}

FapStatus CheckRequestedTables(const NewFileTables& t, const IndexedOpenFile& file, IndexedConnectorPart* connector) {
  const IoKit& kit = file.kit;
  // The collating sequence: the connector's translation.
  if (!t.hasCollating) {
    // A program that names no sequence takes over the file's, which may be empty.
    connector->translation = file.storedCollating;
    connector->highestValidCharacter = file.storedHighestValid;
  } else if (t.collatingField.size() == 1) {
    uint8_t value = OneByteChoice(t.collatingField);
    if (value == 0 || value == 2) {
      // An empty translation makes Translation() return null, so native choices switch translation
      // off even if the file stores a table.
      connector->translation.clear();
      connector->highestValidCharacter = 255;
    } else if (value == 4) {
      connector->translation = EbcdicTranslation();
      connector->highestValidCharacter = 255;
    } else {
      return kStatusInxBadCodeSet;
    }
  } else {
    const std::vector<uint8_t>& mine = t.collatingField;
    const std::vector<uint8_t>& theirs = file.storedCollatingImage;
    bool same = false;
    if (!theirs.empty()) {
      const size_t n = std::min(mine.size(), theirs.size()) - kShortestCollatingTable;
      // The heads are left out. The 257 + n bytes are the 256 program-to-file entries and the
      // entries 0 to n of the other table, n taken from the shorter image.
      same = std::equal(mine.begin() + kTableHead, mine.begin() + kTableHead + 257 + n, theirs.begin() + kTableHead);
    }
    if (same) {
      connector->translation = file.storedCollating;
      connector->highestValidCharacter = file.storedHighestValid;
    } else {
      // A differing table is not refused, unlike a differing code set: the connector translates
      // with the program's own.
      TranslationOfImage(mine, &connector->translation, &connector->highestValidCharacter);
    }
  }
  // The code set must be the file's.
  if (!t.hasCodeSet) return 0;
  // The file's collating kind decides here, where ReadRequestedTables used the requested one.
  // Choice 2 wants kCodeSetEbcdicToAscii on an EBCDIC file but kCodeSetNone on a native one.
  const bool ebcdic = kit.collatingKind == kCollatingEbcdic;
  if (t.codeSetField.size() == 1) {
    uint8_t value = OneByteChoice(t.codeSetField);
    uint8_t wanted;
    if (value == 0) {
      wanted = kCodeSetNone;
    } else if (value == 2) {
      if (!ebcdic && IsProgramTable(t)) return kStatusInxBadCodeSet;
      wanted = ebcdic ? kCodeSetEbcdicToAscii : kCodeSetNone;
    } else if (value == 4) {
      if (!ebcdic && IsProgramTable(t)) return kStatusInxBadCodeSet;
      wanted = ebcdic ? kCodeSetNone : kCodeSetAsciiToEbcdic;
    } else {
      return kStatusInxBadCodeSet;
    }
    return kit.codeSetKind == wanted ? kFapSuccess : kStatusMismatchCodeSet;
  }
  if (t.codeSetField.size() != kCodeSetTableLength) return kStatusInxBadCodeSet;
  // The size test comes before the comparison because the stored image is empty unless LoadCodeSet
  // read a table block. Only the 256 entries have to match, not the 30-byte heads.
  if (kit.codeSetKind != kCodeSetStoredTable || file.storedCodeSetImage.size() != kCodeSetTableLength ||
      !std::equal(t.codeSetField.begin() + kTableHead, t.codeSetField.end(),
                  file.storedCodeSetImage.begin() + kTableHead))
    return kStatusMismatchCodeSet;
  return 0;
}

}  // namespace zep::engine
