// What a person reads when a write, a print or a send fails: a sentence for every reason, the
// folder named when it was the folder, and never a bare error number, whatever code the failing
// call answered (a folder gone, a bad parameter, an error no table knows).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/zut_Alerts.h"
#include "app/zut_ErrorCodes.h"
#include "app/zut_Strings.h"
#include "export/zut_ScopeDialog.h"
#include "export/zut_WriteTally.h"
#include "media/MediaTypes.h"
#include "media/Resources.h"

namespace {

class WordedFailuresTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(media::OpenProgramResourceFile(), media::noErr);
    SetAlertPresenter([this](const AlertContent& c) {
      shown_.push_back(c);
      return int16_t{1};
    });
  }
  void TearDown() override {
    SetAlertPresenter({});
    gInterfaceLanguage = language_;
  }
  // The one alert shown since the last call, told as the person reads it.
  std::string Read() {
    EXPECT_EQ(shown_.size(), 1u);
    if (shown_.empty()) return {};
    const AlertContent c = shown_.back();
    shown_.clear();
    EXPECT_NE(c.rowId, kAlertUnexpected) << c.message;
    return c.message + "\n" + c.explanation;
  }
  static void ExpectNoNumber(const std::string& read, int32_t code) {
    EXPECT_EQ(read.find(std::to_string(code)), std::string::npos) << read;
    EXPECT_EQ(read.find(std::to_string(-code)), std::string::npos) << read;
  }

  std::vector<AlertContent> shown_;
  int16_t language_ = gInterfaceLanguage;
};

// Codes a write, print or send may answer: some with a sentence of their own, some without.
const int32_t kCodes[] = {media::dirNFErr,
                          media::paramErr,
                          -61,
                          -9999,
                          media::memFullErr,
                          media::dskFulErr,
                          media::ioErr,
                          kCreateFolderErr,
                          kPrintNoDevice,
                          12345};

TEST_F(WordedFailuresTest, AWriteThatFailsIsToldInWordsAndAMissingFolderIsNamed) {
  for (const int16_t language : {0, 1}) {
    gInterfaceLanguage = language;
    for (const int32_t code : kCodes) {
      SCOPED_TRACE(testing::Message() << language << " " << code);
      // One file, then three files of which one was written: the alert, then its list.
      zut_WriteTally one;
      one.Failed("ct1.dcm", "/home/radiologie/copies", code);
      ASSERT_TRUE(ReportWriteTally(one));
      const std::string alone = Read();
      ExpectNoNumber(alone, code);
      zut_WriteTally some;
      some.Wrote();
      some.Failed("ct1.dcm", "/home/radiologie/copies", code);
      some.Failed("ct2.dcm", "/home/radiologie/copies", code);
      ASSERT_TRUE(ReportWriteTally(some));
      const std::string listed = Read();
      ExpectNoNumber(listed, code);
      EXPECT_NE(listed.find("ct2.dcm: "), std::string::npos) << listed;
      if (code == media::dirNFErr) {
        EXPECT_NE(alone.find("/home/radiologie/copies"), std::string::npos) << alone;
        EXPECT_NE(listed.find("/home/radiologie/copies"), std::string::npos) << listed;
      }
      // A command that ends with the code before writing anything.
      ReportScopeCommand(zut_WriteTally{}, code);
      ExpectNoNumber(Read(), code);
    }
  }
  gInterfaceLanguage = 1;
  zut_WriteTally gone;
  gone.Failed("ct1.dcm", "/home/radiologie/nouveau", media::dirNFErr);
  ASSERT_TRUE(ReportWriteTally(gone));
  EXPECT_EQ(Read(),
            "Impossible d’écrire dans le dossier «\u00A0/home/radiologie/nouveau\u00A0».\n");
}

TEST_F(WordedFailuresTest, APrintThatFailsSaysWhyInWordsOrNothingMore) {
  const struct {
    int32_t code;
    int32_t alert;
    const char* explanation;  // null: the alert has none of its own
  } cases[] = {
      {kPrintNoDevice, kAlertPrintingError, "The printer could not be opened."},
      {media::memFullErr, kAlertPrintingError, "Not enough memory for this operation"},
      {media::paramErr, kAlertPrintingError, ""},
      {12345, kAlertPrintingError, ""},
      {kAlertPrintingError, kAlertPrintingError, ""},
      {kAlertPrintNoPrinter, kAlertPrintNoPrinter, nullptr},
      {kPageSetupNoPrinter, kPageSetupNoPrinter, nullptr},
  };
  gInterfaceLanguage = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    ShowPrintingAlert(c.code);
    ASSERT_EQ(shown_.size(), 1u);
    const AlertContent shown = shown_.back();
    EXPECT_EQ(shown.rowId, c.alert);
    if (c.explanation != nullptr) EXPECT_EQ(shown.explanation, c.explanation);
    ExpectNoNumber(Read(), c.code);
  }
}

TEST_F(WordedFailuresTest, ASendThatFailsWithoutASentenceOfItsOwnSaysSo) {
  for (const int32_t code : kCodes) {
    SCOPED_TRACE(code);
    ShowAlert(WordedAlert(code, kAlertSendFailed));
    ExpectNoNumber(Read(), code);
  }
  // A reason with a sentence of its own keeps it.
  EXPECT_EQ(WordedAlert(media::memFullErr, kAlertSendFailed), media::memFullErr);
  EXPECT_EQ(WordedAlert(-9999, kAlertSendFailed), kAlertSendFailed);
  EXPECT_EQ(WordedAlert(kAlertUnexpected, kAlertSendFailed), kAlertSendFailed);
}

}  // namespace
