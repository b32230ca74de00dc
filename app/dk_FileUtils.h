#pragma once
// Folder tests and creation, names of file specifications, searching and listing folders,
// links standing for shortcuts, saving a text, and the per-run temporary folder.
//
// The run temporary folder "Varnelbox Temp_<n>" is made on first demand inside the folder
// "OstrelOE" of the user's cache folder ($XDG_CACHE_HOME, else ~/.cache: a disk, where the
// system's temporary folder may hold its files in memory), exclusively and private to the user
// (mode 0700, the "OstrelOE" folder too): a folder that already has the name is never reused,
// another number is tried instead. Without a usable cache folder it is made in the system's
// temporary folder. It holds the empty lock file "ZUT_LockFile.txt", locked while the run
// lasts (already when the folder gets its name, so that a folder of that name whose lock is
// free is always a dead run's), the sub-folders "Query_Results" and "Retrieved_Files" when
// asked for, and the temporary files "<prefix>_<8-digit counter>". DisposeRunTemporaryFolder
// removes it all at the end of the run; a run that never got there leaves its folder to the
// next start (RemoveLeftoverRunFolders).

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/dk_FileSpec.h"
#include "app/zut_ErrorCodes.h"
#include "media/MediaTypes.h"

class CP_Window;

extern const char* const kLockFileName;        // "ZUT_LockFile.txt"
extern const char* const kQueryResultsName;    // "Query_Results"
extern const char* const kRetrievedFilesName;  // "Retrieved_Files"
extern const char* const kCacheFolderName;     // "OstrelOE"

bool IsExistingFolder(const std::string& path);
// A base folder of the user's as XDG names them: the variable's value when it is an absolute
// path, else the home folder and `belowHome` (".config", ".local/state").
std::string XdgUserFolder(const char* variable, const char* belowHome);
// Whether a name that came from DICOM data, an archive or a tool may name a file in a folder
// of the user's: not empty, at most 255 bytes, no separator or control character, not "." or
// "..", no leading dot.
bool IsSafeFileName(const std::string& name);
// True when parent + name is a folder or could be made (mode 0700); a folder that cannot be
// made raises CP_PlatformException. The parent may end with a separator or not.
bool EnsureFolderExists(const std::string& parent, const std::string& name);
// noErr, paramErr for an empty path, wPrErr when the parent folder refuses (its mode, a
// read-only disk), dskFulErr on a full disk, kCreateFolderErr when the folder cannot be made
// otherwise.
[[nodiscard]] media::OSErr CreateDirectoryForSpec(const dk_FileSpec* spec);
// The folder that holds the running program.
void FromProgramFolder(dk_FileSpec& out);

std::string GetFileSpecName(const dk_FileSpec& spec);
std::string GetFileSpecPath(const dk_FileSpec& spec);
// The part after the last ':'; empty when there is none or it is the first or last character.
std::string TextAfterLastColon(const std::string& text);

// A file named "DICOMDIR" in the folder (exact name preferred, else any case); fnfErr when
// there is none.
[[nodiscard]] media::OSErr FindDicomdirInFolder(dk_FileSpec& out, const dk_FileSpec& folder);
// Every entry the folder listing gives, "." and ".." included; paramErr when it cannot be read.
[[nodiscard]] media::OSErr CountFolderEntries(const dk_FileSpec& folder, int32_t& count);
// Names of the folder's plain files, hidden entries and folders left out; paramErr when the
// folder cannot be read (the list is then empty).
[[nodiscard]] media::OSErr ListFolderFiles(const dk_FileSpec& folder,
                                           std::vector<std::string>& names, int32_t& count);
