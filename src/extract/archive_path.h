// The archive's path and the names of the files made from its entries.
#pragma once

#include <string>

namespace grp {

// "D:\GRAPH" from a first argument that begins with D; only the first
// character counts. An empty argument gives the empty path.
[[nodiscard]] std::string drivePath(const std::string& argument);

// Cuts the file name at its first '.' and appends ".GRP". Only a '.' in the
// file name counts, not one in a folder's name: E:\GAME.V2\GRAPH.GRP stays,
// D:\X\PICS.DAT becomes D:\X\PICS.GRP, D:\GRAPH becomes D:\GRAPH.GRP.
[[nodiscard]] std::string finishArchivePath(const std::string& path);

#ifndef _WIN32
// The archive that a path given on a POSIX system names: a folder (one that
// exists, or a path ending in '/') stands for the root of a disc, which holds
// GRAPH.GRP; any other path is finished by finishArchivePath. Whether the
// file exists is not asked (see platform/find_file.h for that).
[[nodiscard]] std::string archivePathOf(const std::string& chosen);
#endif

// The base name of an entry's BMP file: the stored name cut at its first '.',
// with every path separator (and every other byte the system does not allow
// in a file name) made '_' so that no name leads out of the output folder.
[[nodiscard]] std::string makeEntryName(const std::string& storedName);

}  // namespace grp
