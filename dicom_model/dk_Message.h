#pragma once
// The viewer's change notices: a broadcaster sends a message {code, family, sender, payload} to
// each attached listener in turn. Either side may go away first; its destructor detaches it.

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <type_traits>
#include <typeinfo>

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
  kMsgCodePreviousSequence = 14,
  kMsgCodeNextSequence = 15,
  kMsgCodeSequenceAtRow = 16,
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
  kMsgCodeDefaultColors = 30,
  kMsgCodeResetAdjustments = 31,
  kMsgCodeColorTable = 32,
  kMsgCodeZoom = 44,
  kMsgCodePan = 47,
  kMsgCodeFitToWindow = 48,
  kMsgCodeSelectAll = 49,
  kMsgCodeSequenceCalibration = 50,
  kMsgCodeRevert = 51,
  // family 31
  kMsgCodeTogglePrivateElements = 52,
  kMsgCodeExpandAllElements = 53,
  kMsgCodeCollapseAllElements = 54,
  // family 32
  kMsgCodeDataRowUp = 55,
  kMsgCodeDataRowDown = 56,
  // family 33
  kMsgCodeShapeAddedOrChanged = 57,
  kMsgCodeShapeRemoved = 58,
  kMsgCodeMeasurementRowChosen = 59,
  // family 34: a block of codes per command, one code per place (see dk_ContextPlace)
  kMsgCodeContextExportFirst = 60,
  kMsgCodeContextExportLast = 63,
  kMsgCodeContextAnonymizeFirst = 64,
  kMsgCodeContextAnonymizeLast = 67,
  kMsgCodeContextExportDicomFirst = 68,
  kMsgCodeContextExportDicomLast = 71,
  kMsgCodeContextDerivedFirst = 72,
  kMsgCodeContextDerivedLast = 77,
  kMsgCodeContextMarksFirst = 84,
  kMsgCodeContextMarksGap = 86,  // inside the marks block, but no mark command
  kMsgCodeContextMarksLast = 90,
};

// A row of a table of commands (or controls) that each only send their message code.
struct dk_CodeFor {
  int32_t key;
  dk_MessageCode code;
};

// The code the table gives the key, or none.
template <std::size_t N>
constexpr std::optional<dk_MessageCode> dk_CodeOf(const dk_CodeFor (&table)[N], int32_t key) {
  for (const dk_CodeFor& row : table)
    if (row.key == key) return row.code;
  return std::nullopt;
}

// Where a context command was asked for: its offset within its command's block of codes.
enum dk_ContextPlace : int32_t {
  kContextPlaceImageView = 0,
  kContextPlacePatientList = 1,
  kContextPlaceFileList = 2,
  kContextPlaceThumbnails = 3,
  kContextPlaceCount = 4,
};

class dk_Message;
template <typename Record>
std::unique_ptr<Record> TakeRecord(dk_Message& message);

template <typename T>
concept dk_Enumeration = std::is_enum_v<T>;

// What a message carries: nothing, a whole number, a real number, an object the sender keeps
// (borrowed for the delivery), or a record the sender hands over (BroadcastRecord, SendRecord).
// A reader names the kind and, for objects and records, the exact type it expects: anything else
// reads as nothing, so a sender and a listener that disagree fail plainly instead of reading one
// thing as another.
class dk_Payload {
 public:
  dk_Payload() = default;
  template <std::integral Number>
  dk_Payload(Number number) : kind_(Kind::Number), number_(static_cast<int64_t>(number)) {}
  template <dk_Enumeration Enum>
  dk_Payload(Enum value) : dk_Payload(static_cast<std::underlying_type_t<Enum>>(value)) {}
  template <std::floating_point Real>
  dk_Payload(Real real) : kind_(Kind::Real), real_(static_cast<double>(real)) {}
  dk_Payload(std::nullptr_t) {}
  // An object the sender keeps; the listener may use it during the delivery only.
  template <typename T>
  dk_Payload(T* object) : dk_Payload(object, Kind::Object) {}

