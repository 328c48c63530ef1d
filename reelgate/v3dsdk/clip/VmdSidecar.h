// The VMD sidecar file beside a clip: an XML document (read and written with TinyXML) holding
// the clip's look — image-processing settings that replace the as-shot ones — the HDRv blend
// choice, and named user information (such as XMP text) in base64.
//
// Readers never fail loudly: a missing file, an XML error or a missing element reads as "no
// look". Writers replace the file whole (written beside it, synced, renamed over it), so a full
// disk or a kill during a save leaves the earlier sidecar as it was; a file that exists but
// does not load (or is not a regular file) is left as it is and the write answers false, so
// nothing the user had is lost.
#pragma once

#include <cstdint>
#include <string>

#include "reelgate/v3dsdk/colour/ImageProcessingSettings.h"

class TiXmlDocument;

namespace V3DSDK {

// The sidecar path of a clip path: the part number (digits, with the underscores before them)
// is dropped from the file name's base and ".VMD" appended (A001_C002_0101XY_001.V3D gives
// A001_C002_0101XY.VMD; clip01.V3D gives clip.VMD; 0001.V3D and x001.V3D keep their digits).
std::string SidecarPath(const char* clipPath);

// Applies the primary look's image-processing module to `settings`; true when the module was
// found. Keys that are absent leave their fields as they are; no bound is applied.
bool ReadVmdLook(const char* path, ImageProcessingSettings& settings);
// Writes every field of the look into the primary look's module; whether saving succeeded.
bool WriteVmdLook(const char* path, const ImageProcessingSettings& settings);

// -2 no HDRv choice; 0 the A frame; 1 the X frame; -1 a blend, with `blend` filled.
int ReadVmdHdrLook(const char* path, HdrBlendSettings& blend);
// Mode -1 writes the blend, 0 the A frame, 1 the X frame; whether saving succeeded.
bool WriteVmdHdrLook(const char* path, const HdrBlendSettings& blend, int mode);

// The user information stored under `name`, base64-decoded into `text`; true when found.
bool ReadVmdUserInfo(const char* path, const char* name, std::string& text);
// Stores `text` under `name` (the sidecar keeps one entry, renamed by each write); false for a
// null name or text, else whether saving succeeded.
bool WriteVmdUserInfo(const char* path, const char* name, const char* text);

// An upper bound of the element nesting the XML library would build from the text, found
// without parsing it. Sidecars nested deeper than a look ever is are refused unread, since the
// library parses (and prints and frees) elements recursively.
int SidecarElementDepth(const std::string& text);
// Has the XML library parse a sidecar's text, as the readers do. The library may step up to
// three bytes past the first byte of a multi-byte character, also past the text's end, so it is
// handed a copy with NUL bytes behind it.
void ParseSidecarText(const std::string& text, TiXmlDocument& doc);

// A new GUID as text (36 characters and a NUL) in a buffer of 40 bytes.
void MakeGuidText(char buffer[40]);

// RFC 4648 base64 with "=" padding and no line breaks. Decoding stops at the first "=" or
// character outside the alphabet; a final group of two or three characters gives one or two
// bytes.
std::string Base64Encode(const std::string& bytes);
std::string Base64Decode(const std::string& text);

}  // namespace V3DSDK
