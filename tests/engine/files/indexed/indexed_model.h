/*
 * Predicts answers by replaying requests on ordered maps: one holds the records by prime key, and
 * one per key leads from an index entry to a prime key. Updates check everything first and then
 * change both kinds of map together, through Insert and Remove. READ by key and START choose the
 * current key and leave a state and a position, from which READ NEXT and READ PREVIOUS go on. The
 * position is a copy of an entry's bytes, not an iterator, so it stays usable when that entry is
 * deleted.
 */
#pragma once
// The in-memory model of one connector on an indexed file: the records by prime key, each
// key's order (key value, then the duplicate sequence value for keys with duplicates), the
// keys' duplicate counters and the connector's position. Each operation answers what the
// file manager must answer for it: status, information value, record and duplicate value.
#include <cstdint>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/engine/files/indexed/indexed_driver.h"

namespace zep::engine::testing {

inline constexpr FapStatus kIxAtEnd = FapStatusOf(10);
inline constexpr FapStatus kIxSequenceError = FapStatusOf(21);
inline constexpr FapStatus kIxDuplicate = FapStatusOf(22);
inline constexpr FapStatus kIxNotFound = FapStatusOf(23);
inline constexpr FapStatus kIxNoCurrentRecord = FapStatusOf(43);
inline constexpr FapStatus kIxNoPosition = FapStatusOf(96);
inline constexpr FapStatus kIxRecordTooShort = FapStatusOf(97, 3);
inline constexpr FapStatus kIxRecordTooLong = FapStatusOf(97, 4);
inline constexpr FapStatus kIxRecordLocked = FapStatusOf(99);
// Goes with status 0: another entry has the same value in a key with duplicates.
inline constexpr uint32_t kIxInfoDuplicates = 2;

class IndexedModel {
 public:
  explicit IndexedModel(const IxFileDescription& description)
      : d_(description), index_(description.keys.size()), nextDuplicate_(description.keys.size(), 0) {}

  size_t size() const { return records_.size(); }
  // The records in the order of key `k`.
  std::vector<std::string> InKeyOrder(uint32_t k) const {
    std::vector<std::string> out;
    for (const auto& [entry, prime] : index_[k]) out.push_back(records_.at(prime).bytes);
    return out;
  }
  bool Has(const std::string& primeKey) const { return records_.count(primeKey) != 0; }
  // Throws std::out_of_range for a prime key the model does not hold, so ask Has first. The
  // reference ends with the next REWRITE or DELETE of that record.
  const std::string& Record(const std::string& primeKey) const { return records_.at(primeKey).bytes; }
  // Whether the last operation was a successful READ (REWRITE and DELETE of the record last
  // read need one).
  bool HasCurrentRecord() const { return currentRecordValid_; }
  const std::string& LastReadPrime() const { return lastReadPrime_; }

  // A new OPEN of the connector.
  void Reopen() {
    // The records and the duplicate counters stay, as they belong to the file and not to the
    // connector.
    state_ = kStateOpened;
    currentKey_ = 0;
    currentRecordValid_ = false;
  }

  // All refusals come before the first change, so a failed WRITE uses up no duplicate value. The
  // position is left alone, and sequential reading goes on from where it was.
  IndexedResult Write(const std::string& record) {
    currentRecordValid_ = false;
    if (FapStatus s = CheckLength(record)) return Answer(s);
    std::string prime = KeyValueOf(d_.keys[0], record);
    if (records_.count(prime)) return Answer(kIxDuplicate);
    for (size_t k = 1; k < d_.keys.size(); ++k)
      if (!d_.keys[k].duplicates && index_[k].count(KeyValueOf(d_.keys[k], record))) return Answer(kIxDuplicate);
    Stored stored{record, std::vector<uint32_t>(d_.keys.size(), 0)};
    uint32_t info = 0;
    for (size_t k = 0; k < d_.keys.size(); ++k) {
      if (!d_.keys[k].duplicates) continue;
      // Looked up before Insert, or the record would find itself. The counter runs per key, not
      // per value: writing the group values A, B, A gives them 0, 1 and 2, and only the third
      // answers information 2.
      if (k > 0 && KeyPresent(k, KeyValueOf(d_.keys[k], record))) info = kIxInfoDuplicates;
      stored.duplicate[k] = nextDuplicate_[k]++;
    }
    Insert(prime, stored);
    return Answer(0, info);
  }

