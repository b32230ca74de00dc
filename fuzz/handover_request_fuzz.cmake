# The decoder's own source is compiled into the target so that it carries the fuzzer's coverage
# and sanitizer instrumentation; the library copy is built without them.
ostrel_fuzz(handover_request_fuzz SOURCES ${src} ${OSTREL_ROOT}/platform/sys/InstanceChannel.cpp DEPS ostrel_sys)
