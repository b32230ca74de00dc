#pragma once
// Data handlers: components of type 'dhlr' whose subtype is the kind of data reference they
// serve ('alis', 'hndl', 'ptr '). A client finds one with GetDataHandler, opens it, gives it a
// data reference and opens it for reading or writing; then it reads and writes bytes at 64-bit
// offsets. Offsets and sizes travel in the pointer-sized request slots.
//
// Reads and writes run at once; a completion routine, when given, is called before the
// request returns.

#include <cstdint>

#include "media/ComponentRequests.h"
#include "media/Components.h"
#include "media/DataRef.h"
#include "media/MediaTypes.h"
#include "media/Memory.h"

namespace media {

constexpr FourCC DataHandlerType = MakeFourCC("dhlr");

// Flags of GetDataHandler / OpenADataHandler and of DataHCanUseDataRef's answer.
constexpr int32_t kDataHCanRead = 1;
constexpr int32_t kDataHCanWrite = 2;

using DataHCompletionProc = void (*)(Ptr request, intptr_t refCon, OSErr err);

// Request numbers.
enum : int16_t {
#define DATA_HANDLER_REQUEST MEDIA_REQUEST_CONSTANT
#include "media/DataHandler.def"
};

// Registers the data handlers of the three kinds when they are not registered (also after one
// was unregistered). GetDataHandler does it on first use.
[[nodiscard]] OSErr RegisterDataHandlerComponents();

// The data handler for a kind of data reference; null for a kind without one.
Component GetDataHandler(Handle dataRef, FourCC dataRefType, int32_t flags);
// Finds, opens and prepares a data handler: sets the reference and opens it for reading
// (kDataHCanRead) and/or writing (kDataHCanWrite). On failure nothing stays open.
[[nodiscard]] OSErr OpenADataHandler(Handle dataRef, FourCC dataRefType, int32_t flags,
                                     ComponentInstance* dh);

// Client calls: one per request of media/DataHandler.def, its arguments in order.
#define DATA_HANDLER_REQUEST MEDIA_REQUEST_CALL
#include "media/DataHandler.def"

// The requests as a data handler answers them: one method per request, named after its call.
class DataHandlerRequests {
 public:
  virtual ~DataHandlerRequests() = default;
#define DATA_HANDLER_REQUEST MEDIA_REQUEST_METHOD
#include "media/DataHandler.def"
};

// A request by number, unpacked into the method of its row that `component` (the component's own
// class) declares; badComponentSelector for a row the class leaves alone, whatever the block
// holds, and for a number that is none of the kind's requests.
template <class Component>
[[nodiscard]] ComponentResult DispatchDataHandlerRequest(Component& component,
                                                         const ComponentParameters& params) {
  using Interface = DataHandlerRequests;
  switch (params.what) {
#define DATA_HANDLER_REQUEST MEDIA_REQUEST_CASE
#include "media/DataHandler.def"
    default:
      return badComponentSelector;
  }
}

}  // namespace media