  IndexedResult Rewrite(const std::string& record) {
    currentRecordValid_ = false;
    std::string prime = KeyValueOf(d_.keys[0], record);
    auto found = records_.find(prime);
    // A missing record is reported ahead of a wrong length, while Write looks at the length first.
    if (found == records_.end()) return Answer(kIxNotFound);
    if (FapStatus s = CheckLength(record)) return Answer(s);
    // A copy, because Remove below destroys the stored record that found points to.
    Stored old = found->second;
    for (size_t k = 1; k < d_.keys.size(); ++k) {
      std::string value = KeyValueOf(d_.keys[k], record);
      // An unchanged value must be skipped: the lookup would meet the record's own entry and
      // answer a duplicate.
      if (d_.keys[k].duplicates || value == KeyValueOf(d_.keys[k], old.bytes)) continue;
      if (index_[k].count(value)) return Answer(kIxDuplicate);
    }
    // Insert only adds entries, so those under the old key values have to go first.
    Remove(prime);
    // An unchanged key keeps its duplicate value and so its place among equals. A changed one
    // takes the next number: a record with 3 under A that moves to B while the counter is 9 gets
    // 9.
    Stored stored{record, old.duplicate};
    uint32_t info = 0;
    for (size_t k = 1; k < d_.keys.size(); ++k) {
      std::string value = KeyValueOf(d_.keys[k], record);
      if (!d_.keys[k].duplicates || value == KeyValueOf(d_.keys[k], old.bytes)) continue;
      if (KeyPresent(k, value)) info = kIxInfoDuplicates;
      stored.duplicate[k] = nextDuplicate_[k]++;
    }
    Insert(prime, stored);
    return Answer(0, info);
  }

  IndexedResult Delete(const std::string& primeKey) {
    currentRecordValid_ = false;
    if (!records_.count(primeKey)) return Answer(kIxNotFound);
    Remove(primeKey);
    return Answer(0);
  }

  // READ by key: the whole key, with or without a duplicate sequence value.
  IndexedResult ReadByKey(uint32_t k, const std::string& key, std::optional<uint32_t> duplicate) {
    currentRecordValid_ = false;
    std::string search = key + (duplicate ? BigEndian(*duplicate) : "");
    // Without a duplicate value the search is a prefix of the entries, and the lower bound is the
    // equal entry with the lowest duplicate value. With one, the search is the whole entry and
    // must match exactly.
    auto at = index_[k].lower_bound(search);
    if (at == index_[k].end() || at->first.compare(0, search.size(), search) != 0) {
      state_ = kStateNone;
      return Answer(kIxNotFound);
    }
    // Set before Deliver, which looks up the iterator's neighbours in the index of the current
    // key. A failed READ leaves the current key as it was.
    currentKey_ = k;
    return Deliver(at, true);
  }

  IndexedResult ReadNext() {
    currentRecordValid_ = false;
    const auto& index = index_[currentKey_];
    Index::const_iterator at;
    switch (state_) {
      case kStateNone:
      // Only the first READ NEXT past the last record answers at end; a further one has no
      // position. READ PREVIOUS from here delivers the last record.
      case kStateAfterEnd:
        return Answer(kIxNoPosition);
      case kStateOpened:
      case kStateBeforeStart:
        at = index.begin();
        break;
      case kStateRead:
        // Strictly above the entry last read, even if it has been deleted: after reading B of A,
        // B, C and deleting it, the next record is C.
        at = index.upper_bound(position_);
        break;
      default:  // started
        // Not strictly above, so the entry START found is itself delivered first.
        at = index.lower_bound(position_);
        break;
    }
    if (at == index.end()) {
      state_ = kStateAfterEnd;
      return Answer(kIxAtEnd);
    }
    return Deliver(at, true);
  }

