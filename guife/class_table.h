#pragma once
// The class table: every class of the front end entered by name with its base classes, its
// object size and a factory that makes an object without arguments, so that a class can be
// tested for its kind and made by name. The window toolkit's own classes (VObject, VView, ...)
// stand in the table as the roots the front end's classes derive from. Classes that cannot be
// made without their constructor's arguments have no factory: asked by name they give null.
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zep::guife {

struct ClassRecord {
  std::string name;
  std::vector<const ClassRecord*> bases;  // one, or two for the panel controls
  size_t size = 0;
  std::function<std::shared_ptr<void>()> factory;  // empty: not made by name
};

class ClassTable {
 public:
  // Enters a class; its bases must be entered already. The record stays put while the table
  // lives; entering a name again replaces nothing and answers the first record.
  const ClassRecord& Register(const std::string& name, std::vector<std::string> bases, size_t size,
                              std::function<std::shared_ptr<void>()> factory = {});
  const ClassRecord* Find(std::string_view name) const;
  // True when cls is base or derives from it along any of its bases.
  static bool IsKindOf(const ClassRecord& cls, const ClassRecord& base);
  // A new object of the named class; null when the class is unknown or has no factory.
  std::shared_ptr<void> Create(std::string_view name) const;

 private:
  std::map<std::string, ClassRecord, std::less<>> records_;
};

// The process's table with the front end's classes entered, made on first use (the library's
// start and the application window's construction both ask for it, before any window).
ClassTable& FrontEndClasses();

}  // namespace zep::guife
