#pragma once
// What a walk that writes many files (anonymized copies, exported frames and movies) did: how
// many files it wrote and which it did not, with why. The command that starts a walk owns a
// tally and makes it current; the walkers count into the current one. At the end the user is
// told how many files were not written, the first reason and, when there are several, a list.

#include <cstdint>
#include <string>
#include <vector>

#include "media/MediaTypes.h"

struct zut_WriteFailure {
  std::string name;    // the file or folder that was not written
  std::string folder;  // where it was to go
  media::OSErr err = 0;
};

class zut_WriteTally {
 public:
  void Wrote() { ++written_; }
  // `count` files were not written (a folder that could not be made loses all of its files).
  void Failed(const std::string& name, const std::string& folder, media::OSErr err,
              int32_t count = 1);

  int32_t Written() const { return written_; }
  int32_t NotWritten() const { return notWritten_; }
  const std::vector<zut_WriteFailure>& Failures() const { return failures_; }

  // The summary the user reads: the first reason, then the files and their reasons (at most
  // `maxLines` of them) when the walk had more than one file.
  std::string Explanation(size_t maxLines = 8) const;

 private:
  int32_t written_ = 0;
  int32_t notWritten_ = 0;
  std::vector<zut_WriteFailure> failures_;  // the first ones, bounded
};

// The tally walkers count into; null outside a command's walk.
zut_WriteTally* CurrentWriteTally();

// Makes a tally current for its lifetime (walks do not nest; an inner one keeps the outer).
class zut_WriteTallyScope {
 public:
  explicit zut_WriteTallyScope(zut_WriteTally* tally);
  ~zut_WriteTallyScope();
  zut_WriteTallyScope(const zut_WriteTallyScope&) = delete;
  zut_WriteTallyScope& operator=(const zut_WriteTallyScope&) = delete;

 private:
  bool made_ = false;
};

// The sentence for why one file was not written (a folder that refuses writing is named).
std::string WriteFailureSentence(const zut_WriteFailure& failure);

// Tells the user what a walk left unwritten, if anything: the single reason for a walk of one
// file, else the count of the total with the reasons. True when an alert was shown.
bool ReportWriteTally(const zut_WriteTally& tally);
