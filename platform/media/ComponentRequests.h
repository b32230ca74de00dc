#pragma once
// Typed requests over the component manager. Each kind of component lists its requests in one
// table, a .def file with a row per request: the call's name, the request constant, the
// request number and the parameters as (type, name) pairs, e.g.
//   GRAPHICS_IMPORT_REQUEST(GraphicsImportSetGWorld, kGraphicsImportSetGWorldSelect, 0x0010,
//                           (CGrafPtr, port), (GDHandle, gd))
// From the table the kind's header makes the request constants, one typed call per request for
// callers (GraphicsImportSetGWorld(ci, port, gd)), an interface with one method of the same name
// per request that a component of the kind implements (GraphicsImportSetGWorld(port, gd)), and
// the dispatcher that unpacks a request's arguments into that method. The component manager
// still delivers every request by its number, so that delegation, can-do and callers that build
// a request themselves work as before; the slots the arguments travel in are converted only in
// media/ComponentSlots.h.

#include <type_traits>

#include "media/ComponentSlots.h"
#include "media/Components.h"

namespace media::detail {
// Whether a class declares a method of its own: taking the method's address through the class
// names the class's own method, else the one it inherits.
template <class Own, class Inherited>
inline constexpr bool kDeclaresOwn = !std::is_same_v<Own, Inherited>;
}  // namespace media::detail

// The parameter list of a row as a declaration (CGrafPtr port, GDHandle gd), as arguments
// (port, gd) and as types (CGrafPtr, GDHandle).
#define MEDIA_REQUEST_PARAMS(...) MEDIA_PP_FOR_EACH(MEDIA_PP_PARAM, __VA_ARGS__)
#define MEDIA_REQUEST_ARGS(...) MEDIA_PP_FOR_EACH(MEDIA_PP_ARG, __VA_ARGS__)
#define MEDIA_REQUEST_TYPES(...) MEDIA_PP_FOR_EACH(MEDIA_PP_TYPE, __VA_ARGS__)

// The request constant of a row, for the kind's enum.
#define MEDIA_REQUEST_CONSTANT(call, constant, number, ...) constant = number,

// The typed call of a row, for the kind's header: the request goes to the instance by its
// number.
#define MEDIA_REQUEST_CALL(call, constant, number, ...)                                            \
  [[nodiscard]] inline ::media::ComponentResult call(                                              \
      ::media::ComponentInstance ci __VA_OPT__(, MEDIA_REQUEST_PARAMS(__VA_ARGS__))) {             \
    return ::media::CallComponentFunction(ci,                                                      \
                                          constant __VA_OPT__(, MEDIA_REQUEST_ARGS(__VA_ARGS__))); \
  }

// The typed call of a row of a kind whose components record their interface with the instance
// (SetComponentInstanceInterface): the call goes straight to the interface's method, and by
// number to an instance that recorded none.
#define MEDIA_REQUEST_DIRECT_CALL(Interface, call, constant, number, ...)                          \
  [[nodiscard]] inline ::media::ComponentResult call(                                              \
      ::media::ComponentInstance ci __VA_OPT__(, MEDIA_REQUEST_PARAMS(__VA_ARGS__))) {             \
    if (Interface* component = ::media::GetComponentInstanceInterface<Interface>(ci))              \
      return component->call(__VA_OPT__(MEDIA_REQUEST_ARGS(__VA_ARGS__)));                         \
    return ::media::CallComponentFunction(ci,                                                      \
                                          constant __VA_OPT__(, MEDIA_REQUEST_ARGS(__VA_ARGS__))); \
  }

// The method of a row in the kind's interface; a component that does not answer the request
// leaves it to this default.
#define MEDIA_REQUEST_METHOD(call, constant, number, ...) \
  [[nodiscard]] virtual ::media::ComponentResult call(    \
      __VA_OPT__(MEDIA_REQUEST_PARAMS(__VA_ARGS__))) {    \
    return ::media::badComponentSelector;                 \
  }

// The case of a row in the kind's dispatcher, a template over the component's own class that
// has `component` (that class), `params` (the request) and `Interface` (the kind's interface)
// at hand: the request's arguments unpacked into the method when the class answers the row
// (declares the row's method itself), else badComponentSelector whatever the arguments.
#define MEDIA_REQUEST_CASE(call, constant, number, ...)                                      \
  case constant:                                                                             \
    if constexpr (::media::detail::kDeclaresOwn<decltype(&Component::call),                  \
                                                decltype(&Interface::call)>) {               \
      return ::media::UnpackRequest<__VA_OPT__(MEDIA_REQUEST_TYPES(__VA_ARGS__))>(           \
          params, [&component](auto... arguments) { return component.call(arguments...); }); \
    } else {                                                                                 \
      return ::media::badComponentSelector;                                                  \
    }

// The case of a row in the kind's answer to whether a request number is one of its requests.
#define MEDIA_REQUEST_IS(call, constant, number, ...) \
  case constant:                                      \
    return true;

// --- The preprocessor's loop over the (type, name) pairs of a row ---
#define MEDIA_PP_PARAM(type, name) type name
#define MEDIA_PP_ARG(type, name) name
#define MEDIA_PP_TYPE(type, name) type
#define MEDIA_PP_PARENS ()
#define MEDIA_PP_EXPAND(...) MEDIA_PP_EXPAND3(MEDIA_PP_EXPAND3(MEDIA_PP_EXPAND3(__VA_ARGS__)))
#define MEDIA_PP_EXPAND3(...) MEDIA_PP_EXPAND2(MEDIA_PP_EXPAND2(MEDIA_PP_EXPAND2(__VA_ARGS__)))
#define MEDIA_PP_EXPAND2(...) MEDIA_PP_EXPAND1(MEDIA_PP_EXPAND1(MEDIA_PP_EXPAND1(__VA_ARGS__)))
#define MEDIA_PP_EXPAND1(...) __VA_ARGS__
#define MEDIA_PP_FOR_EACH(macro, ...) \
  __VA_OPT__(MEDIA_PP_EXPAND(MEDIA_PP_FOR_EACH_STEP(macro, __VA_ARGS__)))
#define MEDIA_PP_FOR_EACH_STEP(macro, pair, ...) \
  macro pair __VA_OPT__(, MEDIA_PP_FOR_EACH_AGAIN MEDIA_PP_PARENS(macro, __VA_ARGS__))
#define MEDIA_PP_FOR_EACH_AGAIN() MEDIA_PP_FOR_EACH_STEP
