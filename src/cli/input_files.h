// How the tools beyond lumasift (lumasift_restore, lumasift_choose,
// lumasift_codec) open what they read and speak of it: an input that cannot
// be opened is named with the system's reason, and a file of another kind
// than PNM is named for what it is, with the program that converts it.
#pragma once

#include <cstdio>
#include <functional>
#include <optional>
#include <string>

namespace lumasift {

// `path` opened for reading. Fails with
// "Cannot open WHAT 'PATH': REASON" (errno's text; a folder is "Is a
// directory"), for example "Cannot open input 'x.ppm': No such file or
// directory".
[[nodiscard]] std::FILE* open_input(const std::string& path, const std::string& what = "input");

// What the file open as `f` is where its first bytes show another kind of
// file than PNM, with what to do about it ("a PNG file; convert it with
// pngtopnm"); nullopt for a PNM, an unknown kind or a stream that cannot be
// read again from its start (a pipe).
[[nodiscard]] std::optional<std::string> foreign_file_kind(std::FILE* f);

// Runs `read`, which reads the PNM file open as `f`; where it fails on bad
// input and the file is of a kind foreign_file_kind() knows, fails instead
// with "PATH is KIND" ("x.png is a PNG file; convert it with pngtopnm").
void reading_pnm(std::FILE* f, const std::string& path, const std::function<void()>& read);

}  // namespace lumasift