  // A record handed over: a listener takes it with TakeRecord.
  template <typename T>
  static dk_Payload HandedRecord(T* record) {
    return dk_Payload(record, Kind::Record);
  }

  bool IsEmpty() const { return kind_ == Kind::None; }
  bool IsNumber() const { return kind_ == Kind::Number; }
  // The whole number sent; 0 for any other kind.
  int64_t Number() const { return kind_ == Kind::Number ? number_ : 0; }
  // The number when it is one that fits 32 bits, else 0.
  int32_t Number32() const {
    return kind_ == Kind::Number && number_ >= INT32_MIN && number_ <= INT32_MAX
               ? static_cast<int32_t>(number_)
               : 0;
  }
  // The real number sent (a whole number reads as itself); 0 for any other kind.
  double Real() const {
    return kind_ == Kind::Real ? real_ : kind_ == Kind::Number ? static_cast<double>(number_) : 0;
  }
  // The object sent, or the record handed over and not taken yet, when it is a T (a const one
  // only to a const T); else null.
  template <typename T>
  T* Object() const {
    return kind_ == Kind::Object || kind_ == Kind::Record ? Typed<T>() : nullptr;
  }
  // Whether this is the record `record` handed over and not taken yet.
  template <typename T>
  bool HoldsRecord(const T* record) const {
    return kind_ == Kind::Record && record != nullptr && object_ == record;
  }

 private:
  enum class Kind : uint8_t { None, Number, Real, Object, Record };
  template <typename Record>
  friend std::unique_ptr<Record> TakeRecord(dk_Message& message);

  template <typename T>
  dk_Payload(T* object, Kind kind) {
    if (object == nullptr) return;
    kind_ = kind;
    object_ = const_cast<std::remove_cv_t<T>*>(object);
    type_ = &typeid(std::remove_cv_t<T>);
    readOnly_ = std::is_const_v<T>;
  }
  template <typename T>
  T* Typed() const {
    if (type_ == nullptr || *type_ != typeid(std::remove_cv_t<T>)) return nullptr;
    if (readOnly_ && !std::is_const_v<T>) return nullptr;
    return static_cast<T*>(object_);
  }

  Kind kind_ = Kind::None;
  bool readOnly_ = false;
  int64_t number_ = 0;
  double real_ = 0;
  void* object_ = nullptr;
  const std::type_info* type_ = nullptr;
};

class dk_Message {
 public:
  dk_Message() = default;
  dk_Message(int32_t code, int32_t family, void* sender, dk_Payload payload = {})
      : code(code), family(family), sender(sender), payload(payload) {}
  virtual ~dk_Message();

  int32_t code = 0;
  int32_t family = 0;
  void* sender = nullptr;
  dk_Payload payload;  // its kind and type by family and code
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
  message.payload = dk_Payload::HandedRecord(record.get());
  from.BroadcastMessage(&message);
  if (message.payload.IsEmpty()) (void)record.release();  // taken: the listener owns it now
}

template <typename Record>
void SendRecord(dk_M_Listener& to, dk_Message& message, std::unique_ptr<Record> record) {
  message.payload = dk_Payload::HandedRecord(record.get());
  (void)to.ListenToMessage(&message);                     // the answer carries nothing for a record
  if (message.payload.IsEmpty()) (void)record.release();  // taken: the listener owns it now
}

// The record a sender handed over with BroadcastRecord or SendRecord, now the caller's; later
// listeners see no payload. Null when there was none, or when the record is not a `Record`: then
// it stays with the message and its sender frees it.
template <typename Record>
std::unique_ptr<Record> TakeRecord(dk_Message& message) {
  if (message.payload.kind_ != dk_Payload::Kind::Record) return nullptr;
  Record* record = message.payload.Typed<Record>();
  if (record == nullptr) return nullptr;
  message.payload = dk_Payload();
  return std::unique_ptr<Record>(record);
}
