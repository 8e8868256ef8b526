#pragma once
// The fixture builder of form definitions: writes a form, described by the reader's model, in
// the stored layout of any version, as a .kfd file holds it or as program data (without the
// fields that the older program layouts lack). It is written from the format's description on
// its own; the hand-annotated fixtures of forms_test.cpp check the two against each other.
#include <cstdint>
#include <string>
#include <vector>

#include "windowing/form_definition.h"

namespace zep::kaz::testing {

enum class FormSource { kFile, kProgramData };

// The stored bytes of the form at form.header.version.
std::vector<uint8_t> WriteForm(const FormDefinition& form, FormSource source);

// A small order-entry form: edits (one an array of two), a combo box, a list box, check and
// radio buttons, push buttons, a tab control with two pages, a status bar, a raw object and a
// menu with a pop-up and accelerators, at the given version.
FormDefinition OrderEntryForm(uint16_t version);

}  // namespace zep::kaz::testing
