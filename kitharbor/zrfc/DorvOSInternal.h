// Helpers shared by the sources of CDorvOS.
#pragma once

#include "kitharbor/zrfc/DorvPath.h"

#include <filesystem>
#include <functional>
#include <string>

namespace kitharbor::os_detail {

// The Linux path of a Windows path text; empty when the text cannot be translated.
std::filesystem::path Native(const std::u16string& path);
// "file:///C:/dir/f" becomes "C:\dir\f"; other texts stay.
std::u16string StripFileUrl(const std::u16string& path);
// UTF-8 and back, replacing what is not well-formed by U+FFFD.
std::string ToUtf8(const std::u16string& text);
std::u16string FromUtf8(const std::string& text);
std::u16string Ascii(const char* text);
bool EndsWithBackslash(const std::u16string& path);
std::u16string WithBackslash(std::u16string path);
std::u16string WithoutBackslash(std::u16string path);
// Walks the matches of folder\*.* without "." and ".."; `visit` returns false to stop. Answers
// whether the search found anything at all.
bool Search(const std::u16string& folder,
            const std::function<bool(const std::u16string& name, bool isFolder)>& visit);
// folder joined with name by CDorvPath::Append.
std::u16string Join(const std::u16string& folder, const std::u16string& name);
// Forgets the supported locales and the interface-language choice (DorvOSLocales.cpp).
void ResetLocaleState();

}  // namespace kitharbor::os_detail