  IndexedResult ReadPrevious() {
    currentRecordValid_ = false;
    const auto& index = index_[currentKey_];
    Index::const_iterator at;
    switch (state_) {
      case kStateNone:
      case kStateBeforeStart:
        return Answer(kIxNoPosition);
      case kStateOpened:
        // Nothing lies before a newly opened file, yet this still moves the position: a second
        // READ PREVIOUS answers no position, while READ NEXT gives the first record.
        state_ = kStateBeforeStart;
        return Answer(kIxAtEnd);
      case kStateAfterEnd:
        at = index.end();
        break;
      case kStateRead:
        at = index.lower_bound(position_);
        break;
      default:  // started: the START position itself may be read
        at = index.upper_bound(position_);
        break;
    }
    // Tested before std::prev, which must not be applied to the first entry.
    if (at == index.begin()) {
      state_ = kStateBeforeStart;
      return Answer(kIxAtEnd);
    }
    return Deliver(std::prev(at), false);
  }

  // START with the leading `key.size()` bytes of key `k` (for the first and last relations
  // the bytes are all 0x00 or 0xFF); a duplicate value makes it take part after the whole key.
  IndexedResult Start(uint32_t k, uint8_t relation, const std::string& key, std::optional<uint32_t> duplicate) {
    currentRecordValid_ = false;
    // A START that finds nothing thus leaves no position, though the current key stays.
    state_ = kStateNone;
    uint8_t rel = relation & 0x70;
    std::string search = key;
    // Bytes compare as unsigned, so all 0x00 with greater-or-equal gives the lowest entry, and all
    // 0xFF with less-or-equal the highest.
    if (rel == IxRelation::First) search.assign(key.size(), '\0'), rel = IxRelation::GreaterEqual;
    if (rel == IxRelation::Last) search.assign(key.size(), '\xFF'), rel = IxRelation::LessEqual;
    if (duplicate) search += BigEndian(*duplicate);
    const Index& index = index_[k];
    // Compares only as many bytes as were searched for, so the entry ABC counts as equal to the
    // search AB.
    auto prefix = [&](Index::const_iterator it) { return it->first.compare(0, search.size(), search); };
    Index::const_iterator found = index.end();
    auto first = index.lower_bound(search);  // the first entry whose leading bytes are not less
    switch (rel) {
      case IxRelation::Greater:
        // Passes over every entry that begins with the search: for AB among AA1, AB1, AB2 and AC1
        // it stops at AC1, where less gives AA1 and less-or-equal AB1.
        found = first;
        while (found != index.end() && prefix(found) == 0) ++found;
        break;
      case IxRelation::Equal:
        if (first != index.end() && prefix(first) == 0) found = first;
        break;
      case IxRelation::GreaterEqual:
        found = first;
        break;
      case IxRelation::Less:
        if (first != index.begin()) found = std::prev(first);
        break;
      case IxRelation::LessEqual:  // the first equal entry, else the last one below
        if (first != index.end() && prefix(first) == 0)
          found = first;
        else if (first != index.begin())
          found = std::prev(first);
        break;
    }
    if (found == index.end()) return Answer(kIxNotFound);
    // The duplicate-order flags count only for a whole key with duplicates and no explicit
    // duplicate value.
    if (d_.keys[k].duplicates && !duplicate && key.size() == KeyLengthOf(d_.keys[k])) {
      // Taken from the entry found, since for greater and less its value differs from the one
      // searched for.
      std::string value = found->first.substr(0, key.size());
      bool toFirst =
          (relation & IxRelation::FirstDuplicate) && (rel == IxRelation::Less || rel == IxRelation::LessEqual);
      bool toLast = !toFirst && (relation & 0x06) && rel != IxRelation::Less;
      if (toFirst) found = index.lower_bound(value);
      // Four 0xFF bytes are the highest duplicate value. With duplicates 0, 4 and 7 the upper
      // bound lies past 7, and one step back is 7; the first-duplicate case lands on 0.
      if (toLast) found = std::prev(index.upper_bound(value + std::string(4, '\xFF')));
    }
    state_ = kStateStarted;
    currentKey_ = k;
    position_ = found->first;
    return Answer(0);
  }

  // The duplicate sequence value of a record in key k.
  uint32_t DuplicateOf(const std::string& primeKey, uint32_t k) const { return records_.at(primeKey).duplicate[k]; }

