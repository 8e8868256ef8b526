#pragma once
// The entry tables of the function area's files, gathered by FunctionEntries().
#include "windowing/entry_registry.h"

namespace zep::kaz {

BuiltEntries WindowFunctionEntries();   // window creation, types, event table (window_functions.cpp)
BuiltEntries MessageFunctionEntries();  // SendMessage and PostMessage (message_functions.cpp)
BuiltEntries FocusFunctionEntries();    // focus and message boxes (focus_functions.cpp)
BuiltEntries ApiWrapperEntries();       // the Windows API wrappers (api_wrappers.cpp)
BuiltEntries ItemFunctionEntries();     // items and layout of controls (item_functions.cpp)
BuiltEntries PropertyFunctionEntries(); // the standard properties (property_functions.cpp)
BuiltEntries SystemFunctionEntries();   // system, profile and program functions (system_functions.cpp)
BuiltEntries CodePageFunctionEntries(); // OemToAnsi, AnsiToOem and their Buff forms (code_page_functions.cpp)

}  // namespace zep::kaz
