#pragma once
// Every constant a program can see is written once, in a list per family: the list defines the
// constants and lets a test walk them by name.
#include <cstdint>

#define ZEP_DEFINE_CONSTANT_U32(name, value) inline constexpr uint32_t name = value;
#define ZEP_DEFINE_CONSTANT_I32(name, value) inline constexpr int32_t name = value;
