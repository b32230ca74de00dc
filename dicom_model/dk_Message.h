#pragma once
// The viewer's change notices: a broadcaster sends a message {code, family, sender, payload} to
// each attached listener in turn. Either side may go away first; its destructor detaches it.

#include <cstdint>
#include <list>
#include <memory>

// Message families. The numbers are shared by every sender and the window's controller.
enum dk_MessageFamily : int32_t {
  kMsgFamilyWindowCommand = 17,
  kMsgFamilySequenceShown = 18,
  kMsgFamilyPatientRowChosen = 19,
  kMsgFamilyFileRowChosen = 20,
  kMsgFamilyGoToFrame = 21,
  kMsgFamilyGridRefresh = 22,
  kMsgFamilyIndexSelection = 23,
  kMsgFamilyLayoutChosen = 25,
  kMsgFamilyNavigation = 26,
  kMsgFamilyNavigationKeys = 27,
  kMsgFamilyCine = 28,
  kMsgFamilyOrientation = 29,
  kMsgFamilyDisplayChanged = 30,
  kMsgFamilyTreeChanged = 31,
  kMsgFamilyKeys = 32,
  kMsgFamilyShapesChanged = 33,
  kMsgFamilyContextCommand = 34,
};

// Codes, within their families.
enum dk_MessageCode : int32_t {
  // family 17 (besides the command numbers 1003, 1004, 1006, 1007 and 1220-1223)
  kMsgCodeAnonymize = 1003,
  kMsgCodeExportDicomData = 1004,
  kMsgCodeDicomSend = 1006,
  kMsgCodeExport = 1007,
  kMsgCodeMaskSubtractionSettings = 33,
  kMsgCodeSplitSeriesSettings = 35,
  kMsgCodeCalculateMPR = 38,
  kMsgCodeDeleteMPR = 39,
  kMsgCodeCalculateMIP = 41,
  kMsgCodeDeleteMIP = 42,
  kMsgCodeSaveMIP = 43,
  kMsgCodeShowDemographics = 101,
  kMsgCodeShowScale = 102,
  kMsgCodeShowDicomOverlays = 103,
  kMsgCodeShowMeasurements = 104,
  kMsgCodePropagateShape = 106,     // payload: the shape
  kMsgCodePerpendicularLine = 107,  // payload: the line
  // family 18
  kMsgCodeSequenceShown = 105,
  // family 19
  kMsgCodePatientRowChosen = 1,
  // family 20
  kMsgCodeFileRowChosen = 19,
  // families 21, 22 and 23
  kMsgCodeFrameItem = 18,
  // family 25
  kMsgCodeLayoutChosen = 2,
  // family 26 (3-9)
  kMsgCodeNavigationFirst = 3,
  kMsgCodeFirstFrame = 3,
  kMsgCodePreviousFrame = 4,
  kMsgCodeNextFrame = 5,
  kMsgCodeLastFrame = 6,
  kMsgCodeGoToFrameDialog = 7,  // payload: the frame number
  kMsgCodeRowUp = 8,            // one grid row back
  kMsgCodeRowDown = 9,
  kMsgCodeNavigationLast = 9,
  // family 27 (10-13)
  kMsgCodeNavigationKeysFirst = 10,
  kMsgCodeKeyPreviousFrame = 10,
  kMsgCodeKeyNextFrame = 11,
  kMsgCodeKeyFirstFrame = 12,
  kMsgCodeKeyLastFrame = 13,
  kMsgCodeNavigationKeysLast = 13,
  // family 28
  kMsgCodeCine14 = 14,
  kMsgCodeCine15 = 15,
  kMsgCodeCine16 = 16,
  // family 29
  kMsgCodeFlipVertical = 21,
  kMsgCodeFlipHorizontal = 22,
  kMsgCodeRotateRight = 23,
  kMsgCodeRotate180 = 24,
  kMsgCodeRotateLeft = 25,
  kMsgCodeInvert = 26,
  kMsgCodeResetOrientation = 27,
  // family 30
  kMsgCodeWindowCenterWidth = 28,
  kMsgCodeBrightnessContrast = 29,
  kMsgCodeDisplay30 = 30,
  kMsgCodeDisplay31 = 31,
  kMsgCodeDisplay32 = 32,
  kMsgCodeZoom = 44,
  kMsgCodePan = 47,
  kMsgCodeDisplay48 = 48,
  kMsgCodeSelectAll = 49,
  kMsgCodeSequenceCalibration = 50,
  kMsgCodeRevert = 51,
  // family 31
  kMsgCodeTree52 = 52,
  kMsgCodeTree53 = 53,
  kMsgCodeTree54 = 54,
  // family 32
  kMsgCodeKey55 = 55,
  kMsgCodeKey56 = 56,
  // family 33
  kMsgCodeShapeAddedOrChanged = 57,
  kMsgCodeShapeRemoved = 58,
  kMsgCodeShapes59 = 59,
  // family 34: one code per scope (image view, patient list, file list, thumbnails)
  kMsgCodeContextExportFirst = 60,
  kMsgCodeContextAnonymizeFirst = 64,
  kMsgCodeContextExportDicomFirst = 68,
  kMsgCodeContextDerivedFirst = 72,
  kMsgCodeContextDerivedLast = 77,
  kMsgCodeContextMarksFirst = 84,
  kMsgCodeContextMarksLast = 90,
};