 private:
  using Index = std::map<std::string, std::string>;  // entry (key value [+ duplicate]) -> prime key
  struct Stored {
    std::string bytes;
    std::vector<uint32_t> duplicate;  // per key, for keys with duplicates
  };
  // kStateNone follows a failed READ by key or START, and both directions then answer no position.
  // The two end states refuse only a further step the same way.
  enum State { kStateNone, kStateRead, kStateStarted, kStateAfterEnd, kStateBeforeStart, kStateOpened };

  static IndexedResult Answer(FapStatus status, uint32_t info = 0) {
    IndexedResult r;
    r.status = status;
    r.info = info;
    return r;
  }
  // The high byte comes first so that byte order is number order: 255 ends in 00 FF and sorts
  // before 256, which ends in 01 00.
  static std::string BigEndian(uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                       static_cast<char>(v)};
  }
  std::string Entry(size_t k, const Stored& s) const {
    std::string value = KeyValueOf(d_.keys[k], s.bytes);
    return d_.keys[k].duplicates ? value + BigEndian(s.duplicate[k]) : value;
  }
  // Values of one key have equal length, so a matching prefix means the same value whatever
  // duplicate bytes follow.
  bool KeyPresent(size_t k, const std::string& value) const {
    auto at = index_[k].lower_bound(value);
    return at != index_[k].end() && at->first.compare(0, value.size(), value) == 0;
  }
  FapStatus CheckLength(const std::string& record) const {
    if (record.size() > d_.maximumRecord) return kIxRecordTooLong;
    // Fixed files take exactly the maximum length: with 220, a record of 219 bytes is too short
    // and one of 221 too long.
    if (record.size() < (d_.variable ? d_.minimumRecord : d_.maximumRecord)) return kIxRecordTooShort;
    return 0;
  }
  // Overwrites silently, so callers must have ruled out duplicates.
  void Insert(const std::string& prime, const Stored& s) {
    records_[prime] = s;
    for (size_t k = 0; k < d_.keys.size(); ++k) index_[k][Entry(k, s)] = prime;
  }
  void Remove(const std::string& prime) {
    const Stored& s = records_.at(prime);
    // Entries are built from s, which lives in records_, so the record itself is erased last.
    for (size_t k = 0; k < d_.keys.size(); ++k) index_[k].erase(Entry(k, s));
    records_.erase(prime);
  }
  // A successful read of the entry at `at` in the current key; `forward` tells which
  // neighbour the duplicates information looks at.
  IndexedResult Deliver(Index::const_iterator at, bool forward) {
    const Index& index = index_[currentKey_];
    const IndexedKey& key = d_.keys[currentKey_];
    IndexedResult r;
    const Stored& s = records_.at(at->second);
    r.record = s.bytes;
    if (key.duplicates) {
      r.duplicate = s.duplicate[currentKey_];
      std::string value = at->first.substr(0, KeyLengthOf(key));
      auto neighbour = at;
      bool same = false;
      // Of three equal entries read forwards, the first two answer information 2 and the third 0;
      // read backwards, the entry with the lowest duplicate value answers 0.
      if (forward) {
        ++neighbour;
        same = neighbour != index.end() && neighbour->first.compare(0, value.size(), value) == 0;
      } else if (neighbour != index.begin()) {
        --neighbour;
        same = neighbour->first.compare(0, value.size(), value) == 0;
      }
      if (same) r.info = kIxInfoDuplicates;
    }
    state_ = kStateRead;
    position_ = at->first;
    currentRecordValid_ = true;
    lastReadPrime_ = at->second;
    return r;
  }

  IxFileDescription d_;
  std::map<std::string, Stored> records_;
  std::vector<Index> index_;
  // Only counts up, so the value of a deleted record is not given out again.
  std::vector<uint32_t> nextDuplicate_;
  State state_ = kStateOpened;
  uint32_t currentKey_ = 0;
  // An entry of the current key's index, with its duplicate bytes; it has meaning only in
  // kStateRead and kStateStarted.
  std::string position_;
  bool currentRecordValid_ = false;
  std::string lastReadPrime_;
};

}  // namespace zep::engine::testing