// The path with every link, "." and ".." resolved; empty when it leads nowhere.
std::string ResolvedPath(const std::string& path);
// Whether `path` is `folder` or lies below it, both already resolved (ResolvedPath).
bool IsWithinFolder(const std::string& folder, const std::string& path);
// Whether a resolved path lies in /proc, /sys or /dev: the kernel's and the devices' entries,
// which are never read as images.
bool IsSystemPath(const std::string& path);
// Non-hidden files below the folder, sub-folders included (links to folders are not followed),
// whose names end exactly with the suffix.
int32_t CountFilesWithSuffix(const dk_FileSpec& folder, const std::string& suffix);
// Symbolic links stand for shortcuts: the path the link leads to; false and an empty path when
// the file is not a link or leads nowhere.
bool ResolveShortcut(CP_Window* owner, const std::string& shortcutPath, std::string& target);

// Writes the text as the whole content of the file, through a temporary file in the same
// folder renamed over it, so that the old content is never lost half-way; a replaced file
// keeps its mode.
[[nodiscard]] media::OSErr WriteTextFile(const std::string& path, const std::string& text);
// Asks where to save (-128 when cancelled), then writes the text there. The question goes to
// the chooser: the program sets the Save dialog for text files; without one the answer is -128.
using SaveFileChooser = std::function<bool(const std::string& defaultName, const std::string& title,
                                           std::string& path)>;
void SetSaveFileChooser(SaveFileChooser chooser);
[[nodiscard]] media::OSErr RunSaveTextFileDialog(const std::string& text,
                                                 const std::string& defaultName,
                                                 const std::string& title);

// The run temporary folder, inside the private folder of the user's cache folder, else inside
// $TMPDIR (else /tmp). fnfErr when no folder could be made, the parent folder missing included.
[[nodiscard]] media::OSErr CreateRunTempFolder(dk_FileSpec& out);
bool IsRunTempFolderMade();
[[nodiscard]] media::OSErr CreateLockFile(const dk_FileSpec& folder);
void DeleteLockFile(const dk_FileSpec& folder);
// A file that does not exist yet in the run temporary folder, named prefix_00000001 and
// counting up; names that exist are skipped. fnfErr when the folder cannot be made, paramErr
// for a prefix that holds a separator or makes the name too long.
[[nodiscard]] media::OSErr MakeTempFileSpec(dk_FileSpec& out, const std::string& prefix);
// The sub-folders, made on first use; noErr with an empty spec when the run temporary folder
// cannot be made.
[[nodiscard]] media::OSErr GetQueryResultsFolder(dk_FileSpec& out);
[[nodiscard]] media::OSErr GetRetrievedFilesFolder(dk_FileSpec& out);
bool SetCurrentDirToQueryResults();
bool SetCurrentDirToRetrievedFiles();
// Deletes the lock file and removes the run temporary folder with everything in it; the next
// demand makes a new one.
void DisposeRunTemporaryFolder();
// Removes the run temporary folder with everything in it, and what dead runs left that the
// start's removal has not removed yet, from any thread and without the state the other calls
// keep: for a program that must end at once while its thread is busy.
void RemoveRunFoldersNow();
// Removes the run temporary folders that runs of this user left behind (killed or crashed,
// their patient data still inside): folders of that name in the folder where the run
// temporary folder is made (and in the system's temporary folder, where earlier versions made
// it), owned by the user, whose lock file no running program holds (each run keeps its own
// locked), however young they are. A folder that a start was readying when it
// died goes too once it is a minute old. Answers how many were removed.
int32_t RemoveLeftoverRunFolders();
// The same on a thread of its own at a lower priority, once a delay after the start has passed,
// so that a start neither waits for it nor shares the disk with it; FinishLeftoverRemoval cuts
// the delay short and waits for the removal's end (DisposeRunTemporaryFolder does too).
void StartLeftoverRemoval();
void FinishLeftoverRemoval();
// For tests: called on the removal's thread before it removes anything (null: nothing).
void SetLeftoverRemovalObserver(std::function<void()> observer);
// For tests: the delay of removals started from now on; answers the one it replaces.
std::chrono::milliseconds SetLeftoverRemovalDelay(std::chrono::milliseconds delay);

// For tests: the folder the run temporary folder is made in (empty: the system's temporary
// folder) and the source of the number in its name (empty: the clock in seconds).
void SetRunTempParentFolder(const std::string& folder);
void SetRunTempNumberSource(std::function<uint32_t()> source);
