#pragma once
// Controls are shared libraries found through a manifest directory. Each control has a
// manifest, a text file "<anything>.control" of "key = value" lines ('#' starts a comment
// line):
//
//   clsid      = {D1F0A000-5A11-4E57-9C01-000000000001}   the class identifier (required)
//   name       = Zep Test Properties Control              the user-type name (required)
//   library    = libzep_testctl_props.so                  a file of the manifest's directory (required)
//   miscstatus = 0x20181                                  OLEMISC flags (decimal or 0x hexadecimal)
//   licensed   = 0                                        1: created only with the licence key
//   progid     = Zep.TestProps.1                          optional
//
// A manifest is checked before use: at most 64 KiB and 1,024 characters a line, known keys
// once each, the required ones present, a CLSID of the form {XXXXXXXX-XXXX-XXXX-XXXX-
// XXXXXXXXXXXX}, a name of 1 to 255 characters, a library name of 1 to 255 characters without
// '/', '\' or "..", a ProgID of 1 to 39 letters, digits and dots that does not start with a
// digit, miscstatus that fits 32 bits, licensed 0 or 1. A bad manifest is refused with its
// reason and takes no part in the search.
//
// The directory is $ZEP_CONTROLS_DIR, else /usr/lib/zep/controls. A control library exports
// the class-object entry (kControlEntryName, ZepControlGetClassObject):
//
//   extern "C" HRESULT ZepControlGetClassObject(const CLSID& clsid, const IID& iid, void** object);
//
// answering IClassFactory (or IClassFactory2 for a licensed control) for each CLSID it holds.
// Libraries stay loaded until the process ends.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/automation/variant.h"
#include "platform/com.h"

namespace zep::platform::automation {

inline constexpr const char* kControlEntryName = "ZepControlGetClassObject";
using ControlEntry = HRESULT (*)(const CLSID& clsid, const IID& iid, void** object);

struct ControlManifest {
  CLSID clsid;
  std::string clsidText;  // as written in the manifest
  std::string name;       // the user-type name
  std::string library;
  uint32_t miscStatus = 0;
  bool licensed = false;
  std::string progId;
  std::string directory;  // the manifest's directory
};

// Reads a manifest's text; false with the reason (naming the line) when it is refused.
bool ParseControlManifest(std::string_view text, ControlManifest* manifest, std::string* error);

// The manifest directory in use.
std::string ControlManifestDirectory();

// The manifests of the directory, in file-name order; refused ones go to errors
// ("file: reason") when given.
std::vector<ControlManifest> ReadControlManifests(const std::string& directory, std::vector<std::string>* errors);

// The manifest of a class; REGDB_E_CLASSNOTREG when no good manifest names it.
HRESULT FindControlManifest(const CLSID& clsid, ControlManifest* manifest);

// The class object of a control: the library is loaded (once) and its entry asked.
// REGDB_E_CLASSNOTREG for an unknown class, CO_E_DLLNOTFOUND when the library does not load,
// CO_E_ERRORINDLL when it lacks the entry; otherwise the entry's answer.
HRESULT GetControlClassObject(const CLSID& clsid, const IID& iid, void** object);
// The same for a manifest already read (ReadControlManifests).
HRESULT GetControlClassObject(const ControlManifest& manifest, const IID& iid, void** object);

// A new control: through IClassFactory, or for a licensed class through IClassFactory2 with
// licenceKey (null or empty: CLASS_E_NOTLICENSED without asking the library).
HRESULT CreateControl(const CLSID& clsid, BSTR licenceKey, const IID& iid, void** object);

// The user-type name of a class (form USERCLASSTYPE_FULL, _SHORT or _APPNAME all answer the
// manifest's name); REGDB_E_CLASSNOTREG when no manifest names it.
inline constexpr uint32_t USERCLASSTYPE_FULL = 1;
inline constexpr uint32_t USERCLASSTYPE_SHORT = 2;
inline constexpr uint32_t USERCLASSTYPE_APPNAME = 3;
HRESULT OleRegGetUserType(const CLSID& clsid, uint32_t form, BSTR* userType);

inline constexpr HRESULT CO_E_DLLNOTFOUND = MakeHresult(0x800401F8);
inline constexpr HRESULT CO_E_ERRORINDLL = MakeHresult(0x800401F9);

}  // namespace zep::platform::automation
