// Numbered texts of the installer's resource library ("libkhbres.so" in the application
// folder, opened by its absolute path) and the messages formatted from them.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

// Makes the library `fileName` of the application folder (opened by its absolute path) the one
// from which every later text is loaded: the front end's choice of the interface language.
// False when it cannot be opened or holds no texts; the library in use stays then.
bool SelectResourceLibrary(const std::u16string& fileName);
// Forgets the choice: texts come from "libkhbres.so" again, as in a new process (tests).
void ResetResourceLibrary();

// The text of `id`; empty when the library cannot be opened or has no such text.
std::u16string LoadResourceText(uint32_t id);

// The text of `id` with its "%s" places filled by `args` in order ("%%" is one "%"). Without
// the text the message still carries the number and every argument: "Message <id>: a, b".
std::u16string FormatResourceText(uint32_t id, std::initializer_list<std::u16string> args);
