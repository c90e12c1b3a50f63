// The archive's path and the names of the files made from its entries.
#pragma once

#include <string>

namespace grp {

// "D:\GRAPH" from a first argument that begins with D; only the first
// character counts. An empty argument gives the empty path.
[[nodiscard]] std::string drivePath(const std::string& argument);

// Whether a first argument is the drive alone ("Q", "Q:", "Q:\" or none
// at all), so that drivePath leaves none of it unread.
[[nodiscard]] bool namesTheDriveAlone(const std::string& argument);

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

// The base name of an entry's file, which is also how messages name the
// entry: the stored name cut at its first '.', made text (UTF-8 from
// Shift-JIS, see nameTextOf in common/shift_jis.h), with every path
// separator (and every other character the system does not allow in a file
// name) made '_' so that no name leads out of the output folder.
struct EntryName {
    std::string name;
    bool shiftJis = true;  // the stored bytes were Shift-JIS
};
[[nodiscard]] EntryName entryNameOf(const std::string& storedName);
[[nodiscard]] std::string makeEntryName(const std::string& storedName);

// The same with the stored bytes kept as they are (grptool's --raw-names):
// cut at the first '.', the separators made '_'.
[[nodiscard]] std::string makeRawEntryName(const std::string& storedName);

}  // namespace grp
