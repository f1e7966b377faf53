// Text decoding: the one routine that decides how a byte buffer is encoded
// (DecodeText) and its entry points for byte buffers, in-memory streams and
// files. UTF-16LE is recognised by its byte order mark or by content, UTF-8
// by its mark, HTML and XML files by their declared character set, anything
// else is read in the system ANSI code page. Line ends come out as single LF
// characters and NUL characters are removed.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/stream.h"
#include "platform/wide.h"

// Drops NUL units, drops a CR that is followed by LF, turns any other CR into
// LF, and writes a NUL after the last unit kept. Works in place on `count`
// units; `data` must have room for one more unit. Returns the units kept.
size_t NormalizeLineEnds(char* data, size_t count);
size_t NormalizeLineEnds(char16_t* data, size_t count);

// Decodes `size` bytes of `buffer` into `text`. The buffer must have at least
// four zero bytes after the data and is changed in place. `file_name` is used
// only for its extension (".htm..." takes the HTML rules, ".xml..." the XML
// rules); pass an empty name for data that is no file, such as a response.
// Returns true on success.
bool DecodeText(char* buffer, size_t size, platform::WString& text, platform::WStringView file_name);

// Decodes a copy of `size` bytes at `data`: by default as a response (no
// file name), or with the rules `file_name`'s extension takes.
bool DecodeBytes(const void* data, size_t size, platform::WString& text, platform::WStringView file_name = {});

// Decodes all bytes of `stream` (read from its start; the position is kept)
// into `text`. An empty stream gives false.
bool StreamToText(platform::IStream* stream, platform::WString& text);

// Reads the whole file at `path` (others may read and write it meanwhile)
// and decodes it with its extension taking part. False when the file cannot
// be opened or read.
bool LoadTextFile(platform::WStringView path, platform::WString& text);
