#pragma once
// Saving derived sequences (MIP/MinIP images, MPR reslices) into folders the user chooses.

#include <cstdint>
#include <functional>
#include <string>

#include "media/MediaTypes.h"

class dk_DicomBaseElem;
class dk_FileSpec;
class dk_ImageFile;
class dk_SequenceBase;

// Asks for the folder to save in and saves the derived sequence there; userCanceledErr when the
// user cancelled. Failures are shown to the user.
media::OSErr SaveDerivedSequence(dk_SequenceBase* sequence);
// Asks for a folder and saves every unsaved derived sequence of the patient list under `root`
// into a folder of its own there; the counts (MIP/MinIP images, MPR reslices) size the
// progress. The first failure is shown and answered, and the sequences it hit stay unsaved.
[[nodiscard]] media::OSErr SaveAllUnsavedDerived(dk_DicomBaseElem* root, int32_t projections,
                                                 int32_t reformats);
// Saves into a new folder named after the sequence inside the folder last chosen (with "_000",
// "_001" ... when the name is taken; the chosen folder itself when no folder can be made) and
// marks it saved; userCanceledErr when the progress dialog was stopped. A file that cannot be
// copied leaves the sequence unsaved, and the first such failure is answered once the others
// are copied.
media::OSErr SaveDerivedToFolder(dk_SequenceBase* sequence);
// Copies the file as "<its name>.dcm" into the folder, written whole under a temporary name
// first; paramErr for a file with no file on disk or a copy that would replace its own source.
media::OSErr CopyImageFileToFolder(const std::string& folder, dk_ImageFile* file);
// The folder last chosen for saving derived sequences.
const dk_FileSpec& GetDerivedSaveFolder();
// Replaces the folder dialog (tests): answers the folder for a prompt and a note.
void SetDerivedFolderChooser(
    std::function<media::OSErr(const std::string& prompt, const std::string& note,
                               dk_FileSpec* chosen)>
        chooser);
