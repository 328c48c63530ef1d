// Helpers shared by the sources of CDorvOS.
#pragma once

#include "kitharbor/zrfc/DorvPath.h"

#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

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
// The matches of folder\*.* without "." and ".." (a name and whether it is a folder), listed
// whole before the caller goes on: a walk of a tree that lists each folder this way holds no
// listing open while it goes deeper, whatever the depth. False (errno set) when the folder cannot
// be listed.
bool ListEntries(const std::u16string& folder, std::vector<std::pair<std::u16string, bool>>& entries);
// Whether `error` is the want of descriptors or memory, which a listing that failed for it does
// not say anything about the folder.
bool IsLackOfResources(int error);
// folder joined with name by CDorvPath::Append.
std::u16string Join(const std::u16string& folder, const std::u16string& name);
// Forgets the supported locales and the interface-language choice (DorvOSLocales.cpp).
void ResetLocaleState();

}  // namespace kitharbor::os_detail
