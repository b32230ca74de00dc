ostrel_fuzz(query_response_fuzz SOURCES ${src} DEPS ostrel_net)