class dk_Message {
 public:
  dk_Message() = default;
  dk_Message(int32_t code, int32_t family, void* sender, intptr_t payload)
      : code(code), family(family), sender(sender), payload(payload) {}
  virtual ~dk_Message();

  int32_t code = 0;
  int32_t family = 0;
  void* sender = nullptr;
  intptr_t payload = 0;  // a number or a pointer, by family and code
};

class dk_M_Listener;

class dk_M_Broadcaster {
 public:
  dk_M_Broadcaster();
  virtual ~dk_M_Broadcaster();
  dk_M_Broadcaster(const dk_M_Broadcaster&) = delete;
  dk_M_Broadcaster& operator=(const dk_M_Broadcaster&) = delete;

  static void AddListener(dk_M_Broadcaster* broadcaster, dk_M_Listener* listener);
  static void RemoveListener(dk_M_Broadcaster* broadcaster, dk_M_Listener* listener);

  // Calls each listener attached when the broadcast starts, in order of attachment, unless it
  // has been detached (or destroyed) by an earlier listener of the same broadcast.
  void BroadcastMessage(dk_Message* message);

  const std::list<dk_M_Listener*>& Listeners() const { return listeners_; }

 private:
  friend class dk_M_Listener;
  std::list<dk_M_Listener*> listeners_;
  // Raised while this broadcaster is destroyed inside one of its own broadcasts.
  bool* destroyedFlag_ = nullptr;
};

class dk_M_Listener {
 public:
  dk_M_Listener();
  virtual ~dk_M_Listener();
  dk_M_Listener(const dk_M_Listener&) = delete;
  dk_M_Listener& operator=(const dk_M_Listener&) = delete;

  virtual int32_t ListenToMessage(dk_Message* message) = 0;

  const std::list<dk_M_Broadcaster*>& Broadcasters() const { return broadcasters_; }

 private:
  friend class dk_M_Broadcaster;
  std::list<dk_M_Broadcaster*> broadcasters_;
};

// A record handed to listeners for one delivery. The listener that keeps it calls TakeRecord,
// which clears the payload; one that no listener took is freed when the delivery returns.
template <typename Record>
void BroadcastRecord(dk_M_Broadcaster& from, dk_Message& message, std::unique_ptr<Record> record) {
  message.payload = reinterpret_cast<intptr_t>(record.get());
  from.BroadcastMessage(&message);
  if (message.payload == 0) (void)record.release();  // taken: the listener owns it now
}

template <typename Record>
void SendRecord(dk_M_Listener& to, dk_Message& message, std::unique_ptr<Record> record) {
  message.payload = reinterpret_cast<intptr_t>(record.get());
  (void)to.ListenToMessage(&message);                // the answer carries nothing for a record
  if (message.payload == 0) (void)record.release();  // taken: the listener owns it now
}

// The record a sender handed over with BroadcastRecord or SendRecord, now the caller's; later
// listeners see no payload. Null when there was none.
template <typename Record>
std::unique_ptr<Record> TakeRecord(dk_Message& message) {
  std::unique_ptr<Record> record(reinterpret_cast<Record*>(message.payload));
  message.payload = 0;
  return record;
}
