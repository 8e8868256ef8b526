#pragma once
// Property sets in the registry: for one product (the runtime "kvexec", the compiler
// "kvcobol", the recovery program "kvmend1"), a set per program ("NAME Properties") and the
// product-wide "Defaults" set, each with its general properties and four lists of named
// entries (Synonyms, Toolbar, MenuBar, MouseMenu). Every value is the default value of a key:
//
//   <root> Software\Tarvel Software Corporation\KV/COBOL\CurrentVersion\<product>\<set>
//   then <Property> (the text form of one general property) or <List>\<n>\Name, Prompt and
//   String (entry n = 1, 2, ... of a list)
//
// under the machine and the current-user root. A property is read from the current-user key,
// else the machine key, one by one; a list comes whole from one of the two.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/registry.h"
#include "property/general_properties.h"

namespace zep::prop {

enum ProductType : int32_t { kCompiler = 1, kRuntime = 2, kRecovery = 3 };

inline constexpr const char* kProductRootPath = "Software\\Tarvel Software Corporation\\KV/COBOL\\CurrentVersion\\";

// The product key of a product name or path: the last path component of the first word (or
// of a quoted text), up to its first '.', at most 63 characters; empty gives the type's
// default key.
std::string ProductKeyFrom(const char* productOrPath, ProductType type);
// "kvcobol", "kvexec", "kvmend1"; "????????" for another type.
std::string DefaultProductKey(ProductType type);
const char* ProductName(ProductType type);

struct KvPropertyEntry {
  std::string name;
  std::optional<std::string> prompt;
  std::optional<std::string> string;
};

class KvPropertyEntryList {
 public:
  // Loads the list from the current-user set key, else the machine set key: entries 1, 2, ...
  // up to the first number without a Name.
  KvPropertyEntryList(const platform::RegistryKey* machine, const platform::RegistryKey* user, std::string listName);
  const std::vector<KvPropertyEntry>& Entries() const { return entries_; }
  const KvPropertyEntry* GetEntry(const std::string& name) const;
  const std::string& ListName() const { return listName_; }
  bool IsModified() const { return modified_; }

 private:
  std::string listName_;
  std::vector<KvPropertyEntry> entries_;
  bool modified_ = false;
};

class KvProperty {
 public:
  KvProperty(std::string name, const platform::RegistryKey* machineProduct, const platform::RegistryKey* userProduct);
  const std::string& Name() const { return name_; }
  KvGeneralProperties& GetGeneral();
  const KvPropertyEntryList& GetSynonyms() { return List(0, "Synonyms"); }
  const KvPropertyEntryList& GetToolbar() { return List(1, "Toolbar"); }
  const KvPropertyEntryList& GetMenuBar() { return List(2, "MenuBar"); }
  const KvPropertyEntryList& GetMouseMenu() { return List(3, "MouseMenu"); }

 private:
  const KvPropertyEntryList& List(int index, const char* name);
  std::string name_;
  platform::RegistryKey machine_;
  platform::RegistryKey user_;
  std::unique_ptr<KvGeneralProperties> general_;
  std::unique_ptr<KvPropertyEntryList> lists_[4];
};

// The property sets of one product, read-only: the sets a client asks for by name.
class KvPropertyList {
 public:
  // The store is the process's own unless one is given.
  KvPropertyList(const char* productOrPath, ProductType type, platform::RegistryStore* store = nullptr);
  // Makes (and keeps) the set of that name: "Defaults" or "NAME Properties".
  KvProperty& AddProperty(const std::string& setName);
  KvProperty* FindKvProperty(const std::string& setName);
  const std::string& GetProductKey() const { return productKey_; }
  ProductType GetProductType() const { return type_; }

 private:
  ProductType type_;
  std::string productKey_;
  platform::RegistryKey machine_;
  platform::RegistryKey user_;
  std::vector<std::unique_ptr<KvProperty>> sets_;
};

}  // namespace zep::prop
