/*
 * Finds the registry keys of one product and hands out its property sets and their entry lists.
 * KvPropertyList opens the product's key under both roots, AddProperty builds a KvProperty on the
 * set's subkeys, and that object reads its general properties or a list on first request and keeps
 * the result. Registry changes made after that are not seen.
 */
#include "property/kv_property.h"

#include <cctype>

namespace zep::prop {

namespace {

using platform::RegistryKey;
using platform::RegistryScope;

constexpr size_t kProductKeyMax = 63;

bool ReadEntryText(const RegistryKey& list, const std::string& path, std::string* text) {
  RegistryKey key;
  if (list.OpenSubKey(path, &key) != platform::kRegOk) return false;
  return key.GetString("", text) == platform::kRegOk;
}

}  // namespace

std::string DefaultProductKey(ProductType type) {
  switch (type) {
    case kCompiler:
      return "kvcobol";
    case kRuntime:
      return "kvexec";
    case kRecovery:
      return "kvmend1";
  }
  return "????????";
}

const char* ProductName(ProductType type) {
  switch (type) {
    case kCompiler:
      return "Compiler";
    case kRuntime:
      return "Runtime";
    case kRecovery:
      return "Recovery";
  }
  return "?PRODUCT?";
}

// Each separator discards what was collected, so the last component remains, and it lifts the stop
// that a '.' in a directory name caused: "/my.dir/kvexec.exe -v" gives "kvexec". A path ending in
// a separator leaves nothing and gets the default key.
std::string ProductKeyFrom(const char* productOrPath, ProductType type) {
  if (productOrPath == nullptr || *productOrPath == '\0') return DefaultProductKey(type);
  const char* p = productOrPath;
  while (std::isspace(static_cast<unsigned char>(*p))) ++p;
  char end = ' ';
  if (*p == '"') {
    end = '"';
    ++p;
  }
  std::string name;
  bool stopped = false;  // a '.' ends the name within its component
  size_t taken = 0;
  for (; *p != '\0' && *p != end; ++p) {
    if (*p == '/' || *p == ':' || *p == '\\') {
      name.clear();
      stopped = false;
      taken = 0;
      continue;
    }
    if (stopped) continue;
    if (*p == '.') {
      stopped = true;
      continue;
    }
    if (taken++ < kProductKeyMax) name.push_back(*p);
  }
  return name.empty() ? DefaultProductKey(type) : name;
}

KvPropertyEntryList::KvPropertyEntryList(const RegistryKey* machine, const RegistryKey* user, std::string listName)
    : listName_(std::move(listName)) {
  RegistryKey list;
  bool open = false;
  // The first key that opens supplies the whole list, even when it has no entries; the two are not
  // merged.
  for (const RegistryKey* set : {user, machine}) {
    if (set != nullptr && set->IsOpen() && set->OpenSubKey(listName_, &list) == platform::kRegOk) {
      open = true;
      break;
    }
  }
  if (!open) return;
  for (int n = 1;; ++n) {
    const std::string number = std::to_string(n);
    KvPropertyEntry entry;
    // A gap ends the list: with keys 1, 2 and 4, entry 4 is not read.
    if (!ReadEntryText(list, number + "\\Name", &entry.name)) break;
    std::string text;
    if (ReadEntryText(list, number + "\\Prompt", &text)) entry.prompt = text;
    if (ReadEntryText(list, number + "\\String", &text)) entry.string = text;
    entries_.push_back(std::move(entry));
    modified_ = true;  // entries taken in count as inserted
  }
}

// Compares with exact letter case and returns the first of equal names.
const KvPropertyEntry* KvPropertyEntryList::GetEntry(const std::string& name) const {
  if (name.empty()) return nullptr;
  for (const KvPropertyEntry& e : entries_) {
    if (e.name == name) return &e;
  }
  return nullptr;
}

KvProperty::KvProperty(std::string name, const RegistryKey* machineProduct, const RegistryKey* userProduct)
    : name_(std::move(name)) {
  // A reading client opens both keys and creates neither.
  if (machineProduct != nullptr && machineProduct->IsOpen()) machineProduct->OpenSubKey(name_, &machine_);
  if (userProduct != nullptr && userProduct->IsOpen()) userProduct->OpenSubKey(name_, &user_);
}

KvGeneralProperties& KvProperty::GetGeneral() {
  if (!general_) general_ = std::make_unique<KvGeneralProperties>(&machine_, &user_);
  return *general_;
}

// The name matters only on the first call for an index, so an index must keep one name.
const KvPropertyEntryList& KvProperty::List(int index, const char* name) {
  if (!lists_[index]) lists_[index] = std::make_unique<KvPropertyEntryList>(&machine_, &user_, name);
  return *lists_[index];
}

KvPropertyList::KvPropertyList(const char* productOrPath, ProductType type, platform::RegistryStore* store)
    : type_(type), productKey_(ProductKeyFrom(productOrPath, type)) {
  const std::string path = std::string(kProductRootPath) + productKey_;
  RegistryKey::Open(RegistryScope::kMachine, path, &machine_, store);
  RegistryKey::Open(RegistryScope::kUser, path, &user_, store);
}

KvProperty& KvPropertyList::AddProperty(const std::string& setName) {
  // Equal names are not checked for, and FindKvProperty would return the earlier set. Holding sets
  // by pointer keeps returned references valid while sets_ grows.
  sets_.push_back(std::make_unique<KvProperty>(setName, &machine_, &user_));
  return *sets_.back();
}

// Searches only sets already added, so null does not mean that the registry lacks the set.
KvProperty* KvPropertyList::FindKvProperty(const std::string& setName) {
  for (auto& s : sets_) {
    if (s->Name() == setName) return s.get();
  }
  return nullptr;
}

}  // namespace zep::prop
