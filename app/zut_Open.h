#pragma once
// Opening files, folders and DICOMDIRs: the one entry, and the command-line splitter.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class dk_FileSpec;
class zut_App;

enum OpenKind : int32_t {
  kOpenAsFile = 2,
  kOpenImageFile = 1010,
  kOpenDicomdir = 1011,
  kOpenDicomdirDisc = 1013,
  kOpenFolder = 1015,
  kOpenFolderRecursive = 1016,
  kOpenRecentMenu = 1019,
};

// Opens a file specification, or shows the Open dialog when there is none.
void OpenDocument(const dk_FileSpec* spec, int32_t kind);

// Splits a command line into paths (blanks separate, double quotes group) and opens each.
// Relative paths are taken relative to `baseFolder` when one is given (the folder of another
// start that handed them over), else to this process's working folder.
void ParseCommandLinePaths(const std::string& text, zut_App* app,
                           const std::string& baseFolder = {});

// Splits without opening: what ParseCommandLinePaths would open, in order. A path ended by a
// blank or a closing quote may be a symbolic link to resolve; the last unquoted one is not.
struct CommandLinePath {
  std::string path;
  bool resolveLink = true;
};
std::vector<CommandLinePath> SplitCommandLinePaths(const std::string& text);
