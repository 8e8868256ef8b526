#pragma once
// Marks a symbol that a shared library of the system exports by name. Everything else is
// hidden (the build's default visibility).
#define ZEP_EXPORT __attribute__((visibility("default")))
#define ZEP_EXPORT_C extern "C" __attribute__((visibility("default")))
