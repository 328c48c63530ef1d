// Choosing the interface language: the supported locale codes ("en_US") are narrowed to the
// ones the system's ANSI code page can show and ordered by the user's language preferences.
// The array is a null-terminated array of 8-bit code strings, changed in place.
//
// Stand-ins on Linux: the user's default interface language is the locale of LC_ALL,
// LC_MESSAGES or LANG ("fr_FR.UTF-8" gives fr_FR); the preferred interface languages are the
// colon-separated list of LANGUAGE.
#pragma once

#include <string>
#include <vector>

void FilterLocalesByCodePage(const char** locales);
int ApplyUserLocalePreference(const char** locales);
int SortLocalesByPreference(const char** locales, const std::vector<std::string>& preferences);
bool MoveMatchingLocaleToFront(const char** locales, int position, const std::string& wanted,
                               bool exact);
std::string GetPreferredLanguageList();
std::string ReadLanguagePreference();
bool AppendPreferredUILanguages(std::string& text);
std::string GetDefaultLocaleForLanguage(const std::string& code);
unsigned GetLocaleAnsiCodePage(const std::string& code);
unsigned GetSystemAnsiCodePage();
