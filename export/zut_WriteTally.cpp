#include "export/zut_WriteTally.h"

#include "app/zut_Alerts.h"
#include "app/zut_ErrorCodes.h"
#include "media/Files.h"

namespace {

constexpr size_t kKeptFailures = 64;
zut_WriteTally* gCurrent = nullptr;

// The alert a write failure is told with: a folder gone before its files were written is one
// they cannot be written into; a reason without a sentence of its own, that the file was not
// written.
int32_t WriteFailureAlert(media::OSErr err) {
  if (err == media::dirNFErr) return media::wPrErr;
  return WordedAlert(err, kAlertFileNotWritten);
}

bool NamesFolder(int32_t alert) { return alert == media::permErr || alert == media::wPrErr; }

}  // namespace

void zut_WriteTally::Failed(const std::string& name, const std::string& folder, media::OSErr err,
                            int32_t count) {
  if (count <= 0) return;
  notWritten_ += count;
  if (failures_.size() < kKeptFailures) failures_.push_back({name, folder, err});
}

std::string WriteFailureSentence(const zut_WriteFailure& failure) {
  const int32_t alert = WriteFailureAlert(failure.err);
  if (NamesFolder(alert)) SetAlertTextSlot(1, failure.folder);
  return AlertSentence(alert);
}

std::string zut_WriteTally::Explanation(size_t maxLines) const {
  if (failures_.empty()) return {};
  std::string text = WriteFailureSentence(failures_.front());
  // Among files that were written, even one that was not is named.
  if (notWritten_ + written_ <= 1) return text;
  text += "\n";
  size_t lines = 0;
  for (const zut_WriteFailure& f : failures_) {
    if (lines++ == maxLines) {
      text += "\n…";
      break;
    }
    text += "\n" + f.name + ": " + WriteFailureSentence(f);
  }
  return text;
}

zut_WriteTally* CurrentWriteTally() { return gCurrent; }

zut_WriteTallyScope::zut_WriteTallyScope(zut_WriteTally* tally) {
  if (gCurrent != nullptr) return;
  gCurrent = tally;
  made_ = true;
}

zut_WriteTallyScope::~zut_WriteTallyScope() {
  if (made_) gCurrent = nullptr;
}

bool ReportWriteTally(const zut_WriteTally& tally) {
  if (tally.NotWritten() <= 0 || tally.Failures().empty()) return false;
  const zut_WriteFailure& first = tally.Failures().front();
  if (tally.NotWritten() == 1 && tally.Written() == 0) {
    // One file, one reason: its own alert.
    const int32_t alert = WriteFailureAlert(first.err);
    if (NamesFolder(alert)) SetAlertTextSlot(1, first.folder);
    ShowAlert(alert);
    return true;
  }
  const std::string explanation = tally.Explanation();
  SetAlertTextSlot(1, std::to_string(tally.NotWritten()));
  SetAlertTextSlot(2, std::to_string(tally.NotWritten() + tally.Written()));
  SetAlertTextSlot(3, explanation);
  ShowAlert(kAlertFilesNotWritten);
  return true;
}
