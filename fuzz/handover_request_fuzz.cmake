ostrel_fuzz(handover_request_fuzz SOURCES ${src} DEPS ostrel_sys)
