#pragma once
// The system's Save dialog: a title, a default file name, one file-type filter or a prompt in
// its place, and a question before an existing file is replaced. Tests answer it through a hook
// instead of a person.

#include <functional>
#include <optional>
#include <string>

class CP_FileSaveAs_Dialog {
 public:
  // What a test answers in place of the person: the chosen path, or nothing to cancel.
  using AnswerHook = std::function<std::optional<std::string>(
      const std::string& defaultName, const std::string& title, const std::string& filter)>;

  virtual ~CP_FileSaveAs_Dialog() = default;

  // Shows the dialog; true with the chosen path, false when the person cancelled. `filter` is
  // "Text Files (*.txt)"-style: a name with its patterns in brackets. A prompt (what is being
  // saved) takes the place of the file-type row.
  bool RunSaveDialog(const std::string& defaultName, const std::string& title,
                     const std::string& filter, const std::string& prompt = std::string());
  const std::string& GetChosenPath() const { return chosen_; }

  static void SetAnswerHook(AnswerHook hook);

 private:
  std::string chosen_;
};
